#include "driver/command_line.h"

#include <cstdlib>
#include <cstring>

#include "driver/outside_numbers.h"
#include "job/wrapper_log.h"

namespace {

// Moves to the value of a value option; false when there is none to read.
bool take_value(int argc, int& i) {
    if (i + 1 >= argc) return false;
    ++i;
    return true;
}

void read_hypervisor(const char* value, COMMAND_LINE& options) {
    static const struct {
        const char* name;
        HYPERVISOR_OPTION option;
    } NAMES[] = {{"vbox", HYPERVISOR_OPTION::VBOX},
                 {"qemu", HYPERVISOR_OPTION::QEMU},
                 {"auto", HYPERVISOR_OPTION::AUTO}};
    for (const auto& entry : NAMES) {
        if (!strcmp(value, entry.name)) {
            options.hypervisor = entry.option;
            options.hypervisor_given = true;
            return;
        }
    }
    wrapper_log("WARNING: --hypervisor '%s' is none of vbox, qemu and auto; it is ignored", value);
}

}  // namespace

COMMAND_LINE parse_command_line(int argc, const char* const argv[]) {
    COMMAND_LINE options;
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--trickle") && take_value(argc, i)) {
            options.trickle_period = checked_number("--trickle", atof(argv[i]), 0, LONGEST_SECONDS, 0);
        }
        if (!strcmp(argv[i], "--ncpus") && take_value(argc, i)) {
            options.ncpus_override = checked_number("--ncpus", atof(argv[i]), 0, MOST_CPUS, 0);
        }
        if (!strcmp(argv[i], "--memory_size_mb") && take_value(argc, i)) {
            options.memory_override_mb =
                checked_number("--memory_size_mb", atof(argv[i]), 0, MOST_MEMORY_MB, 0);
        }
        if (!strcmp(argv[i], "--vmimage") && take_value(argc, i)) {
            options.image_index = static_cast<int>(checked_number("--vmimage", atof(argv[i]), 0, 1000000, 0));
        }
        if (!strcmp(argv[i], "--hypervisor") && take_value(argc, i)) read_hypervisor(argv[i], options);
        if (!strcmp(argv[i], "--register_only")) options.register_only = true;
    }
    return options;
}
