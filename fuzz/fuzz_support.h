// Helpers shared by the fuzz targets: a private working directory for the
// parsers that read a fixed file name from the current directory, and the
// writing of one input to such a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Creates a private temporary directory on the first call, makes it the
// working directory and removes it again at exit. Its path.
const std::string& enter_private_directory();

// Replaces `path` (relative to the working directory, parent directories
// created) with exactly these bytes. Aborts when the file cannot be written:
// a target that silently parses nothing would prove nothing.
void write_input_file(const std::string& path, const uint8_t* data, size_t size);

// Removes `path` if it exists.
void remove_input_file(const std::string& path);

// Aborts with a message naming the broken property; used for checks the
// fuzzer must treat as a finding although no sanitizer fires.
[[noreturn]] void fuzz_property_failed(const char* what);
#define FUZZ_CHECK(condition)                               \
    do {                                                    \
        if (!(condition)) fuzz_property_failed(#condition); \
    } while (0)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
