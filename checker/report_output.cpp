// The checker's two forms of output: lines for people and editors
// ("file:line: error: ..."), JSON for build scripts.
#include <cstdio>

#include "checker/check.h"

namespace {

// Builds each report as one string and leaves the printing to the caller. Both forms go through
// the findings in their stored order and then the summary. The JSON status word is derived from
// exit_status, the function that also gives the process its exit code, so the two agree.
const char* severity_word(SEVERITY s) { return s == SEVERITY::ERROR ? "error" : "warning"; }

std::string json_string(const std::string& s) {
    std::string out = "\"";
    // Read as unsigned so that the bytes of UTF-8 letters, negative in a signed char, do not pass
    // for control characters; they are copied unchanged.
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

const char* verdict(const CHECK_REPORT& report) {
    switch (exit_status(report)) {
        case 0: return "clean";
        case 1: return "warnings";
    }
    // Any status other than 0 and 1 counts as errors.
    return "errors";
}

}  // namespace

std::string text_report(const CHECK_REPORT& report) {
    std::string out;
    int errors = 0, warnings = 0;
    for (const FINDING& f : report.findings) {
        out += report.file + ":" + std::to_string(f.line) + ": " + severity_word(f.severity) + ": " + f.message +
               "\n";
        (f.severity == SEVERITY::ERROR ? errors : warnings)++;
    }
    out += report.file + ": " + std::to_string(errors) + " error(s), " + std::to_string(warnings) +
           " warning(s)\n";
    // An empty summary drops the heading as well, whereas the JSON form still writes an empty
    // list.
    if (!report.summary.empty()) {
        out += "\nWhat this task will do:\n";
        for (const std::string& line : report.summary) out += "  " + line + "\n";
    }
    return out;
}

std::string json_report(const CHECK_REPORT& report) {
    std::string out = "{\"file\": " + json_string(report.file) + ", \"status\": \"" + verdict(report) +
                      "\", \"findings\": [";
    for (size_t i = 0; i < report.findings.size(); i++) {
        const FINDING& f = report.findings[i];
        // The comma goes before each entry but the first, as JSON allows none after the last.
        out += std::string(i ? ", " : "") + "{\"line\": " + std::to_string(f.line) + ", \"severity\": \"" +
               severity_word(f.severity) + "\", \"message\": " + json_string(f.message) + "}";
    }
    out += "], \"summary\": [";
    for (size_t i = 0; i < report.summary.size(); i++) out += (i ? ", " : "") + json_string(report.summary[i]);
    return out + "]}\n";
}
