#include "driver/slot_count.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "driver/durable_file.h"
#include "job/wrapper_log.h"

int SLOT_COUNT::read() const {
    FILE* file = fopen(file_name, "r");
    if (!file) return 0;
    char text[32] = {};
    size_t got = fread(text, 1, sizeof(text) - 1, file);
    fclose(file);
    text[got] = '\0';
    char* end = nullptr;
    long count = strtol(text, &end, 10);
    if (end == text || count < 0) return 0;
    return count > most ? most : static_cast<int>(count);
}

int SLOT_COUNT::count_one() const {
    int count = read() + 1;
    if (!write_file_durably(file_name, std::to_string(count) + "\n")) {
        wrapper_log("WARNING: Cannot record %s in '%s'.", counted, file_name);
    }
    return count;
}

void SLOT_COUNT::clear() const { unlink(file_name); }
