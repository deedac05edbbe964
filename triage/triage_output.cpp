// The triage as a table for people and as CSV for spreadsheets.
#include <cstdio>

#include "platform/text.h"
#include "triage/triage.h"

namespace {

// Joins the entries as "6.1.4 (2), 7.0.8 (1)". The map orders its keys as text, so "10.0.0" would
// come before "7.0.8". An empty map gives an empty string.
std::string counts(const std::map<std::string, int>& seen) {
    std::string out;
    for (const auto& entry : seen) {
        out += (out.empty() ? "" : ", ") + entry.first + " (" + std::to_string(entry.second) + ")";
    }
    return out;
}

std::string cause_words(const CAUSE_TALLY& tally) {
    return tally.detail.empty() ? tally.cause->words : std::string(tally.cause->words) + ": " + tally.detail;
}

// Prints the tallies in the order given; the sorting is done at the end of triage_files.
void text_causes(std::string& out, const std::vector<CAUSE_TALLY>& tallies, const char* unit) {
    for (const CAUSE_TALLY& tally : tallies) {
        out += "  " + std::string(outcome_words(tally.cause->outcome)) + ": " + cause_words(tally) + " [" +
               tally.cause->id + "]: " + std::to_string(tally.tasks) + " " + unit + "\n";
        out += "      VirtualBox " + counts(tally.versions) + "; hosts " + counts(tally.hosts) + "\n";
        out += "      example: " + tally.example + "\n";
    }
}

// Quotes a field only when it holds a comma, a quote or a newline, and doubles the quotes inside:
// a "b" becomes "a ""b""".
std::string csv_field(const std::string& s) {
    if (s.find_first_of(",\"\n") == std::string::npos) return s;
    std::string out = "\"";
    for (char c : s) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

void csv_causes(std::string& out, const std::vector<CAUSE_TALLY>& tallies, const char* scope) {
    for (const CAUSE_TALLY& tally : tallies) {
        out += std::string(scope) + "," + csv_field(outcome_words(tally.cause->outcome)) + "," +
               tally.cause->id + "," + csv_field(cause_words(tally)) + "," + std::to_string(tally.tasks) +
               "," + csv_field(counts(tally.versions)) + "," + csv_field(counts(tally.hosts)) + "," +
               csv_field(tally.example) + "\n";
    }
}

}  // namespace

std::string text_table(const TRIAGE& triage) {
    std::string out = std::to_string(triage.logs) + " task log(s)";
    if (triage.ignored) out += ", " + std::to_string(triage.ignored) + " other file(s) ignored";
    if (triage.unreadable) out += ", " + std::to_string(triage.unreadable) + " unreadable";
    out += "\n\nOutcome of each task (its last run):\n";
    for (OUTCOME outcome : {OUTCOME::COMPLETED, OUTCOME::FINAL, OUTCOME::TEMPORARY, OUTCOME::UNKNOWN}) {
        auto found = triage.outcomes.find(outcome);
        char line[80];
        snprintf(line, sizeof line, "  %-20s %6d\n", outcome_words(outcome),
                 found == triage.outcomes.end() ? 0 : found->second);
        out += line;
    }
    out += "\nCauses:\n";
    text_causes(out, triage.last_runs, "task(s)");
    if (!triage.earlier_runs.empty()) {
        out += "\nEarlier runs, each followed by a restart of its task:\n";
        text_causes(out, triage.earlier_runs, "run(s)");
    }
    return out;
}

// The header is written even when there are no tallies. In "earlier" rows the count is of runs, so
// one task can add several.
std::string csv_table(const TRIAGE& triage) {
    std::string out = "runs,outcome,cause_id,cause,count,virtualbox_versions,host_kinds,example\n";
    csv_causes(out, triage.last_runs, "last");
    csv_causes(out, triage.earlier_runs, "earlier");
    return out;
}

std::string tasks_csv(const TRIAGE& triage) {
    std::string out = "file,outcome,cause_id,exit_status,virtualbox_version,host_kind,runs\n";
    for (const TASK_ROW& row : triage.tasks) {
        out += csv_field(row.file) + "," + csv_field(outcome_words(row.outcome)) + "," + row.cause + "," +
               row.exit_status + "," + csv_field(row.version) + "," + csv_field(row.host) + "," +
               std::to_string(row.runs) + "\n";
    }
    return out;
}

std::string tasks_json(const TRIAGE& triage) {
    std::string out = "[";
    for (size_t i = 0; i < triage.tasks.size(); i++) {
        const TASK_ROW& row = triage.tasks[i];
        out += std::string(i ? ",\n " : "\n ") + "{\"file\": " + json_string(row.file) +
               ", \"outcome\": " + json_string(outcome_words(row.outcome)) +
               ", \"cause_id\": " + json_string(row.cause) +
               ", \"exit_status\": " + (row.exit_status.empty() ? "null" : row.exit_status) +
               ", \"virtualbox_version\": " + (row.version.empty() ? "null" : json_string(row.version)) +
               ", \"host_kind\": " + (row.host.empty() ? "null" : json_string(row.host)) +
               ", \"runs\": " + std::to_string(row.runs) + "}";
    }
    return out + (triage.tasks.empty() ? "]\n" : "\n]\n");
}
