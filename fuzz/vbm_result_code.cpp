// vbm_popen's verdict on whatever VBoxManage printed.
#include <string>

#include "fuzz/fuzz_support.h"
#include "vm/vboxmanage_runner.h"

// The branches follow the precedence expected of the verdict: output with both an RPC failure and
// the object-creation text must give the RPC code.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string output(reinterpret_cast<const char*>(data), size);
    int code = vbm_result_code(output);
    if (output.find("RPC_S_SERVER_UNAVAILABLE") != std::string::npos ||
        output.find("NS_ERROR_CALL_FAILED") != std::string::npos) {
        FUZZ_CHECK(code == CODE_RPC_SERVER_UNAVAILABLE);
    } else if (output.find("Failed to create the VirtualBox object!") != std::string::npos) {
        FUZZ_CHECK(code == CODE_SERVICE_START_FAILED);
    } else if (code == CODE_CALL_FAILED || code == CODE_FACTORY_NOT_REGISTERED) {
        FUZZ_CHECK(false);  // the Linux codes are reported as their Windows counterparts
    } else if (output.find("(0x") == std::string::npos) {
        // Without a "(0x" there is no code to extract, so the result must be 0. Output that has
        // one may give any code not excluded above.
        FUZZ_CHECK(code == 0);
    }
    return 0;
}
