// File, path and time helpers of the stand-in (POSIX only).
#pragma once
#include <string>

namespace sim {

bool read_whole_file(const std::string& path, std::string& text);
// Writes a temporary file (path + ".tmp") beside path and renames it over path, so readers and a later
// invocation see either the old or the new content, never a half-written one.
bool replace_file(const std::string& path, const std::string& text);
// One write() on an O_APPEND descriptor: lines from concurrent writers never interleave.
bool append_to_file(const std::string& path, const std::string& text);
bool path_exists(const std::string& path);
bool is_directory(const std::string& path);
long long file_size(const std::string& path);
bool make_dirs(const std::string& path);
std::string absolute_path(const std::string& path, const std::string& base);
std::string dir_name(const std::string& path);

long long now_ms();  // wall clock, milliseconds since the epoch
long long now_us();  // wall clock, microseconds since the epoch
double monotonic_seconds();
std::string iso_time(long long ms, bool with_z);  // 2020-06-13T01:30:20.000000000[Z]
std::string new_uuid();
void sleep_seconds(double seconds);

// The VirtualBox user home: $VBOX_USER_HOME, else $HOME/.VirtualBox; empty if neither.
std::string user_home();

}  // namespace sim
