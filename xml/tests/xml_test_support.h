// Helpers shared by the XML tests: a reader over a memory text, captured
// standard error and scratch files in a private temporary directory.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "xml/xml_reader.h"
#include "tests/support/stderr_capture.h"

// A reader over a copy of text, kept alive as long as the reader.
struct MEMORY_DOC {
    std::string text;
    TEXT_STREAM stream;
    XML_READER reader;
    explicit MEMORY_DOC(const std::string& t) : text(t), reader(&stream) { stream.attach_text(text.c_str()); }
    // The next item as next_tag sees it, or "<end>" when the input stops.
    std::string next() {
        if (reader.next_tag()) return "<end>";
        return reader.current_tag;
    }
};

// A temporary directory removed with everything in it at the end.
class SCRATCH_DIR {
public:
    SCRATCH_DIR() {
        char name[] = "/tmp/xml_test_XXXXXX";
        path_ = mkdtemp(name);
    }
    ~SCRATCH_DIR() {
        std::string command = "rm -rf '" + path_ + "'";
        if (system(command.c_str()) != 0) perror("rm");
    }
    std::string write(const std::string& name, const std::string& content) const {
        std::string full = path_ + "/" + name;
        std::ofstream out(full, std::ios::binary);
        out << content;
        return full;
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};
