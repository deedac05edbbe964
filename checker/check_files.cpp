// Trigger names and the files a job needs beside it.
#include <sys/stat.h>

#include "checker/check.h"

namespace {

// The element serves twice: it is shown in the message and looked up by line_of_element to place
// the finding.
struct NAMED_FILE {
    std::string element;  // where the name comes from
    std::string name;
};

// "input/data.txt" gives "data.txt"; a name without a slash comes back whole.
std::string base_name(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// stat follows symbolic links, so a link whose target is gone counts as absent, and a directory
// counts as present.
bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

}  // namespace

// Gathers the names that vmharbor watches for in the shared directory, then compares them with
// each other and with the files copied there. It works on the parsed job, so it needs a reader run
// that succeeded; the text serves to find lines.
void check_triggers(const JOB_TEXT& text, const VBOX_JOB& job, std::vector<FINDING>& out) {
    int root = line_of_element(text, "vbox_job");
    // A zero or negative duration counts as none, so a trigger file is then the one remaining way
    // for the job to end.
    if (job.completion_trigger_file.empty() && job.job_duration <= 0) {
        out.push_back({root, SEVERITY::ERROR,
                       "neither <completion_trigger_file> nor <job_duration>: the task never ends by itself and "
                       "runs on a volunteer's machine until the client's time limit"});
    }
    // Files the guest writes into "shared" for vmharbor to find.
    std::vector<NAMED_FILE> triggers;
    if (!job.completion_trigger_file.empty())
        triggers.push_back({"completion_trigger_file", job.completion_trigger_file});
    if (!job.temporary_exit_trigger_file.empty())
        triggers.push_back({"temporary_exit_trigger_file", job.temporary_exit_trigger_file});
    if (!job.fraction_done_filename.empty()) triggers.push_back({"fraction_done_filename", job.fraction_done_filename});
    for (const std::string& name : job.trickle_trigger_files) triggers.push_back({"trickle_trigger_file", name});
    for (const INTERMEDIATE_UPLOAD_FILE& file : job.intermediate_upload_files)
        triggers.push_back({"intermediate_upload_file", file.file});

    // Each trigger gets its own ERROR here, since the guest cannot deliver it. The copies share a
    // single WARNING, however many are listed.
    if (!job.enable_shared_directory) {
        for (const NAMED_FILE& trigger : triggers) {
            out.push_back({line_of_element(text, trigger.element), SEVERITY::ERROR,
                           "<" + trigger.element + "> without <enable_shared_directory/>: the guest has no " +
                               "shared directory to write '" + trigger.name + "' into"});
        }
        if (!job.copy_to_shared.empty())
            out.push_back({line_of_element(text, "copy_to_shared"), SEVERITY::WARNING,
                           "<copy_to_shared> without <enable_shared_directory/>: nothing is copied"});
    }
    // j starts after i, so a pair is compared once and a name is not compared with itself. With
    // completion_trigger_file and fraction_done_filename both "done", one finding results, on the
    // line of fraction_done_filename, which was gathered later.
    for (size_t i = 0; i < triggers.size(); i++) {
        for (size_t j = i + 1; j < triggers.size(); j++) {
            if (triggers[i].name != triggers[j].name) continue;
            // The same trickle or upload named twice is only a repeat.
            if (triggers[i].element == triggers[j].element) continue;
            out.push_back({line_of_element(text, triggers[j].element), SEVERITY::ERROR,
                           "<" + triggers[i].element + "> and <" + triggers[j].element + "> both name '" +
                               triggers[i].name + "'"});
        }
    }
    // The copy is reduced to its last path part: "input/done" collides with a trigger named
    // "done", because the file would be there before the guest has written anything.
    for (const std::string& copy : job.copy_to_shared) {
        for (const NAMED_FILE& trigger : triggers) {
            if (base_name(copy) != trigger.name) continue;
            out.push_back({line_of_element(text, "copy_to_shared"), SEVERITY::ERROR,
                           "<copy_to_shared> '" + copy + "' puts a file named like the <" + trigger.element +
                               "> into shared at start-up, before the guest runs"});
        }
    }
    if (!job.fraction_done_filename.empty() && job.job_duration > 0) {
        out.push_back({line_of_element(text, "fraction_done_filename"), SEVERITY::WARNING,
                       "<fraction_done_filename> is not read while <job_duration> is set: the fraction done is "
                       "the elapsed time over the job duration"});
    }
}

// The directory is that of the job file as it was named, not of the file a soft link leads to,
// because the disk images and copied files are looked for in the slot itself.
void check_files(const JOB_TEXT& text, const VBOX_JOB& job, const CHECK_OPTIONS& options,
                 const std::string& directory, std::vector<FINDING>& out) {
    std::vector<NAMED_FILE> needed;
    // Index 0 means the plain "vm_image.vdi"; index 2 gives "vm_image_2.vdi".
    std::string image = options.image_index ? "vm_image_" + std::to_string(options.image_index) + ".vdi"
                                            : std::string("vm_image.vdi");
    // The disk image has no element of its own. Filing it under the root puts the finding on the
    // root's line, and the name "vbox_job" is tested again below to choose the wording.
    needed.push_back({"vbox_job", image});
    if (job.enable_cache_disk) needed.push_back({"enable_cache_disk", "vm_cache.vdi"});
    if (job.enable_isocontextualization) needed.push_back({"enable_isocontextualization", "vm_isocontext.iso"});
    // Without a shared directory nothing is copied, which check_triggers already tells, so the
    // files are not asked for.
    if (job.enable_shared_directory) {
        for (const std::string& copy : job.copy_to_shared) needed.push_back({"copy_to_shared", copy});
    }
    for (const NAMED_FILE& file : needed) {
        if (exists(directory + "/" + file.name)) continue;
        std::string what = file.element == "vbox_job" ? "the disk image" : "<" + file.element + "> needs";
        out.push_back({line_of_element(text, file.element), SEVERITY::ERROR,
                       what + " '" + file.name + "', which is not beside the job file (the client must " +
                           "put it in the slot under that name)"});
    }
}
