// Standard error of the test's own process (file descriptor 2, where the log
// lines go) sent into a temporary file, to check what was logged.
#pragma once

#include <string>

namespace test_support {

class StderrCapture {
public:
    // The capture runs from here until text() or the end of the object.
    StderrCapture();
    ~StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // Everything written while the capture ran; the first call ends it and
    // later calls give the same text.
    std::string text();

private:
    void stop();

    std::string path_;
    std::string captured_;
    int saved_ = -1;
};

}  // namespace test_support
