// vmharbor-bench: runs vmharbor for real against the VBoxManage stand-in in
// steady state and prints what watching a VM costs, for VM logs of several
// sizes, beside the cost of a bare popen of the state query.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_task.h"
#include "bench/command_log.h"
#include "bench/floor_parts.h"
#include "bench/log_filler.h"
#include "bench/popen_baseline.h"
#include "bench/proc_cpu.h"
#include "bench/qmp_floor.h"
#include "bench/runner_cost.h"

namespace {

struct OPTIONS {
    std::string bin_dir = VMHARBOR_BIN_DIR;
    std::vector<long long> sizes = {64LL << 10, 1LL << 20, 16LL << 20, 64LL << 20};
    double window = 60;     // seconds of steady running measured per size
    double suspended = 30;  // seconds of suspension measured per size
    int baseline_calls = 100;
    int floor_calls = 20;    // one a second
    int runner_calls = 100;  // of the command runner and of popen each, one every baseline interval
    double baseline_interval = 0.1;
    bool verbose = false;
    bool keep = false;
    bool qemu = true;  // also the QEMU controller, beside the VirtualBox one
    bool qemu_only = false;
};

// The same task under the QEMU controller: vmharbor's own CPU per pass and its floor.
struct QEMU_RESULT {
    bool ok = false;
    std::string error;
    double seconds = 0;
    int passes = 0;
    double own = 0;
    BASELINE_RESULT floor;       // one QMP round trip once a second beside the runtime's two clocks
    BASELINE_RESULT round_trip;  // the same round trip alone, without the clocks
    BASELINE_RESULT clocks;      // the two clocks alone, CPU a second
};

struct WINDOW_COST {
    double seconds = 0;
    int passes = 0;
    double own = 0;        // scheduler run time of all threads
    double own_ticks = 0;  // utime + stime
    double children = 0;   // cutime + cstime
    std::map<std::string, int> commands;
    int invocations = 0;
};

struct SIZE_RESULT {
    long long log_size = 0;
    long long log_size_measured = 0;
    bool ok = false;
    std::string error;
    double startup_seconds = 0;
    int invocations_to_first_pass = 0;
    std::map<std::string, int> startup_commands;
    WINDOW_COST running, paused;
    long peak_rss_kb = 0;
    BASELINE_RESULT baseline;
    BASELINE_RESULT floor;  // popen once a second beside the runtime's two 0.1 s clocks
    RUNNER_COST runner;     // the command runner against popen, on the same query
    bool slot_copy_identical = false;
};

void usage() {
    fprintf(stderr,
            "usage: vmharbor-bench [--bin DIR] [--sizes 64K,1M,16M,64M] [--window S] [--suspended S]\n"
            "                      [--baseline-calls N] [--floor-calls N] [--runner-calls N]\n"
            "                      [--no-qemu | --qemu-only] [--verbose] [--keep]\n");
}

// Looks at the single character after the digits: "64K" gives 64 << 10 = 65536, "16M" gives 16 <<
// 20 = 16777216, and a plain "500" stays 500 bytes.
long long parse_size(const std::string& text) {
    char* end = nullptr;
    long long value = strtoll(text.c_str(), &end, 10);
    if (*end == 'K' || *end == 'k') value <<= 10;
    if (*end == 'M' || *end == 'm') value <<= 20;
    return value;
}

bool parse_options(int argc, char** argv, OPTIONS& options) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (arg == "--bin")
            options.bin_dir = value();
        else if (arg == "--window")
            options.window = atof(value().c_str());
        else if (arg == "--suspended")
            options.suspended = atof(value().c_str());
        else if (arg == "--baseline-calls")
            options.baseline_calls = atoi(value().c_str());
        else if (arg == "--floor-calls")
            options.floor_calls = atoi(value().c_str());
        else if (arg == "--runner-calls")
            options.runner_calls = atoi(value().c_str());
        else if (arg == "--verbose")
            options.verbose = true;
        else if (arg == "--keep")
            options.keep = true;
        else if (arg == "--no-qemu")
            options.qemu = false;
        else if (arg == "--qemu-only")
            options.qemu_only = true;
        else if (arg == "--sizes") {
            options.sizes.clear();
            std::string list = value();
            for (size_t start = 0; start <= list.size();) {
                size_t comma = list.find(',', start);
                if (comma == std::string::npos) comma = list.size();
                if (comma > start) options.sizes.push_back(parse_size(list.substr(start, comma - start)));
                start = comma + 1;
            }
        } else {
            return false;
        }
    }
    return !options.sizes.empty() && options.window > 0;
}

