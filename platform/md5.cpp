// MD5 digests of memory and of files, as lowercase hexadecimal text.
#include "platform/md5.h"

#include "platform/errors.h"
#include "platform/md5_core.h"

#include <cstdio>

namespace {

constexpr size_t FILE_BLOCK_SIZE = 4096;
constexpr size_t GZIP_HEADER_SIZE = 10;

// Finishes ctx, so no more data can be added to it afterwards.
void print_digest(MD5_CONTEXT& ctx, char* out) {
    unsigned char digest[16];
    md5_final(ctx, digest);
    // Size 3 covers two digits and a NUL. Each pair overwrites the NUL of the one before, and the
    // last NUL lands at out[32], which is why out needs 33 bytes.
    for (int i = 0; i < 16; ++i) snprintf(out + 2 * i, 3, "%02x", digest[i]);
}

}  // namespace

int md5_block(const unsigned char* bytes, size_t count, char* out) {
    MD5_CONTEXT ctx;
    md5_init(ctx);
    md5_update(ctx, bytes, count);
    print_digest(ctx, out);
    return 0;
}

std::string md5_string(const unsigned char* bytes, size_t count) {
    char out[MD5_TEXT_SIZE];
    md5_block(bytes, count, out);
    return out;
}

std::string md5_string(const std::string& text) {
    return md5_string(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

int md5_file(const char* path, char* out, double& nbytes, bool gzip_header) {
    // Cleared first, so a file that cannot be opened or has a bad header reports size 0.
    nbytes = 0;
    FILE* f = fopen(path, "rbe");
    if (!f) {
        fprintf(stderr, "md5_file: can't open %s\n", path);
        perror("md5_file");
        return E_FOPEN;
    }
    unsigned char block[FILE_BLOCK_SIZE];
    if (gzip_header) {
        // The gzip header carries a time stamp; leaving it out makes the
        // digest depend on the content only.
        size_t n = fread(block, 1, GZIP_HEADER_SIZE, f);
        // A file shorter than ten bytes fails here too, before the block bytes it did not fill are
        // looked at.
        if (n != GZIP_HEADER_SIZE || block[0] != 0x1f || block[1] != 0x8b || block[2] != 0x08) {
            fclose(f);
            return E_BAD_FORMAT;
        }
        // The size covers the whole file: 100 bytes on disk give 100 here, although only the 90
        // after the header are digested.
        nbytes = GZIP_HEADER_SIZE;
    }
    MD5_CONTEXT ctx;
    md5_init(ctx);
    for (;;) {
        size_t n = fread(block, 1, sizeof(block), f);
        if (n == 0) break;
        nbytes += n;
        md5_update(ctx, block, n);
    }
    print_digest(ctx, out);
    fclose(f);
    return 0;
}
