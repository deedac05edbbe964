// The log function of the job driver and the VM controller.
#pragma once

#include <cstdarg>

// Writes "<local time> (<pid>): " and the formatted message and a newline
// to stderr.  Returns the length of the formatted message alone; a null
// format writes nothing and returns 0.
int wrapper_log(const char* format, ...) __attribute__((format(printf, 1, 2)));
int wrapper_vlog(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
