// Reading a drive description (drive.json, or one of a description file's
// "drives"): name, chip, serial, LUNs with their faults, command faults,
// reboot behaviour and the firmware sections.
#include "sim/description_read.h"
#include "sim/firmware.h"
#include "sim/json_reader.h"

namespace trennic::sim {
namespace {

using nlohmann::json;
using reader::Index;
using reader::Join;
using reader::ObjectReader;
using reader::Refusal;

// Reads one drive description from JSON into a DriveSpec and throws a Refusal with the full field
// path at the first bad value. ReadDrive passes one ObjectReader through the part readers, and
// each nested LUN, fault or bad range gets a reader of its own with a longer path. Optional keys
// that are missing leave the spec's defaults alone. Name and serial may therefore come out empty,
// and CompleteDriveSpec has to fill them afterwards.
constexpr uint64_t k32 = 0xFFFFFFFFu;

// The reference points into the JSON that the reader was made on, so it is valid only as long as
// that document.
const json& Required(ObjectReader& r, const std::string& key, const char* missing = "missing") {
    const json* j = r.Get(key);
    if (j == nullptr) throw Refusal{r.Field(key), missing};
    return *j;
}

void ReadName(ObjectReader& r, DriveSpec& drive) {
    auto name = r.Text("name");
    // A missing name is left for CompleteDriveSpec to derive from a letter. An empty string is not
    // the same as a missing name: SafeName refuses it.
    if (!name) return;
    if (!SafeName(*name)) {
        throw Refusal{r.Field("name"),
                      "\"" + *name + "\" is not a folder name (letters, digits, - _ .)"};
    }
    drive.name = *name;
}

void ReadChip(ObjectReader& r, DriveSpec& drive) {
    const json* chip = r.Get("chipId");
    if (chip == nullptr) return;
    // The limit of k32 makes the narrowing to 32 bits lossless.
    drive.chipId = static_cast<uint32_t>(reader::Number(*chip, r.Field("chipId"), k32));
    // Checked only when the key is given. CompleteDriveSpec tests again and so also covers a
    // missing chipId.
    if (drive.chipId == 0) throw Refusal{r.Field("chipId"), "must not be 0"};
}

void ReadSerial(ObjectReader& r, DriveSpec& drive) {
    auto serial = r.Text("serial");
    if (!serial) return;
    // An empty serial passes both checks and is later replaced by a derived one, just like a
    // missing serial.
    if (serial->size() > 25) throw Refusal{r.Field("serial"), "longer than 25 characters"};
    for (unsigned char c : *serial) {
        if (c < 0x20 || c > 0x7E) throw Refusal{r.Field("serial"), "must be printable ASCII"};
    }
    drive.serial = *serial;
}

// A counterfeit LUN's real size and what happens to writes beyond it.
void ReadFakeCapacity(ObjectReader& r, LunSpec& lun) {
    if (const json* fake = r.Get("fakeCapacity")) {
        lun.fakeCapacity = reader::Number(*fake, r.Field("fakeCapacity"), k32);
        // The limit comes from the capacity, which must already be read: with 1000 sectors, 1 to
        // 999 are accepted and 1000 is refused.
        if (lun.fakeCapacity == 0 || lun.fakeCapacity >= lun.capacitySectors) {
            throw Refusal{r.Field("fakeCapacity"), "must be 1 to " +
                                                       std::to_string(lun.capacitySectors - 1) +
                                                       " (less than the capacity)"};
        }
    }
    if (auto writes = r.Text("fakeWrites")) {
        // Relies on fakeCapacity having been read just above, since 0 there means that the LUN is
        // not a counterfeit.
        if (lun.fakeCapacity == 0) throw Refusal{r.Field("fakeWrites"), "only with fakeCapacity"};
        if (*writes != "wrap" && *writes != "drop") {
            throw Refusal{r.Field("fakeWrites"), "\"" + *writes + "\" is not one of wrap, drop"};
        }
        lun.fakeDrop = *writes == "drop";
    }
}

// Reads one range and holds it against the LUN's capacity, which the caller must have read
// already.
BadSectorRange ReadBadRange(const json& j, const std::string& field, uint64_t capacity) {
    ObjectReader r(j, field);
    BadSectorRange range;
    range.first = reader::Number(Required(r, "first"), r.Field("first"), k32);
    r.Number("count", range.count, k32);
    if (range.count == 0) throw Refusal{r.Field("count"), "must be at least 1"};
    // The end is exclusive. In a LUN of 1000 sectors, first 990 with count 10 reaches 1000 and
    // fits; count 20 reaches 1010 and is refused as sectors 990 to 1009.
    if (range.first + range.count > capacity) {
        throw Refusal{r.Field("first"), "sectors " + std::to_string(range.first) + " to " +
                                            std::to_string(range.first + range.count - 1) +
                                            " are not all inside the LUN's " +
                                            std::to_string(capacity) + " sectors"};
    }
    if (auto fault = r.Text("fault")) {
        if (*fault != "wrong" && *fault != "fail") {
            throw Refusal{r.Field("fault"), "\"" + *fault + "\" is not one of wrong, fail"};
        }
        range.fail = *fault == "fail";
    }
    r.Finish();
    return range;
}

void ReadBadSectors(ObjectReader& r, LunSpec& lun) {
    const json* bad = r.Get("badSectors");
    if (bad == nullptr) return;
    const json& list = reader::List(*bad, r.Field("badSectors"));
    for (size_t i = 0; i < list.size(); ++i) {
        // The ranges keep the order of the list.
        lun.badSectors.push_back(
            ReadBadRange(list[i], Index(r.Field("badSectors"), i), lun.capacitySectors));
    }
}

LunSpec ReadLun(const json& j, const std::string& field) {
    ObjectReader r(j, field);
    LunSpec lun;
    lun.capacitySectors = reader::Number(Required(r, "capacity"), r.Field("capacity"), k32);
    if (lun.capacitySectors == 0) throw Refusal{r.Field("capacity"), "must not be 0"};
    if (const json* l = r.Get("letter")) {
        // An explicit null means no letter, the same as a missing key; LunToJson writes null for
        // such a LUN.
        if (!l->is_null()) lun.letter = ToLetter(*l, r.Field("letter"));
    }
    if (const json* t = r.Get("type")) lun.type = ToLetterType(*t, r.Field("type"));
    r.Number("status", lun.statusByte);
    r.Flag("volumeHeld", lun.volumeHeld);
    // Faults after the capacity: they are checked against it.
    ReadFakeCapacity(r, lun);
    ReadBadSectors(r, lun);
    r.Finish();
    return lun;
}

void ReadLuns(ObjectReader& r, DriveSpec& drive) {
    const json& list =
        reader::List(Required(r, "luns", "missing (at least one LUN)"), r.Field("luns"));
    // The check comes before any LUN is read, so an overlong list is refused as a whole and not at
    // its ninth entry.
    if (list.empty() || list.size() > 8) throw Refusal{r.Field("luns"), "must hold 1 to 8 LUNs"};
    for (size_t i = 0; i < list.size(); ++i) {
        drive.luns.push_back(ReadLun(list[i], Index(r.Field("luns"), i)));
    }
}

CommandFault ReadFault(const json& j, const std::string& field) {
    ObjectReader r(j, field);
    CommandFault fault;
    // The opcode is read first because whether a sub is allowed depends on it.
    fault.opcode =
        static_cast<uint8_t>(reader::Number(Required(r, "opcode"), r.Field("opcode"), 0xFF));
    // A null sub counts as missing and is accepted with any opcode.
    if (const json* sub = r.Get("sub"); sub != nullptr && !sub->is_null()) {
        if (fault.opcode != 0xD8) throw Refusal{r.Field("sub"), "only for opcode 0xD8"};
        fault.sub = static_cast<uint8_t>(reader::Number(*sub, r.Field("sub"), 0xFF));
    }
    r.Number("occurrence", fault.occurrence);
    // Occurrences are numbered from 1, so a 0 could never be reached and is refused.
    if (fault.occurrence == 0) throw Refusal{r.Field("occurrence"), "counts from 1"};
    r.Flag("always", fault.always);
    r.Flag("corrupt", fault.corrupt);
    r.Finish();
    return fault;
}

void ReadFaults(ObjectReader& r, DriveSpec& drive) {
    const json* faults = r.Get("faults");
    if (faults == nullptr) return;
    const json& list = reader::List(*faults, r.Field("faults"));
    for (size_t i = 0; i < list.size(); ++i) {
        // The index becomes part of the field path, so an error points at one entry of the list.
        drive.faults.push_back(ReadFault(list[i], Index(r.Field("faults"), i)));
    }
}

// Failing after a number of commands, and what a reboot does.
void ReadLifetime(ObjectReader& r, DriveSpec& drive) {
    // Null leaves failAfter unset, which is how DriveSpecToJson writes a drive without a limit. A
    // 0 is accepted as a real value.
    if (const json* fa = r.Get("failAfter"); fa != nullptr && !fa->is_null()) {
        drive.failAfter = static_cast<uint32_t>(reader::Number(*fa, r.Field("failAfter"), k32));
    }
    if (const json* ra = r.Get("rebootAbsentMs")) {
        // Only the exact string "never" is special. Any other string goes on to reader::Number
        // with the numbers.
        if (ra->is_string() && ra->get<std::string>() == "never") {
            drive.rebootAbsentMs = kRebootNever;
        } else {
            drive.rebootAbsentMs =
                static_cast<uint32_t>(reader::Number(*ra, r.Field("rebootAbsentMs"), k32));
        }
    }
    // Null means no letter change. CheckLetters later makes sure that no other drive holds the
    // letter.
    if (const json* rl = r.Get("rebootLetter"); rl != nullptr && !rl->is_null()) {
        drive.rebootLetter = ToLetter(*rl, r.Field("rebootLetter"));
    }
}

// Each firmware part checks its own section.
using Validate = std::optional<SimError> (*)(const json& section, const std::string& file);

// Hands one optional section to the firmware part that owns it and copies it only once that part
// accepts it. A missing section keeps the default in out.
void ReadSection(ObjectReader& r, const std::string& base, const char* key, Validate validate,
                 const std::string& file, json& out) {
    const json* section = r.Get(key);
    if (section == nullptr) return;
    if (auto error = validate(*section, file)) {
        // The section's key is not added here, so the path shows it only if the validator's own
        // field names it.
        throw Refusal{Join(base, error->field), error->message};
    }
    out = *section;
}

}  // namespace

// Reads the parts in turn, each from its own keys. The base is the path of this object: empty for
// a drive.json, and the entry in the drives list for a description file.
DriveSpec ReadDrive(const json& j, const std::string& base, const std::string& file) {
    DriveSpec drive;
    ObjectReader r(j, base);
    ReadName(r, drive);
    ReadChip(r, drive);
    ReadSerial(r, drive);
    ReadLuns(r, drive);
    ReadFaults(r, drive);
    ReadLifetime(r, drive);
    r.Number("transferSpeed", drive.transferSpeed);
    ReadSection(r, base, "recovery", ValidateRecoverySection, file, drive.recovery);
    ReadSection(r, base, "device", ValidateDeviceSection, file, drive.device);
    ReadSection(r, base, "older", ValidateOlderSection, file, drive.older);
    // Finish comes after the last key has been read, as in the other readers here.
    r.Finish();
    return drive;
}

}  // namespace trennic::sim
