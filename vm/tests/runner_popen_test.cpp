// vbm_popen and shell_quote against real shell commands.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

#include "platform/errors.h"
#include "vm/command_limits.h"
#include "vm/vboxmanage_runner.h"

namespace {

// A command line that prints text exactly, whatever it holds.
std::string print_command(const std::string& text) { return "printf '%s' " + shell_quote(text); }

TEST(ShellQuote, ProtectsOnlyTheFourSpecialCharacters) {
    struct {
        const char* value;
        const char* quoted;
    } cases[] = {
        {"", "\"\""},
        {"plain-name_1.vdi", "\"plain-name_1.vdi\""},
        {"/slot dir/with space", "\"/slot dir/with space\""},
        {"a\"b", "\"a\\\"b\""},
        {"$HOME", "\"\\$HOME\""},
        {"`id`", "\"\\`id\\`\""},
        {"back\\slash", "\"back\\\\slash\""},
        {"it's; rm *", "\"it's; rm *\""},
        {"line\nfeed", "\"line\nfeed\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shell_quote(c.value), c.quoted) << c.value;
    }
}

TEST(ShellQuote, ShellPassesHostileValuesUnchangedAndRunsNothing) {
    char dir_template[] = "/tmp/vmharbor-quote-XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    std::string dir = dir_template;
    std::string marker = dir + "/ran";
    const std::string hostile[] = {
        "$(touch " + marker + ")",           "`touch " + marker + "`",
        "\"; touch " + marker + "; echo \"", "trailing backslash\\",
        "\\\"$(touch " + marker + ")\\\"",   "two\nlines ${PATH} $0 \\$ \\` '",
        "!! * ? ~ & | < > ( ) { } [ ] #",
    };
    for (const std::string& value : hostile) {
        std::string output;
        EXPECT_EQ(vbm_popen(print_command(value), output), 0) << value;
        EXPECT_EQ(output, value);
        EXPECT_NE(access(marker.c_str(), F_OK), 0) << "a quoted value ran a command: " << value;
    }
    rmdir(dir.c_str());
}

TEST(VbmPopen, ResultCodeComesFromTheOutputText) {
    struct {
        const char* output;
        int code;
    } cases[] = {
        {"all good\n", 0},
        {"VBoxManage: error: Details: code VBOX_E_INVALID_OBJECT_STATE (0x80bb0007), component Machine\n",
         CODE_SESSION_LOCKED},
        {"first (0x80bb0001) then (0x80004005)", static_cast<int>(0x80bb0001u)},
        {"(0xZZ) is not hexadecimal", 0},
        {"(0x80bb0001", static_cast<int>(0x80bb0001u)},
        {"error: RPC_S_SERVER_UNAVAILABLE\n", CODE_RPC_SERVER_UNAVAILABLE},
        {"code (0x80004005) and RPC_S_SERVER_UNAVAILABLE", CODE_RPC_SERVER_UNAVAILABLE},
        // The Linux names of the same two events give the same codes as the Windows ones.
        {"VBoxManage: error: Code NS_ERROR_CALL_FAILED (0x800706BE) - Call to remote object failed "
         "(extended info not available)\n",
         CODE_RPC_SERVER_UNAVAILABLE},
        {"first (0x80004005), later NS_ERROR_CALL_FAILED", CODE_RPC_SERVER_UNAVAILABLE},
        {"call failed (0x800706be)", CODE_RPC_SERVER_UNAVAILABLE},
        {"VBoxManage: error: Failed to create the VirtualBox object!\n"
         "VBoxManage: error: Code NS_ERROR_FACTORY_NOT_REGISTERED (0x80040154) - Class not registered "
         "(extended info not available)\n",
         CODE_SERVICE_START_FAILED},
        {"VBoxManage: error: Failed to create the VirtualBox object!\n"
         "VBoxManage: error: Details: code NS_ERROR_FAILURE (0x80004005), component VirtualBox, interface "
         "IVirtualBox\n",
         CODE_SERVICE_START_FAILED},
        {"not registered (0x80040154)", CODE_SERVICE_START_FAILED},
        {"Failed to create the VirtualBox object! and RPC_S_SERVER_UNAVAILABLE", CODE_RPC_SERVER_UNAVAILABLE},
        {"0x80bb0001 without the parenthesis", 0},
    };
    for (const auto& c : cases) {
        std::string output;
        EXPECT_EQ(vbm_popen(print_command(c.output), output), c.code) << c.output;
        EXPECT_EQ(output, c.output);
    }
}

TEST(VbmPopen, ExitStatusIsIgnoredAndErrorTextIsCaptured) {
    std::string output = "left over from before";
    EXPECT_EQ(vbm_popen("sh -c 'echo out; echo err >&2; exit 3'", output), 0);
    EXPECT_EQ(output, "out\nerr\n");
}

TEST(VbmPopen, LongLinesArriveWhole) {
    std::string long_line(1000, 'x');
    std::string output;
    EXPECT_EQ(vbm_popen(print_command(long_line + "\n" + long_line), output), 0);
    EXPECT_EQ(output, long_line + "\n" + long_line);
}

TEST(VbmPopen, CommandRunsInTheUtf8CLocaleAlone) {
    setenv("LC_ALL", "de_DE.UTF-8", 1);
    std::string output;
    EXPECT_EQ(vbm_popen("sh -c 'printf %s \"$LC_ALL\"'", output), 0);
    // This machine has C.UTF-8 (Debian always does); where it is missing the commands get C.
    EXPECT_EQ(output, "C.UTF-8");
    EXPECT_STREQ(getenv("LC_ALL"), "de_DE.UTF-8") << "the program's own locale must not change";
    unsetenv("LC_ALL");
    EXPECT_EQ(pick_command_locale({}), "C.UTF-8");
}

// Without C.UTF-8 (and C.utf8) another UTF-8 locale of the host gives the character set,
// English ones first; C is the last resort.
TEST(VbmPopen, LocaleFallsBackToAnotherUtf8LocaleThenToC) {
    // C.utf8 under another name, found through LOCPATH.
    char dir_template[] = "/tmp/vmharbor-locales-XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    std::string dir = dir_template;
    ASSERT_EQ(system(("cp -r /usr/lib/locale/C.utf8 '" + dir + "/tt_TT.UTF-8'").c_str()), 0);
    const std::vector<std::string> hidden = {"C.UTF-8", "C.utf8"};
    set_missing_locales_for_testing(&hidden);
    setenv("LOCPATH", dir.c_str(), 1);
    std::vector<std::string> listed = host_locale_names();
    EXPECT_NE(std::find(listed.begin(), listed.end(), "tt_TT.UTF-8"), listed.end());
    EXPECT_EQ(pick_command_locale(listed), "tt_TT.UTF-8");
    EXPECT_EQ(pick_command_locale({"C", "POSIX", "C.utf8", "xx_NOWHERE.UTF-8", "tt_TT.ISO-8859-1"}), "C");
    EXPECT_EQ(pick_command_locale({"xx_NOWHERE.UTF-8", "tt_TT.UTF-8"}), "tt_TT.UTF-8")
        << "only locales the library has";
    unsetenv("LOCPATH");
    set_missing_locales_for_testing(nullptr);
    EXPECT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0);

    EXPECT_EQ(command_locale_assignments("C.UTF-8"), "LC_ALL=C.UTF-8 ");
    EXPECT_EQ(command_locale_assignments("C"), "LC_ALL=C ");
    EXPECT_EQ(command_locale_assignments("de_DE.UTF-8"),
              "LC_ALL= LANG=C LC_CTYPE=de_DE.UTF-8 LC_MESSAGES=C LC_NUMERIC=C ");
}

TEST(VbmPopen, AbnormalEndsAreFailuresOfTheirOwn) {
    struct {
        const char* command;
        int code;
        const char* note;
    } cases[] = {
        // Normal exits keep their reading of the output.
        {"echo 'fine'; exit 1", 0, nullptr},
        {"echo 'code (0x80bb0001)'; exit 0", static_cast<int>(0x80bb0001u), nullptr},
        // The shell itself killed, and a command the shell saw killed (status 128 + signal).
        {"echo 'Snapshot taken. (0x80bb0001)'; kill -SEGV $$", E_CAUGHT_SIGNAL, "ended by signal 11"},
        {"sh -c 'kill -KILL $$'; exit $?", E_CAUGHT_SIGNAL, "ended by signal 9"},
    };
    for (const auto& c : cases) {
        std::string output;
        EXPECT_EQ(vbm_popen(c.command, output), c.code) << c.command;
        if (c.note) {
            EXPECT_NE(output.find(c.note), std::string::npos) << output;
        }
    }
}

// Every guarantee of the time limit is kept both where the kernel hands out process
// descriptors and where the runner must ask the shell whether it has ended.
class LimitedCommands : public testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        COMMAND_LIMITS limits;
        limits.query_seconds = 30;
        limits.change_seconds = 1;
        limits.long_running_seconds = 30;
        set_command_limits_for_testing(&limits);
        set_runner_pidfd_for_testing(GetParam());
    }
    void TearDown() override {
        set_command_limits_for_testing(nullptr);
        set_runner_pidfd_for_testing(true);
        vbm_set_stop_condition(nullptr);
    }
};

