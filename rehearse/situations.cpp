#include "rehearse/situations.h"

// Each situation is one thing going wrong (or nothing); the guest is the author's own. Times
// count from the first status report of each run, so a slow guest start moves them along.
const std::vector<SITUATION>& rehearsal_situations() {
    static const std::vector<SITUATION> situations = {
        {"completion", "nothing goes wrong", "", {}},
        {"suspend_resume",
         "the volunteer suspends the task and resumes it",
         "",
         {"--action", "status+4:suspend", "--action", "status+8:resume"}},
        // The quit comes after the first checkpoint, whenever the job's interval lets it come.
        {"quit_restart",
         "the client quits the task after its first checkpoint and starts it again",
         "",
         {"--set", "checkpoint_period=3", "--set", "restarts=1", "--action", "checkpoint+2:quit"}},
        {"client_lost",
         "the client's process goes away",
         "",
         {"--set", "client_pid=helper", "--action", "status+4:kill_client_pid"}},
        {"host_out_of_memory",
         "the host has too little memory to start the VM",
         "startvm start-error VERR_NO_MEMORY\n",
         {}},
        {"vm_crash", "the VM process dies under the running guest", "", {}, SITUATION::KILL_VM, 6},
        {"guru_meditation",
         "the guest meets a guru meditation",
         "",
         {},
         SITUATION::NONE,
         0,
         "sleep 5\nguru\n"},
        {"acceleration_off",
         "hardware acceleration is switched off in the BIOS",
         "startvm start-error VERR_VMX_MSR_ALL_VMX_DISABLED\n",
         {}},
        {"session_lock",
         "another program holds the VM's session when the task is suspended",
         "controlvm:pause fail 0x80bb0007\n",
         {"--action", "status+4:suspend"}},
        {"service_lost", "the VirtualBox service goes away while the VM starts", "startvm rpc\n", {}},
        {"unwritable_slot",
         "the slot directory cannot be written once the task runs",
         "",
         {},
         SITUATION::LOCK_SLOT,
         6},
    };
    return situations;
}
