// The checker's two forms of output: lines for people and editors
// ("file:line: error: ..."), JSON for build scripts.
#include "checker/check.h"
#include "platform/text.h"

namespace {

// Builds each report as one string and leaves the printing to the caller. Both forms go through
// the findings in their stored order and then the summary. The JSON status word is derived from
// exit_status, the function that also gives the process its exit code, so the two agree.
const char* severity_word(SEVERITY s) { return s == SEVERITY::ERROR ? "error" : "warning"; }

std::string file_reason(const SHIPPED_FILE& file) {
    if (file.element == "vbox_job") return "the disk image";
    if (file.element == "copy_to_shared") return "copied into shared: <copy_to_shared>";
    return "<" + file.element + ">";
}

const char* verdict(const CHECK_REPORT& report) {
    switch (exit_status(report)) {
        case 0:
            return "clean";
        case 1:
            return "warnings";
    }
    return "errors";
}

}  // namespace

std::string text_report(const CHECK_REPORT& report) {
    std::string out;
    int errors = 0, warnings = 0;
    for (const FINDING& f : report.findings) {
        // Findings about vmharbor's command line stand on no line of the file.
        out += report.file + (f.line ? ":" + std::to_string(f.line) : std::string()) + ": " +
               severity_word(f.severity) + ": " + (f.line ? "" : "command line: ") + f.message + "\n";
        (f.severity == SEVERITY::ERROR ? errors : warnings)++;
    }
    out += report.file + ": " + std::to_string(errors) + " error(s), " + std::to_string(warnings) +
           " warning(s)\n";
    if (!report.summary.empty()) {
        out += "\nWhat this task will do:\n";
        for (const std::string& line : report.summary) out += "  " + line + "\n";
    }
    if (!report.files.empty()) {
        out += "\nFiles the task needs in its slot (shipped with the app version or the task):\n";
        for (const SHIPPED_FILE& file : report.files)
            out += "  " + file.name + "  (" + file_reason(file) + ")\n";
    }
    return out;
}

std::string json_report(const CHECK_REPORT& report) {
    std::string out = "{\"file\": " + json_string(report.file) + ", \"status\": \"" + verdict(report) +
                      "\", \"findings\": [";
    for (size_t i = 0; i < report.findings.size(); i++) {
        const FINDING& f = report.findings[i];
        out += std::string(i ? ", " : "") + "{\"line\": " + std::to_string(f.line) + ", \"severity\": \"" +
               severity_word(f.severity) + "\", \"message\": " + json_string(f.message) + "}";
    }
    out += "], \"summary\": [";
    for (size_t i = 0; i < report.summary.size(); i++)
        out += (i ? ", " : "") + json_string(report.summary[i]);
    out += "], \"files\": [";
    for (size_t i = 0; i < report.files.size(); i++)
        out += std::string(i ? ", " : "") + "{\"name\": " + json_string(report.files[i].name) +
               ", \"element\": " + json_string(report.files[i].element) + "}";
    return out + "]}\n";
}
