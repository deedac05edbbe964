// The slot directory and VirtualBox home of one whole task, both made fresh
// with mkdtemp and removed afterwards, with what the whole-task harnesses
// write into them before the start and read back after the end.
#pragma once

#include <ctime>
#include <string>
#include <vector>

namespace test_support {

class TaskSlot {
public:
    // "/tmp/vmharbor-KIND-slot-..." and "/tmp/vmharbor-KIND-home-...".
    explicit TaskSlot(const std::string& kind);
    // Ends the processes of the home, shows the task's log, client log and
    // commands when the test failed, and removes both directories.
    ~TaskSlot();
    TaskSlot(const TaskSlot&) = delete;
    TaskSlot& operator=(const TaskSlot&) = delete;

    // ---- the slot before the start ----
    // Moves the slot deeper, to a path of at least `length` bytes (directories
    // inside the one made first), before anything is written there.
    void deepen_slot(size_t length);
    // Makes the file's directory when the name has one.
    void write_slot_file(const std::string& name, const std::string& content) const;
    void write_job(const std::string& inner_xml) const;
    // The guest script becomes the disk image "vm_image.vdi".
    void write_guest(const std::string& script) const;
    // The stand-in's fault rules, replaced in one step: a command started
    // meanwhile reads the old rules or the new, never half.
    void write_faults(const std::string& rules) const;
    // Puts a file into "shared" the way a guest must: under another name
    // first, then renamed into place.
    void drop_shared_file(const std::string& name, const std::string& content) const;
    // Gives the disk image a modification time for which the first-checkpoint
    // offset is at most 9 s whichever of the next three seconds vmharbor
    // starts in, so checkpoints need not wait minutes; the time, or 0 when
    // there is no image.
    time_t choose_image_time() const;
    // The first-checkpoint offset vmharbor draws when its disk image was
    // modified at `mtime` and it starts in second `now`.
    static int checkpoint_offset(time_t mtime, time_t now);

    // ---- what is left ----
    std::string slot_file(const std::string& name) const;
    bool slot_has(const std::string& name) const;
    std::string log() const { return slot_file("stderr.txt"); }
    // Every VBoxManage invocation, its arguments joined by blanks ("-q" left out).
    std::vector<std::string> commands() const;
    int count_commands(const std::string& part) const;
    std::string syntax_errors() const;

    std::string slot_dir;
    std::string home_dir;

private:
    std::string slot_root_;  // the directory made first, when the slot lies deeper
};

}  // namespace test_support
