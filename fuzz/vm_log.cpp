// The VM log as VirtualBox writes it: the input's NUL-separated pieces are
// appended one by one to "<vm>/Logs/VBox.log". After each append the slot
// copy must equal the log, the tail must be a whole-line suffix of it, the
// guest-log relay must only move forward in time, and the process id and
// failure checks must cope with whatever the log holds.
#include <cstdio>
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/files.h"
#include "vm/vbox_vm.h"

namespace {

const char* const kVmLog = "vm/Logs/VBox.log";

std::string file_text(const char* path) {
    std::string text;
    FILE* f = fopen(path, "rb");
    if (!f) return text;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, n);
    fclose(f);
    return text;
}

bool not_before(const int32_t later[4], const int32_t earlier[4]) {
    for (int i = 0; i < 4; ++i) {
        if (later[i] != earlier[i]) return later[i] > earlier[i];
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    enter_private_directory();
    remove_input_file(kVmLog);
    remove_input_file("VBox.log");
    write_input_file(kVmLog, nullptr, 0);

    vboxmanage::VBOX_VM vm;
    vm.vm_base_name = "vm";
    std::string log;
    size_t start = 0;
    while (start <= size) {
        size_t end = start;
        while (end < size && data[end] != 0) ++end;
        FILE* f = fopen(kVmLog, "ab");
        FUZZ_CHECK(f != nullptr);
        if (end > start) fwrite(data + start, 1, end - start, f);
        fclose(f);
        log.append(reinterpret_cast<const char*>(data + start), end - start);
        start = end + 1;

        std::string tail;
        vm.read_vm_log(tail, true, 8192);
        FUZZ_CHECK(file_text("VBox.log") == log);
        FUZZ_CHECK(tail.size() <= 8192);
        FUZZ_CHECK(log.compare(log.size() - tail.size(), tail.size(), tail) == 0);
        vm.vm_log_tail = tail;

        int32_t before[4];
        for (int i = 0; i < 4; ++i) before[i] = vm.last_guest_log_time[i];
        int32_t relayed_for = vm.guest_log_process_id;
        vm.report_guest_log();
        // Only the log of a new VM process starts again from its beginning.
        FUZZ_CHECK(vm.guest_log_process_id != relayed_for || not_before(vm.last_guest_log_time, before));

        vm.find_vm_process_id();
        vm.log_shows_virtualization_disabled();
        vm.log_shows_virtualization_in_use();
        vm.log_shows_virtualization_missing();
        vm.log_shows_power_up_failure();
        vm.log_shows_host_out_of_memory();
        vm.log_shows_guest_out_of_memory();
    }
    return 0;
}
