// The test build of the program (build/bin/test-build/vmharbor) reads shorter
// waits and command limits from its environment, so that whole-task tests
// need not sit out the real ones. The installed program has none of this: its
// main never calls here.
#pragma once

// VMHARBOR_TEST_ONLINE_TIMEOUT=<seconds>: the wait for the VM to come online.
// VMHARBOR_TEST_COMMAND_LIMITS=<query>,<change>,<long>: command time limits in seconds.
// VMHARBOR_TEST_START_POLLS=<n>: one-second looks for the VM's process id after its start.
// VMHARBOR_TEST_NO_RETRY_PAUSES=1: no pause before the runner tries a failed command again.
// VMHARBOR_TEST_KVM_PROBE=<works|missing|no_permission|busy|no_guest_run>: the KVM probe's outcome.
// VMHARBOR_TEST_QEMU_PROGRAM=<name>: the QEMU program looked for (a name not installed: QEMU missing).
void apply_test_seams_from_environment();
