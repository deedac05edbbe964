#pragma once
// Layout of the message segment the client shares with the application: eight one-way slots
// of 1024 bytes. A slot holds at most one message; its writer fills `text` and then sets
// `full`, its reader copies `text` and then clears `full`. Nobody is woken: both sides poll.
// The client's side and the application's side both use exactly this layout.

#include <atomic>
#include <cstddef>

constexpr int SHM_CHANNEL_SIZE = 1024;
constexpr int SHM_MESSAGE_MAX = SHM_CHANNEL_SIZE - 2;  // 1022 characters plus the NUL
constexpr int CLIENT_SHM_SIZE = 8 * SHM_CHANNEL_SIZE;

// Name of the file the client maps instead of a System V segment (init data shm_key -1).
constexpr const char* MMAP_FILE_NAME = "zarvo_mmap_file";

struct SHM_CHANNEL {
    // 1 while a message waits. Written after the text with release order and read before it
    // with acquire order, so the reader of a full slot always sees the whole message.
    std::atomic<char> full;
    char text[SHM_CHANNEL_SIZE - 1];  // NUL-terminated, at most 1022 characters
};

struct CLIENT_SHM {
    SHM_CHANNEL client_requests;  // client -> application: suspend, resume, quit, abort, ...
    SHM_CHANNEL reserved1;        // unused
    SHM_CHANNEL reserved2;        // unused
    SHM_CHANNEL address_notices;  // application -> client: web graphics URL, remote desktop
    SHM_CHANNEL heartbeat;        // client -> application: heartbeat, wss, network suspension
    SHM_CHANNEL status_reports;   // application -> client: CPU times, fraction done, ...
    SHM_CHANNEL trickle_up;       // application -> client: new trickle-up / upload request
    SHM_CHANNEL trickle_down;     // client -> application: trickle-down / upload results
};

static_assert(sizeof(std::atomic<char>) == 1, "the slot flag must be one byte");
static_assert(sizeof(SHM_CHANNEL) == 1024, "a slot is 1024 bytes");
static_assert(sizeof(CLIENT_SHM) == 8192, "the segment is 8192 bytes");
static_assert(offsetof(SHM_CHANNEL, text) == 1, "text follows the flag byte");
static_assert(offsetof(CLIENT_SHM, trickle_down) == 7168, "eight slots in a row");

// Places `msg` (cut to 1022 characters) into an empty slot. Returns false, leaving the waiting
// message untouched and dropping `msg`, when the slot is still full.
bool send_msg(SHM_CHANNEL& channel, const char* msg);

// Takes the waiting message into `buf` (at least 1023 characters) and empties the slot.
// Returns false, leaving `buf` untouched, when the slot is empty.
bool get_msg(SHM_CHANNEL& channel, char* buf);
