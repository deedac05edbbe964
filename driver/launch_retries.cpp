#include "driver/launch_retries.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "driver/durable_file.h"
#include "job/wrapper_log.h"

const char* const LAUNCH_RETRIES_FILE_NAME = "vbox_launch_retries.txt";

int launch_retries() {
    FILE* file = fopen(LAUNCH_RETRIES_FILE_NAME, "r");
    if (!file) return 0;
    char text[32] = {};
    size_t got = fread(text, 1, sizeof(text) - 1, file);
    fclose(file);
    text[got] = '\0';
    char* end = nullptr;
    long count = strtol(text, &end, 10);
    if (end == text || count < 0) return 0;
    return count > MAX_LAUNCH_RETRIES ? MAX_LAUNCH_RETRIES : static_cast<int>(count);
}

int count_launch_retry() {
    int count = launch_retries() + 1;
    if (!write_file_durably(LAUNCH_RETRIES_FILE_NAME, std::to_string(count) + "\n")) {
        wrapper_log("WARNING: Cannot record the failed launch in '%s'.", LAUNCH_RETRIES_FILE_NAME);
    }
    return count;
}

void clear_launch_retries() { unlink(LAUNCH_RETRIES_FILE_NAME); }
