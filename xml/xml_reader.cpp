// XML_READER: reading single items (texts, tags, CDATA) and documents.
#include "xml/xml_reader.h"

#include <cctype>
#include <cstring>

#include "platform/text.h"
#include "xml/xml_reader_chars.h"

XML_READER::XML_READER(TEXT_STREAM* s) : last_was_tag(false), stream(s) { current_tag[0] = 0; }

namespace {

// Skips the rest of a comment whose "<!--" has been read.
int skip_comment(TEXT_STREAM* stream) {
    // Only the last three characters can complete "-->".
    int c1 = 0, c2 = 0;
    for (;;) {
        int c = stream->get_char();
        if (xml_end_of_input(c)) return ITEM_EOF;
        if (c1 == '-' && c2 == '-' && c == '>') return ITEM_COMMENT;
        c1 = c2;
        c2 = c;
    }
}

// Reads a CDATA section's content into buf, which has room for budget
// bytes, up to the closing "]]>".
int read_cdata(TEXT_STREAM* stream, char* buf, int budget) {
    int stored = 0;
    buf[0] = 0;
    for (;;) {
        int c = stream->get_char();
        if (xml_end_of_input(c)) {
            buf[stored] = 0;
            return ITEM_EOF;
        }
        if (stored < budget - 1) buf[stored++] = static_cast<char>(c);
        if (c != '>') continue;
        buf[stored] = 0;
        // The text only grows at its end, so a new "]]>" can only end it;
        // a '>' that found no room cannot complete one.
        if (stored >= 3 && buf[stored - 1] == '>' && buf[stored - 2] == ']' && buf[stored - 3] == ']') {
            buf[stored - 3] = 0;
            return ITEM_CDATA;
        }
    }
}

}  // namespace

int XML_READER::read_markup(char* buf, int len, char* attrs, int attrs_len) {
    if (!buf || len <= 0) return ITEM_TOO_LONG;
    if (attrs && attrs_len > 0) attrs[0] = 0;
    int name_budget = len;
    int attr_budget = attrs_len;
    int stored = 0;
    int attr_stored = 0;
    bool seen_space = false;
    for (int i = 0;; i++) {
        int c = stream->get_char();
        if (xml_end_of_input(c)) {
            buf[stored] = 0;
            return ITEM_EOF;
        }
        if (c == '>') {
            buf[stored] = 0;
            if (attrs && attrs_len > 0) attrs[attr_stored] = 0;
            return ITEM_TAG;
        }
        if (xml_is_space(c)) {
            // The first blank after the name is dropped; later ones separate attributes.
            if (seen_space && attrs) {
                attr_budget--;
                if (attr_budget > 0) attrs[attr_stored++] = static_cast<char>(c);
            }
            seen_space = true;
        } else if (c == '/' || !seen_space) {
            // A '/' joins the name wherever it stands.
            name_budget--;
            if (name_budget <= 0) {
                buf[stored] = 0;
                return ITEM_TOO_LONG;
            }
            buf[stored++] = static_cast<char>(c);
        } else if (attrs) {
            attr_budget--;
            if (attr_budget > 0) attrs[attr_stored++] = static_cast<char>(c);
        }
        if (i == 2 && stored == 3 && strncmp(buf, "!--", 3) == 0) {
            buf[0] = 0;
            return skip_comment(stream);
        }
        if (i == 7 && stored == 8 && strncmp(buf, "![CDATA[", 8) == 0) {
            return read_cdata(stream, buf, name_budget);
        }
    }
}

int XML_READER::read_item(char* buf, int len, char* attrs, int attrs_len) {
    if (!buf || len <= 0) return ITEM_TOO_LONG;
    for (;;) {
        int c;
        do {
            c = stream->get_char();
        } while (xml_is_space(c));
        if (xml_end_of_input(c)) {
            buf[0] = 0;
            return ITEM_EOF;
        }
        if (c == '<') {
            int kind = read_markup(buf, len, attrs, attrs_len);
            if (kind == ITEM_COMMENT) continue;
            if (kind == ITEM_TAG || kind == ITEM_CDATA) trim_whitespace(buf);
            return kind;
        }
        // A text runs up to the next '<', which stays in the stream.
        int stored = 0;
        for (;;) {
            if (stored >= len - 1) {
                buf[stored] = 0;
                return ITEM_TOO_LONG;
            }
            buf[stored++] = static_cast<char>(c);
            c = stream->get_char();
            if (xml_end_of_input(c)) {
                buf[stored] = 0;
                return ITEM_EOF;
            }
            if (c == '<') {
                stream->unget_char(c);
                buf[stored] = 0;
                trim_whitespace(buf);
                return ITEM_TEXT;
            }
        }
    }
}

bool XML_READER::next_item(char* buf, int len, bool& is_tag, char* attrs, int attrs_len) {
    int kind = read_item(buf, len, attrs, attrs_len);
    if (kind == ITEM_EOF || kind == ITEM_TOO_LONG) return true;
    is_tag = (kind == ITEM_TAG);
    return false;
}

bool XML_READER::next_tag(char* attrs, int attrs_len) {
    bool end = next_item(current_tag, TAG_BUFFER_SIZE, last_was_tag, attrs, attrs_len);
    if (!end && strlen(current_tag) > static_cast<size_t>(TAG_NAME_CUT)) current_tag[TAG_NAME_CUT] = 0;
    return end;
}

bool XML_READER::tag_is(const char* name) const { return name && strcmp(current_tag, name) == 0; }

bool XML_READER::expect_document(const char* root) {
    char tag[SCRATCH_SIZE];
    if (next_item(tag, sizeof tag, last_was_tag, nullptr, 0) || !last_was_tag) return false;
    if (strstr(tag, "?xml")) {
        if (next_item(tag, sizeof tag, last_was_tag, nullptr, 0) || !last_was_tag) return false;
    }
    return root && strcmp(tag, root) == 0;
}
