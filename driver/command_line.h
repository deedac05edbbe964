// The options the client (or a project's test set-up) starts vmharbor with.
#pragma once

// Which hypervisor runs the task's VM (--hypervisor).
enum class HYPERVISOR_OPTION {
    VBOX,  // VirtualBox, through VBoxManage (the default)
    QEMU,  // QEMU, with KVM where it works
    AUTO,  // VirtualBox where it is installed and usable, else QEMU
};

struct COMMAND_LINE {
    double trickle_period = 0;      // --trickle: seconds between periodic trickle-ups, 0 = off
    double ncpus_override = 0;      // --ncpus
    double memory_override_mb = 0;  // --memory_size_mb
    int image_index = 0;            // --vmimage: non-zero selects "vm_image_<n>.vdi"
    bool register_only = false;     // --register_only
    HYPERVISOR_OPTION hypervisor = HYPERVISOR_OPTION::VBOX;  // --hypervisor vbox|qemu|auto
    bool hypervisor_given = false;                           // --hypervisor named a hypervisor
};

// Unknown arguments are ignored. Values are checked as outside numbers
// (driver/outside_numbers.h): none is negative. An option that takes a value consumes the
// next argument, which is still compared with the options that follow it in
// the list; a value option given as the last argument is ignored. A --hypervisor value other
// than vbox, qemu or auto is logged and ignored.
COMMAND_LINE parse_command_line(int argc, const char* const argv[]);
