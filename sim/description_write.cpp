// Host and drive descriptions written back as JSON (host.json, drive.json,
// `sim show`): every field, numbers the way a person reads them.
#include <cstdio>

#include "sim/internal.h"
#include "sim/usb_tree.h"

namespace trennic::sim {

using nlohmann::json;

namespace {

// Writes host and drive specs as JSON with the keys and words that the description readers accept.
// FileDriveState saves drive.json through DriveSpecToJson and loads it again through
// ParseDriveSpec, so a key or word changed here must change in the reader too. Some unset values
// are written as null or as an empty object, while others are left out because the reader would
// refuse or check them.
std::string Hex(uint32_t v, int digits) {
    // The longest use is "0x" with eight digits, which takes 11 bytes with the terminator.
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%0*X", digits, v);
    return buffer;
}

json LunToJson(const LunSpec& lun) {
    json l = {{"capacity", lun.capacitySectors},
              {"type", LetterTypeName(lun.type)},
              {"status", Hex(lun.statusByte, 2)}};
    // Null stands for a LUN without a letter, and ReadLun takes it as such.
    l["letter"] = lun.letter ? json(std::string(1, lun.letter)) : json(nullptr);
    if (lun.volumeHeld) l["volumeHeld"] = true;
    // Both keys are written together or not at all: the reader refuses a fakeCapacity of 0, and
    // refuses fakeWrites when there is no fakeCapacity.
    if (lun.fakeCapacity) {
        l["fakeCapacity"] = lun.fakeCapacity;
        l["fakeWrites"] = lun.fakeDrop ? "drop" : "wrap";
    }
    if (!lun.badSectors.empty()) {
        json bad = json::array();
        for (const auto& range : lun.badSectors) {
            bad.push_back({{"first", range.first},
                           {"count", range.count},
                           {"fault", range.fail ? "fail" : "wrong"}});
        }
        l["badSectors"] = bad;
    }
    return l;
}

}  // namespace

json HostSpecToJson(const HostSpec& host) {
    json j;
    j["version"] = {{"platformId", host.version.platformId},
                    {"major", host.version.major},
                    {"minor", host.version.minor},
                    {"build", host.version.build},
                    {"extendedFails", host.version.extendedFails},
                    {"plainFails", host.version.plainFails}};
    json adapters = json::array();
    for (const auto& a : host.aspi.adapters) {
        adapters.push_back({{"drive", a.drive}, {"lun", a.lun}, {"target", a.target}});
    }
    // Any value other than Immediate and Delayed is written as "never".
    const char* completion = host.aspi.completion == AspiCompletion::Immediate ? "immediate"
                             : host.aspi.completion == AspiCompletion::Delayed ? "delayed"
                                                                               : "never";
    j["aspi"] = {{"present", host.aspi.present},
                 {"supportInfoExport", host.aspi.supportInfoExport},
                 {"sendCommandExport", host.aspi.sendCommandExport},
                 {"adapters", adapters},
                 {"completion", completion},
                 {"delayMs", host.aspi.delayMs}};
    json extra = json::object();
    for (const auto& [letter, type] : host.extraLetters) {
        // The letter is the object key, so a repeated letter would keep only its last type.
        // CheckLetters refuses such a list.
        extra[std::string(1, letter)] = LetterTypeName(type);
    }
    j["extraLetters"] = extra;
    // A value that is not an object, such as a default-made null, is written as {}.
    j["registry"] = host.registry.is_object() ? host.registry : json::object();
    j["classDevices"] = host.classDevices.is_object() ? host.classDevices : json::object();
    j["speedFactor"] = host.speedFactor;
    // An empty USB section is replaced by the default UsbSpec written out, so the result shows the
    // values in full.
    j["usb"] = host.usb.is_object() && !host.usb.empty() ? host.usb : UsbSpecToJson(UsbSpec{});
    return j;
}

json DriveSpecToJson(const DriveSpec& drive) {
    json j;
    j["name"] = drive.name;
    j["chipId"] = Hex(drive.chipId, 8);
    j["serial"] = drive.serial;
    json luns = json::array();
    for (const auto& lun : drive.luns) luns.push_back(LunToJson(lun));
    j["luns"] = luns;
    json faults = json::array();
    for (const auto& f : drive.faults) {
        json fj = {
            {"opcode", Hex(f.opcode, 2)}, {"occurrence", f.occurrence}, {"always", f.always}};
        // Left out when unset, since the reader accepts a sub only together with opcode 0xD8.
        if (f.sub) fj["sub"] = Hex(*f.sub, 2);
        if (f.corrupt) fj["corrupt"] = true;
        faults.push_back(fj);
    }
    j["faults"] = faults;
    // Null means that no limit is set. A limit of 0 is a value of its own and is written as 0.
    j["failAfter"] = drive.failAfter ? json(*drive.failAfter) : json(nullptr);
    // The marker value becomes a word, and ReadLifetime turns "never" back into kRebootNever.
    j["rebootAbsentMs"] =
        drive.rebootAbsentMs == kRebootNever ? json("never") : json(drive.rebootAbsentMs);
    if (drive.rebootLetter) j["rebootLetter"] = std::string(1, drive.rebootLetter);
    if (drive.transferSpeed) j["transferSpeed"] = drive.transferSpeed;
    j["recovery"] = drive.recovery;
    j["device"] = drive.device;
    // A null section is left out, because ReadSection hands any section that is present to its
    // validator.
    if (!drive.older.is_null()) j["older"] = drive.older;
    return j;
}

}  // namespace trennic::sim
