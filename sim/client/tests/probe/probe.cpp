// A small application for the substitute client's tests. It starts the runtime the way
// vmharbor does (the runtime only records requests; this loop acts on them), reports status
// once a second, and does what its arguments ask. Everything it notices goes to stderr, which
// the runtime's diagnostics turn into the slot's "stderr.txt".
//
//   --finish-after S [--finish-status N]   finish after S running seconds
//   --runs N [--temporary-exit-after S]    counts its starts in "probe_runs": exits temporarily
//                                          (delay --temporary-exit-delay, default 60) after S
//                                          seconds until the Nth start, which finishes with 0
//   --crash-after S                        raises SIGSEGV
//   --hang                                 ignores SIGTERM and stops doing anything
//   --spawn-child                          leaves a detached child, its pid in "probe_child_pid"
//   --trickle-after S                      sends one trickle-up
//   --upload-after S NAME                  requests an upload and prints its status when known
//   --poll-trickle-down                    reads and removes trickle-down files
//   --web-url URL                          announces a web graphics address
//   --want-network                         asks for network access

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/client_status.h"
#include "runtime/zarvo_api.h"
#include "xml/app_init_data.h"

namespace {

struct PROBE_OPTIONS {
    double finish_after = -1;
    int finish_status = 0;
    int runs = 0;
    double temporary_exit_after = 1;
    int temporary_exit_delay = 60;
    double crash_after = -1;
    bool hang = false;
    bool spawn_child = false;
    double trickle_after = -1;
    double upload_after = -1;
    std::string upload_name;
    bool poll_trickle_down = false;
    std::string web_url;
    bool want_network = false;
};

bool parse(int argc, char** argv, PROBE_OPTIONS& o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--finish-after")
            o.finish_after = atof(next());
        else if (a == "--finish-status")
            o.finish_status = atoi(next());
        else if (a == "--runs")
            o.runs = atoi(next());
        else if (a == "--temporary-exit-after")
            o.temporary_exit_after = atof(next());
        else if (a == "--temporary-exit-delay")
            o.temporary_exit_delay = atoi(next());
        else if (a == "--crash-after")
            o.crash_after = atof(next());
        else if (a == "--hang")
            o.hang = true;
        else if (a == "--spawn-child")
            o.spawn_child = true;
        else if (a == "--trickle-after")
            o.trickle_after = atof(next());
        else if (a == "--upload-after") {
            o.upload_after = atof(next());
            o.upload_name = next();
        } else if (a == "--poll-trickle-down")
            o.poll_trickle_down = true;
        else if (a == "--web-url")
            o.web_url = next();
        else if (a == "--want-network")
            o.want_network = true;
        else {
            fprintf(stderr, "probe: unknown argument %s\n", a.c_str());
            return false;
        }
    }
    return true;
}

int count_this_start() {
    int runs = 0;
    if (FILE* f = fopen("probe_runs", "r")) {
        if (fscanf(f, "%d", &runs) != 1) runs = 0;
        fclose(f);
    }
    ++runs;
    if (FILE* f = fopen("probe_runs", "w")) {
        fprintf(f, "%d\n", runs);
        fclose(f);
    }
    return runs;
}

void spawn_detached_child() {
    pid_t pid = fork();
    if (pid == 0) {
        setsid();
        if (fork() == 0) {  // the grandchild loses its parent at once, as a daemon does
            if (FILE* f = fopen("probe_child_pid", "w")) {
                fprintf(f, "%d\n", getpid());
                fclose(f);
            }
            for (;;) pause();
        }
        _exit(0);
    }
}

[[noreturn]] void hang_forever() {
    fprintf(stderr, "probe: hanging\n");
    signal(SIGTERM, SIG_IGN);
    for (;;) pause();
}

}  // namespace