std::string size_name(long long size) {
    char text[32];
    if (size >= (1LL << 20) && size % (1LL << 20) == 0)
        snprintf(text, sizeof(text), "%lld MB", size >> 20);
    else if (size >= 1024 && size % 1024 == 0)
        snprintf(text, sizeof(text), "%lld KB", size >> 10);
    else
        snprintf(text, sizeof(text), "%lld B", size);
    return text;
}

// Two files that cannot both be opened count as different. The comparison goes in 64 KB blocks, so
// a large log never has to fit in memory; the buffers are static to stay off the stack, which
// means one call at a time.
bool files_identical(const std::string& a, const std::string& b) {
    FILE* fa = fopen(a.c_str(), "rb");
    FILE* fb = fopen(b.c_str(), "rb");
    bool same = fa && fb;
    static char ba[1 << 16], bb[1 << 16];
    while (same) {
        size_t na = fread(ba, 1, sizeof(ba), fa);
        size_t nb = fread(bb, 1, sizeof(bb), fb);
        // Files of different length differ in na and nb at the latest in the block where the
        // shorter one ends. At a common end both counts are 0, the empty comparison holds, and the
        // break leaves same true.
        same = na == nb && memcmp(ba, bb, na) == 0;
        if (na == 0) break;
    }
    if (fa) fclose(fa);
    if (fb) fclose(fb);
    return same;
}

// Measures vmharbor over `seconds`; passes are its state polls in the window.
WINDOW_COST measure_window(BENCH_TASK& task, double seconds) {
    WINDOW_COST cost;
    size_t log_before = read_command_log(task.home()).size();
    PROCESS_COST before = read_process_cost(task.pid());
    double start = now_seconds();
    usleep(static_cast<useconds_t>(seconds * 1e6));
    PROCESS_COST after = read_process_cost(task.pid());
    cost.seconds = now_seconds() - start;
    auto log = read_command_log(task.home());
    cost.commands = count_kinds(log, log_before, log.size());
    cost.invocations = static_cast<int>(log.size() - log_before);
    cost.passes = cost.commands["showvminfo"];
    if (!before.valid || !after.valid) return cost;
    cost.own = after.on_cpu_seconds - before.on_cpu_seconds;
    cost.own_ticks =
        (after.user_seconds + after.system_seconds) - (before.user_seconds + before.system_seconds);
    cost.children = after.children_seconds - before.children_seconds;
    return cost;
}

void print_commands(const char* title, const std::map<std::string, int>& commands) {
    printf("    %s:", title);
    for (const auto& kind : commands) printf(" %s x%d;", kind.first.c_str(), kind.second);
    printf("\n");
}

SIZE_RESULT run_size(const OPTIONS& options, long long log_size) {
    SIZE_RESULT result;
    result.log_size = log_size;
    BENCH_TASK task(options.bin_dir);
    if (options.keep) task.keep_directories();
    if (!task.prepare(result.error) || !task.start(result.error)) return result;
    fprintf(stderr, "  vmharbor pid %d, slot %s\n", static_cast<int>(task.pid()), task.slot().c_str());

    // The first monitoring pass applies the preferences: its CPU cap is the
    // last invocation of that pass (no network, no byte counters here).
    long first_pass_end = task.wait_for_command("controlvm cpuexecutioncap", 120);
    if (first_pass_end < 0 || !task.wait_for_status(1, 10)) {
        result.error = "no monitoring pass within 120 s (see " + task.slot() + "/stderr.txt)";
        task.keep_directories();
        return result;
    }
    result.startup_seconds = now_seconds() - task.started_at();
    auto log = read_command_log(task.home());
    result.invocations_to_first_pass = static_cast<int>(first_pass_end) + 1;
    result.startup_commands = count_kinds(log, 0, static_cast<size_t>(first_pass_end) + 1);

    std::string vm_log = find_vm_log(task.slot());
    if (vm_log.empty() || !grow_log_to(vm_log, log_size)) {
        result.error = "cannot grow the VM log in " + task.slot();
        return result;
    }
    usleep(5 * 1000000);  // the first read after the growth copies the log whole; steady state follows

    result.running = measure_window(task, options.window);
    PROCESS_COST now = read_process_cost(task.pid());
    result.peak_rss_kb = now.peak_rss_kb;
    result.log_size_measured = 0;
    if (FILE* f = fopen(vm_log.c_str(), "rb")) {
        fseeko(f, 0, SEEK_END);
        result.log_size_measured = ftello(f);
        fclose(f);
    }

    std::string query = "VBoxManage -q showvminfo \"" + task.vm_name() + "\" --machinereadable ";
    result.baseline =
        measure_popen_baseline(query, task.environment(), options.baseline_calls, options.baseline_interval);
    result.floor = measure_popen_baseline(query, task.environment(), options.floor_calls, 1.0, true);
    if (options.runner_calls > 0) {
        result.runner =
            measure_runner_cost(query, task.environment(), options.runner_calls, options.baseline_interval);
    }

    task.send_request("<suspend/>");
    if (task.wait_for_command("controlvm pause", 30) < 0) {
        result.error = "the VM was not paused within 30 s";
        return result;
    }
    usleep(3 * 1000000);
    result.paused = measure_window(task, options.suspended);
    now = read_process_cost(task.pid());
    if (now.peak_rss_kb > result.peak_rss_kb) result.peak_rss_kb = now.peak_rss_kb;

    // Right after a poll the slot copy was refreshed; compare it while the guest is paused.
    result.slot_copy_identical = files_identical(vm_log, task.slot() + "/VBox.log");
    result.ok = task.running() && result.running.passes > 0 && result.baseline.valid;
    if (!task.running()) result.error = "vmharbor ended during the measurement";
    if (options.verbose) {
        printf("  %s: slot %s, home %s\n", size_name(log_size).c_str(), task.slot().c_str(),
               task.home().c_str());
        print_commands("start to first pass", result.startup_commands);
        print_commands("running window", result.running.commands);
        print_commands("suspended window", result.paused.commands);
        printf("    own CPU by utime+stime: %.3f s in the running window (scheduler: %.3f s)\n",
               result.running.own_ticks, result.running.own);
    }
    return result;
}

