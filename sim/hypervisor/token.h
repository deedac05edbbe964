// Quoted tokens: the one text encoding of the stand-in's files (command log, syntax-error
// record, state file, machine-file records). See README.md, "Argument encoding".
#pragma once
#include <string>
#include <vector>

#include "sim/hypervisor/model.h"
#include "sim/hypervisor/token_split.h"

namespace sim {

// Appends the quoted, escaped form of value to out.
void append_token(std::string& out, const std::string& value);
std::string quote_token(const std::string& value);
// The tokens joined by single blanks (no line feed).
std::string join_tokens(const std::vector<std::string>& values);
// Appends the tokens joined by single blanks and a line feed: one record of a file.
void append_token_line(std::string& out, const std::vector<std::string>& values);

// A guest position as tokens: its line number, then each variable's name and value.
void append_position_tokens(std::vector<std::string>& tokens, const GuestPosition& p);
// The position whose tokens start at tokens[from]; none there gives the start position.
void read_position_tokens(const std::vector<std::string>& tokens, size_t from, GuestPosition& p);

}  // namespace sim