INSTANTIATE_TEST_SUITE_P(ShellEnd, LimitedCommands, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "WaitedOnADescriptor" : "AskedNowAndThen";
                         });

bool process_gone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    size_t close = text.rfind(')');
    return close == std::string::npos || text.compare(close + 2, 1, "Z") == 0;
}

// A file for a process id the command writes down.
struct PID_FILE {
    std::string name;
    PID_FILE() {
        char path[] = "/tmp/vmharbor-pid-XXXXXX";
        int fd = mkstemp(path);
        if (fd >= 0) close(fd);
        name = path;
    }
    ~PID_FILE() { unlink(name.c_str()); }
    pid_t read() const {
        std::ifstream file(name);
        pid_t pid = 0;
        file >> pid;
        return pid;
    }
};

TEST_P(LimitedCommands, NormalEndsKeepTheirOutputAndStatus) {
    struct {
        const char* command;
        int code;
        const char* output;
    } cases[] = {
        {"printf 'no newline (0x80bb0007)'", CODE_SESSION_LOCKED, "no newline (0x80bb0007)"},
        {"echo before; kill -SEGV $$", E_CAUGHT_SIGNAL,
         "before\n[vmharbor: the command was ended by signal 11]\n"},
        // The output ends long before the shell does.
        {"exec >/dev/null 2>&1; sleep 0.3", 0, ""},
        {"", 0, ""},
    };
    for (const auto& c : cases) {
        std::string output;
        EXPECT_EQ(vbm_popen(c.command, output), c.code) << c.command;
        EXPECT_EQ(output, c.output) << c.command;
    }
}