// Adds a measurement of `part.calls` calls into `sum`; one invalid part makes the sum invalid.
void add_calls(BASELINE_RESULT& sum, const BASELINE_RESULT& part) {
    bool valid = part.valid && (sum.calls == 0 || sum.valid);
    int calls = sum.calls + part.calls;
    if (valid && calls > 0) {
        sum.own_seconds_per_call =
            (sum.own_seconds_per_call * sum.calls + part.own_seconds_per_call * part.calls) / calls;
        sum.children_seconds_per_call =
            (sum.children_seconds_per_call * sum.calls + part.children_seconds_per_call * part.calls) / calls;
    }
    sum.valid = valid;
    sum.calls = calls > 0 ? calls : 1;  // an invalid first part is not taken for an empty sum
}

// Passes under QEMU are counted by the status messages vmharbor sends the client, one a pass (no
// VBoxManage command to count).
QEMU_RESULT run_qemu(const OPTIONS& options) {
    QEMU_RESULT result;
    BENCH_TASK task(options.bin_dir, true);
    if (options.keep) task.keep_directories();
    if (!task.prepare(result.error) || !task.start(result.error)) return result;
    fprintf(stderr, "  vmharbor pid %d under QEMU, slot %s\n", static_cast<int>(task.pid()),
            task.slot().c_str());
    if (!task.wait_for_status(3, 120)) {
        result.error = "no monitoring pass under QEMU within 120 s (see " + task.slot() + "/stderr.txt)";
        task.keep_directories();
        return result;
    }
    usleep(3 * 1000000);
    int status_before = task.status_count();
    PROCESS_COST before = read_process_cost(task.pid());
    double start = now_seconds();
    usleep(static_cast<useconds_t>(options.window * 1e6));
    PROCESS_COST after = read_process_cost(task.pid());
    result.seconds = now_seconds() - start;
    result.passes = task.status_count() - status_before;
    if (!before.valid || !after.valid || result.passes <= 0 || !task.running()) {
        result.error = "vmharbor under QEMU ended or sent no status during the measurement";
        return result;
    }
    result.own = after.on_cpu_seconds - before.on_cpu_seconds;
    // The floor and its parts in turns, so that a change of the machine's load falls on all three.
    const int rounds = options.floor_calls >= 4 ? 4 : 1;
    int calls = options.floor_calls / rounds;
    for (int round = 0; round < rounds; ++round) {
        add_calls(result.floor, measure_qmp_floor(calls));
        add_calls(result.round_trip, measure_qmp_floor(calls, false));
        add_calls(result.clocks, measure_runtime_clocks(calls));
    }
    result.ok = result.floor.valid && result.round_trip.valid && result.clocks.valid;
    if (!result.ok) result.error = "the QMP floor could not be measured (qemu-system-x86_64 on PATH?)";
    return result;
}

double ms(double seconds) { return seconds * 1000; }

