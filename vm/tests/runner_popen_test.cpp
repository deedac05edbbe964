// vbm_popen and shell_quote against real shell commands.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

#include "platform/errors.h"
#include "vm/vboxmanage_runner.h"

namespace {

// A command line that prints text exactly, whatever it holds.
std::string print_command(const std::string& text) {
  return "printf '%s' " + shell_quote(text);
}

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
      "$(touch " + marker + ")",
      "`touch " + marker + "`",
      "\"; touch " + marker + "; echo \"",
      "trailing backslash\\",
      "\\\"$(touch " + marker + ")\\\"",
      "two\nlines ${PATH} $0 \\$ \\` '",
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
       "VBoxManage: error: Details: code NS_ERROR_FAILURE (0x80004005), component VirtualBox, interface IVirtualBox\n",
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

TEST(VbmPopen, CommandRunsInTheCLocaleAlone) {
  setenv("LC_ALL", "de_DE.UTF-8", 1);
  std::string output;
  EXPECT_EQ(vbm_popen("sh -c 'printf %s \"$LC_ALL\"'", output), 0);
  EXPECT_EQ(output, "C");
  EXPECT_STREQ(getenv("LC_ALL"), "de_DE.UTF-8") << "the program's own locale must not change";
  unsetenv("LC_ALL");
}

}  // namespace
