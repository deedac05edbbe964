// Reading quoted tokens, the one text encoding of the stand-in's files (see README.md,
// "Argument encoding"). Header-only, so that tests and the benchmark that read the
// stand-in's command log use this reader without linking the stand-in.
#pragma once
#include <string>
#include <vector>

namespace sim {

inline int token_hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Splits one line into tokens; both quoted tokens and bare words are read.
// Returns false on an unterminated quote or a bad escape.
inline bool split_tokens(const std::string& line, std::vector<std::string>& tokens) {
    tokens.clear();
    size_t i = 0;
    const size_t n = line.size();
    while (i < n) {
        if (line[i] == ' ' || line[i] == '\t' || line[i] == '\r' || line[i] == '\n') {
            ++i;
            continue;
        }
        std::string token;
        if (line[i] != '"') {
            while (i < n && line[i] != ' ' && line[i] != '\t' && line[i] != '\r' && line[i] != '\n')
                token += line[i++];
            tokens.push_back(token);
            continue;
        }
        ++i;
        bool closed = false;
        while (i < n) {
            char c = line[i++];
            if (c == '"') {
                closed = true;
                break;
            }
            if (c != '\\') {
                token += c;
                continue;
            }
            if (i >= n) return false;
            char e = line[i++];
            switch (e) {
                case '\\':
                    token += '\\';
                    break;
                case '"':
                    token += '"';
                    break;
                case 'n':
                    token += '\n';
                    break;
                case 'r':
                    token += '\r';
                    break;
                case 't':
                    token += '\t';
                    break;
                case 'x': {
                    int hi = i < n ? token_hex_value(line[i]) : -1;
                    int lo = i + 1 < n ? token_hex_value(line[i + 1]) : -1;
                    if (hi < 0 || lo < 0) return false;
                    token += static_cast<char>(hi * 16 + lo);
                    i += 2;
                    break;
                }
                default:
                    return false;
            }
        }
        if (!closed) return false;
        tokens.push_back(token);
    }
    return true;
}

}  // namespace sim
