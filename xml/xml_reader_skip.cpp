// Consuming whole elements: skipping unrecognised ones and copying raw
// element contents.
#include "xml/xml_reader.h"

#include <cstring>
#include <string>
#include <vector>

#include "platform/procs.h"
#include "platform/text.h"
#include "platform/errors.h"
#include "xml/xml_reader_chars.h"

void XML_READER::skip_element(const char* tag, bool verbose, const char* where) {
    if (verbose) {
        fprintf(stderr, "%s: Unrecognized XML tag '<%s>' in %s; skipping\n", time_to_string(wall_time()), tag,
                where ? where : "");
    }
    if (!tag || strchr(tag, '/')) return;  // empty-element and end tags have no content

    // Elements still open, innermost last.  Kept on the heap rather than by
    // recursion so that deeply nested input cannot exhaust the stack.
    std::vector<std::string> open;
    open.emplace_back(tag);
    char name[SCRATCH_SIZE];
    while (!open.empty()) {
        int c = stream->get_char();
        if (xml_end_of_input(c)) return;
        if (c != '<') continue;
        int kind = read_markup(name, sizeof name, nullptr, 0);
        if (kind == ITEM_EOF) return;
        // Comments, CDATA and over-long names are passed over like text.
        if (kind != ITEM_TAG) continue;
        const std::string& innermost = open.back();
        if (name[0] == '/' && innermost == name + 1) {
            open.pop_back();
        } else if (!strchr(name, '/')) {
            open.emplace_back(name);
        }
        // Other names holding a '/' (stray end tags, empty elements) close nothing.
    }
}

int copy_element_contents(TEXT_STREAM& in, const char* end_tag, std::string& out) {
    out.clear();
    char line[256];
    while (in.get_line(line, sizeof line)) {
        if (strstr(line, end_tag)) return 0;
        out += line;
    }
    fprintf(stderr, "copy_element_contents(): no end tag\n");
    return E_XML_SYNTAX;
}

int copy_element_contents(TEXT_STREAM& in, const char* end_tag, char* out, int out_size) {
    if (!out || out_size <= 0) return E_XML_SYNTAX;
    out[0] = 0;
    char line[256];
    while (in.get_line(line, sizeof line)) {
        if (strstr(line, end_tag)) return 0;
        if (append_text_bounded(out, line, static_cast<size_t>(out_size)) >= static_cast<size_t>(out_size)) {
            return E_XML_SYNTAX;
        }
    }
    fprintf(stderr, "copy_element_contents(): no end tag\n");
    return E_XML_SYNTAX;
}
