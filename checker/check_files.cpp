// Trigger names and the files a job needs beside it.
#include <sys/stat.h>

#include "checker/check.h"
#include "checker/job_fields.h"
#include "driver/shared_files.h"
#include "driver/startup.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "job/vbox_job.h"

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

void check_triggers(const JOB_TEXT& text, const VBOX_JOB& job, const CHECK_OPTIONS& options,
                    std::vector<FINDING>& out) {
    if (job.completion_trigger_file.empty() && job.job_duration <= 0) {
        // A trigger or a duration that was meant but is lost makes a task that never ends; with
        // neither meant, a guest that powers itself off ends the task, and that counts as success.
        int line = 0;
        std::string lost;
        for (const JOB_ITEM& item : text.items) {
            if (item.kind != JOB_ITEM::START && item.kind != JOB_ITEM::EMPTY) continue;
            bool meant = item.name == "completion_trigger_file" || item.name == "job_duration";
            if (!meant && !find_job_field(item.name)) {
                std::string near = nearest_name(item.name, job_field_names());
                meant = near == "completion_trigger_file" || near == "job_duration";
            }
            if (meant) {
                line = item.line;
                lost = item.name;
            }
        }
        if (line) {
            out.push_back({line, SEVERITY::ERROR,
                           "vmharbor reads neither <completion_trigger_file> nor <job_duration> (this <" +
                               lost +
                               "> is lost): the task never ends by itself and runs on a volunteer's machine "
                               "until the client's time limit"});
        } else {
            out.push_back(
                {line_of_element(text, "vbox_job"), SEVERITY::WARNING,
                 "neither <completion_trigger_file> nor <job_duration>: only a guest that powers itself "
                 "off ends the task (which counts as success); one that keeps running runs until the "
                 "client's time limit"});
        }
    }
    (void)options;
    // Files the guest writes into "shared" for vmharbor to find.
    std::vector<NAMED_FILE> triggers;
    if (!job.completion_trigger_file.empty())
        triggers.push_back({"completion_trigger_file", job.completion_trigger_file});
    if (!job.temporary_exit_trigger_file.empty())
        triggers.push_back({"temporary_exit_trigger_file", job.temporary_exit_trigger_file});
    if (!job.fraction_done_filename.empty())
        triggers.push_back({"fraction_done_filename", job.fraction_done_filename});
    for (const std::string& name : job.trickle_trigger_files)
        triggers.push_back({"trickle_trigger_file", name});
    for (const INTERMEDIATE_UPLOAD_FILE& file : job.intermediate_upload_files)
        triggers.push_back({"intermediate_upload_file", file.file});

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
    for (const std::string& copy : job.copy_to_shared) {
        for (const NAMED_FILE& trigger : triggers) {
            if (base_name(copy) != trigger.name) continue;
            out.push_back({line_of_element(text, "copy_to_shared"), SEVERITY::ERROR,
                           "<copy_to_shared> '" + copy + "' puts a file named like the <" + trigger.element +
                               "> into shared at start-up, before the guest runs"});
        }
    }
    if (!job.fraction_done_filename.empty() && job.job_duration > 0) {
        out.push_back(
            {line_of_element(text, "fraction_done_filename"), SEVERITY::WARNING,
             "<fraction_done_filename> is not read while <job_duration> is set: the fraction done is "
             "the elapsed time over the job duration"});
    }
}

std::vector<SHIPPED_FILE> files_to_ship(const VBOX_JOB& job, const CHECK_OPTIONS& options) {
    std::vector<SHIPPED_FILE> files;
    // With an ISO image vmharbor attaches the ISO (and the cache disk), never the disk image;
    // without one it attaches the disk image alone.
    if (job.enable_isocontextualization) {
        files.push_back({"enable_isocontextualization", "vm_isocontext.iso"});
        if (job.enable_cache_disk) files.push_back({"enable_cache_disk", "vm_cache.vdi"});
    } else {
        files.push_back({"vbox_job", options.image_index
                                         ? "vm_image_" + std::to_string(options.image_index) + ".vdi"
                                         : std::string("vm_image.vdi")});
    }
    if (job.enable_shared_directory) {
        for (const std::string& copy : job.copy_to_shared) {
            if (check_shared_name(copy) == 0) files.push_back({"copy_to_shared", copy});
        }
    }
    return files;
}

