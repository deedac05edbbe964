// What the job reader refused, told item by item with the line it stands on:
// unknown elements, values that do not parse, elements that swallowed the
// next one, a document vmharbor cannot read at all.
#include <set>

#include "checker/check.h"
#include "checker/job_fields.h"

namespace {

// These must match the start of the reader's notes to the letter, final blank included: what
// follows the prefix is compared with the key of an item.
const std::string JOB_NOTE = "VBOX_JOB::parse(): unexpected text ";
const std::string RULE_NOTE = "VBOX_PORT_FORWARD::parse(): unexpected text ";

bool starts_with(const std::string& s, const std::string& prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

// Text over 40 bytes is cut to 37 and three dots, so what stands between the quotes never exceeds
// 40.
std::string quoted(const std::string& s) {
    std::string cut = s.size() > 40 ? s.substr(0, 37) + "..." : s;
    return "'" + cut + "'";
}

std::string tag(const std::string& name) { return "<" + name + ">"; }

struct NOTE_READER {
    const JOB_TEXT& text;
    const CHECK_OPTIONS& options;
    std::vector<FINDING>& out;
    std::set<int> explained;  // items already told of

    // The item a note names: it ends no later than where the reader stood.
    int item_for(const READER_NOTE& note, const std::string& key) const {
        int last = text.item_before(note.offset + 1);
        // Looks back over at most four items, nearest first: from item 10 it tries 10, 9, 8 and 7.
        // Items already explained are passed over, so a second note with the same text finds the
        // other occurrence. The result is -1 when none fits.
        for (int k = last; k >= 0 && k >= last - 3; k--) {
            if (text.items[k].key == key && !explained.count(k)) return k;
        }
        return -1;
    }

    // Marks item k and, for a start tag, everything up to its end tag.
    void explain_element(int k) {
        explained.insert(k);
        const JOB_ITEM& start = text.items[k];
        if (start.kind != JOB_ITEM::START) return;
        // An end tag of the same name but at a greater depth does not stop the walk. When no
        // fitting end tag exists, the walk marks everything to the end of the file, and later
        // notes about those items are kept quiet.
        for (size_t j = k + 1; j < text.items.size(); j++) {
            explained.insert(static_cast<int>(j));
            const JOB_ITEM& item = text.items[j];
            if (item.kind == JOB_ITEM::END && item.name == start.name && item.depth <= start.depth) return;
        }
    }

    // Null past the last item, so callers must test the result before using it.
    const JOB_ITEM* item_at(size_t k) const { return k < text.items.size() ? &text.items[k] : nullptr; }

    void refused_value(int k, const JOB_FIELD& field) {
        const JOB_ITEM& start = text.items[k];
        const JOB_ITEM* next = item_at(k + 1);
        explained.insert(k);
        if (next && (next->kind == JOB_ITEM::START || next->kind == JOB_ITEM::EMPTY)) {
            out.push_back({start.line, SEVERITY::ERROR,
                           tag(start.name) + " has no end tag: it swallowed " + tag(next->name) + " (line " +
                               std::to_string(next->line) + "), and vmharbor reads neither" +
                               (field.kind == FIELD_KIND::FLAG ? "; write <" + start.name + "/> to turn it on"
                                                               : "; close it with </" + start.name + ">")});
            explain_element(k + 1);
            return;
        }
        if (next && next->kind == JOB_ITEM::END && next->name == start.name) {
            out.push_back({start.line, SEVERITY::ERROR,
                           tag(start.name) + "</" + start.name +
                               "> holds nothing, which is not a flag value: " +
                               "vmharbor leaves it off; write <" + start.name + "/> to turn it on"});
            explained.insert(k + 1);
            return;
        }
        if (next && (next->kind == JOB_ITEM::TEXT || next->kind == JOB_ITEM::CDATA)) {
            explained.insert(k + 1);
            const JOB_ITEM* after = item_at(k + 2);
            if (after && after->kind == JOB_ITEM::END && after->name == start.name) {
                explained.insert(k + 2);
                out.push_back({start.line, SEVERITY::ERROR,
                               tag(start.name) + " holds " + quoted(next->name) + ", which is not " +
                                   kind_words(field.kind) +
                                   ": vmharbor ignores the element and keeps its default" +
                                   (field.kind == FIELD_KIND::FLAG
                                        ? ""
                                        : " (write the number alone, without units or separators)")});
                return;
            }
            out.push_back({start.line, SEVERITY::ERROR,
                           tag(start.name) + " is not closed by </" + start.name + ">" +
                               (after ? " but by " + std::string(after->kind == JOB_ITEM::END ? "</" : "<") +
                                            after->name + "> (line " + std::to_string(after->line) + ")"
                                      : "") +
                               ": vmharbor ignores it"});
            return;
        }
        if (next && next->kind == JOB_ITEM::END) {
            out.push_back({start.line, SEVERITY::ERROR,
                           tag(start.name) + " has no end tag: it swallowed </" + next->name + "> (line " +
                               std::to_string(next->line) + "), and vmharbor reads neither" +
                               (field.kind == FIELD_KIND::FLAG ? "; write <" + start.name + "/> to turn it on"
                                                               : "; close it with </" + start.name + ">")});
            explained.insert(k + 1);
            return;
        }
        out.push_back({start.line, SEVERITY::ERROR, tag(start.name) + " is not closed: vmharbor ignores it"});
    }

    void unknown_element(int k, bool in_rule) {
        const JOB_ITEM& item = text.items[k];
        std::string message = "unknown element " + tag(item.name);
        std::string near;
        if (in_rule) {
            message += " inside <port_forward> is ignored";
            near = nearest_name(item.name, rule_field_names());
        } else if (find_rule_field(item.name)) {
            message = tag(item.name) + " belongs inside a <port_forward>; here it is ignored";
        } else {
            message += " is ignored";
            near = nearest_name(item.name, job_field_names());
        }
        if (!near.empty()) message += " (did you mean " + tag(near) + "?)";
        // With --strict a slip of the keyboard stops a build script, as a missing setting would.
        out.push_back(
            {item.line, options.strict && !near.empty() ? SEVERITY::ERROR : SEVERITY::WARNING, message});
        explain_element(k);
    }

    void unexpected(const READER_NOTE& note, const std::string& key, bool in_rule) {
        int k = item_for(note, key);
        if (k < 0) {
            // Already told of with the element that held it.
            if (explained.count(text.item_before(note.offset + 1))) return;
            out.push_back(
                {text.reading_line(note.offset), SEVERITY::WARNING, "vmharbor's reader: " + note.text});
            return;
        }
        const JOB_ITEM& item = text.items[k];
        const JOB_FIELD* field = in_rule ? find_rule_field(item.name) : find_job_field(item.name);
        switch (item.kind) {
            case JOB_ITEM::START:
                if (field && field->kind != FIELD_KIND::RULE) {
                    refused_value(k, *field);
                } else {
                    unknown_element(k, in_rule);
                }
                break;
            case JOB_ITEM::EMPTY:
                if (field && field->kind == FIELD_KIND::RULE) {
                    out.push_back({item.line, SEVERITY::WARNING, "an empty <port_forward/> adds no rule"});
                } else if (field) {
                    out.push_back({item.line, SEVERITY::ERROR,
                                   "<" + item.name + "/> holds no value; it needs " +
                                       kind_words(field->kind) + ": vmharbor ignores it"});
                } else {
                    unknown_element(k, in_rule);
                }
                explained.insert(k);
                break;
            case JOB_ITEM::END:
                out.push_back({item.line, SEVERITY::WARNING,
                               "end tag </" + item.name + "> without its start tag is ignored"});
                explained.insert(k);
                break;
            default:
                out.push_back({item.line, SEVERITY::WARNING,
                               "text " + quoted(item.name) + " outside any element is ignored"});
                explained.insert(k);
        }
    }

    // The port_forward element a rule note is about: the last one begun.
    int rule_line(size_t offset) const {
        // Stands when no port_forward begins before the offset.
        int line = text.reading_line(offset);
        for (const JOB_ITEM& item : text.items) {
            // Items are in file order, so once one begins at or after the offset no later one can
            // be the rule being read.
            if (item.begin >= offset) break;
            if (item.kind == JOB_ITEM::START && item.name == "port_forward") line = item.line;
        }
        return line;
    }
};

}  // namespace

void check_document(const JOB_TEXT& text, const READER_RUN& run, std::vector<FINDING>& out) {
    if (run.result == 0) return;
    // Byte troubles explain it already.
    for (const FINDING& f : out) {
        if (f.severity == SEVERITY::ERROR) return;
    }
    const JOB_ITEM* first = nullptr;
    for (const JOB_ITEM& item : text.items) {
        if (item.kind == JOB_ITEM::COMMENT || item.kind == JOB_ITEM::DECLARATION) continue;
        first = &item;
        break;
    }
    const std::string ending = ": vmharbor ends the task with -112 (unexpected XML tag or syntax)";
    // The reader takes everything after an unclosed comment or CDATA section as part of it.
    for (const JOB_ITEM& item : text.items) {
        if (!item.unclosed) continue;
        out.push_back({item.line, SEVERITY::ERROR,
                       std::string(item.kind == JOB_ITEM::COMMENT
                                       ? "the comment begun here is never closed by -->"
                                       : "the CDATA section begun here is never closed by ]]>") +
                           ", so the rest of the file is part of it" + ending});
        return;
    }
    if (!first) {
        out.push_back({1, SEVERITY::ERROR, "the file holds no <vbox_job> element" + ending});
    } else if (first->name == "vbox_job" && first->key != "vbox_job") {
        // The reader joins every '/' of a tag to its name, those inside attribute values too.
        out.push_back({first->line, SEVERITY::ERROR,
                       "vmharbor's reader takes every '/' in a tag as part of its name, so the attributes of "
                       "this <vbox_job> (a schema location's URL?) make it read the root as <" +
                           first->key + ">" + ending + "; leave the attributes out"});
    } else if (first->kind != JOB_ITEM::START || first->name != "vbox_job") {
        out.push_back({first->line, SEVERITY::ERROR,
                       "the file must begin with <vbox_job>, not " +
                           (first->kind == JOB_ITEM::TEXT ? "text " + quoted(first->name) : tag(first->key)) +
                           ending});
    } else {
        const JOB_ITEM* root_end = nullptr;
        for (const JOB_ITEM& item : text.items) {
            if (item.kind == JOB_ITEM::END && item.name == "vbox_job") root_end = &item;
        }
        if (root_end) {
            out.push_back({root_end->line, SEVERITY::ERROR,
                           "vmharbor's reader never reaches </vbox_job>: an element before it took it as its "
                           "own content" +
                               ending});
        } else {
            out.push_back({text.line_of(text.bytes.size() ? text.bytes.size() - 1 : 0), SEVERITY::ERROR,
                           "the file ends before </vbox_job>" + ending});
        }
    }
}

void check_reader_notes(const JOB_TEXT& text, const READER_RUN& run, const CHECK_OPTIONS& options,
                        std::vector<FINDING>& out) {
    NOTE_READER reader{text, options, out, {}};
    for (const READER_NOTE& note : run.notes) {
        if (starts_with(note.text, JOB_NOTE)) {
            reader.unexpected(note, note.text.substr(JOB_NOTE.size()), false);
        } else if (starts_with(note.text, RULE_NOTE)) {
            reader.unexpected(note, note.text.substr(RULE_NOTE.size()), true);
        } else if (note.text == "VBOX_PORT_FORWARD::parse(): unspecified host port" ||
                   note.text == "VBOX_PORT_FORWARD::parse(): unspecified guest port") {
            std::string which = note.text.find("host") != std::string::npos ? "host" : "guest";
            out.push_back({reader.rule_line(note.offset), SEVERITY::ERROR,
                           "<port_forward> without a " + which +
                               "_port (or with 0): vmharbor still adds the rule, " + "with " + which +
                               " port 0"});
        } else if (starts_with(note.text, "WARNING: ")) {
            out.push_back({reader.rule_line(note.offset), SEVERITY::WARNING, note.text.substr(9)});
        } else {
            out.push_back(
                {text.reading_line(note.offset), SEVERITY::WARNING, "vmharbor's reader: " + note.text});
        }
    }
}

// Compares the elements directly under the root by name. Those inside a port_forward lie deeper
// and are left out, since each rule has its own ports.
void check_repeats(const JOB_TEXT& text, std::vector<FINDING>& out) {
    // Lists may repeat; a value given twice keeps its last.
    std::vector<std::pair<std::string, int>> seen;
    for (const JOB_ITEM& item : text.items) {
        if (item.depth != 1 || (item.kind != JOB_ITEM::START && item.kind != JOB_ITEM::EMPTY)) continue;
        const JOB_FIELD* field = find_job_field(item.name);
        // Unknown elements are skipped too: check_reader_notes tells of those.
        if (!field || field->kind == FIELD_KIND::RULE || item.name == "copy_to_shared" ||
            item.name == "trickle_trigger_file" || item.name == "intermediate_upload_file")
            continue;
        for (const auto& earlier : seen) {
            if (earlier.first == item.name) {
                out.push_back({item.line, SEVERITY::WARNING,
                               tag(item.name) + " again (first on line " + std::to_string(earlier.second) +
                                   "): the last one counts"});
                break;
            }
        }
        seen.emplace_back(item.name, item.line);
    }
}

int line_of_element(const JOB_TEXT& text, const std::string& name) {
    int line = 0, root = 0;
    for (const JOB_ITEM& item : text.items) {
        if (item.kind == JOB_ITEM::START && item.name == "vbox_job" && !root) root = item.line;
        if ((item.kind == JOB_ITEM::START || item.kind == JOB_ITEM::EMPTY) && item.name == name)
            line = item.line;
    }
    return line ? line : root ? root : 1;
}

bool has_element(const JOB_TEXT& text, const std::string& name) {
    for (const JOB_ITEM& item : text.items) {
        if ((item.kind == JOB_ITEM::START || item.kind == JOB_ITEM::EMPTY) && item.name == name) return true;
    }
    return false;
}

namespace {

// The entities vmharbor's reader decodes; any other is kept as written.
const char* const DECODED_ENTITIES[] = {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;"};

void check_entities(const JOB_TEXT& text, const JOB_ITEM& start, const JOB_ITEM& value,
                    std::vector<FINDING>& out) {
    const std::string& raw = value.name;
    for (size_t at = raw.find('&'); at != std::string::npos; at = raw.find('&', at + 1)) {
        size_t semicolon = raw.find(';', at);
        if (semicolon == std::string::npos || semicolon - at > 12) continue;
        std::string entity = raw.substr(at, semicolon - at + 1);
        bool decoded = false;
        for (const char* known : DECODED_ENTITIES) decoded = decoded || entity == known;
        if (decoded) continue;
        bool decimal =
            entity.size() > 3 && entity[1] == '#' && isdigit(static_cast<unsigned char>(entity[2]));
        if (decimal) continue;
        std::string message =
            entity[1] == '#' ? "<" + start.name + "> holds " + entity +
                                   ": vmharbor reads character references in decimal only " +
                                   "(&#65;), so the value ends before it: '" + raw.substr(0, at) + "'"
                             : "<" + start.name + "> holds " + entity +
                                   ", which vmharbor keeps as it is written (it decodes " +
                                   "only &amp; &lt; &gt; &quot; &apos; and &#N;): the value is '" + raw + "'";
        out.push_back({text.line_of(value.begin), SEVERITY::ERROR, message});
    }
}

}  // namespace

void check_dropped(const JOB_TEXT& text, size_t read_up_to, std::vector<FINDING>& out) {
    int root_end_line = 0;
    for (size_t k = 0; k < text.items.size(); k++) {
        const JOB_ITEM& item = text.items[k];
        if (item.end <= read_up_to) {
            if (item.kind == JOB_ITEM::END && item.name == "vbox_job") root_end_line = item.line;
            const JOB_ITEM* next = k + 1 < text.items.size() ? &text.items[k + 1] : nullptr;
            if (item.kind == JOB_ITEM::START && is_value_element(item.name) && next &&
                next->kind == JOB_ITEM::TEXT)
                check_entities(text, item, *next, out);
            continue;
        }
        if (item.kind == JOB_ITEM::COMMENT || item.kind == JOB_ITEM::DECLARATION) continue;
        // Everything after the end of the job is dropped: tell the first element of it.
        std::string what = item.kind == JOB_ITEM::TEXT || item.kind == JOB_ITEM::CDATA
                               ? "text " + quoted(item.name)
                               : tag(item.name);
        bool setting =
            (item.kind == JOB_ITEM::START || item.kind == JOB_ITEM::EMPTY) && find_job_field(item.name);
        out.push_back({item.line, setting ? SEVERITY::ERROR : SEVERITY::WARNING,
                       what + " comes after </vbox_job>" +
                           (root_end_line ? " (line " + std::to_string(root_end_line) + ")" : std::string()) +
                           ", where vmharbor stops reading: it is ignored, with everything after it"});
        return;
    }
}
