// XML_READER's typed readers: one element's value each.
#include "xml/xml_reader.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "xml/xml_text.h"

namespace {

bool is_end_tag_of(const char* tag, const char* name) { return tag[0] == '/' && strcmp(tag + 1, name) == 0; }

// Both "<a/>" and "<a />" arrive as "a/", because read_markup joins a '/' to the name even after a
// blank. A tag shorter than name already fails the strncmp, so tag[n] is not read past its end.
bool is_empty_form_of(const char* tag, const char* name) {
    size_t n = strlen(name);
    return strncmp(tag, name, n) == 0 && tag[n] == '/' && tag[n + 1] == 0;
}

// The conversion must consume the whole text and leave errno alone.
template <typename T, typename CONVERT>
bool convert_text(const char* text, T& out, CONVERT convert, bool check_errno) {
    char* end = nullptr;
    // The strto functions set errno on a range error but never clear it, so an old value would
    // look like a failure.
    errno = 0;
    T value = convert(text, &end);
    if (check_errno && errno) return false;
    // "12abc" stops at 'a' and is refused. Blanks around the number do no harm, since read_item
    // has trimmed the text.
    if (!end || *end) return false;
    out = value;
    return true;
}

// The element's content: a text (CDATA included), nothing (the end tag
// follows at once) or anything else, which fails the reader.
enum class CONTENT { TEXT, EMPTY, FAILED };

// Reads into the caller's buffer, so current_tag keeps the element's name. last_was_tag changes
// only when an item was read.
CONTENT read_value_text(XML_READER& xp, const char* name, char* text, int len) {
    bool is_tag = false;
    if (xp.next_item(text, len, is_tag, nullptr, 0)) return CONTENT::FAILED;
    xp.last_was_tag = is_tag;
    if (is_tag) return is_end_tag_of(text, name) ? CONTENT::EMPTY : CONTENT::FAILED;
    return CONTENT::TEXT;
}

bool read_end_tag(XML_READER& xp, const char* name) {
    char tag[XML_READER::SCRATCH_SIZE];
    bool is_tag = false;
    if (xp.next_item(tag, sizeof tag, is_tag, nullptr, 0)) return false;
    xp.last_was_tag = is_tag;
    return is_tag && is_end_tag_of(tag, name);
}

// Assigns v only on success; an empty element counts as success and gives zero. Once the name
// matches, input is consumed even if the result is false, so the element cannot be offered to
// another reader.
template <typename T, typename CONVERT>
bool read_number(XML_READER& xp, const char* name, T& v, CONVERT convert) {
    if (!xp.tag_is(name)) return false;
    char text[XML_READER::SCRATCH_SIZE];
    CONTENT content = read_value_text(xp, name, text, sizeof text);
    if (content == CONTENT::FAILED) return false;
    if (content == CONTENT::EMPTY) {
        v = T();
        return true;
    }
    T value;
    if (!convert_text(text, value, convert, true)) return false;
    if (!read_end_tag(xp, name)) return false;
    v = value;
    return true;
}

}  // namespace

bool XML_READER::read_int(const char* name, int& v) {
    // Refuses what does not fit an int, also where long is wider than int.
    auto to_int = [](const char* s, char** end) -> int {
        long n = strtol(s, end, 0);
        // With a 64-bit long, 3000000000 converts without error and the cast would alter it;
        // setting ERANGE makes convert_text refuse it. Base 0 also accepts "0x10" as 16 and reads
        // "010" as 8.
        if (n > INT_MAX || n < INT_MIN) errno = ERANGE;
        return static_cast<int>(n);
    };
    return read_number(*this, name, v, to_int);
}

bool XML_READER::read_int_saturating(const char* name, int& v) {
    // strtol itself saturates at LONG_MAX and LONG_MIN; errno is left 0.
    auto to_int = [](const char* s, char** end) -> int {
        long n = strtol(s, end, 0);
        errno = 0;
        return n > INT_MAX ? INT_MAX : n < INT_MIN ? INT_MIN : static_cast<int>(n);
    };
    return read_number(*this, name, v, to_int);
}

bool XML_READER::read_double_saturating(const char* name, double& v) {
    auto to_double = [](const char* s, char** end) {
        double d = strtod(s, end);
        errno = 0;
        return d;
    };
    return read_number(*this, name, v, to_double);
}

bool XML_READER::read_ulong(const char* name, unsigned long& v) {
    auto to_ulong = [](const char* s, char** end) { return strtoul(s, end, 0); };
    return read_number(*this, name, v, to_ulong);
}

bool XML_READER::read_ulonglong(const char* name, unsigned long long& v) {
    auto to_ulonglong = [](const char* s, char** end) { return strtoull(s, end, 0); };
    return read_number(*this, name, v, to_ulonglong);
}

bool XML_READER::read_double(const char* name, double& v) {
    auto to_double = [](const char* s, char** end) { return strtod(s, end); };
    return read_number(*this, name, v, to_double);
}

bool XML_READER::read_bool(const char* name, bool& v) {
    if (is_empty_form_of(current_tag, name)) {
        v = true;
        return true;
    }
    if (!tag_is(name)) return false;
    char text[SCRATCH_SIZE];
    // An element without content is not a flag value.
    if (read_value_text(*this, name, text, sizeof text) != CONTENT::TEXT) return false;
    long number = 0;
    auto to_long = [](const char* s, char** end) { return strtol(s, end, 0); };
    // Range errors are ignored here: strtol then returns LONG_MAX or LONG_MIN, which is still
    // non-zero and so still means true.
    if (!convert_text(text, number, to_long, false)) return false;
    if (!read_end_tag(*this, name)) return false;
    v = (number != 0);
    return true;
}

namespace {

// read_text steps after the start tag: content straight into buf.
bool read_text_content(XML_READER& xp, const char* name, char* buf, int len) {
    // Calls read_item rather than next_item because the kind is needed below to tell CDATA from
    // plain text.
    int kind = xp.read_item(buf, len, nullptr, 0);
    if (kind == ITEM_EOF || kind == ITEM_TOO_LONG) return false;
    xp.last_was_tag = (kind == ITEM_TAG);
    if (kind == ITEM_TAG) {
        if (!is_end_tag_of(buf, name)) return false;
        // buf holds the end tag's name at this point, not content.
        buf[0] = 0;
        return true;
    }
    if (!read_end_tag(xp, name)) return false;
    // CDATA is literal, so "&lt;" stays as it is there, while in plain text it becomes '<'.
    if (kind != ITEM_CDATA) unescape_xml_text(buf);
    return true;
}

}  // namespace

// The content is read directly into buf, so a failure can leave buf changed. The end tag of an
// empty element must fit as well: for the name "abc", "/abc" and its NUL need a len of at least 5.
bool XML_READER::read_text(const char* name, char* buf, int len) {
    if (!buf || len <= 0) return false;
    if (is_empty_form_of(current_tag, name)) {
        buf[0] = 0;
        return true;
    }
    if (!tag_is(name)) return false;
    return read_text_content(*this, name, buf, len);
}

bool XML_READER::read_string(const char* name, std::string& s) {
    if (is_empty_form_of(current_tag, name)) {
        s.clear();
        return true;
    }
    if (!tag_is(name)) return false;
    // The scratch buffer keeps s unchanged unless the whole element was read; content that does
    // not fit it makes the call fail.
    char* scratch = new (std::nothrow) char[STRING_SCRATCH_SIZE];
    if (!scratch) return false;
    bool ok = read_text_content(*this, name, scratch, STRING_SCRATCH_SIZE);
    if (ok) s = scratch;
    delete[] scratch;
    return ok;
}
