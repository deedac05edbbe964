// Machines coming and going: createvm, registervm, unregistervm.
#include <dirent.h>
#include <unistd.h>

#include <cstdlib>

#include "sim/hypervisor/commands.h"
#include "sim/hypervisor/files.h"
#include "sim/hypervisor/qemu_machine.h"
#include "sim/hypervisor/vm_runtime.h"

namespace sim {

namespace {

void default_settings(Machine& m) {
    static const struct {
        const char* key;
        const char* value;
    } kDefaults[] = {
        {"description", ""},
        {"memory", "128"},
        {"cpus", "1"},
        {"cpuexecutioncap", "100"},
        {"acpi", "on"},
        {"ioapic", "off"},
        {"hwvirtex", "on"},
        {"boot1", "floppy"},
        {"boot2", "dvd"},
        {"boot3", "disk"},
        {"boot4", "none"},
        {"usb", "off"},
        {"uart1", "off"},
        {"uart2", "off"},
        {"lpt1", "off"},
        {"lpt2", "off"},
        {"audio", "none"},
        {"clipboard", "disabled"},
        {"draganddrop", "disabled"},
        {"vrde", "off"},
        {"nic1", "nat"},
        {"cableconnected1", "on"},
        {"natdnsproxy1", "off"},
        {"nic2", "none"},
        {"nic3", "none"},
        {"nic4", "none"},
    };
    for (auto& d : kDefaults) m.settings[d.key] = d.value;
}

bool name_taken(Session& s, const std::string& name) {
    for (auto& m : s.state.machines)
        if (m.name == name) return true;
    return false;
}

// Removes the files VirtualBox keeps in a machine folder, then the folders if empty.
void delete_machine_files(const Machine& m) {
    ::unlink(m.file().c_str());
    ::unlink((m.file() + "-prev").c_str());
    for (const char* sub : {"/Logs", "/Snapshots"}) {
        std::string dir = m.dir + sub;
        if (DIR* d = ::opendir(dir.c_str())) {
            std::vector<std::string> names;
            while (struct dirent* e = ::readdir(d)) {
                std::string n = e->d_name;
                bool ours = n.compare(0, 7, "VBox.lo") == 0 || n.compare(0, 7, "VBox.pn") == 0 ||
                            (n.size() > 4 && n.substr(n.size() - 4) == ".sav");
                if (ours) names.push_back(n);
            }
            ::closedir(d);
            for (auto& n : names) ::unlink((dir + "/" + n).c_str());
        }
        ::rmdir(dir.c_str());
    }
    if (!m.state_file.empty()) ::unlink(m.state_file.c_str());
    delete_qemu_files(m);
    ::rmdir(m.dir.c_str());
}

}  // namespace

int cmd_createvm(Session& s, const Args& a) {
    std::string name, base, ostype = "Other", uuid;
    bool reg = false;
    for (size_t i = 0; i < a.size(); ++i) {
        std::string o = a[i];
        if (o.size() > 1 && o[0] == '-' && o[1] != '-') o = "-" + o;  // single-dash forms
        auto value = [&](std::string& out) {
            if (i + 1 >= a.size()) return false;
            out = a[++i];
            return true;
        };
        std::string ignored;
        if (o == "--name") {
            if (!value(name)) return syntax_error(s, "Missing the 1st value for option --name");
        } else if (o == "--basefolder") {
            if (!value(base)) return syntax_error(s, "Missing the 1st value for option --basefolder");
        } else if (o == "--ostype") {
            if (!value(ostype)) return syntax_error(s, "Missing the 1st value for option --ostype");
        } else if (o == "--uuid") {
            if (!value(uuid)) return syntax_error(s, "Missing the 1st value for option --uuid");
        } else if (o == "--groups") {
            if (!value(ignored)) return syntax_error(s, "Missing the 1st value for option --groups");
        } else if (o == "--register")
            reg = true;
        else if (o == "--default") {
        } else
            return syntax_error(s, "Unknown option: " + a[i], true);
    }
    if (name.empty()) return syntax_error(s, "Parameter --name is required");
    std::string canonical;
    if (!canonical_os_type(ostype, canonical)) {
        ApiError e;
        e.text = "Guest OS type '" + ostype + "' is invalid";
        e.code = OBJECT_NOT_FOUND;
        e.component = component(s, "VirtualBox");
        e.context =
            "CreateMachine(bstrSettingsFile.raw(), Bstr(name).raw(), ComSafeArrayAsInParam(groups), "
            "Bstr(osTypeId).raw(), createFlags.raw(), machine.asOutParam())";
        e.line = 401;
        return api_error(s, e);
    }
    if (base.empty()) {
        const char* home = std::getenv("HOME");
        base = std::string(home ? home : "") + "/VirtualBox VMs";
    }
    Machine m;
    m.uuid = uuid.empty() ? new_uuid() : uuid;
    m.name = name;
    m.dir = absolute_path(base, s.cwd) + "/" + name;
    m.ostype = canonical;
    m.state_change_ms = now_ms();
    default_settings(m);
    ApiError e;
    e.component = component(s, "Machine");
    e.interface_name = "IMachine";
    e.context = "SaveSettings()";
    e.line = 436;
    if (path_exists(m.file())) {
        e.text = "Machine settings file '" + m.file() + "' already exists";
        e.code = FILE_ERROR;
        return api_error(s, e);
    }
    if (reg && (name_taken(s, name) || find_machine(s, m.uuid))) {
        e.text = "Cannot register the machine '" + name +
                 "' because a machine with the same name or UUID already exists";
        e.code = OBJECT_IN_USE;
        e.component = component(s, "VirtualBox");
        e.interface_name = "IVirtualBox";
        e.context = "RegisterMachine(machine)";
        return api_error(s, e);
    }
    if (!write_machine_file(s.state, m)) {
        e.text = "Could not create the machine settings file '" + m.file() + "' (VERR_ACCESS_DENIED)";
        e.code = FILE_ERROR;
        return api_error(s, e);
    }
    std::string o = "Virtual machine '" + name + "' is created" + (reg ? " and registered" : "") + ".\n";
    o += "UUID: " + m.uuid + "\nSettings file: '" + m.file() + "'\n";
    if (reg) {
        s.state.machines.push_back(m);
        s.state_dirty = true;
        service_log(s, "Registered machine '" + name + "' {" + m.uuid + "}");
    }
    out(o);
    return 0;
}

int cmd_registervm(Session& s, const Args& a) {
    if (a.empty()) return syntax_error(s, "Incorrect number of parameters");
    if (a.size() > 1) return syntax_error(s, "Invalid parameter '" + a[1] + "'");
    // Relative machine file paths are taken from the VirtualBox home, as VirtualBox does.
    std::string path = absolute_path(a[0], s.home);
    Machine m;
    std::vector<Medium> media;
    std::string problem;
    ApiError e;
    e.component = component(s, "VirtualBox");
    e.context = "OpenMachine(Bstr(a->argv[0]).raw(), machine.asOutParam())";
    e.line = 125;
    if (!read_machine_file(path, m, media, problem)) {
        e.text = problem;
        e.code = path_exists(path) ? XML_ERROR : FILE_ERROR;
        return api_error(s, e);
    }
    m.dir = dir_name(path);
    if (Machine* old = find_machine(s, m.uuid)) {
        e.text = "Registered machine with UUID {" + m.uuid + "} ('" + old->file() + "') already exists";
        e.code = OBJECT_IN_USE;
        e.context = "RegisterMachine(machine)";
        return api_error(s, e);
    }
    if (name_taken(s, m.name)) {
        e.text = "Cannot register the machine '" + m.name +
                 "' because a machine with the same name already exists";
        e.code = OBJECT_IN_USE;
        e.context = "RegisterMachine(machine)";
        return api_error(s, e);
    }
    // A VM process that wrote this file is gone: the machine comes back aborted.
    if (is_online(m)) m.state = "aborted";
    m.pid = 0;
    m.pid_start = 0;
    m.busy_state.clear();
    // A medium of the machine whose UUID a registered medium elsewhere has already is refused.
    for (auto& med : media) {
        std::string other = medium_path(s, med.uuid);
        if (med.kind != "hdd" || other.empty() || other == med.path) continue;
        e.text = "Cannot register the hard disk '" + med.path + "' {" + med.uuid + "} because a hard disk '" +
                 other + "' with UUID {" + med.uuid + "} already exists";
        e.code = INVALID_ARG;
        e.context = "RegisterMachine(machine)";
        return api_error(s, e);
    }
    for (auto& med : media)
        if (!find_medium(s, med.uuid)) s.state.media.push_back(med);
    s.state.machines.push_back(m);
    s.state_dirty = true;
    service_log(s, "Registered machine '" + m.name + "' {" + m.uuid + "} from '" + path + "'");
    return 0;
}

int cmd_unregistervm(Session& s, const Args& a) {
    std::string vm;
    bool del = false;
    for (auto& w : a) {
        if (w == "--delete" || w == "-delete" || w == "--delete-all")
            del = true;
        else if (!w.empty() && w[0] == '-')
            return syntax_error(s, "Invalid parameter '" + w + "'");
        else if (vm.empty())
            vm = w;
        else
            return syntax_error(s, "Invalid parameter '" + w + "'");
    }
    if (vm.empty()) return syntax_error(s, "VM name required");
    Machine* m = find_machine(s, vm);
    if (!m) return machine_not_found(s, vm, "VBoxManageMisc.cpp", 217);
    if (is_online(*m)) {
        ApiError e;
        e.text = "Cannot unregister the machine '" + m->name + "' while it is locked";
        e.code = INVALID_OBJECT_STATE;
        e.component = component(s, "Machine");
        e.interface_name = "IMachine";
        e.context =
            "machine->Unregister(CleanupMode_DetachAllReturnHardDisksOnly, ComSafeArrayAsOutParam(aMedia))";
        e.file = "VBoxManageMisc.cpp";
        e.line = 225;
        return api_error(s, e);
    }
    Machine gone = *m;
    if (del) {
        print_progress();
        // Hard disks attached to the current state or to any snapshot go with the machine; DVD and
        // floppy images stay registered.
        std::vector<Attachment> all = gone.attachments;
        for (auto& sn : gone.snapshots) all.insert(all.end(), sn.attachments.begin(), sn.attachments.end());
        for (auto& at : all) {
            if (at.type != "hdd" || at.medium.empty()) continue;
            bool shared = false;
            for (auto& other : s.state.machines) {
                if (other.uuid == gone.uuid) continue;
                for (auto& oa : other.attachments)
                    if (oa.medium == at.medium) shared = true;
                for (auto& sn : other.snapshots)
                    for (auto& oa : sn.attachments)
                        if (oa.medium == at.medium) shared = true;
            }
            if (shared) continue;
            for (size_t i = 0; i < s.state.media.size(); ++i)
                if (s.state.media[i].uuid == at.medium) {
                    ::unlink(s.state.media[i].path.c_str());
                    s.state.media.erase(s.state.media.begin() + static_cast<long>(i));
                    break;
                }
        }
        delete_machine_files(gone);
    }
    ::unlink(report_path(s.home, gone.uuid).c_str());
    ::unlink(launch_path(s.home, gone.uuid).c_str());
    ::unlink(cap_path(s.home, gone.uuid).c_str());
    ::unlink(net_limit_path(s.home, gone.uuid).c_str());
    for (size_t i = 0; i < s.state.machines.size(); ++i)
        if (s.state.machines[i].uuid == gone.uuid) {
            s.state.machines.erase(s.state.machines.begin() + static_cast<long>(i));
            break;
        }
    s.machine_files.erase(gone.uuid);
    s.state_dirty = true;
    service_log(s, "Unregistered machine '" + gone.name + "' {" + gone.uuid + "}" +
                       (del ? " and deleted its files" : ""));
    return 0;
}

}  // namespace sim
