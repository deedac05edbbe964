#include "driver/test_build/seams_from_environment.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "driver/hypervisor_choice.h"
#include "driver/launch.h"
#include "vm/command_limits.h"
#include "vm/run_control.h"
#include "vm/vboxmanage_runner.h"

void apply_test_seams_from_environment() {
    if (const char* online = getenv("VMHARBOR_TEST_ONLINE_TIMEOUT"))
        set_online_timeout_for_testing(atof(online));

    if (const char* text = getenv("VMHARBOR_TEST_COMMAND_LIMITS")) {
        COMMAND_LIMITS limits;
        double query = 0, change = 0, long_running = 0;
        if (sscanf(text, "%lf,%lf,%lf", &query, &change, &long_running) == 3 && query > 0 && change > 0 &&
            long_running > 0) {
            limits.query_seconds = query;
            limits.change_seconds = change;
            limits.long_running_seconds = long_running;
            set_command_limits_for_testing(&limits);
        }
    }

    // The runner's pauses before it tries a failed command again (1, 2, 4, 8, 16 s) are left out.
    if (getenv("VMHARBOR_TEST_NO_RETRY_PAUSES")) {
        COMMAND_LIMITS limits = command_limits();
        limits.first_retry_pause_seconds = 0;
        set_command_limits_for_testing(&limits);
    }

    if (const char* outcome = getenv("VMHARBOR_TEST_KVM_PROBE")) {
        static const struct {
            const char* name;
            KVM_PROBE_RESULT result;
        } NAMES[] = {{"works", KVM_PROBE_RESULT::WORKS},
                     {"missing", KVM_PROBE_RESULT::MISSING},
                     {"no_permission", KVM_PROBE_RESULT::NO_PERMISSION},
                     {"busy", KVM_PROBE_RESULT::BUSY},
                     {"no_guest_run", KVM_PROBE_RESULT::NO_GUEST_RUN}};
        for (const auto& entry : NAMES) {
            if (strcmp(outcome, entry.name) != 0) continue;
            KVM_PROBE forced;
            forced.result = entry.result;
            forced.detail = std::string("test probe: ") + entry.name;
            set_kvm_probe_for_testing(&forced);
        }
    }
    if (const char* program = getenv("VMHARBOR_TEST_QEMU_PROGRAM")) set_qemu_program_for_testing(program);

    // Locales the host is to lack, separated by commas ("C.UTF-8,C.utf8").
    if (const char* text = getenv("VMHARBOR_TEST_MISSING_LOCALES")) {
        static std::vector<std::string> missing;
        std::string names = text;
        for (size_t at = 0; at <= names.size();) {
            size_t comma = names.find(',', at);
            if (comma == std::string::npos) comma = names.size();
            if (comma > at) missing.push_back(names.substr(at, comma - at));
            at = comma + 1;
        }
        set_missing_locales_for_testing(&missing);
    }

    if (const char* polls = getenv("VMHARBOR_TEST_START_POLLS")) {
        RUN_CONTROL_WAITS waits = run_control_waits();
        waits.start_polls = atoi(polls);
        if (waits.start_polls >= 0) set_run_control_waits_for_testing(&waits);
    }
}
