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

// Redirects file descriptor 2 into a file until text() is called.
class CAPTURED_STDERR {
public:
    CAPTURED_STDERR() {
        char name[] = "/tmp/xml_stderr_XXXXXX";
        fflush(stderr);
        capture_fd_ = mkstemp(name);
        path_ = name;
        saved_fd_ = dup(2);
        dup2(capture_fd_, 2);
    }
    ~CAPTURED_STDERR() { text(); }
    std::string text() {
        if (saved_fd_ >= 0) {
            fflush(stderr);
            dup2(saved_fd_, 2);
            close(saved_fd_);
            close(capture_fd_);
            saved_fd_ = -1;
            std::ifstream in(path_);
            std::stringstream all;
            all << in.rdbuf();
            captured_ = all.str();
            unlink(path_.c_str());
        }
        return captured_;
    }

private:
    int capture_fd_ = -1;
    int saved_fd_ = -1;
    std::string path_;
    std::string captured_;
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
