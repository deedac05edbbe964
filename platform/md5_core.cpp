// MD5 exactly as RFC 1321 defines it: four rounds of sixteen steps over each
// 64-byte block, little-endian words, padding with 0x80, zeros and the
// message length in bits.
#include "platform/md5_core.h"

#include <cstring>

namespace {

// Per-step left rotations, four per round.
const int shifts[64] = {
    7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 5,  9,  14, 20, 5,  9,
    14, 20, 5,  9,  14, 20, 5,  9,  14, 20, 4,  11, 16, 23, 4,  11, 16, 23, 4,  11, 16, 23,
    4,  11, 16, 23, 6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21,
};

// T[i] = floor(2^32 * |sin(i + 1)|), the table of RFC 1321 section 3.4.
const uint32_t sines[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// n must be 1 to 31, because n = 0 would shift by 32, which is undefined. The shift table stays
// within 4 to 23.
uint32_t rotate_left(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

void transform(uint32_t state[4], const unsigned char block[64]) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) {
        x[i] = uint32_t(block[4 * i]) | uint32_t(block[4 * i + 1]) << 8 | uint32_t(block[4 * i + 2]) << 16 |
               uint32_t(block[4 * i + 3]) << 24;
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int k;
        if (i < 16) {
            f = (b & c) | (~b & d);  // F
            k = i;
        } else if (i < 32) {
            f = (b & d) | (c & ~d);  // G
            k = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;  // H
            k = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);  // I
            k = (7 * i) % 16;
        }
        uint32_t rotated = rotate_left(a + f + x[k] + sines[i], shifts[i]);
        a = d;
        d = c;
        c = b;
        b = b + rotated;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

}  // namespace

void md5_init(MD5_CONTEXT& ctx) {
    ctx.state[0] = 0x67452301;
    ctx.state[1] = 0xefcdab89;
    ctx.state[2] = 0x98badcfe;
    ctx.state[3] = 0x10325476;
    // A zero count also marks the buffer as empty, so its bytes need no clearing.
    ctx.bit_count = 0;
}

void md5_update(MD5_CONTEXT& ctx, const unsigned char* bytes, size_t count) {
    // The fill level is derived from the bit count, so it must be read before the count grows.
    // After 70 bytes, 6 are held.
    size_t held = static_cast<size_t>((ctx.bit_count / 8) % 64);
    ctx.bit_count += static_cast<uint64_t>(count) * 8;
    while (count > 0) {
        // With 6 bytes held and 100 arriving, 58 complete a block and the other 42 wait in the
        // buffer.
        size_t take = 64 - held < count ? 64 - held : count;
        memcpy(ctx.buffer + held, bytes, take);
        held += take;
        bytes += take;
        count -= take;
        if (held == 64) {
            transform(ctx.state, ctx.buffer);
            held = 0;
        }
    }
}

void md5_final(MD5_CONTEXT& ctx, unsigned char digest[16]) {
    unsigned char length[8];
    // Saved before padding, since md5_update would count the padding bytes as message length.
    for (int i = 0; i < 8; ++i) length[i] = static_cast<unsigned char>(ctx.bit_count >> (8 * i));
    // Pad to 56 bytes modulo 64, then the 64-bit length completes a block.
    static const unsigned char padding[64] = {0x80};
    size_t held = static_cast<size_t>((ctx.bit_count / 8) % 64);
    // At least one byte is added so that the 0x80 marker fits: 55 held bytes take 1, but 56 take
    // 64 and spill into another block. 64 is also the most the padding array can supply.
    size_t pad = held < 56 ? 56 - held : 120 - held;
    md5_update(ctx, padding, pad);
    md5_update(ctx, length, 8);
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            // State words are written lowest byte first, matching the way transform reads its
            // input.
            digest[4 * i + j] = static_cast<unsigned char>(ctx.state[i] >> (8 * j));
        }
    }
}
