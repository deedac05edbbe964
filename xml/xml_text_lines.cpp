// Keeping a whole element as raw XML lines.
#include "xml/xml_text.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/errors.h"

namespace {

// Grows a heap string to exactly its new length.  False (text freed) when
// memory runs out.
bool append_exact(char*& text, const char* piece) {
    size_t old_len = strlen(text);
    size_t piece_len = strlen(piece);
    char* grown = static_cast<char*>(realloc(text, old_len + piece_len + 1));
    if (!grown) {
        free(text);
        text = nullptr;
        return false;
    }
    memcpy(grown + old_len, piece, piece_len + 1);
    text = grown;
    return true;
}

}  // namespace

int copy_element_lines(FILE* f, const char* name, char*& out) {
    if (!f || !name) return E_XML_SYNTAX;
    std::string start_tag = std::string("<") + name + ">\n";
    std::string end_tag = std::string("</") + name + ">";
    char* text = static_cast<char*>(malloc(start_tag.size() + 1));
    if (!text) return E_MALLOC;
    memcpy(text, start_tag.c_str(), start_tag.size() + 1);
    // Lines are read in pieces of 255 bytes, and the end tag may lie across two of them:
    // it is looked for in the whole line. Text before it on that line is kept as a line
    // of its own, so the end tag always stands alone on the last line.
    std::string whole_line;
    char piece[256];
    for (;;) {
        bool read = fgets(piece, sizeof piece, f) != nullptr;
        if (read) {
            // Up to a NUL byte: a piece that starts with one adds nothing, and has no line end.
            whole_line += piece;
            if (whole_line.empty() || whole_line.back() != '\n') continue;
        }
        size_t at = whole_line.find(end_tag);
        if (at != std::string::npos) {
            std::string before = whole_line.substr(0, at);
            bool blank = before.find_first_not_of(" \t\r") == std::string::npos;
            std::string last_lines = (blank ? std::string() : before + "\n") + end_tag + "\n";
            if (!append_exact(text, last_lines.c_str())) return E_MALLOC;
            out = text;
            return 0;
        }
        if (!read) break;
        if (!append_exact(text, whole_line.c_str())) return E_MALLOC;
        whole_line.clear();
    }
    free(text);
    return E_XML_SYNTAX;
}
