#include "tests/scenarios/tests/scenario_tables.h"

const std::string BASIC_JOB =
    "<os_name>Linux26</os_name>\n"
    "<memory_size_mb>64</memory_size_mb>\n"
    "<enable_shared_directory/>\n"
    "<completion_trigger_file>done.txt</completion_trigger_file>\n"
    "<temporary_exit_trigger_file>retry.txt</temporary_exit_trigger_file>\n";

std::vector<std::string> basic_settings() {
    // No checkpoint unless a row asks for one; a restart follows quickly.
    return {"result_name=scenario_task_0", "slot_number=2", "checkpoint_period=3600", "restart_max_delay=1"};
}

std::string idle_guest() { return "#!sim-guest\nlog guest up\n"; }

std::string working_guest(int seconds) {
    return "#!sim-guest\n"
           "set n 0\n"
           "label work\n"
           "add n 1\n"
           "log working $n\n"
           "burn 0.05\n"
           "sleep 1\n"
           "jumplt n " +
           std::to_string(seconds) +
           " work\n"
           "write done.txt 0\n";
}

std::string guest_doing(const std::string& body) { return "#!sim-guest\nlog guest up\n" + body; }
