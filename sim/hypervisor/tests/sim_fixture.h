// A private VirtualBox home and slot directory per test, and ways to run the stand-in in it:
// through the shell as vmharbor does, or with an exact argument vector.
#pragma once
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/home_processes.h"

namespace simtest {

inline std::string stand_in() { return std::string(VMHARBOR_BIN_DIR) + "/sim/VBoxManage"; }

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void write_file(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

inline bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Quotes a value for the shell the way vmharbor does: within double quotes, \ " $ ` escaped.
inline std::string q(const std::string& v) {
    std::string out = "\"";
    for (char c : v) {
        if (c == '\\' || c == '"' || c == '$' || c == '`') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Decodes one line of the command log (README "Argument encoding"); independent of the stand-in's code.
inline bool decode_tokens(const std::string& line, std::vector<std::string>& out) {
    out.clear();
    size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ') {
            ++i;
            continue;
        }
        if (line[i] != '"') return false;
        std::string t;
        ++i;
        bool closed = false;
        while (i < line.size()) {
            char c = line[i++];
            if (c == '"') {
                closed = true;
                break;
            }
            if (c != '\\') {
                t += c;
                continue;
            }
            char e = line[i++];
            if (e == 'n')
                t += '\n';
            else if (e == 't')
                t += '\t';
            else if (e == 'r')
                t += '\r';
            else if (e == 'x') {
                t += static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16));
                i += 2;
            } else
                t += e;
        }
        if (!closed) return false;
        out.push_back(t);
    }
    return true;
}

struct Result {
    int status = -1;  // exit status, or -1
    std::string output;
};

class SimTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/simhv-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        slot = tmpl;
        home = slot + "/home";
        std::filesystem::create_directories(home);
        std::filesystem::create_directories(slot + "/shared");
        set_faults("");
    }

    // The fault file: the rules given, then rules that make sessions free at once and slow
    // commands act at once, so that only the tests about timing meet VirtualBox's pace (the first
    // matching unlock-lag or delay rule counts, so a test's own come first).
    void set_faults(const std::string& rules) const {
        write_file(home + "/sim-faults.txt",
                   rules + (rules.empty() || rules.back() == '\n' ? "" : "\n") + kQuick);
    }
    static constexpr const char* kQuick = "* unlock-lag 0\n* delay 0\n";

    void TearDown() override {
        kill_vm_processes();
        std::error_code ec;
        std::filesystem::remove_all(slot, ec);
    }

    // Every VM process of this home: VBoxHeadless processes whose environment names it.
    std::vector<int> vm_processes() const { return test_support::processes_of_home(home, "VBoxHeadless"); }

    void kill_vm_processes() const {
        for (int pid : vm_processes()) kill(pid, SIGKILL);
        for (int i = 0; i < 500 && !vm_processes().empty(); ++i) usleep(2000);
    }

    // Runs "VBoxManage -q <args>" through the shell with LC_ALL=C.UTF-8 (as vmharbor does), output merged, in the slot.
    Result sh(const std::string& args) const {
        std::string cmd = "cd " + q(slot) + " && VBOX_USER_HOME=" + q(home) + " LC_ALL=C.UTF-8 " +
                          q(stand_in()) + " -q " + args + " 2>&1";
        Result r;
        FILE* p = popen(cmd.c_str(), "r");
        if (!p) return r;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof(buf), p)) > 0) r.output.append(buf, n);
        int st = pclose(p);
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        return r;
    }

    std::string vm_state(const std::string& vm) const {
        std::string o = sh("showvminfo " + q(vm) + " --machinereadable").output;
        size_t at = o.find("VMState=\"");
        if (at == std::string::npos) return "?";
        return o.substr(at + 9, o.find('"', at + 9) - at - 9);
    }

    // The value of key="..." or key=number in machine-readable output, escapes left as printed.
    static std::string value_of(const std::string& output, const std::string& key) {
        std::string text = "\n" + output;
        size_t at = text.find("\n" + key + "=");
        if (at == std::string::npos) return "<missing>";
        size_t i = at + key.size() + 2;
        if (i >= text.size() || text[i] != '"') return text.substr(i, text.find('\n', i) - i);
        std::string value;
        for (++i; i < text.size() && text[i] != '"'; ++i) {
            if (text[i] == '\\' && i + 1 < text.size()) value += text[i++];
            value += text[i];
        }
        return value;
    }

    std::string log_of(const std::string& vm) const { return read_file(slot + "/" + vm + "/Logs/VBox.log"); }

    int vm_pid(const std::string& vm) const {
        std::string log = log_of(vm);
        size_t at = log.find("Process ID: ");
        return at == std::string::npos ? 0 : std::atoi(log.c_str() + at + 12);
    }

    static char process_state(int pid) {
        std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
        size_t close = stat.rfind(')');
        if (close == std::string::npos || close + 2 >= stat.size()) return 0;
        return stat[close + 2] == 'Z' ? 0 : stat[close + 2];
    }

    // Polls until pred() holds or about seconds have passed; returns the last pred().
    template <typename P>
    static bool eventually(P pred, double seconds = 5) {
        for (int i = 0; i < static_cast<int>(seconds * 100); ++i) {
            if (pred()) return true;
            usleep(10000);
        }
        return pred();
    }

    // A registered VM configured as vmharbor configures it, with the given guest script on its disk.
    void create_configured_vm(const std::string& vm, const std::string& script, bool floppy = false) {
        write_file(slot + "/disk.vdi", "#!sim-guest\n" + script);
        ASSERT_EQ(
            sh("createvm --name " + q(vm) + " --basefolder " + q(slot) + " --ostype \"Ubuntu_64\" --register")
                .status,
            0);
        ASSERT_EQ(sh("modifyvm " + q(vm) + " --memory 256 ").status, 0);
        ASSERT_EQ(sh("modifyvm " + q(vm) + " --boot1 disk --boot2 dvd --boot3 none --boot4 none ").status, 0);
        ASSERT_EQ(sh("modifyvm " + q(vm) + " --nic1 nat --natdnsproxy1 on --cableconnected1 off ").status, 0);
        ASSERT_EQ(sh("storagectl " + q(vm) +
                     " --name \"Hard Disk Controller\" --add \"sata\" --controller \"IntelAHCI\" "
                     "--hostiocache off --portcount 3")
                      .status,
                  0);
        ASSERT_EQ(sh("storageattach " + q(vm) +
                     " --storagectl \"Hard Disk Controller\" --port 0 --device 0 --type hdd --setuuid \"\" "
                     "--medium " +
                     q(slot + "/disk.vdi") + " ")
                      .status,
                  0);
        if (floppy) {
            write_file(slot + "/floppy.img", std::string(28672, '\0'));
            ASSERT_EQ(sh("storagectl " + q(vm) + " --name \"Floppy Controller\" --add floppy ").status, 0);
            ASSERT_EQ(sh("storageattach " + q(vm) +
                         " --storagectl \"Floppy Controller\" --port 0 --device 0 --medium " +
                         q(slot + "/floppy.img") + " ")
                          .status,
                      0);
        }
        ASSERT_EQ(
            sh("sharedfolder add " + q(vm) + " --name \"shared\" --hostpath " + q(slot + "/shared")).status,
            0);
    }

    std::string slot, home;
};

}  // namespace simtest
