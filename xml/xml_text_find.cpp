// Single values looked up in a text without an XML reader.
#include "xml/xml_text.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/text.h"

// In "<a> 5 </a>" the copy runs from after the first '>' to the next '<', giving " 5 ", which is
// trimmed to "5". Each failure returns before out is written.
bool find_tag_value(const char* text, const char* opening_tag, char* out, int out_size) {
    if (!text || !opening_tag || !out || out_size <= 0) return false;
    const char* p = strstr(text, opening_tag);
    if (!p) return false;
    p = strchr(p, '>');
    if (!p) return false;
    p++;
    const char* end = strchr(p, '<');
    if (!end) return false;
    size_t n = static_cast<size_t>(end - p);
    size_t room = static_cast<size_t>(out_size) - 1;
    // The raw text is cut to fit before trimming and decoding, so leading blanks and undecoded
    // entities use up room too.
    if (n > room) n = room;
    memcpy(out, p, n);
    out[n] = 0;
    // Trimming comes before decoding so that white space written as a reference, such as "&#10;",
    // is kept.
    trim_whitespace(out);
    unescape_xml_text(out);
    return true;
}

bool find_tag_value(const char* text, const char* opening_tag, std::string& out) {
    // Values are cut to 1023 raw bytes here, whatever the string could hold.
    char buf[1024];
    if (!find_tag_value(text, opening_tag, buf, sizeof buf)) return false;
    out = buf;
    return true;
}

bool find_tag_flag(const char* text, const char* name, bool& out) {
    if (!text || !name || !*name || !strstr(text, name)) return false;
    // Scans the occurrences of '<' + name in place: the timer thread calls
    // this on every heartbeat and must not allocate.
    const size_t name_len = strlen(name);
    const char* first_opening = nullptr;  // just past the first "<name>"
    // Starts at the second byte so that p[-1] stays inside text; a match at the very first byte
    // has no '<' before it anyway.
    for (const char* p = strstr(text + 1, name); p; p = strstr(p + 1, name)) {
        if (p[-1] != '<') continue;
        const char* after = p + name_len;
        if (strncmp(after, "/>", 2) == 0 || strncmp(after, " />", 3) == 0) {
            out = true;
            return true;
        }
        // For the name "a", "<ab>" is passed over because 'b' follows the name. The scan goes on
        // after a hit, since an empty form found later takes precedence.
        if (*after == '>' && !first_opening) first_opening = after + 1;
    }
    if (!first_opening) return false;
    errno = 0;
    // strtol stops at the '<' of the end tag; content without a leading number gives 0, hence
    // false.
    long number = strtol(first_opening, nullptr, 0);
    if (errno) return false;
    out = (number != 0);
    return true;
}

void find_attribute_value(const char* text, const char* attribute_name, char* out, int out_size) {
    if (!out || out_size <= 0) return;
    out[0] = 0;
    if (!text || !attribute_name) return;
    const char* p = strstr(text, attribute_name);
    if (!p) return;
    const char* open_quote = strchr(p, '"');
    if (!open_quote) return;
    const char* close_quote = strchr(open_quote + 1, '"');
    if (!close_quote) return;
    // In id="42" the quotes are at offsets 3 and 6, so n is 6 - 3 - 1 = 2. The value is copied as
    // written, without trimming or decoding.
    size_t n = static_cast<size_t>(close_quote - open_quote - 1);
    size_t room = static_cast<size_t>(out_size) - 1;
    if (n > room) n = room;
    memcpy(out, open_quote + 1, n);
    out[n] = 0;
}
