// parse_command_line over arbitrary arguments: each NUL-separated piece of the
// input is one argument after the program name.
#include <cstring>
#include <string>
#include <vector>

#include "driver/command_line.h"
#include "fuzz/client_channel.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> pieces = split_messages(data, size);
    std::vector<const char*> argv = {"vmharbor"};
    for (const std::string& piece : pieces) argv.push_back(piece.c_str());
    argv.push_back(nullptr);
    int argc = static_cast<int>(argv.size()) - 1;
    COMMAND_LINE options = parse_command_line(argc, argv.data());

    bool named[4] = {false, false, false, false};
    bool register_only = false, hypervisor = false;
    const char* value_options[4] = {"--trickle", "--ncpus", "--memory_size_mb", "--vmimage"};
    for (int i = 1; i < argc; ++i) {
        register_only = register_only || strcmp(argv[i], "--register_only") == 0;
        hypervisor = hypervisor || strcmp(argv[i], "--hypervisor") == 0;
        for (int k = 0; k < 4; ++k) named[k] = named[k] || strcmp(argv[i], value_options[k]) == 0;
    }
    FUZZ_CHECK(options.register_only == register_only);
    // A value comes only with its option.
    FUZZ_CHECK(named[0] || options.trickle_period == 0);
    FUZZ_CHECK(named[1] || options.ncpus_override == 0);
    FUZZ_CHECK(named[2] || options.memory_override_mb == 0);
    FUZZ_CHECK(named[3] || options.image_index == 0);
    FUZZ_CHECK(hypervisor || (!options.hypervisor_given && options.hypervisor == HYPERVISOR_OPTION::VBOX));
    return 0;
}
