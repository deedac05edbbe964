#include "sim/hypervisor/token.h"

#include <cstdio>
#include <cstdlib>

namespace sim {

void append_token(std::string& out, const std::string& value) {
    out += '"';
    for (unsigned char c : value) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    char hex[8];
                    std::snprintf(hex, sizeof(hex), "\\x%02x", c);
                    out += hex;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
}

std::string quote_token(const std::string& value) {
    std::string out;
    append_token(out, value);
    return out;
}

std::string join_tokens(const std::vector<std::string>& values) {
    std::string out;
    for (size_t i = 0; i < values.size(); ++i) {
        if (i) out += ' ';
        append_token(out, values[i]);
    }
    return out;
}

void append_token_line(std::string& out, const std::vector<std::string>& values) {
    out += join_tokens(values);
    out += '\n';
}

void append_position_tokens(std::vector<std::string>& tokens, const GuestPosition& p) {
    tokens.push_back(std::to_string(p.line));
    for (auto& v : p.vars) {
        tokens.push_back(v.first);
        tokens.push_back(v.second);
    }
}

void read_position_tokens(const std::vector<std::string>& tokens, size_t from, GuestPosition& p) {
    p = GuestPosition();
    if (from >= tokens.size()) return;
    p.line = std::atol(tokens[from].c_str());
    for (size_t i = from + 1; i + 1 < tokens.size(); i += 2) p.vars.emplace_back(tokens[i], tokens[i + 1]);
}

}  // namespace sim
