#include "sim/client/signal_names.h"

#include <csignal>

int signal_number(const std::string& name) {
    std::string bare = name.compare(0, 3, "SIG") == 0 ? name.substr(3) : name;
    static const struct {
        const char* name;
        int number;
    } table[] = {{"KILL", SIGKILL}, {"TERM", SIGTERM}, {"INT", SIGINT}, {"SEGV", SIGSEGV}, {"ABRT", SIGABRT},
                 {"STOP", SIGSTOP}, {"CONT", SIGCONT}, {"HUP", SIGHUP}, {"USR1", SIGUSR1}, {"USR2", SIGUSR2}};
    for (const auto& entry : table) {
        if (bare == entry.name) return entry.number;
    }
    return 0;
}
