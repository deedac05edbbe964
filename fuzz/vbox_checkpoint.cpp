// VBOX_CHECKPOINT::parse over arbitrary bytes as "vbox_checkpoint.xml" in a
// private working directory. A checkpoint written back from what was read
// must parse again to the same ports.
#include "driver/vbox_checkpoint.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    enter_private_directory();
    write_input_file("vbox_checkpoint.xml", data, size);
    VBOX_CHECKPOINT checkpoint;
    if (checkpoint.parse() != 0) return 0;
    checkpoint.write_checkpoint();
    VBOX_CHECKPOINT again;
    FUZZ_CHECK(again.parse() == 0);
    FUZZ_CHECK(again.webapi_port == checkpoint.webapi_port);
    FUZZ_CHECK(again.remote_desktop_port == checkpoint.remote_desktop_port);
    remove_input_file("vbox_webapi.xml");
    remove_input_file("vbox_remote_desktop.xml");
    return 0;
}
