#pragma once
// The signals the script can name, without the SIG prefix.

#include <string>

// The signal's number, or 0 when the name is not one of KILL, TERM, INT, SEGV, ABRT, STOP,
// CONT, HUP, USR1, USR2 (a leading "SIG" is allowed).
int signal_number(const std::string& name);
