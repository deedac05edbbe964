// vbm_popen's verdict on whatever VBoxManage printed.
#include <string>

#include "fuzz/fuzz_support.h"
#include "vm/vboxmanage_runner.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string output(reinterpret_cast<const char*>(data), size);
    int code = vbm_result_code(output);
    if (output.find("RPC_S_SERVER_UNAVAILABLE") != std::string::npos) {
        FUZZ_CHECK(code == CODE_RPC_SERVER_UNAVAILABLE);
    } else if (output.find("(0x") == std::string::npos) {
        FUZZ_CHECK(code == 0);
    }
    return 0;
}
