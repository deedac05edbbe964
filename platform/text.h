// Bounded text copies, white-space trimming and time stamps.
#pragma once

#include <cstddef>
#include <string>

// Copies at most size - 1 characters of src into dst and always terminates
// (writes nothing when size is 0). Returns strlen(src): a result >= size
// means the copy was cut.
size_t copy_text_bounded(char* dst, const char* src, size_t size);

// Appends src to the terminated text in dst, keeping the total within
// size - 1 characters, and terminates. Returns strlen(dst) + strlen(src)
// as they were before the call: a result >= size means the text was cut.
size_t append_text_bounded(char* dst, const char* src, size_t size);

// Removes leading and trailing ASCII white space in place. A byte of 128 or
// more counts as text, never as white space.
void trim_whitespace(char* text);
void trim_whitespace(std::string& text);

// Local time as "%d-%b-%Y %H:%M:%S", or "---" for 0. The text lives in one
// static buffer that the next call overwrites.
const char* time_to_string(double seconds_since_epoch);

// text as a JSON string: in double quotes, with '"', '\\' and control
// characters escaped; other bytes (UTF-8 too) are kept as they are.
std::string json_string(const std::string& text);
