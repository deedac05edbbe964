// Logical file names that point to the real file through a soft-link file:
// a small file whose first line is <soft_link>path</soft_link>.
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/text.h"
#include "xml/soft_link.h"
#include "xml/xml_text.h"

namespace {

constexpr int FIRST_LINE_SIZE = 512;
constexpr int TARGET_SIZE = 4096;

// The first line of a logical file that may be a soft-link file. A symbolic
// link already is the real file as far as callers care, and a file that
// cannot be opened keeps its name, so both give false.
bool read_first_line(const char* name, char (&line)[FIRST_LINE_SIZE]) {
    if (path_is_symlink(name)) return false;
    FILE* f = zarvo_open_regular_file(name);
    if (!f) return false;
    bool have_line = fgets(line, sizeof(line), f) != nullptr;
    fclose(f);
    return have_line;
}

}  // namespace

int resolve_soft_link(const char* name, std::string& out) {
    if (!name) return E_NULL_POINTER;
    out = name;
    char line[FIRST_LINE_SIZE];
    std::string target;
    if (read_first_line(name, line) && find_tag_value(line, "<soft_link>", target)) {
        out = target;
    }
    return 0;
}

int resolve_soft_link(const char* name, char* out, int out_size) {
    if (!name) return E_NULL_POINTER;
    if (out_size <= 0) return 0;
    copy_text_bounded(out, name, static_cast<size_t>(out_size));
    char line[FIRST_LINE_SIZE];
    char target[TARGET_SIZE];
    int target_size = out_size < TARGET_SIZE ? out_size : TARGET_SIZE;
    if (read_first_line(name, line) && find_tag_value(line, "<soft_link>", target, target_size)) {
        copy_text_bounded(out, target, static_cast<size_t>(out_size));
    }
    return 0;
}
