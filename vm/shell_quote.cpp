// Quoting of values for the /bin/sh command lines that run VBoxManage.
#include "vm/vboxmanage_runner.h"

std::string shell_quote(const std::string& value) {
    std::string quoted;
    quoted.reserve(value.size() + 2);
    quoted += '"';
    for (char c : value) {
        // Inside double quotes the shell still treats these four specially;
        // everything else, a line feed included, passes through literally.
        if (c == '\\' || c == '"' || c == '$' || c == '`') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}
