#pragma once
// The client's side of the message segment: it creates the segment before the application
// starts and removes it at the end.

#include <string>

#include "runtime/client_shm.h"

class MESSAGE_SEGMENT {
public:
    MESSAGE_SEGMENT() = default;
    ~MESSAGE_SEGMENT() { remove(); }
    MESSAGE_SEGMENT(const MESSAGE_SEGMENT&) = delete;
    MESSAGE_SEGMENT& operator=(const MESSAGE_SEGMENT&) = delete;

    // A System V segment under a fresh key, or "zarvo_mmap_file" in `slot_dir`, all channels
    // empty. False and a reason when neither can be made.
    bool create(bool mapped, const std::string& slot_dir, std::string& error);
    // Detaches and removes the segment (IPC_RMID, or unlinks the file). True when it is gone;
    // safe to call again.
    bool remove();
    // Every slot empty, for a fresh application process.
    void clear_channels();

    CLIENT_SHM& shm() { return *shm_; }
    bool ready() const { return shm_ != nullptr; }
    int key() const { return key_; }  // the init data's shm_key: -1 for the mapped file
    bool mapped() const { return mapped_; }

private:
    bool mapped_ = false;
    int key_ = 0;
    int id_ = -1;
    std::string file_;
    CLIENT_SHM* shm_ = nullptr;
};
