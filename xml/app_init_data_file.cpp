// Reading and writing "init_data.xml": the app_init_data document.
#include <cstdlib>
#include <cstring>

#include "platform/errors.h"
#include "platform/procs.h"
#include "platform/text.h"
#include "xml/app_init_data.h"
#include "xml/record_text.h"
#include "xml/xml_text.h"

namespace {

// Reads the app_init_data document into an APP_INIT_DATA record and writes such a record out under
// the same element names. The reading side takes one tag at a time: nested records go to their own
// parsers, the project preferences are copied raw from the same FILE, flat fields are looked up in
// tables of names and addresses, and what is left is skipped. Text found between elements goes to
// stderr, stamped with the current time, and is withheld where it could carry a secret. On the
// writing side empty texts are mostly left out, which works because the reader clears the record
// before filling it.
const char* now_stamp() { return time_to_string(wall_time()); }

// True means the current tag was one of these fields and has been consumed; false leaves the tag
// to the caller. The size of the buffer travels with its address, because inside the loop the
// field is a bare pointer and sizeof would give the size of that pointer.
bool read_text_fields(XML_READER& xp, APP_INIT_DATA& ai) {
    struct FIELD {
        const char* name;
        char* text;
        int size;
    };
    const FIELD fields[] = {
        {"app_name", ai.app_name, sizeof ai.app_name},
        {"symstore", ai.symstore, sizeof ai.symstore},
        {"acct_mgr_url", ai.acct_mgr_url, sizeof ai.acct_mgr_url},
        {"project_dir", ai.project_dir, sizeof ai.project_dir},
        {"zarvo_dir", ai.zarvo_dir, sizeof ai.zarvo_dir},
        {"wu_name", ai.wu_name, sizeof ai.wu_name},
        {"result_name", ai.result_name, sizeof ai.result_name},
        {"authenticator", ai.authenticator, sizeof ai.authenticator},
        {"gpu_type", ai.gpu_type, sizeof ai.gpu_type},
    };
    for (const FIELD& field : fields) {
        if (read_text_field(xp, field.name, field.text, field.size)) return true;
    }
    // Some clients encode these names twice; decoding again gives them plain.
    return read_text_field(xp, "user_name", ai.user_name, sizeof ai.user_name, unescape_xml_text) ||
           read_text_field(xp, "team_name", ai.team_name, sizeof ai.team_name, unescape_xml_text);
}

bool read_number_fields(XML_READER& xp, APP_INIT_DATA& ai) {
    struct INT_FIELD {
        const char* name;
        int* value;
    };
    const INT_FIELD ints[] = {
        {"major_version", &ai.major_version},
        {"minor_version", &ai.minor_version},
        {"release", &ai.release},
        {"app_version", &ai.app_version},
        {"userid", &ai.userid},
        {"teamid", &ai.teamid},
        {"hostid", &ai.hostid},
        {"slot", &ai.slot},
        {"client_pid", &ai.client_pid},
        {"shm_key", &ai.shm_key},
        {"gpu_device_num", &ai.gpu_device_num},
        {"gpu_opencl_dev_index", &ai.gpu_opencl_dev_index},
    };
    for (const INT_FIELD& field : ints) {
        if (xp.read_int(field.name, *field.value)) return true;
    }
    struct DOUBLE_FIELD {
        const char* name;
        double* value;
    };
    const DOUBLE_FIELD doubles[] = {
        {"user_total_credit", &ai.user_total_credit},
        {"user_expavg_credit", &ai.user_expavg_credit},
        {"host_total_credit", &ai.host_total_credit},
        {"host_expavg_credit", &ai.host_expavg_credit},
        {"resource_share_fraction", &ai.resource_share_fraction},
        {"starting_elapsed_time", &ai.starting_elapsed_time},
        {"rsc_fpops_est", &ai.rsc_fpops_est},
        {"rsc_fpops_bound", &ai.rsc_fpops_bound},
        {"rsc_memory_bound", &ai.rsc_memory_bound},
        {"rsc_disk_bound", &ai.rsc_disk_bound},
        {"computation_deadline", &ai.computation_deadline},
        {"fraction_done_start", &ai.fraction_done_start},
        {"fraction_done_end", &ai.fraction_done_end},
        {"gpu_usage", &ai.gpu_usage},
        {"ncpus", &ai.ncpus},
        {"checkpoint_period", &ai.checkpoint_period},
        {"wu_cpu_time", &ai.wu_cpu_time},
    };
    for (const DOUBLE_FIELD& field : doubles) {
        if (xp.read_double(field.name, *field.value)) return true;
    }
    return xp.read_bool("using_sandbox", ai.using_sandbox) ||
           xp.read_bool("vm_extensions_disabled", ai.vm_extensions_disabled) ||
           xp.read_bool("vbox_window", ai.vbox_window);
}

// A text that names a secret's element (a start tag that lost its '<')
// carries the secret itself, read or not.
bool holds_secret(const char* text, const APP_INIT_DATA& ai) {
    const char* secrets[] = {ai.authenticator, ai.proxy_info.http_user_passwd,
                             ai.proxy_info.socks5_user_passwd};
    for (const char* secret : secrets) {
        if (secret[0] && strstr(text, secret)) return true;
    }
    for (const char* name : {"authenticator", "http_user_passwd", "socks5_user_passwd"}) {
        if (strstr(text, name)) return true;
    }
    return false;
}

// Stray text is reported with its content only where it cannot be part of
// a secret: not right after the account key's element or after an element
// that was skipped (refused values, unknown or misplaced tags), and never
// when it holds a secret already read.
void report_stray_text(const char* text, bool may_hold_secret, const APP_INIT_DATA& ai) {
    if (may_hold_secret || holds_secret(text, ai)) {
        // Just the length is printed: the log shows that text was there, and how much, but not
        // what it said.
        fprintf(stderr, "%s: unexpected text in init_data.xml: [%zu characters withheld]\n", now_stamp(),
                strlen(text));
    } else {
        fprintf(stderr, "%s: unexpected text in init_data.xml: %s\n", now_stamp(), text);
    }
}

}  // namespace

