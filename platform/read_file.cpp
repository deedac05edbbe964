// Reading a whole file, or its head or tail, into a string.
#include "platform/errors.h"
#include "platform/files.h"

#include <cstdlib>

int read_file_string(const char* path, std::string& out, size_t max_len, bool tail) {
    out.clear();
    double file_size;
    int rc = path_size(path, file_size);
    if (rc) return rc;
    size_t size = static_cast<size_t>(file_size);

    FILE* f = fopen(path, "rbe");
    if (!f) return E_FOPEN;
    if (max_len && size > max_len) {
        if (tail) fseeko(f, static_cast<off_t>(size - max_len), SEEK_SET);
        size = max_len;
    }
    char* buf = static_cast<char*>(malloc(size + 1));
    if (!buf) {
        fclose(f);
        return E_MALLOC;
    }
    size_t n = fread(buf, 1, size, f);
    buf[n] = 0;
    fclose(f);
    // Every byte read is kept, NUL bytes included: log files can hold them.
    out.assign(buf, n);
    free(buf);
    return 0;
}
