#pragma once
// The init-data settings: their names, the client's defaults, and writing "init_data.xml".

#include <string>

#include "xml/app_init_data.h"

// The record the client starts from: a plausible task, client and host (see README).
void default_init_data(APP_INIT_DATA& aid);

// Sets the field that NAME stands for from VALUE. `known` tells whether NAME is an init-data
// setting at all; for a known name, false means VALUE does not fit (reason in `error`).
bool set_init_data_field(APP_INIT_DATA& aid, const std::string& name, const std::string& value, bool& known,
                         std::string& error);

// Writes the record beside `path` and renames it into place, so the application never reads
// half a file. False when the file cannot be written.
bool write_init_data_file(const std::string& path, const APP_INIT_DATA& aid);
