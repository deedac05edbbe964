// What a task keeps across processes: how far the job had got at its last
// checkpoint and which host ports its VM forwards.
#pragma once

class VBOX_BASE;

extern const char* const CHECKPOINT_FILENAME;      // "vbox_checkpoint.xml"
extern const char* const WEBAPI_FILENAME;          // "vbox_webapi.xml"
extern const char* const REMOTE_DESKTOP_FILENAME;  // "vbox_remote_desktop.xml"

struct VBOX_CHECKPOINT {
    double elapsed_time;
    double cpu_time;
    int webapi_port;
    int remote_desktop_port;
    // The fraction done reported when the snapshot was taken: after a restore
    // the guest is back there, while the fraction-done file in "shared" (on the
    // host) still holds what the guest wrote later.
    double fraction_done;

    VBOX_CHECKPOINT();
    ~VBOX_CHECKPOINT();

    void clear();
    // Reads "vbox_checkpoint.xml" of the slot directory: 0, -108 when it
    // cannot be opened, -112 on a wrong root or a file cut short. Fields read
    // before a failure are kept.
    int parse();
    // Times must be finite, not negative and not absurdly large, ports
    // within 0 to 65535, the fraction done within 0 to 1: each value that is
    // not is logged with a WARNING and taken as 0. True when every value was
    // usable.
    bool keep_usable_values();
    // Replaces the checkpoint file and creates the two port files once.
    // Always 0: a checkpoint that cannot be recorded must not stop the task;
    // the first failure is logged with a WARNING, the first success after
    // it with a NOTE.
    int write_checkpoint();
    void update(double elapsed, double cpu);
};

// Announces the forwarded web application port, unless the task ships its
// own "graphics_app".
void report_web_application(VBOX_BASE& vm);
void report_remote_desktop(VBOX_BASE& vm);