void check_files(const JOB_TEXT& text, const VBOX_JOB& job, const CHECK_OPTIONS& options,
                 const std::string& directory, std::vector<FINDING>& out) {
    if (job.enable_cache_disk && !job.enable_isocontextualization) {
        out.push_back(
            {line_of_element(text, "enable_cache_disk"), SEVERITY::WARNING,
             "<enable_cache_disk> without <enable_isocontextualization/>: vmharbor attaches the cache "
             "disk only beside an ISO image, so the VM gets no 'vm_cache.vdi'"});
    }
    for (const SHIPPED_FILE& file : files_to_ship(job, options)) {
        if (exists(directory + "/" + file.name)) continue;
        std::string what = file.element == "vbox_job" ? "the disk image" : "<" + file.element + "> needs";
        out.push_back({line_of_element(text, file.element), SEVERITY::ERROR,
                       what + " '" + file.name + "', which is not beside the job file (the client must " +
                           "put it in the slot under that name)"});
    }
}

namespace {

// KEY=VALUE lines of the reference guest's agent.conf.
std::string conf_value(const std::string& conf, const std::string& key) {
    size_t at = 0;
    while (at < conf.size()) {
        size_t end = conf.find('\n', at);
        if (end == std::string::npos) end = conf.size();
        if (conf.compare(at, key.size() + 1, key + "=") == 0)
            return conf.substr(at + key.size() + 1, end - at - key.size() - 1);
        at = end + 1;
    }
    return "";
}

}  // namespace

void check_reference_guest(const JOB_TEXT& text, const VBOX_JOB& job, const std::string& directory,
                           std::vector<FINDING>& out) {
    std::string conf;
    if (read_file_string((directory + "/agent.conf").c_str(), conf)) return;
    const std::string from = "the reference guest's agent.conf ";
    if (!job.enable_shared_directory) {
        out.push_back({line_of_element(text, "vbox_job"), SEVERITY::ERROR,
                       from + "is beside the job, but without <enable_shared_directory/> its agent finds no "
                              "shared folder and powers the VM off at once"});
        return;
    }
    std::string completion = conf_value(conf, "COMPLETION_FILE");
    if (!completion.empty() && completion != job.completion_trigger_file) {
        out.push_back({line_of_element(text, "completion_trigger_file"), SEVERITY::ERROR,
                       from + "writes its completion file as '" + completion +
                           "', but <completion_trigger_file> is '" + job.completion_trigger_file +
                           "': vmharbor never sees the guest finish"});
    }
    std::string fraction = conf_value(conf, "FRACTION_FILE");
    if (!fraction.empty() && job.job_duration <= 0 && fraction != job.fraction_done_filename) {
        out.push_back({line_of_element(text, "fraction_done_filename"), SEVERITY::WARNING,
                       from + "writes its progress into '" + fraction +
                           "', but <fraction_done_filename> is '" + job.fraction_done_filename +
                           "': the task reports no progress"});
    }
    std::string trickle = conf_value(conf, "TRICKLE_FILE");
    bool listed = false;
    for (const std::string& name : job.trickle_trigger_files) listed = listed || name == trickle;
    if (!trickle.empty() && !listed) {
        out.push_back({line_of_element(text, "trickle_trigger_file"), SEVERITY::WARNING,
                       from + "writes its trickles as '" + trickle +
                           "', which no <trickle_trigger_file> names: "
                           "they are never sent"});
    }
    if (!job.enable_floppyio) {
        out.push_back({line_of_element(text, "vbox_job"), SEVERITY::WARNING,
                       from + "is beside the job, but without <enable_floppyio/> its work gets no init data "
                              "(an empty /tmp/init_data.xml)"});
    }
}

void check_shared_names(const JOB_TEXT& text, const VBOX_JOB& job, std::vector<FINDING>& out) {
    for (const auto& refused : refused_shared_names(job)) {
        // The line of the element that gives this name.
        int line = line_of_element(text, refused.second);
        for (size_t k = 0; k + 1 < text.items.size(); k++) {
            const JOB_ITEM& item = text.items[k];
            const JOB_ITEM& value = text.items[k + 1];
            if (item.kind == JOB_ITEM::START && item.name == refused.second &&
                (value.kind == JOB_ITEM::TEXT || value.kind == JOB_ITEM::CDATA) &&
                value.key == refused.first) {
                line = item.line;
                break;
            }
        }
        out.push_back({line, SEVERITY::ERROR,
                       "<" + std::string(refused.second) + "> '" + refused.first +
                           "' is refused by vmharbor at start-up: the task ends with " +
                           std::to_string(E_BAD_FILENAME) + " (" + zarvo_error_text(E_BAD_FILENAME) +
                           ") before any VM is made; name a plain file of the shared directory"});
    }
}
