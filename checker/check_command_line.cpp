// The app version's command line, read by vmharbor's own reader: what it sets
// for the task, and what vmharbor ignores or replaces without stopping.
#include <cstring>
#include <strings.h>

#include "checker/check.h"
#include "checker/reader_trace.h"

namespace {

const char* const VALUE_OPTIONS[] = {"--trickle", "--ncpus", "--memory_size_mb", "--vmimage", "--hypervisor"};
const char* const FLAG_OPTION = "--register_only";

bool is_value_option(const std::string& argument) {
    for (const char* option : VALUE_OPTIONS) {
        if (argument == option) return true;
    }
    return false;
}

// The option an argument was probably meant to be: another case, or joined
// to its value by '='.
std::string meant_option(const std::string& argument) {
    std::string name = argument.substr(0, argument.find('='));
    for (const char* option : VALUE_OPTIONS) {
        if (strcasecmp(name.c_str(), option) == 0)
            return std::string(option) +
                   (name.size() < argument.size() ? " " + argument.substr(name.size() + 1) : "");
    }
    if (strcasecmp(name.c_str(), FLAG_OPTION) == 0) return FLAG_OPTION;
    return "";
}

}  // namespace

void check_command_line(CHECK_OPTIONS& options, std::vector<FINDING>& out) {
    const std::vector<std::string>& args = options.task_arguments;
    std::vector<std::string> lines;
    COMMAND_LINE read = command_line_as_vmharbor_reads(args, lines);
    options.ncpus = read.ncpus_override;
    options.memory_override = read.memory_override_mb;
    options.image_index = read.image_index;
    options.trickle_period = read.trickle_period;
    options.register_only = read.register_only;
    for (const std::string& line : lines) {
        out.push_back(
            {0, SEVERITY::ERROR,
             "vmharbor replaces it: " + (line.compare(0, 9, "WARNING: ") == 0 ? line.substr(9) : line)});
    }
    // vmharbor ignores, without a word, what is none of its options; every
    // value option takes the argument after it.
    for (size_t i = 0; i < args.size(); i++) {
        const std::string& argument = args[i];
        if (is_value_option(argument)) {
            if (i + 1 == args.size()) {
                out.push_back({0, SEVERITY::WARNING,
                               "'" + argument +
                                   "' is the last argument and has no value: "
                                   "vmharbor ignores it"});
            } else {
                i++;  // its value, whatever it is (it is still compared with the options: vmharbor's rule)
                if (is_value_option(args[i]) || args[i] == FLAG_OPTION) i--;
            }
            continue;
        }
        if (argument == FLAG_OPTION) {
            out.push_back({0, SEVERITY::WARNING,
                           "'--register_only': every task only makes its VM, removes it again and ends with "
                           "-108; it is for testing an image, not for tasks"});
            continue;
        }
        std::string meant = meant_option(argument);
        std::string ignored = argument;
        // An option of another program with its value: one finding for both.
        if (argument.compare(0, 2, "--") == 0 && i + 1 < args.size() && args[i + 1][0] != '-')
            ignored += " " + args[++i];
        out.push_back({0, SEVERITY::WARNING,
                       "'" + ignored + "' is not an option of vmharbor, which ignores it without a message" +
                           (meant.empty() ? std::string() : " (did you mean '" + meant + "'?)")});
    }
}
