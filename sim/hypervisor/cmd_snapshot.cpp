// snapshot take|delete|restore|restorecurrent|list. A snapshot keeps the guest's position;
// restoring an online snapshot leaves the machine saved, so the next start resumes there.

#include <cstdio>
#include <functional>

#include "sim/hypervisor/commands.h"
#include "sim/hypervisor/files.h"
#include "sim/hypervisor/machine_engine.h"

namespace sim {

namespace {

Snapshot* find_snapshot(Machine& m, const std::string& key) {
    for (auto& sn : m.snapshots)
        if (sn.uuid == key) return &sn;
    for (auto& sn : m.snapshots)
        if (sn.name == key) return &sn;
    return nullptr;
}

int snapshot_error(Session& s, const std::string& text, uint32_t code, const std::string& context) {
    return machine_error(s, text, code, context, "VBoxManageSnapshot.cpp", 474);
}

// Why a hard disk of the snapshot or of the current state cannot be opened; "" when all can.
std::string inaccessible_chain_medium(const Session& s, const Machine& m, const Snapshot& sn) {
    std::vector<Attachment> chain = sn.attachments;
    chain.insert(chain.end(), m.attachments.begin(), m.attachments.end());
    for (auto& at : chain) {
        if (at.type != "hdd" || at.medium.empty()) continue;
        std::string path = medium_path(s, at.medium);
        if (path.empty()) continue;
        if (!path_exists(path))
            return "Could not open the medium '" + path +
                   "'.\nVD: error VERR_FILE_NOT_FOUND opening image file '" + path +
                   "' (VERR_FILE_NOT_FOUND)";
        Medium medium{at.medium, "hdd", path};
        std::string mismatch = uuid_mismatch(s, medium);
        if (!mismatch.empty()) return "Could not open the medium '" + path + "'.\n" + mismatch;
    }
    return "";
}

int no_snapshots() {
    out("This machine does not have any snapshots\n");
    return 1;
}

int restore(Session& s, Machine& m, Snapshot& sn) {
    if (is_online(m))
        return snapshot_error(s,
                              "Cannot delete the current state of the running machine (machine state: " +
                                  console_state_name(m) + ")",
                              INVALID_VM_STATE,
                              "sessionMachine->RestoreSnapshot(pSnapshot, pProgress.asOutParam())");
    if (s.version.at_least(5, 0, 0))
        out("Restoring snapshot '" + sn.name + "' (" + sn.uuid + ")\n");
    else
        out("Restoring snapshot " + sn.uuid + "\n");
    print_progress();
    m.current_snapshot = sn.uuid;
    // The snapshot's media come back with it.
    if (!sn.attachments.empty()) m.attachments = sn.attachments;
    if (!m.state_file.empty()) std::remove(m.state_file.c_str());
    m.state_file.clear();
    if (sn.online) {
        m.saved = sn.position;
        make_dirs(m.dir + "/Snapshots");
        m.state_file = m.dir + "/Snapshots/{" + sn.uuid + "}.sav";
        replace_file(m.state_file, "saved guest position " + std::to_string(sn.position.line) + "\n");
        set_machine_state(s, m, "saved");
    } else {
        m.saved = GuestPosition();
        set_machine_state(s, m, "poweroff");
    }
    touch(s, m);
    return 0;
}

}  // namespace

int cmd_snapshot(Session& s, const Args& a) {
    if (a.size() < 2) return syntax_error(s, a.empty() ? "Not enough parameters" : "No subcommand specified");
    const std::string& sub = a[1];
    Args rest(a.begin() + 2, a.end());
    std::string name, description;
    bool details = false, readable = false;
    if (sub == "take") {
        if (rest.empty()) return syntax_error(s, "Missing snapshot name");
        name = rest[0];
        for (size_t i = 1; i < rest.size(); ++i) {
            const std::string& o = rest[i];
            if (o == "--description" || o == "-description" || o == "--desc" || o == "-desc") {
                if (i + 1 >= rest.size()) return syntax_error(s, "Missing the 1st value for option " + o);
                description = rest[++i];
            } else if (o == "--pause" || o == "-pause") {
            } else if ((o == "--live" || o == "-live") && s.version.at_least(5, 0, 0)) {
            } else if (o == "--uniquename" && s.version.at_least(5, 0, 0)) {
                if (i + 1 >= rest.size()) return syntax_error(s, "Missing the 1st value for option " + o);
                ++i;
            } else
                return syntax_error(s, "Unknown option: " + o, true);
        }
    } else if (sub == "delete" || sub == "restore") {
        if (rest.size() != 1)
            return syntax_error(s, rest.empty() ? "Missing snapshot name" : "Too many parameters");
        name = rest[0];
    } else if (sub == "restorecurrent") {
        if (!rest.empty()) return syntax_error(s, "Too many parameters");
    } else if (sub == "list") {
        for (auto& o : rest) {
            if (o == "--details" || o == "-details")
                details = true;
            else if (o == "--machinereadable" || o == "-machinereadable")
                readable = true;
            else
                return syntax_error(s, "Unknown option: " + o, true);
        }
    } else
        return syntax_error(s, "Invalid parameter '" + sub + "'");

    Machine* m = find_machine(s, a[0]);
    if (!m) return machine_not_found(s, a[0], "VBoxManageSnapshot.cpp", 398);

    if (sub == "take") {
        if (m->state == "gurumeditation")
            return snapshot_error(s, "Invalid machine state: GuruMeditation", INVALID_VM_STATE,
                                  "machine->TakeSnapshot(Bstr(name).raw(), Bstr(desc).raw(), fPause, "
                                  "bstrSnapshotId.asOutParam(), progress.asOutParam())");
        Snapshot sn;
        sn.uuid = new_uuid();
        sn.parent = m->current_snapshot;
        sn.name = name;
        sn.description = description;
        sn.time_ms = now_ms();
        sn.online = is_online(*m) || m->state == "saved";
        sn.attachments = m->attachments;
        if (is_online(*m)) {
            std::string problem;
            if (!engine_of(s, *m)->save(sn.uuid, false, sn.position, problem))
                return progress_failure(s, "Failed to take snapshot", problem, "SessionMachine", "IMachine");
            vm_log_line(*m, "Snapshot: taking snapshot '" + name + "'");
        } else if (m->state == "saved") {
            sn.position = m->saved;
        }
        m->snapshots.push_back(sn);
        m->current_snapshot = sn.uuid;
        print_progress();
        if (s.version.at_least(5, 0, 0)) out("Snapshot taken. UUID: " + sn.uuid + "\n");
        touch(s, *m);
        return 0;
    }
    if (sub == "list") {
        if (m->snapshots.empty()) return no_snapshots();
        std::string o;
        std::function<void(const Snapshot&, int, const std::string&)> walk =
            [&](const Snapshot& sn, int depth, const std::string& suffix) {
                if (readable) {
                    o += "SnapshotName" + suffix + "=\"" + sn.name + "\"\nSnapshotUUID" + suffix + "=\"" +
                         sn.uuid + "\"\n";
                    if (sn.uuid == m->current_snapshot)
                        o += "CurrentSnapshotNode=\"SnapshotName" + suffix + "\"\n";
                } else {
                    std::string indent(3 + 3 * static_cast<size_t>(depth), ' ');
                    o += indent + "Name: " + sn.name + " (UUID: " + sn.uuid + ")" +
                         (sn.uuid == m->current_snapshot ? " *" : "") + "\n";
                    if (details && !sn.description.empty())
                        o += indent + "Description:\n" + sn.description + "\n";
                }
                int index = 0;
                for (auto& child : m->snapshots)
                    if (child.parent == sn.uuid)
                        walk(child, depth + 1, suffix + "-" + std::to_string(++index));
            };
        for (auto& sn : m->snapshots)
            if (sn.parent.empty()) walk(sn, 0, "");
        if (readable)
            for (auto& sn : m->snapshots)
                if (sn.uuid == m->current_snapshot)
                    o += "CurrentSnapshotName=\"" + sn.name + "\"\nCurrentSnapshotUUID=\"" + sn.uuid + "\"\n";
        out(o);
        return 0;
    }
    if (sub == "restorecurrent") {
        Snapshot* sn = find_snapshot(*m, m->current_snapshot);
        if (!sn)
            return s.version.at_least(5, 0, 0)
                       ? no_snapshots()
                       : snapshot_error(s, "This machine does not have any snapshots", OBJECT_NOT_FOUND,
                                        "machine->COMGETTER(CurrentSnapshot)(pSnapshot.asOutParam())");
        return restore(s, *m, *sn);
    }
    Snapshot* sn = find_snapshot(*m, name);
    if (!sn) {
        if (m->snapshots.empty())
            return snapshot_error(s, "This machine does not have any snapshots", OBJECT_NOT_FOUND,
                                  "machine->FindSnapshot(Bstr(a->argv[2]).raw(), pSnapshot.asOutParam())");
        return snapshot_error(s, "Could not find a snapshot named '" + name + "'", OBJECT_NOT_FOUND,
                              "machine->FindSnapshot(Bstr(a->argv[2]).raw(), pSnapshot.asOutParam())");
    }
    if (sub == "restore") return restore(s, *m, *sn);
    // delete: children move up to the deleted snapshot's parent.
    int children = 0;
    for (auto& c : m->snapshots) children += c.parent == sn->uuid ? 1 : 0;
    if (children > 1)
        return snapshot_error(s, "Snapshot '" + sn->name + "' has more than one child snapshot",
                              INVALID_OBJECT_STATE,
                              "sessionMachine->DeleteSnapshot(bstrSnapGuid.raw(), pProgress.asOutParam())");
    if (s.version.at_least(5, 0, 0)) out("Deleting snapshot '" + sn->name + "' (" + sn->uuid + ")\n");
    // Deleting merges the snapshot's hard disks into their children: every medium of the chain
    // must be readable.
    std::string unreadable = inaccessible_chain_medium(s, *m, *sn);
    if (!unreadable.empty())
        return progress_failure(s, "Failed to delete snapshot", unreadable, "Medium", "IMedium");
    print_progress();
    std::string gone = sn->uuid, parent = sn->parent;
    engine_of(s, *m)->delete_snapshot(gone);
    for (auto& c : m->snapshots)
        if (c.parent == gone) c.parent = parent;
    if (m->current_snapshot == gone) m->current_snapshot = parent;
    for (size_t i = 0; i < m->snapshots.size(); ++i)
        if (m->snapshots[i].uuid == gone) {
            m->snapshots.erase(m->snapshots.begin() + static_cast<long>(i));
            break;
        }
    touch(s, *m);
    return 0;
}

}  // namespace sim
