#include "bench/command_log.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "sim/hypervisor/token_split.h"

namespace {

// A line that does not decode whole keeps what was read before the fault.
std::vector<std::string> decode_line(const std::string& line) {
    std::vector<std::string> arguments;
    sim::split_tokens(line, arguments);
    return arguments;
}

// A lone "-" does not count as an option.
bool is_option(const std::string& word) { return word.size() > 1 && word[0] == '-'; }

}  // namespace

// A log that does not exist yet reads as empty.
std::vector<std::vector<std::string>> read_command_log(const std::string& home) {
    std::vector<std::vector<std::string>> log;
    std::ifstream in(home + "/sim-commands.log", std::ios::binary);
    std::string line;
    while (std::getline(in, line)) log.push_back(decode_line(line));
    return log;
}

std::string command_kind(const std::vector<std::string>& arguments) {
    size_t at = 0;
    while (at < arguments.size() && (arguments[at] == "-q" || arguments[at] == "--nologo")) ++at;
    if (at == arguments.size()) return "(none)";
    const std::string& command = arguments[at];
    // Commands whose second word (after the VM name) says what happens.
    if (command == "controlvm" || command == "snapshot") {
        // For "-q controlvm vm1 pause", at is 1 and the word at index 3 gives "controlvm pause".
        if (at + 2 < arguments.size()) return command + " " + arguments[at + 2];
    }
    if (command == "list" || command == "bandwidthctl" || command == "sharedfolder") {
        // "list" has no VM name before its word, so it looks one place earlier. If an option
        // stands there, the command's name alone is returned.
        size_t word = command == "list" ? at + 1 : at + 2;
        if (word < arguments.size() && !is_option(arguments[word])) return command + " " + arguments[word];
    }
    return command;
}

std::map<std::string, int> count_kinds(const std::vector<std::vector<std::string>>& log, size_t from,
                                       size_t to) {
    std::map<std::string, int> kinds;
    for (size_t i = from; i < to && i < log.size(); ++i) kinds[command_kind(log[i])] += 1;
    return kinds;
}
