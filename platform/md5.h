// MD5 digests (RFC 1321) printed as 32 lowercase hexadecimal digits.
#pragma once

#include <cstddef>
#include <string>

constexpr size_t MD5_TEXT_SIZE = 33;  // 32 digits and the NUL

// Digest of count bytes into out (MD5_TEXT_SIZE bytes). Always 0.
int md5_block(const unsigned char* bytes, size_t count, char* out);
std::string md5_string(const unsigned char* bytes, size_t count);
std::string md5_string(const std::string& text);
// Digest of a file into out (MD5_TEXT_SIZE bytes) and its size in nbytes.
// With gzip_header the first 10 bytes must start a gzip stream; they are
// counted but not digested. 0, E_FOPEN (reported on stderr) or E_BAD_FORMAT.
int md5_file(const char* path, char* out, double& nbytes, bool gzip_header = false);
