// The one way into the "shared" directory. The guest owns that directory and
// is not trusted: a name there may be a symbolic link (to a host file or a
// device), a named pipe, a directory or a file of any size. Everything
// vmharbor reads, removes or writes there goes through these functions, which
// never follow a link, never block on a pipe, act only on regular files and
// read at most a bound per kind of file. A file with a second hard link may be
// a host file under another name and is refused as a link is.
#pragma once

#include <cstddef>
#include <string>

// What the guest's file is for; names the file in log lines and sets its bound.
enum class GUEST_FILE_KIND { COMPLETION, TEMPORARY_EXIT, FRACTION_DONE, TRICKLE, UPLOAD };

// Bytes read of a completion or temporary-exit file (status, notice flag and
// message), from its start.
constexpr size_t GUEST_MESSAGE_MAX_BYTES = 4096;
// Bytes read of the fraction-done file, from its end.
constexpr size_t FRACTION_DONE_MAX_BYTES = 4096;
// The largest trickle trigger file sent; a larger one is not sent.
constexpr size_t TRICKLE_MAX_BYTES = 65536;

// "shared/" + name.
std::string shared_path(const std::string& name);

// 0, or E_BAD_FILENAME for a name that could reach outside "shared": one
// holding '/', or "." or "..".
int check_shared_name(const std::string& name);

// True when shared/name is a regular file with no other hard link. Anything
// else there counts as absent and is logged once per name and what it is.
bool shared_file_present(const std::string& name, GUEST_FILE_KIND kind);

// What tells one state of a file in "shared" from another: a file the guest
// rewrites or appends to gets a new size or modification time.
struct SHARED_FILE_STAMP {
    bool present = false;
    unsigned long long device = 0, inode = 0;
    long long size = 0, modified_seconds = 0, modified_nanoseconds = 0;
    bool operator==(const SHARED_FILE_STAMP& other) const;
};
// The stamp of the name shared/name itself (a link is not followed).
SHARED_FILE_STAMP shared_file_stamp(const std::string& name);

// Reads shared/name into out: its first max_bytes bytes, or with from_end its
// last max_bytes. `cut` tells that the file was larger. 0; E_NOT_FOUND when
// there is no regular file of that name (logged as above); E_OPEN or E_READ
// for other failures.
int read_shared_file(const std::string& name, GUEST_FILE_KIND kind, size_t max_bytes, bool from_end,
                     std::string& out, bool& cut);

// Removes the name shared/name itself (a link, not what it points to); a
// directory is left. 0 also when nothing was there, else E_UNLINK.
int remove_shared_file(const std::string& name);

// Copies the slot file `name` to shared/name through a new file renamed into
// place, so a link the guest left under that name is replaced, never written
// through. An existing regular file is kept (the guest may have changed it):
// 1 then. 0 when copied, E_FOPEN or E_FWRITE or E_RENAME when not.
int copy_into_shared(const std::string& name);