// The record stays untouched until the start tag has been found. After that an error leaves it
// partly filled with the fields read up to that point, so callers must check the result before
// using it.
int parse_init_data_file(FILE* f, APP_INIT_DATA& ai) {
    TEXT_STREAM in;
    in.attach_file(f);
    XML_READER xp(&in);
    if (!xp.expect_document("app_init_data")) {
        fprintf(stderr, "%s: no start tag in app init data\n", now_stamp());
        return E_XML_SYNTAX;
    }
    // clear does not free this pointer, so it is released first. The record must therefore have
    // been constructed, with the pointer null or owning memory from the malloc family.
    free(ai.project_preferences);
    ai.project_preferences = nullptr;
    ai.clear();
    // Set after clear, which would overwrite them. A document without these two elements ends up
    // with the span 0 to 1.
    ai.fraction_done_start = 0;
    ai.fraction_done_end = 1;

    // Describes the element before the current item. Stray text does not change it, so two pieces
    // of text in a row after the account key are both withheld; the next tag sets it afresh.
    bool after_doubtful_item = false;
    while (true) {
        // A true result means the input ended. Since the end tag returns from inside the loop,
        // getting here means the document was cut short.
        if (xp.next_tag()) {
            fprintf(stderr, "%s: parse_init_data_file: no end tag\n", now_stamp());
            return E_XML_SYNTAX;
        }
        // For text between elements current_tag holds that text, so it must be handled before the
        // tag comparisons below.
        if (!xp.last_was_tag) {
            report_stray_text(xp.current_tag, after_doubtful_item, ai);
            continue;
        }
        if (xp.tag_is("/app_init_data")) return 0;
        // Text right after the account key or the proxy settings may be a
        // piece of a secret that a broken element let loose.
        after_doubtful_item =
            xp.tag_is("authenticator") || xp.tag_is("authenticator/") || xp.tag_is("proxy_info");

        if (xp.tag_is("project_preferences")) {
            char* text = nullptr;
            // This copy reads on from f itself and not through xp, so it relies on the reader
            // having taken nothing from f beyond the start tag. Buffering ahead in the stream
            // would break it.
            int retval = copy_element_lines(f, "project_preferences", text);
            if (retval) return retval;
            // A repeated element replaces the earlier one. The old text is freed once the new copy
            // has succeeded, so a failed copy does not lose it.
            free(ai.project_preferences);
            ai.project_preferences = text;
            continue;
        }
        if (xp.tag_is("global_preferences")) {
            // The parser has to be given somewhere to report the mask and whether a venue was
            // found; neither is used here. An error from it ends the whole read.
            PREFS_MASK mask;
            bool found_venue = false;
            int retval = ai.global_prefs.parse(xp, "", found_venue, mask);
            if (retval) return retval;
            continue;
        }
        if (xp.tag_is("host_info")) {
            ai.host_info.parse(xp);
            continue;
        }
        if (xp.tag_is("proxy_info")) {
            ai.proxy_info.parse(xp);
            continue;
        }
        // Numbers are tried first and texts follow if none matched. A tag both decline, such as an
        // unknown name or a known one with a refused value, falls through to the skip.
        if (read_number_fields(xp, ai) || read_text_fields(xp, ai)) continue;
        // Raised after the assignment above, so that text directly behind a skipped element is
        // withheld until another tag arrives.
        after_doubtful_item = true;
        xp.skip_element(xp.current_tag, false, "parse_init_data_file");
    }
}

