// The stale-snapshot walk over whatever "snapshot <vm> list" printed. Every
// UUID it picks comes from one line of the listing, never from the current
// snapshot's line unless all are deleted.
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "vm/snapshot_listing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string listing(reinterpret_cast<const char*>(data), size);
    size_t lines = 0;
    for (char c : listing) lines += c == '\n';
    for (bool delete_all : {false, true}) {
        std::vector<std::string> uuids = stale_snapshot_uuids(listing, delete_all);
        FUZZ_CHECK(uuids.size() <= lines);
        for (const std::string& uuid : uuids) {
            FUZZ_CHECK(uuid.find('\n') == std::string::npos);
            FUZZ_CHECK(listing.find("(UUID: " + uuid) != std::string::npos);
        }
    }
    return 0;
}
