// Programs run within a time limit, as qemu-img and QEMU's version query are.
#include <gtest/gtest.h>

#include <string>

#include "platform/errors.h"
#include "qemu/qemu_programs.h"

namespace {

TEST(RunProgram, TellsOutputStatusAndATimeLimitReached) {
    struct Case {
        const char* name;
        const char* script;
        int result;
        const char* output;
    };
    const Case cases[] = {
        {"output and status", "echo out; echo err >&2; exit 3", 3, "out\nerr\n"},
        {"a program that runs past its limit", "echo started; sleep 30", E_TIMEOUT, "started\n"},
        // Its output ends long before the program does.
        {"a program that closes its output and runs on", "echo started; exec >&- 2>&-; sleep 30", E_TIMEOUT,
         "started\n"},
        {"a program killed", "kill -9 $$", E_KILL, ""},
    };
    for (const Case& c : cases) {
        std::string output;
        EXPECT_EQ(qemu::run_program({"/bin/sh", "-c", c.script}, 1, output), c.result) << c.name;
        EXPECT_EQ(output, c.output) << c.name;
    }
    std::string output;
    EXPECT_EQ(qemu::run_program({"/nonexistent/program"}, 1, output), E_EXEC);
}

}  // namespace
