// The kind of a VBoxManage command, read from its argument text, and the time
// limit that goes with it.
#include "vm/command_limits.h"

#include <vector>

namespace {

COMMAND_LIMITS g_limits;

// The command line's words, as the shell would split them: a double-quoted
// value (shell_quote) is one word, a backslash keeps the next character. Only
// the first few words are needed.
std::vector<std::string> leading_words(const std::string& line, size_t wanted) {
    std::vector<std::string> words;
    std::string word;
    bool in_word = false, quoted = false;
    for (size_t i = 0; i < line.size() && words.size() < wanted; ++i) {
        char c = line[i];
        if (c == '\\' && i + 1 < line.size()) {
            word += line[++i];
            in_word = true;
        } else if (c == '"') {
            quoted = !quoted;
            in_word = true;
        } else if (!quoted && (c == ' ' || c == '\t' || c == '\n')) {
            if (in_word) words.push_back(word);
            word.clear();
            in_word = false;
        } else {
            word += c;
            in_word = true;
        }
    }
    if (in_word && words.size() < wanted) words.push_back(word);
    return words;
}

// The command and the word that names its action (the subcommand follows the VM's name).
struct COMMAND_WORDS {
    std::string command, action;
};

COMMAND_WORDS command_words(const std::string& command_line) {
    std::vector<std::string> words = leading_words(command_line, 6);
    size_t at = 0;
    if (at < words.size() && words[at] == "VBoxManage") ++at;
    while (at < words.size() && (words[at] == "-q" || words[at] == "--nologo")) ++at;
    COMMAND_WORDS found;
    if (at < words.size()) found.command = words[at];
    if (at + 2 < words.size()) found.action = words[at + 2];
    return found;
}

}  // namespace

std::string command_name(const std::string& command_line) {
    COMMAND_WORDS words = command_words(command_line);
    if ((words.command == "controlvm" || words.command == "snapshot") && !words.action.empty()) {
        return words.command + " " + words.action;
    }
    return words.command;
}

COMMAND_KIND command_kind(const std::string& command_line) {
    COMMAND_WORDS words = command_words(command_line);
    if (words.command.empty()) return COMMAND_KIND::CHANGE;
    const std::string& command = words.command;
    const std::string& action = words.action;

    if (command == "--version" || command == "list" || command == "showvminfo" || command == "showhdinfo" ||
        command == "debugvm") {
        return COMMAND_KIND::QUERY;
    }
    if (command == "snapshot") return action == "list" ? COMMAND_KIND::QUERY : COMMAND_KIND::LONG_RUNNING;
    if (command == "startvm") return COMMAND_KIND::LONG_RUNNING;
    if (command == "controlvm" && action == "savestate") return COMMAND_KIND::LONG_RUNNING;
    return COMMAND_KIND::CHANGE;
}

double command_time_limit(const std::string& command_line) {
    switch (command_kind(command_line)) {
        case COMMAND_KIND::QUERY:
            return g_limits.query_seconds;
        case COMMAND_KIND::LONG_RUNNING:
            return g_limits.long_running_seconds;
        case COMMAND_KIND::CHANGE:
            break;
    }
    return g_limits.change_seconds;
}

const COMMAND_LIMITS& command_limits() { return g_limits; }

void set_command_limits_for_testing(const COMMAND_LIMITS* limits) {
    g_limits = limits ? *limits : COMMAND_LIMITS();
}
