// The machine sessions of concurrent invocations. VirtualBox lets one client at a time hold a
// machine's write session (shared sessions may be held together, but not beside a write one),
// and a client that asks for a session someone else holds fails at once instead of waiting. The
// stand-in serialises its invocations on the home's lock, so without this two commands changing
// one machine at the same moment would merely wait for each other. Each command that takes a
// session holds a lock on <home>/sim-session-<uuid>.lock (flock, never waiting) from its start to
// its end.
#include "sim/hypervisor/session_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "sim/hypervisor/commands.h"
#include "sim/hypervisor/files.h"
#include "sim/hypervisor/store.h"

namespace sim {

namespace {

enum Need { NONE, SHARED, WRITE };

// Which machine argument a command names and the session it takes on a stopped machine (a
// running one is already locked by its VM process; bandwidthctl and sharedfolder then take a
// shared session).
Need session_need(const Session& s, std::string& machine, bool& shared_while_running) {
    const Args& a = s.rest;
    shared_while_running = false;
    if (a.empty()) return NONE;
    const std::string& c = s.command;
    if (c == "modifyvm" || c == "storagectl" || c == "storageattach" || c == "unregistervm") {
        machine = a[0];
        return WRITE;
    }
    if (c == "startvm") {
        for (auto& w : a)
            if (!w.empty() && w[0] != '-' && w != "headless" && w != "gui" && w != "sdl" && w != "separate") {
                machine = w;
                return WRITE;
            }
        return NONE;
    }
    if (c == "bandwidthctl" || (c == "sharedfolder" && a.size() > 1)) {
        machine = c == "bandwidthctl" ? a[0] : a[1];
        shared_while_running = true;
        return WRITE;
    }
    if (c == "controlvm" || c == "snapshot" || c == "debugvm") {
        machine = a[0];
        return SHARED;
    }
    return NONE;
}

}  // namespace

int take_machine_session(Session& s) {
    std::string arg;
    bool shared_while_running = false;
    Need need = session_need(s, arg, shared_while_running);
    if (need == NONE) return -1;
    // The state file is replaced atomically, so it can be read without the home's lock to find
    // the machine; the command itself reads it again under that lock.
    State state;
    bool created = false;
    std::string problem;
    if (!load_state(s.home, state, created, problem)) return -1;
    Session lookup;
    lookup.home = s.home;
    lookup.cwd = s.cwd;
    lookup.state = state;
    Machine* m = find_machine(lookup, arg);
    if (!m) return -1;
    if (shared_while_running && is_online(*m)) need = SHARED;
    // A VM process that has just ended still holds the session for a moment (controlvm and debugvm
    // need a running machine and say so instead).
    bool lagging = m->session_ended_ms > 0 && !is_online(*m) && s.command != "controlvm" &&
                   s.command != "debugvm" &&
                   now_ms() < m->session_ended_ms + static_cast<long long>(s.unlock_lag_seconds * 1000);
    if (lagging) {
        if (s.command == "startvm") {
            launch_locked(s, *m);
        } else {
            session_locked(s, *m, "VBoxManageMisc.cpp");
        }
        return -2;
    }
    int fd = ::open(s.path("sim-session-" + m->uuid + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    if (::flock(fd, (need == WRITE ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0) return fd;
    ::close(fd);
    if (s.command == "startvm") {
        launch_locked(s, *m);
    } else {
        session_locked(s, *m,
                       "VBoxManage" + std::string(s.command == "controlvm" ? "ControlVM" : "Misc") + ".cpp");
    }
    return -2;
}

}  // namespace sim