namespace {

// Both constants include the line break, so the comparison below matches a text only if its start
// tag stands on a line of its own.
const char PREFS_START[] = "<project_preferences>\n";
const char PREFS_END[] = "</project_preferences>\n";

bool ends_with(const char* text, const char* tail) {
    size_t n = strlen(text);
    size_t m = strlen(tail);
    // The length test comes first: with a text shorter than the tail, text + n - m would point
    // before the start of the text.
    return n >= m && strcmp(text + n - m, tail) == 0;
}

// The reader keeps the element whole, with its own start and end tags and
// a line break after the start tag; such a text is written as it is (less
// that line break), so it reads back unchanged.  A bare body is wrapped.
void write_project_preferences(TEXT_STREAM& out, const char* prefs) {
    if (strncmp(prefs, PREFS_START, strlen(PREFS_START)) == 0 && ends_with(prefs, PREFS_END)) {
        // Skips the start tag together with its line break and prints the tag again without the
        // break. The reader puts one in, so keeping it here would add an empty line with every
        // write and read. The text is passed as an argument, so percent signs in it are not taken
        // as formats.
        out.print("<project_preferences>%s", prefs + strlen(PREFS_START));
        return;
    }
    // The end tag needs a line of its own: text before it on its line is lost.
    const char* line_end = ends_with(prefs, "\n") ? "" : "\n";
    // A body that already ends in a line break gets no second one; a body without one gets it
    // before the end tag.
    out.print("%s%s%s%s", PREFS_START, prefs, line_end, PREFS_END);
}

}  // namespace

