// The rows of the scenario matrix, by how the task ends.
#pragma once

#include <string>
#include <vector>

#include "tests/scenarios/tests/scenario.h"

// The task finishes with a final status.
std::vector<Scenario> final_scenarios();
// The task exits temporarily (the client restarts it later).
std::vector<Scenario> temporary_scenarios();
// What happens while the task runs.
std::vector<Scenario> running_scenarios();
// VBoxManage hangs, dies, floods or cannot tell the VM's state.
std::vector<Scenario> hypervisor_fault_scenarios();
// VirtualBox as its later versions behave on volunteers' hosts.
std::vector<Scenario> vbox_version_scenarios();
// What VirtualBox does to the task's media and to media that are not the task's.
std::vector<Scenario> media_scenarios();
// VirtualBox or the host fails while the VM is brought up, or the VM never comes online.
std::vector<Scenario> launch_trouble_scenarios();
// Which hypervisor --hypervisor gives, and QEMU's start-up without QEMU or KVM.
std::vector<Scenario> hypervisor_choice_scenarios();

// A VirtualBox version the stand-in emulates, for rows that run on several.
struct EMULATED {
    const char* name;     // for the row's name
    const char* version;  // as --version prints it
};
const EMULATED VBOX_61 = {"61", "6.1.50r161033"}, VBOX_70 = {"70", "7.0.18r162988"},
               VBOX_71 = {"71", "7.1.4r165100"};

// Job elements most rows share: a small 32-bit guest with the shared directory
// and the two trigger files.
extern const std::string BASIC_JOB;
// Client settings most rows share.
std::vector<std::string> basic_settings();

// Guest scripts.
std::string idle_guest();
// Counts `seconds` times, burning a little CPU each second, then writes the completion file.
std::string working_guest(int seconds);
// Does `body` once the VM is up, then idles.
std::string guest_doing(const std::string& body);