TEST_P(LimitedCommands, AHangIsStoppedWithItsProcessGroup) {
    PID_FILE child_file;
    // A child of the command that would outlive it, and the command itself, both hang.
    std::string output;
    EXPECT_EQ(vbm_popen("sleep 600 & echo $! > " + child_file.name + "; echo started; sleep 600", output),
              E_TIMEOUT);
    EXPECT_EQ(output.find("started\n"), 0u) << output;
    EXPECT_NE(output.find("[vmharbor: no end within 1 seconds, the command was stopped]"), std::string::npos)
        << output;
    pid_t child = child_file.read();
    ASSERT_GT(child, 0);
    for (int i = 0; i < 100 && !process_gone(child); ++i) usleep(50000);
    EXPECT_TRUE(process_gone(child)) << "the command's child still runs";
}

// A shell that has closed its output but goes on running is still held to its limit.
TEST_P(LimitedCommands, AShellThatClosedItsOutputIsHeldToTheLimit) {
    std::string output;
    EXPECT_EQ(vbm_popen("echo closing; exec >/dev/null 2>&1; sleep 600", output), E_TIMEOUT);
    EXPECT_EQ(output, "closing\n[vmharbor: no end within 1 seconds, the command was stopped]\n");
}

// The shell has ended, but a process it left behind holds the pipe open without writing:
// the command's result is what the shell printed.
TEST_P(LimitedCommands, AProcessLeftBehindDoesNotHoldTheCommand) {
    COMMAND_LIMITS limits;
    limits.change_seconds = 30;
    set_command_limits_for_testing(&limits);
    PID_FILE child_file;
    std::string output;
    EXPECT_EQ(vbm_popen("sleep 600 & echo $! > " + child_file.name + "; echo 'done (0x80bb0001)'", output),
              static_cast<int>(0x80bb0001u));
    EXPECT_EQ(output, "done (0x80bb0001)\n");
    pid_t child = child_file.read();
    ASSERT_GT(child, 0);
    kill(child, SIGKILL);
}

int g_stop_checks = 0;
int g_stop_at_check = 0;
bool stop_at_the_chosen_check() { return ++g_stop_checks >= g_stop_at_check; }

