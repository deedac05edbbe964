// Replacing a small state file so that readers, a crash or a power loss
// only ever leave the old or the new content behind, never a part of it.
#pragma once

#include <string>

// Writes `content` to a temporary file next to `path`, flushes it to disk,
// renames it over `path` and flushes the directory. Returns true when the
// new content is in place; on failure the old file is left as it was and the
// temporary file is removed.
bool write_file_durably(const std::string& path, const std::string& content);