int write_init_data(FILE* f, const APP_INIT_DATA& ai) {
    TEXT_STREAM out;
    out.attach_file(f);
    out.print(
        "<app_init_data>\n"
        "<major_version>%d</major_version>\n"
        "<minor_version>%d</minor_version>\n"
        "<release>%d</release>\n"
        "<app_version>%d</app_version>\n"
        "<userid>%d</userid>\n"
        "<teamid>%d</teamid>\n"
        "<hostid>%d</hostid>\n",
        ai.major_version, ai.minor_version, ai.release, ai.app_version, ai.userid, ai.teamid, ai.hostid);
    if (ai.app_name[0]) write_text_element(out, "", "app_name", ai.app_name);
    if (ai.symstore[0]) write_text_element(out, "", "symstore", ai.symstore);
    if (ai.acct_mgr_url[0]) write_text_element(out, "", "acct_mgr_url", ai.acct_mgr_url);
    if (ai.project_preferences && ai.project_preferences[0])
        write_project_preferences(out, ai.project_preferences);
    if (ai.team_name[0]) write_text_element(out, "", "team_name", ai.team_name);
    if (ai.user_name[0]) write_text_element(out, "", "user_name", ai.user_name);
    if (ai.project_dir[0]) write_text_element(out, "", "project_dir", ai.project_dir);
    if (ai.zarvo_dir[0]) write_text_element(out, "", "zarvo_dir", ai.zarvo_dir);
    if (ai.authenticator[0]) write_text_element(out, "", "authenticator", ai.authenticator);
    if (ai.wu_name[0]) write_text_element(out, "", "wu_name", ai.wu_name);
    if (ai.result_name[0]) write_text_element(out, "", "result_name", ai.result_name);
    out.print(
        "<shm_key>%d</shm_key>\n"
        "<slot>%d</slot>\n"
        "<client_pid>%d</client_pid>\n"
        "<wu_cpu_time>%f</wu_cpu_time>\n"
        "<starting_elapsed_time>%f</starting_elapsed_time>\n"
        "<using_sandbox>%d</using_sandbox>\n"
        "<vm_extensions_disabled>%d</vm_extensions_disabled>\n"
        "<user_total_credit>%f</user_total_credit>\n"
        "<user_expavg_credit>%f</user_expavg_credit>\n"
        "<host_total_credit>%f</host_total_credit>\n"
        "<host_expavg_credit>%f</host_expavg_credit>\n"
        "<resource_share_fraction>%f</resource_share_fraction>\n"
        "<checkpoint_period>%f</checkpoint_period>\n"
        "<fraction_done_start>%f</fraction_done_start>\n"
        "<fraction_done_end>%f</fraction_done_end>\n",
        ai.shm_key, ai.slot, ai.client_pid, ai.wu_cpu_time, ai.starting_elapsed_time,
        ai.using_sandbox ? 1 : 0, ai.vm_extensions_disabled ? 1 : 0, ai.user_total_credit,
        ai.user_expavg_credit, ai.host_total_credit, ai.host_expavg_credit, ai.resource_share_fraction,
        ai.checkpoint_period, ai.fraction_done_start, ai.fraction_done_end);
    write_text_element(out, "", "gpu_type", ai.gpu_type);
    out.print(
        "<gpu_device_num>%d</gpu_device_num>\n"
        "<gpu_opencl_dev_index>%d</gpu_opencl_dev_index>\n"
        "<gpu_usage>%f</gpu_usage>\n"
        "<ncpus>%f</ncpus>\n"
        "<rsc_fpops_est>%f</rsc_fpops_est>\n"
        "<rsc_fpops_bound>%f</rsc_fpops_bound>\n"
        "<rsc_memory_bound>%f</rsc_memory_bound>\n"
        "<rsc_disk_bound>%f</rsc_disk_bound>\n"
        "<computation_deadline>%f</computation_deadline>\n"
        "<vbox_window>%d</vbox_window>\n",
        ai.gpu_device_num, ai.gpu_opencl_dev_index, ai.gpu_usage, ai.ncpus, ai.rsc_fpops_est,
        ai.rsc_fpops_bound, ai.rsc_memory_bound, ai.rsc_disk_bound, ai.computation_deadline,
        ai.vbox_window ? 1 : 0);
    ai.host_info.write(out, true, true);
    ai.proxy_info.write(out);
    ai.global_prefs.write(out);
    out.print("</app_init_data>\n");
    return 0;
}