void print_controllers(const SIZE_RESULT& vbox, const QEMU_RESULT& qemu) {
    printf(
        "\nvmharbor's CPU per pass under each controller beside the floor of each (VirtualBox: the %s VM log\n"
        "row above; one pass a second)\n\n",
        size_name(vbox.log_size).c_str());
    printf(
        "| controller | passes | own CPU/pass | children CPU/pass | all/pass | floor own/pass | floor children/pass "
        "| floor all/pass | all/floor | the floor |\n");
    printf("|---|---|---|---|---|---|---|---|---|---|\n");
    double vbox_floor = 0;
    if (vbox.ok && vbox.floor.valid) {
        double own = vbox.running.own / vbox.running.passes,
               children = vbox.running.children / vbox.running.passes;
        vbox_floor = vbox.floor.own_seconds_per_call + vbox.floor.children_seconds_per_call;
        printf(
            "| VirtualBox (VBoxManage stand-in) | %d | %.3f ms | %.3f ms | %.3f ms | %.3f ms | %.3f ms | %.3f ms "
            "| %.2f | a popen of the state query (its shell and VBoxManage are the children) and the runtime's "
            "two 0.1 s clocks |\n",
            vbox.running.passes, ms(own), ms(children), ms(own + children), ms(vbox.floor.own_seconds_per_call),
            ms(vbox.floor.children_seconds_per_call), ms(vbox_floor), (own + children) / vbox_floor);
    } else {
        printf("| VirtualBox (VBoxManage stand-in) | failed: %s |\n",
               vbox.ok ? "no floor measured" : vbox.error.c_str());
    }
    if (!qemu.ok) {
        printf("| QEMU (QMP) | failed: %s |\n", qemu.error.c_str());
        return;
    }
    double qemu_pass = qemu.own / qemu.passes, qemu_floor = qemu.floor.own_seconds_per_call;
    printf(
        "| QEMU (QMP) | %d | %.3f ms | 0 | %.3f ms | %.3f ms | 0 | %.3f ms | %.2f | one QMP query-status on a "
        "kept connection and the runtime's two 0.1 s clocks |\n",
        qemu.passes, ms(qemu_pass), ms(qemu_pass), ms(qemu_floor), ms(qemu_floor), qemu_pass / qemu_floor);

    double clocks = qemu.clocks.own_seconds_per_call, round_trip = qemu.round_trip.own_seconds_per_call;
    printf("\nThe floors' parts, each measured alone (CPU a second, that is a pass)\n\n");
    printf("| part | CPU/pass | of the VirtualBox floor | of the QEMU floor |\n|---|---|---|---|\n");
    auto share = [](double part, double whole) {
        char text[32] = "";
        if (whole > 0) snprintf(text, sizeof(text), "%.0f %%", 100 * part / whole);
        return std::string(text);
    };
    printf(
        "| the runtime's two 0.1 s clocks (SIGALRM whose handler samples getrusage; a thread sleeping 0.1 s "
        "at a time) | %.3f ms | %s | %s |\n",
        ms(clocks), share(clocks, vbox_floor).c_str(), share(clocks, qemu_floor).c_str());
    printf("| one QMP query-status round trip | %.3f ms | | %s |\n", ms(round_trip),
           share(round_trip, qemu_floor).c_str());
    if (vbox_floor > 0) {
        printf(
            "| one popen of the state query with its shell and VBoxManage (the VirtualBox floor less the "
            "clocks) | %.3f ms | %s | |\n",
            ms(vbox_floor - clocks), share(vbox_floor - clocks, vbox_floor).c_str());
    }
    printf("\nUnder QEMU a pass is counted by vmharbor's status message (no command is started to count), and\n"
           "QEMU, a child that is not waited for until it ends, is not in the children's column.\n");
    printf("QEMU path against its own floor: x%.2f, %.3f ms a pass of vmharbor's own work above it.\n",
           qemu_pass / qemu_floor, ms(qemu_pass - qemu_floor));
    if (vbox_floor <= 0) return;
    printf(
        "QEMU path against the VirtualBox path's floor: %.3f ms a pass, 1/%.1f of %.3f ms; the goal, at most "
        "1/10: %s.\n",
        ms(qemu_pass), vbox_floor / qemu_pass, ms(vbox_floor), vbox_floor >= 10 * qemu_pass ? "met" : "NOT met");
    printf(
        "The clocks alone are 1/%.1f of the VirtualBox floor, the QEMU floor 1/%.1f: no pass of a program that "
        "keeps\nthe two clocks is more than %.1f times cheaper than that floor here.\n",
        vbox_floor / clocks, vbox_floor / qemu_floor, vbox_floor / clocks);
}

