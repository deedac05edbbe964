// Storage: storagectl, storageattach, closemedium.
#include <strings.h>
#include <unistd.h>

#include <cstdlib>

#include "sim/hypervisor/commands.h"
#include "sim/hypervisor/files.h"

namespace sim {

namespace {

struct Bus {
    const char* name;
    const char* models;  // allowed controller models, '|' separated, the first is the default
    int ports, devices;  // limits (ports: the default count; SATA may have up to 30)
    int since_major, since_minor;
};

const Bus kBuses[] = {
    {"ide", "PIIX4|PIIX3|ICH6", 2, 2, 0, 0},
    {"sata", "IntelAhci", 30, 1, 0, 0},
    {"scsi", "LsiLogic|BusLogic", 16, 1, 0, 0},
    {"floppy", "I82078", 1, 2, 0, 0},
    {"sas", "LsiLogicSas", 8, 1, 0, 0},
    {"usb", "USB", 8, 1, 4, 3},
    {"pcie", "NVMe", 255, 1, 5, 1},
    {"virtio-scsi", "VirtIO", 256, 1, 6, 1},
    {"virtio", "VirtIO", 256, 1, 6, 1},
};

const Bus* find_bus(const Session& s, const std::string& name) {
    for (auto& b : kBuses)
        if (strcasecmp(b.name, name.c_str()) == 0 && s.version.at_least(b.since_major, b.since_minor, 0))
            return &b;
    return nullptr;
}

bool model_fits(const Bus& bus, const std::string& model, std::string& canonical) {
    std::string all = bus.models;
    size_t pos = 0;
    while (pos <= all.size()) {
        size_t bar = all.find('|', pos);
        if (bar == std::string::npos) bar = all.size();
        std::string m = all.substr(pos, bar - pos);
        if (strcasecmp(m.c_str(), model.c_str()) == 0) {
            canonical = m;
            return true;
        }
        pos = bar + 1;
    }
    return false;
}

bool known_model(const std::string& model) {
    for (auto& b : kBuses) {
        std::string c;
        if (model_fits(b, model, c)) return true;
    }
    return false;
}

StorageController* find_controller(Machine& m, const std::string& name) {
    for (auto& c : m.controllers)
        if (c.name == name) return &c;
    return nullptr;
}

int storage_error(Session& s, const std::string& text, uint32_t code, const std::string& context) {
    return machine_error(s, text, code, context, "VBoxManageStorageController.cpp", 1102);
}

// The lookup's own API error, then the command's message about it.
int controller_missing(Session& s, const std::string& name, const std::string& message) {
    storage_error(s, "Could not find a storage controller named '" + name + "'", OBJECT_NOT_FOUND,
                  "GetStorageControllerByName(Bstr(pszCtl).raw(), ctl.asOutParam())");
    return plain_error(message);
}

}  // namespace

int cmd_storagectl(Session& s, const Args& a) {
    if (a.empty()) return syntax_error(s, "Not enough parameters");
    std::string name, add, model, rename;
    long long ports = -1;
    int cache = -1, bootable = -1;
    bool remove = false;
    for (size_t i = 1; i < a.size(); ++i) {
        const std::string& o = a[i];
        auto need = [&](std::string& v) {
            if (i + 1 >= a.size()) return false;
            v = a[++i];
            return true;
        };
        std::string v;
        bool flag = false;
        bool old_count = o == "--sataportcount", new_count = o == "--portcount";
        if (o == "--name") {
            if (!need(name)) return syntax_error(s, "Missing the 1st value for option --name");
        } else if (o == "--add") {
            if (!need(add)) return syntax_error(s, "Missing the 1st value for option --add");
        } else if (o == "--controller") {
            if (!need(model)) return syntax_error(s, "Missing the 1st value for option --controller");
        } else if (o == "--rename" && s.version.at_least(5, 0, 0)) {
            if (!need(rename)) return syntax_error(s, "Missing the 1st value for option --rename");
        } else if ((old_count && !s.version.at_least(4, 3, 0)) ||
                   (new_count && s.version.at_least(4, 3, 0))) {
            if (!need(v) || !parse_uint(v, ports)) return syntax_error(s, "Invalid parameter '" + o + "'");
        } else if (o == "--hostiocache" || o == "--bootable") {
            if (!need(v) || !parse_on_off(v, flag))
                return syntax_error(s, "Invalid " + o + " argument '" + v + "'");
            (o == "--hostiocache" ? cache : bootable) = flag ? 1 : 0;
        } else if (o == "--remove")
            remove = true;
        else
            return syntax_error(s, "Unknown option: " + o, true);
    }
    if (name.empty()) return syntax_error(s, "Storage controller name not specified");
    const Bus* bus = nullptr;
    if (!add.empty() && !(bus = find_bus(s, add)))
        return syntax_error(s, "Invalid --add argument '" + add + "'");
    if (!model.empty() && !known_model(model))
        return syntax_error(s, "Invalid --type argument '" + model + "'");
    Machine* m = find_machine(s, a[0]);
    if (!m) return machine_not_found(s, a[0], "VBoxManageStorageController.cpp", 1040);
    if (is_online(*m)) return session_locked(s, *m, "VBoxManageStorageController.cpp");
    if (m->state == "saved") return not_mutable(s, *m, "VBoxManageStorageController.cpp");
    if (remove) {
        if (!find_controller(*m, name))
            return storage_error(s, "Could not find a storage controller named '" + name + "'",
                                 OBJECT_NOT_FOUND, "RemoveStorageController(Bstr(pszCtl).raw())");
        for (size_t i = 0; i < m->controllers.size(); ++i)
            if (m->controllers[i].name == name) {
                m->controllers.erase(m->controllers.begin() + static_cast<long>(i));
                break;
            }
        std::vector<Attachment> kept;
        for (auto& at : m->attachments)
            if (at.controller != name) kept.push_back(at);
        m->attachments = kept;
        touch(s, *m);
        return 0;
    }
    StorageController* c = find_controller(*m, name);
    if (bus) {
        if (c)
            return storage_error(
                s, "Storage controller named '" + name + "' already exists", OBJECT_IN_USE,
                "AddStorageController(Bstr(pszCtl).raw(), StorageBus_SATA, ctl.asOutParam())");
        StorageController n;
        n.name = name;
        n.bus = bus->name;
        std::string models = bus->models;
        n.model = models.substr(0, models.find('|'));
        n.port_count = std::string(bus->name) == "sata" ? 30 : bus->ports;
        m->controllers.push_back(n);
        c = &m->controllers.back();
    }
    if (!c) return controller_missing(s, name, "Couldn't find the controller with the name: '" + name + "'");
    const Bus* cbus = find_bus(s, c->bus);
    if (!model.empty()) {
        std::string canonical;
        if (!cbus || !model_fits(*cbus, model, canonical))
            return storage_error(s, "Invalid controller type '" + model + "' for a " + c->bus + " controller",
                                 INVALID_ARG,
                                 "ctl->COMSETTER(ControllerType)(StorageControllerType_" + model + ")");
        c->model = canonical;
    }
    if (ports >= 0) {
        int limit = cbus ? cbus->ports : 30;
        if (ports < 1 || ports > limit)
            return storage_error(s,
                                 "Invalid port count: " + std::to_string(ports) + " (must be in range [1, " +
                                     std::to_string(limit) + "])",
                                 INVALID_ARG, "ctl->COMSETTER(PortCount)(portcount)");
        c->port_count = static_cast<int>(ports);
    }
    if (cache >= 0) c->host_io_cache = cache == 1;
    if (bootable >= 0) c->bootable = bootable == 1;
    if (!rename.empty()) c->name = rename;
    touch(s, *m);
    return 0;
}

int cmd_storageattach(Session& s, const Args& a) {
    if (a.empty()) return syntax_error(s, "Not enough parameters");
    std::string ctl, type, medium, mtype, setuuid, bwgroup;
    long long port = -1, device = -1;
    bool have_setuuid = false, have_medium = false;
    for (size_t i = 1; i < a.size(); ++i) {
        const std::string& o = a[i];
        if (i + 1 >= a.size()) return syntax_error(s, "Missing the 1st value for option " + o);
        std::string v = a[++i];
        bool flag = false;
        if (o == "--storagectl")
            ctl = v;
        else if (o == "--port") {
            if (!parse_uint(v, port)) return syntax_error(s, "Invalid parameter '" + v + "'");
        } else if (o == "--device") {
            if (!parse_uint(v, device)) return syntax_error(s, "Invalid parameter '" + v + "'");
        } else if (o == "--type") {
            if (v != "hdd" && v != "dvddrive" && v != "fdd")
                return syntax_error(s, "Invalid --type argument '" + v + "'");
            type = v;
        } else if (o == "--medium") {
            medium = v;
            have_medium = true;
        } else if (o == "--mtype") {
            static const char* kTypes[] = {"normal",    "writethrough", "immutable",
                                           "shareable", "readonly",     "multiattach"};
            bool ok = false;
            for (auto* t : kTypes) ok = ok || v == t;
            if (!ok) return syntax_error(s, "Invalid --mtype argument '" + v + "'");
            mtype = v;
        } else if (o == "--setuuid") {
            setuuid = v;
            have_setuuid = true;
        } else if (o == "--setparentuuid" || o == "--comment") {
        } else if (o == "--bandwidthgroup")
            bwgroup = v;
        else if (o == "--nonrotational" || o == "--discard" || o == "--passthrough" || o == "--tempeject" ||
                 (o == "--hotpluggable" && s.version.at_least(4, 3, 0))) {
            if (!parse_on_off(v, flag)) return syntax_error(s, "Invalid " + o + " argument '" + v + "'");
        } else
            return syntax_error(s, "Unknown option: " + o, true);
    }
    if (ctl.empty()) return syntax_error(s, "Storage controller name not specified");
    Machine* m = find_machine(s, a[0]);
    if (!m) return machine_not_found(s, a[0], "VBoxManageStorageController.cpp", 340);
    if (m->state == "saved" || is_online(*m)) return not_mutable(s, *m, "VBoxManageStorageController.cpp");
    StorageController* c = find_controller(*m, ctl);
    // VirtualBox turns the failed lookup into a message of its own and drops the result code.
    if (!c) return plain_error("Could not find a controller named '" + ctl + "'");
    const Bus* bus = find_bus(s, c->bus);
    if (port < 0) port = 0;
    if (device < 0) device = 0;
    int max_port = c->bus == "sata" ? c->port_count : (bus ? bus->ports : 1);
    int max_device = bus ? bus->devices : 1;
    if (port >= max_port || device >= max_device)
        return storage_error(
            s,
            "The port and/or device parameter are out of range: port=" + std::to_string(port) +
                " (must be in range [0, " + std::to_string(max_port - 1) + "]), device=" +
                std::to_string(device) + " (must be in range [0, " + std::to_string(max_device - 1) + "])",
            INVALID_ARG,
            "machine->AttachDevice(Bstr(pszCtl).raw(), port, device, DeviceType_HardDisk, pMedium2Mount)");
    Attachment* existing = nullptr;
    for (auto& at : m->attachments)
        if (at.controller == ctl && at.port == port && at.device == device) existing = &at;
    if (type.empty()) type = existing ? existing->type : c->bus == "floppy" ? "fdd" : "";
    if (!have_medium) return syntax_error(s, "Missing --medium argument");
    if (medium == "none") {
        if (!existing)
            return storage_error(s,
                                 "No storage device attached to device slot " + std::to_string(device) +
                                     " on port " + std::to_string(port) + " of controller '" + ctl + "'",
                                 OBJECT_NOT_FOUND, "machine->DetachDevice(Bstr(pszCtl).raw(), port, device)");
        std::vector<Attachment> kept;
        for (auto& at : m->attachments)
            if (&at != existing) kept.push_back(at);
        m->attachments = kept;
        touch(s, *m);
        return 0;
    }
    if (type.empty()) return syntax_error(s, "Argument --type must be specified");
    if (c->bus == "floppy" && type != "fdd")
        return storage_error(
            s, "Controller '" + ctl + "' does not support devices of type " + type, INVALID_ARG,
            "machine->AttachDevice(Bstr(pszCtl).raw(), port, device, devTypeRequested, pMedium2Mount)");
    std::string uuid;
    if (medium != "emptydrive") {
        if (type == "hdd" && medium == "additions")
            return storage_error(s, "The additions image can only be attached as a DVD", INVALID_ARG,
                                 "OpenMedium");
        std::string path = medium == "additions" ? s.path("VBoxGuestAdditions.iso") : medium;
        if (medium == "additions" && !path_exists(path)) append_to_file(path, "");
        // As VirtualBox: --setuuid opens an image not registered yet under a new UUID; a medium
        // already registered under this path is attached as it is.
        std::string forced;
        if (have_setuuid) forced = setuuid.empty() ? new_uuid() : setuuid;
        if (forced.size() > 2 && forced.front() == '{' && forced.back() == '}')
            forced = forced.substr(1, forced.size() - 2);
        Medium* med = open_medium(s, path, type, forced);
        if (!med) return 1;
        uuid = med->uuid;
    } else if (type != "dvddrive" && type != "fdd") {
        return storage_error(s, "An empty drive is only possible for DVD and floppy drives", INVALID_ARG,
                             "AttachDeviceWithoutMedium");
    }
    if (!bwgroup.empty() && bwgroup != "none") {
        bool found = false;
        for (auto& b : m->bandwidth_groups) found = found || b.name == bwgroup;
        if (!found)
            return storage_error(s, "Could not find a bandwidth group named '" + bwgroup + "'",
                                 OBJECT_NOT_FOUND, "machine->SetBandwidthGroupForDevice");
    }
    if (existing) {
        existing->type = type;
        existing->medium = uuid;
    } else {
        Attachment at;
        at.controller = ctl;
        at.port = static_cast<int>(port);
        at.device = static_cast<int>(device);
        at.type = type;
        at.medium = uuid;
        m->attachments.push_back(at);
    }
    touch(s, *m);
    return 0;
}

int cmd_closemedium(Session& s, const Args& a) {
    std::string target;
    bool del = false;
    std::string kind = "disk";
    for (auto& w : a) {
        if (w == "--delete" || w == "-delete")
            del = true;
        else if (target.empty() && (w == "disk" || w == "dvd" || w == "floppy"))
            kind = w;
        else if (!w.empty() && w[0] == '-')
            return syntax_error(s, "Invalid option -" + w);
        else if (target.empty())
            target = w;
        else
            return syntax_error(s, "Invalid parameter '" + w + "'");
    }
    if (target.empty()) return syntax_error(s, "Disk name or UUID required");
    Medium* med = open_medium(s, target, kind == "disk" ? "hdd" : kind);
    if (!med) return 1;
    int users = 0;
    for (auto& m : s.state.machines) {
        bool uses = false;
        for (auto& at : m.attachments) uses = uses || at.medium == med->uuid;
        users += uses ? 1 : 0;
    }
    if (users) {
        ApiError e;
        e.text = "Medium '" + med->path + "' cannot be closed because it is still attached to " +
                 std::to_string(users) + " virtual machines";
        e.code = OBJECT_IN_USE;
        e.component = component(s, "Medium");
        e.interface_name = "IMedium";
        e.context = "medium->Close()";
        e.file = "VBoxManageDisk.cpp";
        e.line = 1723;
        return api_error(s, e);
    }
    std::string path = med->path, uuid = med->uuid;
    if (del) {
        print_progress();
        ::unlink(path.c_str());
    }
    for (size_t i = 0; i < s.state.media.size(); ++i)
        if (s.state.media[i].uuid == uuid) {
            s.state.media.erase(s.state.media.begin() + static_cast<long>(i));
            break;
        }
    s.state_dirty = true;
    service_log(s, "Closed medium '" + path + "'" + (del ? " and deleted it" : ""));
    return 0;
}

}  // namespace sim
