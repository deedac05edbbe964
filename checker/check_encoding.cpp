// Byte-level troubles: a byte-order mark, UTF-16, NUL bytes, bytes that are
// not UTF-8, a declared encoding other than UTF-8.
#include <cstdio>
#include <strings.h>

#include "checker/check.h"

namespace {

// Length of the UTF-8 sequence at i, or 0 when it is not one.
size_t utf8_length(const std::string& s, size_t i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The high bits of the lead byte give the length: 0xC3 >> 5 is 6, so two bytes; 0xE2 >> 4 is
    // 14, so three. A continuation byte such as 0xA9 fits no pattern and gives 0.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // A sequence cut short by the end of the file is not one, and the loop below must not index
    // past it.
    if (n == 0 || i + n > s.size()) return 0;
    for (size_t k = 1; k < n; k++) {
        if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return 0;
    }
    return n;
}

// Judges the first declaration and stops there, whatever it says; one without an encoding gives no
// finding.
void check_declared_encoding(const JOB_TEXT& text, std::vector<FINDING>& out) {
    for (const JOB_ITEM& item : text.items) {
        if (item.kind != JOB_ITEM::DECLARATION) continue;
        size_t at = item.name.find("encoding");
        if (at == std::string::npos) return;
        size_t quote = item.name.find_first_of("\"'", at);
        if (quote == std::string::npos) return;
        // Searches for the same quote character that opened the value, so both quoting styles
        // work. Without a closing one, close is npos, the count becomes huge and substr takes the
        // rest of the text.
        size_t close = item.name.find(item.name[quote], quote + 1);
        std::string encoding = item.name.substr(quote + 1, close - quote - 1);
        // strcasecmp gives 0 for equal names. US-ASCII passes because its bytes are already UTF-8.
        if (strcasecmp(encoding.c_str(), "UTF-8") && strcasecmp(encoding.c_str(), "US-ASCII")) {
            out.push_back({item.line, SEVERITY::WARNING,
                           "the file says it is " + encoding +
                               ", but vmharbor takes its bytes as UTF-8: names beyond ASCII reach VirtualBox "
                               "and the guest as other characters; save it as UTF-8"});
        }
        return;
    }
}

}  // namespace

void check_encoding(const JOB_TEXT& text, std::vector<FINDING>& out) {
    const std::string& b = text.bytes;
    if (b.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        out.push_back(
            {1, SEVERITY::ERROR,
             "the file begins with a byte-order mark: vmharbor cannot read it and ends the task with "
             "-112 (unexpected XML tag or syntax); save it as UTF-8 without a byte-order mark"});
    } else if (b.compare(0, 2, "\xFF\xFE") == 0 || b.compare(0, 2, "\xFE\xFF") == 0) {
        out.push_back(
            {1, SEVERITY::ERROR,
             "the file is UTF-16: vmharbor reads UTF-8 only and ends the task with -112 (unexpected "
             "XML tag or syntax); save it as UTF-8"});
        return;
    }
    size_t nul = b.find('\0');
    if (nul != std::string::npos) {
        out.push_back({text.line_of(nul), SEVERITY::ERROR,
                       "a NUL byte: vmharbor's reader takes it for the end of the file"});
    }
    for (size_t i = 0; i < b.size();) {
        size_t n = utf8_length(b, i);
        if (n == 0) {
            char byte[8];
            snprintf(byte, sizeof byte, "0x%02X", static_cast<unsigned char>(b[i]));
            out.push_back({text.line_of(i), SEVERITY::WARNING,
                           std::string("byte ") + byte +
                               " is not UTF-8 (the first such byte; is the file in another encoding?)"});
            break;
        }
        i += n;
    }
    check_declared_encoding(text, out);
}
