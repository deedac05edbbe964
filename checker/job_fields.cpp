// The elements vmharbor's job reader accepts, looked up by name, and the
// nearest known name to a misspelt one.
#include "checker/job_fields.h"

#include <algorithm>
#include <cctype>

namespace {

const JOB_FIELD* find_in(const std::vector<JOB_FIELD>& table, const std::string& name) {
    for (const JOB_FIELD& field : table) {
        if (name == field.name) return &field;
    }
    return nullptr;
}

std::vector<std::string> names_of(const std::vector<JOB_FIELD>& table) {
    std::vector<std::string> names;
    for (const JOB_FIELD& field : table) names.push_back(field.name);
    return names;
}

// Counts the single-letter inserts, deletions and replacements that turn a into b, ignoring case.
// One row suffices: after round i, row[j] is the distance from the first i letters of a to the
// first j of b.
size_t edit_distance(const std::string& a, const std::string& b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); j++) row[j] = j;
    for (size_t i = 1; i <= a.size(); i++) {
        // The value up and to the left must be saved before it is overwritten, because the row is
        // updated in place.
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); j++) {
            size_t above = row[j];
            // The casts keep tolower within its defined range when char is signed and the byte is
            // above 127.
            bool same = std::tolower(static_cast<unsigned char>(a[i - 1])) ==
                        std::tolower(static_cast<unsigned char>(b[j - 1]));
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

}  // namespace

const JOB_FIELD* find_job_field(const std::string& name) { return find_in(job_fields(), name); }
const JOB_FIELD* find_rule_field(const std::string& name) { return find_in(rule_fields(), name); }

bool is_value_element(const std::string& name) {
    // An unknown name gives null and so false, the same answer as for port_forward.
    const JOB_FIELD* field = find_job_field(name);
    return field && field->kind != FIELD_KIND::RULE;
}

std::vector<std::string> job_field_names() { return names_of(job_fields()); }
std::vector<std::string> rule_field_names() { return names_of(rule_fields()); }

const char* kind_words(FIELD_KIND kind) {
    switch (kind) {
        case FIELD_KIND::NUMBER:
            return "a number";
        case FIELD_KIND::INTEGER:
            return "a whole number";
        case FIELD_KIND::FLAG:
            return "a flag (<name/>, or a number where 0 is off)";
        case FIELD_KIND::RULE:
            return "a port_forward rule";
        case FIELD_KIND::TEXT:
            break;
    }
    return "a text";
}

std::string nearest_name(const std::string& name, const std::vector<std::string>& candidates) {
    std::string best;
    size_t best_distance = 0;
    for (const std::string& candidate : candidates) {
        size_t d = edit_distance(name, candidate);
        // The first candidate is taken at any distance; later ones must be strictly closer, so a
        // tie goes to the earlier in the list.
        if (best.empty() || d < best_distance) {
            best = candidate;
            best_distance = d;
        }
    }
    // A slip: a few letters off, or the right name in other case or plural.
    size_t allowed = std::max<size_t>(2, name.size() / 4);
    // Up to 11 letters allow 2 edits, 12 to 15 allow 3. "os_nmae" is 2 edits from "os_name", as a
    // swap counts twice, and so is matched. An empty candidate list gives "".
    return best_distance <= allowed ? best : "";
}
