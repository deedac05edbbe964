#include "driver/vm_process_deaths.h"

#include "driver/slot_count.h"

const char* const VM_PROCESS_DEATHS_FILE_NAME = "vbox_vm_process_deaths.txt";

namespace {

const SLOT_COUNT VM_PROCESS_DEATHS = {VM_PROCESS_DEATHS_FILE_NAME, MAX_VM_PROCESS_DEATHS,
                                      "the VM process's unexpected end"};

}  // namespace

int vm_process_deaths() { return VM_PROCESS_DEATHS.read(); }

int count_vm_process_death() { return VM_PROCESS_DEATHS.count_one(); }

void clear_vm_process_deaths() { VM_PROCESS_DEATHS.clear(); }
