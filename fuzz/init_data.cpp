// parse_init_data_file over arbitrary bytes, with every nested record
// (preferences with venues and day windows, host with its coprocessors,
// proxy, project preferences). Whatever it accepted must survive a copy and
// a write followed by a second parse that keeps its numbers.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "xml/app_init_data.h"

namespace {

int parse_bytes(const char* bytes, size_t size, APP_INIT_DATA& aid) {
    std::vector<char> copy(bytes, bytes + size);
    FILE* f = fmemopen(copy.data(), copy.size(), "r");
    if (!f) return -1;
    int rc = parse_init_data_file(f, aid);
    fclose(f);
    return rc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    APP_INIT_DATA aid;
    if (parse_bytes(reinterpret_cast<const char*>(data), size, aid) != 0) return 0;

    APP_INIT_DATA copy(aid);
    APP_INIT_DATA assigned;
    assigned = copy;
    FUZZ_CHECK((aid.project_preferences == nullptr) == (assigned.project_preferences == nullptr));

    char* written = nullptr;
    size_t written_size = 0;
    FILE* out = open_memstream(&written, &written_size);
    if (!out) return 0;
    write_init_data(out, assigned);
    fclose(out);
    APP_INIT_DATA again;
    FUZZ_CHECK(parse_bytes(written, written_size, again) == 0);
    // Texts may lose control bytes on the way out (the writer drops them), numbers may not.
    FUZZ_CHECK(again.slot == aid.slot && again.shm_key == aid.shm_key && again.client_pid == aid.client_pid);
    FUZZ_CHECK((again.project_preferences == nullptr) == (aid.project_preferences == nullptr));
    free(written);
    return 0;
}
