// The ways the runtime ends the process: finish (the task's result can be reported),
// temporary exit (restart later), and the single exit path both go through.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/errors.h"
#include "platform/procs.h"
#include "runtime/runtime_state.h"

namespace {
constexpr double FINISH_WAIT_SECONDS = 2;  // lets the timer thread send its last status

// A message or reason takes exactly one line of its file, because the client reads the line after
// it as the notice flag. A guest's completion or temporary-exit message keeps its own line ends:
// those at its end are dropped, those inside it become blanks.
void write_text_line(FILE* f, const char* text) {
    size_t end = strlen(text);
    while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == '\r')) --end;
    for (size_t i = 0; i < end; ++i) fputc(text[i] == '\n' || text[i] == '\r' ? ' ' : text[i], f);
    fputc('\n', f);
}
}  // namespace

void zarvo_finish(int status) { zarvo_finish_with_message(status, nullptr, false); }

void zarvo_finish_with_message(int status, const char* message, bool notice) {
    RUNTIME_STATE& rt = runtime_state;
    rt.fraction_done = 1;
    runtime_message("called zarvo_finish(%d)\n", status);
    rt.finishing = true;
    zarvo_sleep(FINISH_WAIT_SECONDS);
    rt.timer_quiet = true;
    if (rt.options.owns_slot) {
        // Plain fopen, no retry: a missing file must not hold up the exit.
        FILE* f = fopen("zarvo_finish_called", "w");
        if (f) {
            fprintf(f, "%d\n", status);
            if (message) {
                write_text_line(f, message);
                fprintf(f, "%s\n", notice ? "notice" : "");
            }
            fclose(f);
        }
    }
    zarvo_exit(status);
}

int zarvo_request_temporary_exit(int delay, const char* reason, bool notice) {
    FILE* f = fopen("zarvo_temporary_exit", "w");
    if (!f) return E_FOPEN;
    fprintf(f, "%d\n", delay);
    if (reason) {
        write_text_line(f, reason);
        if (notice) fprintf(f, "notice\n");
    }
    fclose(f);
    zarvo_exit(0);
}

void zarvo_exit(int status) {
    RUNTIME_STATE& rt = runtime_state;
    SLOT_LOCK& lock = runtime_slot_lock();
    if (rt.options.owns_slot && lock.locked) lock.unlock(LOCK_FILE_NAME);
    if (rt.options.manage_descendants) kill_descendants();
    diagnostics_mark_not_set_up();
    fflush(nullptr);
    diagnostics_set_crash_exit_status(status);
    exit(status);
}
