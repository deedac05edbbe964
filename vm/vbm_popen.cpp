// The one place that starts VBoxManage: a shell command whose standard
// output and standard error are captured together.
#include <cerrno>
#include <cstdio>
#include <string>

#include "driver/job/wrapper_log.h"
#include "platform/errors.h"
#include "vm/vboxmanage_runner.h"

// A failed command prints its VirtualBox result code in hexadecimal in
// parentheses after "(0x"; the exit status of VBoxManage is not reliable.
// The Linux and Windows hosts name the service's two failures differently;
// each event gets one code, whichever form the host printed: the service
// went away (RPC_S_SERVER_UNAVAILABLE, NS_ERROR_CALL_FAILED) or could not
// be reached at all ("Failed to create the VirtualBox object!",
// CO_E_SERVER_EXEC_FAILURE, NS_ERROR_FACTORY_NOT_REGISTERED).
int vbm_result_code(const std::string& output) {
  if (output.find("RPC_S_SERVER_UNAVAILABLE") != std::string::npos ||
      output.find("NS_ERROR_CALL_FAILED") != std::string::npos) {
    return CODE_RPC_SERVER_UNAVAILABLE;
  }
  if (output.find("Failed to create the VirtualBox object!") != std::string::npos) {
    return CODE_SERVICE_START_FAILED;
  }
  size_t marker = output.find("(0x");
  if (marker == std::string::npos) return 0;
  size_t start = marker + 1;
  size_t end = output.find(')', start);
  std::string number = output.substr(start, end == std::string::npos ? std::string::npos : end - start);
  unsigned int code = 0;
  if (sscanf(number.c_str(), "%x", &code) != 1) return 0;
  int result = static_cast<int>(code);
  if (result == CODE_CALL_FAILED) return CODE_RPC_SERVER_UNAVAILABLE;
  if (result == CODE_FACTORY_NOT_REGISTERED) return CODE_SERVICE_START_FAILED;
  return result;
}

int vbm_popen(const std::string& command_line, std::string& output) {
  output.clear();
  int result = 0;

  // LC_ALL=C applies to this command alone and keeps VBoxManage's texts in
  // English, whatever language the volunteer's desktop speaks: success and
  // the VM state are read from those texts.
  std::string shell_command = "LC_ALL=C " + command_line + " 2>&1";
  FILE* pipe = popen(shell_command.c_str(), "r");
  if (!pipe) {
    wrapper_log("vbm_popen popen failed! (%d).", errno);
    result = E_FOPEN;
  } else {
    char buffer[256];
    while (fgets(buffer, sizeof(buffer), pipe)) output += buffer;
    // The exit status says nothing reliable about the command's success.
    pclose(pipe);
    result = vbm_result_code(output);
  }
  return result;
}
