// Searching the texts that VBoxManage prints and VirtualBox logs.
#ifndef VMHARBOR_VM_OUTPUT_TEXT_H
#define VMHARBOR_VM_OUTPUT_TEXT_H

#include <string>

#include "platform/text.h"

inline bool text_contains(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

// The text after the first key up to the end of its line, trimmed; found
// tells whether the key occurs at all.
inline std::string value_after(const std::string& text, const std::string& key, bool& found) {
    size_t at = text.find(key);
    found = at != std::string::npos;
    if (!found) return "";
    size_t start = at + key.size();
    size_t end = text.find('\n', start);
    std::string value = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    trim_whitespace(value);
    return value;
}

// The sum of every counter c="<number>" in the output of "debugvm ...
// statistics" (the VM's network byte counts).
double sum_statistics_counters(const std::string& output);

#endif  // VMHARBOR_VM_OUTPUT_TEXT_H
