#include "tests/support/stderr_capture.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace test_support {

StderrCapture::StderrCapture() {
    char name[] = "/tmp/vmharbor-stderr-XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) return;  // nothing captured: text() stays empty, and a test that expects lines fails
    path_ = name;
    fflush(stderr);
    saved_ = dup(2);
    dup2(fd, 2);
    close(fd);
}

StderrCapture::~StderrCapture() { stop(); }

std::string StderrCapture::text() {
    stop();
    return captured_;
}

void StderrCapture::stop() {
    if (saved_ < 0) return;
    fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    saved_ = -1;
    std::ifstream in(path_, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    captured_ = all.str();
    unlink(path_.c_str());
}

}  // namespace test_support