int main(int argc, char** argv) {
    PROBE_OPTIONS o;
    if (!parse(argc, argv, o)) return 2;
    zarvo_init_diagnostics(DIAG_DEFAULTS);
    RUNTIME_OPTIONS options = {};
    options.owns_slot = 1;
    options.watch_heartbeat = 1;
    options.obey_process_control = 1;
    zarvo_start_runtime(options);
    int run = o.runs > 0 ? count_this_start() : 0;
    fprintf(stderr, "probe: started run %d standalone %d\n", run, zarvo_standalone() ? 1 : 0);

    if (o.spawn_child) spawn_detached_child();
    if (!o.web_url.empty()) zarvo_set_web_graphics_address(o.web_url.c_str());
    if (o.want_network) zarvo_want_network();
    if (o.hang) hang_forever();

    CLIENT_STATUS& client = zarvo_client_status;
    int was_suspended = 0, was_network_suspended = 0;
    bool trickle_sent = false, upload_sent = false, upload_reported = false, network_reported = false;
    for (int tick = 1;; ++tick) {
        usleep(100 * 1000);
        double running = zarvo_elapsed_seconds();
        if (client.no_heartbeat) {
            fprintf(stderr, "probe: client gone\n");
            zarvo_request_temporary_exit(600, "client gone", false);
        }
        if (client.quit_request) {
            fprintf(stderr, "probe: quit\n");
            zarvo_request_temporary_exit(120, "quit requested", false);
        }
        if (client.abort_request) {
            fprintf(stderr, "probe: abort\n");
            zarvo_finish_with_message(194, "aborted by the client", false);
        }
        if (client.suspended != was_suspended) {
            was_suspended = client.suspended;
            fprintf(stderr, "probe: %s at %.1f\n", was_suspended ? "suspended" : "resumed", running);
        }
        if (client.network_suspended != was_network_suspended) {
            was_network_suspended = client.network_suspended;
            fprintf(stderr, "probe: network %s\n", was_network_suspended ? "suspended" : "resumed");
        }
        if (client.reread_app_info) {
            client.reread_app_info = 0;
            zarvo_read_init_data();
            APP_INIT_DATA aid;
            zarvo_copy_init_data(aid);
            fprintf(stderr, "probe: reread cpu_usage_limit=%g\n", aid.global_prefs.cpu_usage_limit);
        }
        if (o.want_network && !network_reported && !zarvo_network_pending()) {
            network_reported = true;
            fprintf(stderr, "probe: network granted\n");
        }
        if (o.poll_trickle_down) {
            char name[256] = {};
            if (zarvo_poll_trickle_down(name, sizeof name - 1)) {
                fprintf(stderr, "probe: trickle_down %s\n", name);
                unlink(name);
            }
        }
        if (client.suspended) continue;

        if (tick % 10 == 0) {
            double fraction = running / 1000;
            zarvo_send_status_ex(running, running, fraction, 0, 0, 0);
        }
        if (o.trickle_after >= 0 && !trickle_sent && running >= o.trickle_after) {
            trickle_sent = true;
            zarvo_send_trickle_up("probe", "<seconds>1</seconds>\n");
        }
        if (o.upload_after >= 0 && !upload_sent && running >= o.upload_after) {
            upload_sent = true;
            zarvo_upload_file(o.upload_name);
        }
        if (upload_sent && !upload_reported && zarvo_query_upload_status(o.upload_name) != -161) {
            upload_reported = true;
            fprintf(stderr, "probe: upload %s status %d\n", o.upload_name.c_str(),
                    zarvo_query_upload_status(o.upload_name));
        }
        if (o.crash_after >= 0 && running >= o.crash_after) raise(SIGSEGV);
        if (o.runs > 0 && running >= o.temporary_exit_after) {
            if (run < o.runs) zarvo_request_temporary_exit(o.temporary_exit_delay, "probe run over", false);
            zarvo_finish(0);
        }
        if (o.finish_after >= 0 && running >= o.finish_after) zarvo_finish(o.finish_status);
    }
}
