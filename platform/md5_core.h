// The MD5 message-digest algorithm of RFC 1321: context, block update and
// final padding. Used by md5.cpp only.
#pragma once

#include <cstddef>
#include <cstdint>

struct MD5_CONTEXT {
    uint32_t state[4];
    uint64_t bit_count;
    unsigned char buffer[64];  // bytes waiting for a full 64-byte block
};

void md5_init(MD5_CONTEXT& ctx);
void md5_update(MD5_CONTEXT& ctx, const unsigned char* bytes, size_t count);
void md5_final(MD5_CONTEXT& ctx, unsigned char digest[16]);
