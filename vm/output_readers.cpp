#include "vm/output_readers.h"

#include <cstdio>
#include <cstdlib>

#include "platform/errors.h"
#include "vm/output_text.h"

bool vm_state_in_listing(const std::string& output, std::string& state) {
    static const char kStateKey[] = "VMState=\"";
    size_t at = output.find(kStateKey);
    if (at == std::string::npos) return false;
    size_t begin = at + sizeof(kStateKey) - 1;
    size_t end = output.find('"', begin);
    if (end == std::string::npos || end == begin) return false;
    // The value ends at its quote; a line feed before it means the value was cut.
    if (output.find('\n', begin) < end) return false;
    state = output.substr(begin, end - begin);
    return true;
}

HOST_INFO_CHECKS check_host_info(const std::string& output) {
    HOST_INFO_CHECKS checks;
    checks.empty = output.empty();
    checks.no_processor_count = !text_contains(output, "Processor count:");
    checks.kernel_module_missing = text_contains(output, "WARNING: The vboxdrv kernel module is not loaded.");
    return checks;
}

namespace {

bool starts_with_version(const std::string& line) {
    int major = 0, minor = 0, release = 0;
    char first = line.empty() ? '\0' : line[0];
    return first >= '0' && first <= '9' && sscanf(line.c_str(), "%d.%d.%d", &major, &minor, &release) == 3;
}

}  // namespace

std::string hypervisor_version_text(const std::string& output, std::string& other_lines) {
    other_lines.clear();
    std::string version, joined;
    bool found = false;
    size_t at = 0;
    while (at < output.size()) {
        size_t end = output.find('\n', at);
        if (end == std::string::npos) end = output.size();
        std::string line;
        for (size_t i = at; i < end; ++i) {
            if (output[i] != '\r') line += output[i];
        }
        at = end + 1;
        joined += line;
        if (!found && starts_with_version(line)) {
            version = line;
            found = true;
        } else if (!line.empty()) {
            other_lines += line + "\n";
        }
    }
    if (!found) {
        version = joined;
        other_lines.clear();
    }
    return "VirtualBox VboxManage Interface (Version: " + version + ")";
}

std::string hypervisor_version_text(const std::string& output) {
    std::string other_lines;
    return hypervisor_version_text(output, other_lines);
}

bool version_text_newer_than(const std::string& version_text, int major, int minor, int release) {
    const std::string marker = "(Version: ";
    size_t at = version_text.find(marker);
    if (at == std::string::npos) return false;
    int installed_major = 0, installed_minor = 0, installed_release = 0;
    if (sscanf(version_text.c_str() + at + marker.size(), "%d.%d.%d", &installed_major, &installed_minor,
               &installed_release) < 3) {
        return false;
    }
    if (installed_major != major) return installed_major > major;
    if (installed_minor != minor) return installed_minor > minor;
    return installed_release > release;
}

int listing_value(const std::string& output, const std::string& key, std::string& value) {
    bool found = false;
    std::string text = value_after(output, key, found);
    if (!found) return E_NOT_FOUND;
    value = text;
    return value.empty() ? E_NOT_FOUND : 0;
}

int most_guest_cpus_listed(const std::string& output) {
    std::string text;
    if (listing_value(output, "Maximum guest CPU count:", text)) return 0;
    char* end = nullptr;
    long count = strtol(text.c_str(), &end, 10);
    // Only a whole positive count within reason; anything else is not known.
    if (end == text.c_str() || *end != 0 || count < 1 || count > 4096) return 0;
    return static_cast<int>(count);
}

bool extension_pack_listed(const std::string& output) {
    return (text_contains(output, "Oracle VM VirtualBox Extension Pack") ||
            text_contains(output, "Oracle VirtualBox Extension Pack")) &&
           text_contains(output, "VBoxVRDP");
}

bool disk_listed_as_registered(int rc, const std::string& output) {
    return rc == 0 && !text_contains(output, "VBOX_E_FILE_ERROR") &&
           !text_contains(output, "VBOX_E_OBJECT_NOT_FOUND");
}

int registration_verdict(int rc, const std::string& output, const std::string& vm_name, bool& unexpected) {
    unexpected = false;
    if (rc == E_TIMEOUT) return E_TIMEOUT;
    if (text_contains(output, "VBOX_E_OBJECT_NOT_FOUND")) return E_NOT_FOUND;
    if (rc == 0 && output.find("name=\"" + vm_name + "\"") != std::string::npos) return 0;
    unexpected = true;
    return rc;
}

bool hard_disk_uuid_clash(const std::string& output, std::string& other_path) {
    static const char kRefused[] = "Cannot register the hard disk '";
    static const char kOther[] = " because a hard disk '";
    static const char kEnd[] = "' with UUID {";
    size_t refused = output.find(kRefused);
    if (refused == std::string::npos) return false;
    size_t begin = output.find(kOther, refused + sizeof(kRefused) - 1);
    if (begin == std::string::npos) return false;
    begin += sizeof(kOther) - 1;
    // The message is one line; a path may hold quotes, so its end is the last marker on that line.
    size_t line_end = output.find('\n', begin);
    size_t end = output.rfind(kEnd, line_end == std::string::npos ? std::string::npos : line_end);
    if (end == std::string::npos || end < begin) return false;
    other_path = output.substr(begin, end - begin);
    return true;
}
