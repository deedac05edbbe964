#include "driver/launch_retries.h"

#include "driver/slot_count.h"

const char* const LAUNCH_RETRIES_FILE_NAME = "vbox_launch_retries.txt";

namespace {

const SLOT_COUNT LAUNCH_RETRIES = {LAUNCH_RETRIES_FILE_NAME, MAX_LAUNCH_RETRIES, "the failed launch"};

}  // namespace

int launch_retries() { return LAUNCH_RETRIES.read(); }

int count_launch_retry() { return LAUNCH_RETRIES.count_one(); }

void clear_launch_retries() { LAUNCH_RETRIES.clear(); }
