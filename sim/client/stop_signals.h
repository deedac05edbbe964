#pragma once
// SIGINT, SIGTERM and SIGHUP only note the signal; the session's loop sees it within a tick,
// forwards it to the application and cleans up.

#include <csignal>

extern volatile sig_atomic_t client_stop_signal;  // 0 until one of the three arrives

void install_stop_signals();
