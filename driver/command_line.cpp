#include "driver/command_line.h"

#include <cstdlib>
#include <cstring>

namespace {

// Moves to the value of a value option; false when there is none to read.
bool take_value(int argc, int& i) {
    if (i + 1 >= argc) return false;
    ++i;
    return true;
}

}  // namespace

COMMAND_LINE parse_command_line(int argc, const char* const argv[]) {
    COMMAND_LINE options;
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--trickle") && take_value(argc, i)) {
            options.trickle_period = atof(argv[i]);
        }
        if (!strcmp(argv[i], "--ncpus") && take_value(argc, i)) {
            options.ncpus_override = atof(argv[i]);
        }
        if (!strcmp(argv[i], "--memory_size_mb") && take_value(argc, i)) {
            options.memory_override_mb = atof(argv[i]);
        }
        if (!strcmp(argv[i], "--vmimage") && take_value(argc, i)) {
            options.image_index = atoi(argv[i]);
        }
        if (!strcmp(argv[i], "--register_only")) options.register_only = true;
    }
    return options;
}
