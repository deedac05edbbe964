// The scripted guest that a VM process runs (README.md, "The guest language").
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "sim/hypervisor/vm_runtime.h"

namespace sim {

class Guest {
public:
    // log writes one time-stamped line into VBox.log; report publishes the runtime report.
    Guest(const std::string& home, const LaunchPlan& launch, std::function<void(const std::string&)> log,
          std::function<void(const RuntimeReport&)> report);
    // Loads the script; false (with a logged reason) when there is none, and the guest idles.
    bool load(const std::string& path);
    // Runs from the launch position. Returns when the guest powers off or meets a guru meditation.
    void run();
    bool powered_off() const { return powered_off_; }
    bool meditating() const { return meditating_; }
    // Does nothing until the VM process is ended (or its home removed).
    [[noreturn]] void idle();

private:
    void step(const std::vector<std::string>& words, const std::string& rest);
    std::string substitute(const std::string& text) const;
    std::string var(const std::string& name) const;
    void set_var(const std::string& name, const std::string& value);
    std::string shared_path(const std::string& path) const;
    void publish();
    // Reads the host's message; copy_to, unless empty, receives it.
    void read_floppy(bool wait, const std::string& copy_to);
    void send_floppy(const std::string& text);
    void burn(double seconds);
    void check_home();
    void wait_a_while(double seconds);

    std::string home_;
    LaunchPlan launch_;
    std::function<void(const std::string&)> log_;
    std::function<void(const RuntimeReport&)> report_;
    std::vector<std::string> lines_;
    RuntimeReport state_;
    bool powered_off_ = false;
    bool meditating_ = false;
    bool jumped_ = false;
    double last_home_check_ = 0;
};

}  // namespace sim
