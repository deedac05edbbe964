#include "rehearse/report.h"

#include <algorithm>
#include <cstdio>

#include "platform/text.h"

namespace {

std::string status_text(const REHEARSAL_RESULT& r) {
    if (!r.skipped.empty() || r.exit_status < 0) return "-";
    std::string text = std::to_string(r.exit_status);
    // The exit status keeps 8 bits; the status given to finish is the one to look up.
    if (r.outcome == "finished" && (r.finish_status & 0xff) == r.exit_status &&
        r.finish_status != r.exit_status)
        text += " (" + std::to_string(r.finish_status) + ")";
    return text;
}

std::string cause_text(const REHEARSAL_RESULT& r) {
    if (!r.skipped.empty()) return "skipped: " + r.skipped;
    if (r.cause.empty()) return r.cause_words.empty() ? "-" : r.cause_words;
    return r.cause + " (" + r.cause_words + ")";
}

std::string seconds_text(const REHEARSAL_RESULT& r) {
    if (!r.skipped.empty()) return "-";
    char text[32];
    snprintf(text, sizeof text, "%.0f s", r.seconds);
    return text;
}

}  // namespace

std::string text_report(const std::vector<REHEARSAL_RESULT>& results) {
    std::vector<std::vector<std::string>> rows = {
        {"situation", "outcome", "exit", "time", "progress", "cause"}};
    for (const REHEARSAL_RESULT& r : results) {
        rows.push_back({r.situation, r.skipped.empty() ? r.outcome : "-", status_text(r), seconds_text(r),
                        r.progress.empty() ? "-" : r.progress, cause_text(r)});
    }
    std::vector<size_t> widths(rows[0].size(), 0);
    for (const auto& row : rows)
        for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
    std::string out;
    for (const auto& row : rows) {
        std::string line;
        for (size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            if (i + 1 < row.size()) line += std::string(widths[i] - row[i].size() + 2, ' ');
        }
        out += line + "\n";
    }
    for (const REHEARSAL_RESULT& r : results) {
        if (!r.slot_dir.empty()) out += r.situation + ": slot " + r.slot_dir + ", home " + r.home_dir + "\n";
    }
    return out;
}

std::string json_report(const std::vector<REHEARSAL_RESULT>& results) {
    std::string out = "[\n";
    for (size_t i = 0; i < results.size(); ++i) {
        const REHEARSAL_RESULT& r = results[i];
        out += "  {\"situation\": " + json_string(r.situation) + ", \"outcome\": " + json_string(r.outcome) +
               ", \"exit_status\": " + std::to_string(r.exit_status) +
               ", \"finish_status\": " + std::to_string(r.finish_status) +
               ", \"runs\": " + std::to_string(r.runs) + ", \"cause\": " + json_string(r.cause) +
               ", \"cause_words\": " + json_string(r.cause_words) +
               ", \"seconds\": " + std::to_string(r.seconds) + ", \"progress\": " + json_string(r.progress) +
               ", \"skipped\": " + json_string(r.skipped) + ", \"slot\": " + json_string(r.slot_dir) +
               ", \"home\": " + json_string(r.home_dir) + "}";
        out += i + 1 < results.size() ? ",\n" : "\n";
    }
    return out + "]\n";
}
