// The guest's trickle trigger file and the client's upload status file: the
// input up to its first NUL is the trickle (repeated past the trickle bound
// when its first byte ends in binary 11), the rest the status file of the
// intermediate upload the guest left.
#include <sys/stat.h>

#include <string>

#include "job/vbox_job.h"
#include "driver/shared_exchange.h"
#include "driver/shared_files.h"
#include "fuzz/client_channel.h"
#include "fuzz/fuzz_support.h"
#include "runtime/zarvo_api.h"

namespace {

bool exists(const char* path) {
    struct stat sb;
    return stat(path, &sb) == 0;
}

// A missing file reads as empty text, just like an empty one.
std::string read_all(const char* path) {
    std::string text;
    FILE* f = fopen(path, "rb");
    if (!f) return text;
    char block[4096];
    for (size_t n; (n = fread(block, 1, sizeof block, f)) > 0;) text.append(block, n);
    fclose(f);
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    enter_private_directory();
    static CLIENT_SHM segment;
    RUNTIME_OPTIONS options{};
    reset_runtime_for_messages(segment, options);
    // The directory outlives each input. A leftover trickle would break the check that an
    // oversized one is dropped, and a leftover request file would satisfy its check without a new
    // request.
    remove_input_file("trickle_up.xml");
    remove_input_file("zarvo_ufr_partial.dat");

    std::string input(reinterpret_cast<const char*>(data), size);
    size_t cut = input.find('\0');
    // Without a NUL, cut is npos and the whole input becomes the trickle, with an empty status.
    // "ab", NUL, "cd" gives trickle "ab" and status "cd".
    std::string trickle = input.substr(0, cut);
    std::string status = cut == std::string::npos ? "" : input.substr(cut + 1);
    // For example, "c" is 0x63 and ends in binary 11, so it is repeated, while "a" is 0x61 and
    // stays as it is.
    if (!trickle.empty() && (static_cast<unsigned char>(trickle[0]) & 3) == 3) {
        std::string piece = trickle;
        while (trickle.size() <= TRICKLE_MAX_BYTES) trickle += piece;
    }

    VBOX_JOB job;
    job.trickle_trigger_files = {"report"};
    job.intermediate_upload_files = {INTERMEDIATE_UPLOAD_FILE("partial.dat")};
    write_input_file("shared/report", reinterpret_cast<const uint8_t*>(trickle.data()), trickle.size());
    write_input_file("shared/partial.dat", data, size);

    FUZZ_CHECK(process_trickle_triggers(job));
    FUZZ_CHECK(!exists("shared/report"));
    // A trickle of exactly TRICKLE_MAX_BYTES is still passed on. A longer one is consumed as well,
    // but leaves no output file.
    if (trickle.size() <= TRICKLE_MAX_BYTES) {
        FUZZ_CHECK(read_all("trickle_up.xml") == "<variety>report</variety>\n" + trickle);
    } else {
        FUZZ_CHECK(!exists("trickle_up.xml"));
    }
    // The first call removed the trigger, so a second one must find nothing to do.
    FUZZ_CHECK(!process_trickle_triggers(job));

    // The first pass places the request. The status file written next plays the client's answer,
    // which the runtime has to take in before the second pass can mark the upload finished.
    process_intermediate_uploads(job);
    FUZZ_CHECK(job.intermediate_upload_files[0].requested);
    FUZZ_CHECK(exists("zarvo_ufr_partial.dat"));
    write_input_file("zarvo_ufs_partial.dat", reinterpret_cast<const uint8_t*>(status.data()), status.size());
    handle_upload_file_status();
    int answer = zarvo_query_upload_status("partial.dat");
    process_intermediate_uploads(job);
    // Only an answer of 0 finishes the upload; with any other it must stay unfinished.
    FUZZ_CHECK(job.intermediate_upload_files[0].finished == (answer == 0));
    remove_input_file("zarvo_ufs_partial.dat");
    return 0;
}