void print_table(const OPTIONS& options, const std::vector<SIZE_RESULT>& results) {
    printf("\nvmharbor steady-state cost (running window %.0f s, suspended window %.0f s per size)\n\n",
           options.window, options.suspended);
    printf(
        "| VBox.log | passes | own CPU/pass | children CPU/pass | baseline own/pass | own/baseline | floor "
        "own/pass | own - floor |"
        " peak RSS | suspended own CPU | suspended children CPU | invocations to 1st pass |"
        " invocations/hour running | invocations/hour suspended |\n");
    printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    for (const SIZE_RESULT& r : results) {
        if (!r.ok) {
            printf("| %s | failed: %s |\n", size_name(r.log_size).c_str(), r.error.c_str());
            continue;
        }
        const WINDOW_COST& run = r.running;
        const WINDOW_COST& paused = r.paused;
        double own = run.own / run.passes;
        const double floor_cost = r.floor.valid ? r.floor.own_seconds_per_call : 0.0;
        printf(
            "| %s | %d | %.3f ms | %.2f ms | %.3f ms | %.2f | %.3f ms | %.3f ms | %.1f MB | %.3f %% | %.2f "
            "%% | %d |"
            " %.0f | %.0f |\n",
            size_name(r.log_size).c_str(), run.passes, ms(own), ms(run.children / run.passes),
            ms(r.baseline.own_seconds_per_call), own / r.baseline.own_seconds_per_call, ms(floor_cost),
            ms(own - floor_cost), r.peak_rss_kb / 1024.0, 100 * paused.own / paused.seconds,
            100 * paused.children / paused.seconds, r.invocations_to_first_pass,
            run.invocations * 3600 / run.seconds, paused.invocations * 3600 / paused.seconds);
    }
    printf(
        "\nown CPU: user+system of all of vmharbor's threads, children excluded (scheduler run time);\n"
        "children: user+system of the shells and VBoxManage runs it waited for; baseline: a bare popen of\n"
        "the state query in a process doing nothing else (%d calls, one per %.1f s; its children cost %.2f "
        "ms/call);\n"
        "floor: the same popen once a second in a process that also keeps vmharbor's two 0.1 s clocks "
        "(SIGALRM\n"
        "interval timer, 0.1 s timer thread), %d calls; suspended: share of one core while the client has "
        "the\n"
        "task suspended; invocations per hour extrapolated from the windows above.\n",
        options.baseline_calls, options.baseline_interval,
        results.empty() || !results[0].baseline.valid ? 0.0
                                                      : ms(results[0].baseline.children_seconds_per_call),
        options.floor_calls);
    for (const SIZE_RESULT& r : results) {
        if (!r.ok) continue;
        printf(
            "%s: started in %.1f s; VM log %lld bytes at the end; slot copy %s; goals: own/pass %s, RSS %s, "
            "suspended %s\n",
            size_name(r.log_size).c_str(), r.startup_seconds, r.log_size_measured,
            r.slot_copy_identical ? "byte-identical" : "DIFFERS",
            r.running.own / r.running.passes <= 2 * r.baseline.own_seconds_per_call ? "met" : "MISSED",
            r.peak_rss_kb < 16 * 1024 ? "met" : "MISSED",
            r.paused.own / r.paused.seconds < 0.002 ? "met" : "MISSED");
    }
}

}  // namespace

int main(int argc, char** argv) {
    OPTIONS options;
    if (!parse_options(argc, argv, options)) {
        usage();
        return 2;
    }
    setvbuf(stdout, nullptr, _IOLBF, 0);
    std::vector<SIZE_RESULT> results;
    for (long long size : options.sizes) {
        if (options.qemu_only) break;
        fprintf(stderr, "measuring with a VM log of %s ...\n", size_name(size).c_str());
        results.push_back(run_size(options, size));
        if (!results.back().ok) fprintf(stderr, "  failed: %s\n", results.back().error.c_str());
    }
    if (!options.qemu_only) print_table(options, results);
    if (options.runner_calls > 0 && !results.empty() && results.front().ok)
        print_runner_cost(results.front().runner);
    bool qemu_ok = true;
    if (options.qemu_only || (options.qemu && !results.empty())) {
        fprintf(stderr, "measuring the QEMU controller ...\n");
        QEMU_RESULT qemu = run_qemu(options);
        if (!qemu.ok) fprintf(stderr, "  failed: %s\n", qemu.error.c_str());
        SIZE_RESULT none;
        none.error = "not measured (--qemu-only)";
        print_controllers(results.empty() ? none : results.front(), qemu);
        qemu_ok = qemu.ok;
    }
    for (const SIZE_RESULT& r : results) {
        if (!r.ok) return 1;
    }
    return qemu_ok ? 0 : 1;
}
