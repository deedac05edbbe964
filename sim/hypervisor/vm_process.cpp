// The VM process that startvm leaves running: writes VBox.log, runs the guest script and,
// when the guest powers off, records that in the state itself.
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "sim/hypervisor/faults.h"
#include "sim/hypervisor/files.h"
#include "sim/hypervisor/guest.h"
#include "sim/hypervisor/qemu_machine.h"
#include "sim/hypervisor/session.h"
#include "sim/hypervisor/store.h"
#include "sim/hypervisor/vm_runtime.h"

namespace sim {

namespace {

struct VmLog {
    std::string path;
    long long started_us;
    mutable long long last_us = -1;
    // Every line gets a later time stamp than the one before, as readers compare them.
    void line(const std::string& text) const {
        long long us = now_us() - started_us;
        if (us <= last_us) us = last_us + 1;
        last_us = us;
        double elapsed = static_cast<double>(us) / 1e6;
        append_to_file(path, elapsed_stamp(elapsed) + " " + text + "\n");
    }
};

void write_header(const VmLog& log, const LaunchPlan& launch) {
    Version v;
    parse_version(launch.version_text, v);
    struct utsname u;
    std::memset(&u, 0, sizeof(u));
    uname(&u);
    char self[4096] = {0};
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n < 0) n = 0;
    self[n] = '\0';
    char buf[512];
    std::snprintf(buf, sizeof(buf),
                  "VirtualBox VM %d.%d.%d r%s linux.amd64 (Jan  1 2024 00:00:00) release log", v.major,
                  v.minor, v.build,
                  launch.version_text.find('r') != std::string::npos
                      ? launch.version_text.substr(launch.version_text.rfind('r') + 1).c_str()
                      : "0");
    log.line(buf);
    log.line("Log opened " + iso_time(now_ms(), true));
    log.line("Build Type: release");
    log.line(std::string("OS Product: ") + u.sysname);
    log.line(std::string("OS Release: ") + u.release);
    log.line(std::string("Executable: ") + self);
    if (!launch.no_process_id) log.line("Process ID: " + std::to_string(::getpid()));
    log.line("Package type: LINUX_64BITS_GENERIC");
    log.line("Guest OS type: '" + launch.ostype + "'");
}

// The VM process records its own state changes: a power-off before it ends, a guru meditation
// while it lives on (its pid stays in the state: it still holds the machine's session). false
// when the machine is no longer this process's (a poweroff or savestate is ending it).
bool record_state(const std::string& home, const std::string& uuid, const std::string& new_state) {
    bool recorded = false;
    int fd = lock_home(home);
    State state;
    bool created = false;
    std::string problem;
    if (load_state(home, state, created, problem) && !created) {
        for (auto& m : state.machines) {
            if (m.uuid != uuid || m.pid != ::getpid()) continue;
            m.state = new_state;
            m.state_change_ms = now_ms();
            if (new_state == "poweroff") {
                m.pid = 0;
                m.pid_start = 0;
                m.session_ended_ms = now_ms();
            }
            m.busy_state.clear();
            save_state(home, state);
            write_machine_file(state, m);
            recorded = true;
        }
    }
    unlock_home(fd);
    return recorded;
}

}  // namespace

int run_vm_process(int argc, char** argv) {
    std::string uuid;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--startvm") == 0) uuid = argv[i + 1];
    std::string home = user_home();
    LaunchPlan launch;
    if (uuid.empty() || home.empty() || !read_launch(home, uuid, launch)) return 1;
    VmLog log{launch.log_path, launch.started_us};
    // A new VBox.log for every start; startvm has rotated the old one away.
    replace_file(launch.log_path, "");
    write_header(log, launch);
    RuntimeReport report;
    report.position = launch.position;
    if (!launch.failure_text.empty()) {
        char code[64];
        std::snprintf(code, sizeof(code), "%s (0x%08x)", code_name(launch.failure_code).c_str(),
                      launch.failure_code);
        char upper[64];
        std::snprintf(upper, sizeof(upper), "%s (0X%08X)", code_name(launch.failure_code).c_str(),
                      launch.failure_code);
        log.line(std::string("ERROR [COM]: aRC=") + code +
                 " aIID={c1a3e7f0-5d2b-4e8a-9f61-3b0d7a2c4e95} aComponent={" + launch.failure_component +
                 "} aText={" + launch.failure_text + "}, preserve=false aResultDetail=0");
        log.line("Console: Machine state changed to 'PoweredOff'");
        log.line("Power up failed (vrc=" + launch.failure_status + ", rc=" + upper + ")");
        report.failed = true;
        write_report(home, uuid, report);
        return 1;
    }
    if (!launch.start_error.empty()) {
        Version v;
        parse_version(launch.version_text, v);
        std::string text = power_up_failure_text(launch.start_error, !v.at_least(5, 0, 0));
        char buf[1024];
        std::snprintf(
            buf, sizeof(buf),
            "ERROR [COM]: aRC=NS_ERROR_FAILURE (0x80004005) aIID={c1a3e7f0-5d2b-4e8a-9f61-3b0d7a2c4e95} "
            "aComponent={%s} aText={%s}, preserve=false aResultDetail=%d",
            v.at_least(5, 0, 0) ? "ConsoleWrap" : "Console", text.c_str(), status_number(launch.start_error));
        log.line(buf);
        log.line("Console: Machine state changed to 'PoweredOff'");
        log.line("Power up failed (vrc=" + launch.start_error + ", rc=NS_ERROR_FAILURE (0X80004005))");
        report.failed = true;
        write_report(home, uuid, report);
        return 1;
    }
    if (launch.delay_seconds > 0) {
        report.ready = true;
        write_report(home, uuid, report);
        sleep_seconds(launch.delay_seconds);
    }
    log.line("Console: Machine state changed to 'Running'");
    if (launch.script_path.empty() && has_qemu_plan(home, uuid)) {
        bool powered_off = run_qemu_vm(home, launch, [&](const std::string& text) { log.line(text); });
        if (powered_off && record_state(home, uuid, "poweroff")) {
            log.line("Changing the VM state from 'RUNNING' to 'POWERING_OFF'");
            log.line("Console: Machine state changed to 'PoweredOff'");
        }
        return 0;
    }
    Guest guest(
        home, launch, [&](const std::string& text) { log.line(text); },
        [&](const RuntimeReport& r) { write_report(home, uuid, r); });
    // As a guest log line, so that it reaches the task's log where the script's author looks.
    if (!guest.load(launch.script_path))
        log.line(launch.guest_prefix +
                 "sim-guest: no boot medium starts with the line #!sim-guest; the guest idles");
    guest.run();
    if (guest.meditating()) {
        log.line("!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!");
        log.line("!!");
        log.line("!!         VCPU0: Guru Meditation -2701 (VERR_TRPM_DONT_PANIC)");
        log.line("!!");
        log.line("Changing the VM state from 'RUNNING' to 'GURU_MEDITATION'");
        log.line("Console: Machine state changed to 'Stuck'");
        record_state(home, uuid, "gurumeditation");
        guest.idle();
    }
    if (guest.powered_off()) {
        log.line("Changing the VM state from 'RUNNING' to 'POWERING_OFF'");
        log.line("Console: Machine state changed to 'PoweredOff'");
        record_state(home, uuid, "poweroff");
    }
    return 0;
}

}  // namespace sim
