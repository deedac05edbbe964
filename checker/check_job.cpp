// Runs every check over one job file.
#include <algorithm>
#include <sys/stat.h>

#include "checker/check.h"
#include "driver/startup.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "xml/soft_link.h"

namespace {

// False for a path that does not exist, which is then taken as a file name and fails when it is
// read.
bool is_directory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// "slots/0/vbox_job.xml" gives "slots/0", "vbox_job.xml" gives "." and "/vbox_job.xml" gives "/",
// so a slash and a name can be appended.
std::string directory_of(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

CHECK_REPORT check_job(const std::string& path, const CHECK_OPTIONS& given) {
    CHECK_REPORT report;
    CHECK_OPTIONS options = given;
    check_command_line(options, report.findings);
    std::string file = is_directory(path) ? path + "/vbox_job.xml" : path;
    report.file = file;
    std::string directory = directory_of(file);
    // A slot holds soft-link files that name the real job file.
    std::string resolved;
    resolve_soft_link(file.c_str(), resolved);
    if (resolved != file && resolved.size() && resolved[0] != '/') resolved = directory + "/" + resolved;

    JOB_TEXT text;
    if (read_file_string(resolved.c_str(), text.bytes)) {
        report.findings.push_back(
            {1, SEVERITY::ERROR, "cannot read the file: vmharbor ends the task with -108 (fopen() failed)"});
        return report;
    }
    text.index();
    READER_RUN run = run_job_reader(text.bytes);
    check_encoding(text, report.findings);
    check_document(text, run, report.findings);
    check_reader_notes(text, run, options, report.findings);
    report.read = run.result == 0;
    if (report.read) {
        check_dropped(text, run.read_up_to, report.findings);
        check_repeats(text, report.findings);
        check_shared_names(text, run.job, report.findings);
        check_replaced_numbers(text, run.job, report.findings);
        check_values(text, run.job, options, report.findings);
        check_triggers(text, run.job, options, report.findings);
        check_files(text, run.job, options, directory, report.findings);
        check_reference_guest(text, run.job, directory, report.findings);
        report.files = files_to_ship(run.job, options);
        std::vector<std::pair<std::string, const char*>> refused = refused_shared_names(run.job);
        if (!refused.empty()) {
            report.summary = {"Nothing: vmharbor ends the task at start-up with " +
                              std::to_string(E_BAD_FILENAME) + " (" + zarvo_error_text(E_BAD_FILENAME) +
                              "), for the name '" + refused[0].first + "' of <" + refused[0].second + ">"};
        } else {
            report.summary = describe_task(run.job, options);
        }
    }
    std::stable_sort(report.findings.begin(), report.findings.end(),
                     [](const FINDING& a, const FINDING& b) { return a.line < b.line; });
    return report;
}

int exit_status(const CHECK_REPORT& report) {
    int status = 0;
    for (const FINDING& f : report.findings) status = std::max(status, f.severity == SEVERITY::ERROR ? 2 : 1);
    return status;
}