// A hung command is stopped once the stop condition holds, long before its limit (30 s for a
// start); a command that ends by itself is not disturbed by a condition that does not hold.
TEST_P(LimitedCommands, TheStopConditionStopsAHungCommand) {
    COMMAND_LIMITS limits;
    limits.change_seconds = 30;
    set_command_limits_for_testing(&limits);
    vbm_set_stop_condition(stop_at_the_chosen_check);
    g_stop_checks = 0;
    g_stop_at_check = 1000000;
    std::string output;
    EXPECT_EQ(vbm_popen("echo running", output), 0);
    EXPECT_EQ(output, "running\n");

    // The condition comes to hold while the command hangs.
    g_stop_checks = 0;
    g_stop_at_check = 3;
    EXPECT_EQ(vbm_popen("echo starting; sleep 600", output), E_TIMEOUT);
    EXPECT_EQ(
        output,
        "starting\n[vmharbor: the client asked the task to quit, or is gone: the command was stopped]\n");
    EXPECT_EQ(g_stop_checks, 3);
}

TEST_P(LimitedCommands, EndlessOutputIsCutAndStopped) {
    std::string output;
    EXPECT_EQ(vbm_popen("yes 'printing without end'", output), E_BUFFER_OVERFLOW);
    EXPECT_LE(output.size(), MAX_COMMAND_OUTPUT_BYTES + 100);
    EXPECT_GE(output.size(), MAX_COMMAND_OUTPUT_BYTES);
}

TEST(CommandKinds, QueriesAreShortStartsSnapshotsAndSavesLong) {
    struct {
        const char* line;
        COMMAND_KIND kind;
    } cases[] = {
        {"VBoxManage -q --version ", COMMAND_KIND::QUERY},
        {"VBoxManage -q showvminfo \"zarvo_1\" --machinereadable ", COMMAND_KIND::QUERY},
        {"VBoxManage -q list hostinfo ", COMMAND_KIND::QUERY},
        {"VBoxManage -q showhdinfo \"/slot/vm_image.vdi\" ", COMMAND_KIND::QUERY},
        {"VBoxManage -q debugvm \"zarvo_1\" statistics --pattern \"/Devices/*/ReceiveBytes\" ",
         COMMAND_KIND::QUERY},
        {"VBoxManage -q snapshot \"zarvo_1\" list ", COMMAND_KIND::QUERY},
        {"VBoxManage -q snapshot \"zarvo_1\" take \"zarvo_1 1\"", COMMAND_KIND::LONG_RUNNING},
        {"VBoxManage -q snapshot \"zarvo_1\" restorecurrent ", COMMAND_KIND::LONG_RUNNING},
        {"VBoxManage -q startvm \"zarvo_1\" --type headless", COMMAND_KIND::LONG_RUNNING},
        {"VBoxManage -q controlvm \"zarvo_1\" savestate", COMMAND_KIND::LONG_RUNNING},
        // A name that holds the words of another kind counts as one word.
        {"VBoxManage -q controlvm \"a \\\" savestate\" poweroff", COMMAND_KIND::CHANGE},
        {"VBoxManage -q snapshot \"list me\" take x", COMMAND_KIND::LONG_RUNNING},
        {"VBoxManage -q controlvm \"zarvo_1\" pause", COMMAND_KIND::CHANGE},
        {"VBoxManage -q modifyvm \"zarvo_1\" --memory 64 ", COMMAND_KIND::CHANGE},
        {"VBoxManage -q unregistervm \"zarvo_1\" --delete ", COMMAND_KIND::CHANGE},
    };
    for (const auto& c : cases) EXPECT_EQ(command_kind(c.line), c.kind) << c.line;
}

TEST(CommandKinds, NamesForTheLogCarryTheActionOfControlvmAndSnapshot) {
    struct {
        const char* line;
        const char* name;
    } cases[] = {
        {"VBoxManage -q showvminfo \"zarvo 1\" --machinereadable ", "showvminfo"},
        {"VBoxManage -q controlvm \"a \\\" pause\" savestate", "controlvm savestate"},
        {"VBoxManage -q snapshot \"zarvo_1\" take \"zarvo_1 1\"", "snapshot take"},
        {"VBoxManage -q modifyvm \"zarvo_1\" --memory 64 ", "modifyvm"},
        {"VBoxManage -q ", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(command_name(c.line), c.name) << c.line;
}

}  // namespace
