// Machine sessions of concurrent invocations (session_lock.cpp).
#pragma once

#include "sim/hypervisor/session.h"

namespace sim {

// Takes the session the command needs on the machine it names, without waiting. Returns the
// descriptor that holds it until the process ends, -1 when the command takes none (or names no
// known machine), or -2 when another invocation holds it: the session-lock error is printed then.
int take_machine_session(Session& s);

}  // namespace sim
