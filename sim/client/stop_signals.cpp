#include "sim/client/stop_signals.h"

#include <cstring>
#include <initializer_list>

volatile sig_atomic_t client_stop_signal = 0;

namespace {

void note_stop_signal(int sig) {
    if (!client_stop_signal) client_stop_signal = sig;
}

}  // namespace

void install_stop_signals() {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = note_stop_signal;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);  // a closed standard output must not end the clean-up
}
