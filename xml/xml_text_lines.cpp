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
    char line[256];
    while (fgets(line, sizeof line, f)) {
        if (strstr(line, end_tag.c_str())) {
            if (!append_exact(text, (end_tag + "\n").c_str())) return E_MALLOC;
            out = text;
            return 0;
        }
        if (!append_exact(text, line)) return E_MALLOC;
    }
    free(text);
    return E_XML_SYNTAX;
}
