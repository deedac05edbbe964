// File helpers the vm tests share: whole-file reads and writes, and
// temporary directories below /tmp/vmharbor-*.
#ifndef VMHARBOR_VM_TESTS_TEST_FILES_H
#define VMHARBOR_VM_TESTS_TEST_FILES_H

#include <string>

// The whole file, "" when it is missing.
std::string read_whole(const std::string& path);
// Writes (or with append adds) text to a file.
void write_file(const std::string& path, const std::string& text, bool append = false);
// A new directory /tmp/vmharbor-<tag>-XXXXXX, or "" when it cannot be made.
std::string make_temp_dir(const char* tag);
// Removes a directory made by make_temp_dir with all it holds; a path
// elsewhere is left alone. False when the removal failed.
bool remove_temp_dir(const std::string& dir);

#endif  // VMHARBOR_VM_TESTS_TEST_FILES_H
