// Logical file names that point to the real file through a soft-link file, read with the XML
// text helpers; it lives above the platform's file helpers for that reason.
#pragma once

#include <string>

// Turns a logical file name into the file holding the data: a file whose
// first line holds a <soft_link> element names the real file; anything else
// (a symbolic link, a missing file, a plain file) keeps the name. 0, or
// E_NULL_POINTER for a null name. The string form yields at most 1023
// characters, the buffer form at most out_size - 1.
int resolve_soft_link(const char* name, std::string& out);
int resolve_soft_link(const char* name, char* out, int out_size);
