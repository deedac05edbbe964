// The two character classes of the XML reader.
#pragma once

#include <cctype>

// A stream yields 0 or -1 at its end; a NUL byte ends the input as well.
inline bool xml_end_of_input(int c) { return c == 0 || c == -1; }

// ASCII white space only: bytes of 0x80 and above are always text.
inline bool xml_is_space(int c) { return c >= 1 && c <= 127 && isspace(c); }
