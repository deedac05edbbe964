// Hard disk images carry their UUID in the file, as VirtualBox's image formats do, so a copy of
// an image has the same UUID as the original. The stand-in keeps it in a line of its own,
// "#sim-uuid <uuid>", the last such line of the file (a comment to the guest language).
#include <cstdio>

#include "sim/hypervisor/commands.h"
#include "sim/hypervisor/files.h"

namespace sim {

namespace {

const char kRecord[] = "#sim-uuid ";

// Where the last record starts, npos when there is none.
size_t record_at(const std::string& text) {
  size_t at = text.rfind(std::string("\n") + kRecord);
  if (at != std::string::npos) return at + 1;
  return text.compare(0, sizeof(kRecord) - 1, kRecord) == 0 ? 0 : std::string::npos;
}

}  // namespace

bool write_image_uuid(const std::string& path, const std::string& uuid) {
  std::string text;
  if (!read_whole_file(path, text)) return false;
  size_t at = record_at(text);
  if (at != std::string::npos) {
    size_t eol = text.find('\n', at);
    text.erase(at, eol == std::string::npos ? std::string::npos : eol + 1 - at);
  }
  if (!text.empty() && text.back() != '\n') text += '\n';
  text += kRecord + uuid + "\n";
  return replace_file(path, text);
}

std::string image_uuid(const std::string& path, const std::string& fallback) {
  std::string text;
  if (!read_whole_file(path, text)) return std::string();
  size_t at = record_at(text);
  if (at == std::string::npos) {
    // Every real image has one; a file written by a test gets one on first use.
    return write_image_uuid(path, fallback) ? fallback : std::string();
  }
  size_t begin = at + sizeof(kRecord) - 1;
  size_t eol = text.find('\n', begin);
  std::string uuid = text.substr(begin, eol == std::string::npos ? std::string::npos : eol - begin);
  while (!uuid.empty() && (uuid.back() == '\r' || uuid.back() == ' ')) uuid.pop_back();
  return uuid;
}

std::string uuid_mismatch(const Session& s, const Medium& m) {
  if (m.kind != "hdd" || !path_exists(m.path)) return std::string();
  // A file without a record (rewritten by a test) takes the registered UUID.
  std::string in_file = image_uuid(m.path, m.uuid);
  if (in_file.empty() || in_file == m.uuid) return std::string();
  return "UUID {" + in_file + "} of the medium '" + m.path + "' does not match the value {" + m.uuid +
         "} stored in the media registry ('" + s.home + "/VirtualBox.xml')";
}

}  // namespace sim
