// QEMU's helper programs and files: qemu-img and qemu-system-x86_64 --version run to their end
// within a time limit, the format of an image read from its first bytes, the version text.
#ifndef VMHARBOR_QEMU_QEMU_PROGRAMS_H
#define VMHARBOR_QEMU_QEMU_PROGRAMS_H

#include <string>
#include <vector>

namespace qemu {

// Runs argv[0] (looked up on PATH) to its end, its output (standard output and error together,
// at most 1 MiB kept) in output. The exit status, or E_EXEC when it cannot run, E_TIMEOUT when
// it ran past timeout seconds (it is killed then) and E_KILL when a signal ended it.
int run_program(const std::vector<std::string>& argv, double timeout, std::string& output);

// The QEMU format name of a disk image ("qcow2", "vdi", "vmdk", "raw" for a disk or ISO image
// with a boot sector or a volume descriptor, and for anything else), or empty when the file
// cannot be read.
std::string image_format(const std::string& path);

// "QEMU emulator version 7.2.15 (Debian ...)" -> 7, 2, 15. false when the text holds no version.
bool parse_qemu_version(const std::string& text, int& major, int& minor, int& micro);

// The path of program: as it is when it holds a '/', else the first match on PATH; empty when
// none is executable.
std::string find_program(const std::string& program);

}  // namespace qemu

#endif  // VMHARBOR_QEMU_QEMU_PROGRAMS_H
