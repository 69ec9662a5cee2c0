// Host and drive descriptions: the parse entry points (the whole of a
// description file among them), and the checks a drive gets before it is made.
#include <cctype>
#include <cstdio>
#include <set>

#include "sim/description_read.h"
#include "sim/internal.h"
#include "sim/json_reader.h"

namespace trennic::sim {

using nlohmann::json;
using reader::Index;
using reader::Refusal;

// Turns host and drive JSON into checked specs, or into one error that names the file, the field
// and the reason. Parsing runs in two stages: the readers throw a Refusal at the first bad value
// inside reader::Guard, then checks that need the whole picture compare names, letters and
// adapters. CompleteDriveSpec fills in a missing name and serial, so it must run before anything
// that looks a drive up by name. CompleteDriveSpec and CheckLetters return their error instead of
// throwing, and CheckDescription turns that into a Refusal with the field path extended.
std::string SimError::Describe() const {
    std::string text = file;
    if (!field.empty()) text += (text.empty() ? "" : ": ") + field;
    if (!message.empty()) text += (text.empty() ? "" : ": ") + message;
    return text;
}

namespace {

HostDescription ReadDescription(const json& j, const std::string& file) {
    HostDescription description;
    reader::ObjectReader r(j, "");
    // Both keys may be missing: the host then keeps its defaults and the drive list stays empty.
    if (const json* host = r.Get("host")) description.host = ReadHost(*host, "host");
    if (const json* drives = r.Get("drives")) {
        const json& list = reader::List(*drives, "drives");
        for (size_t i = 0; i < list.size(); ++i) {
            description.drives.push_back(ReadDrive(list[i], Index("drives", i), file));
        }
    }
    r.Finish();
    return description;
}

// Names filled in, each used once; letters used once; adapters on drives of the file.
void CheckDescription(HostDescription& description, const std::string& file) {
    auto& drives = description.drives;
    // Completion comes first because the checks below compare names, and a drive without one gets
    // it only here.
    for (size_t i = 0; i < drives.size(); ++i) {
        if (auto error = CompleteDriveSpec(drives[i], file)) {
            // The error's field is relative to its drive, so the drive's place in the list goes in
            // front.
            throw Refusal{Index("drives", i) + "." + error->field, error->message};
        }
    }
    std::set<std::string> names;
    for (size_t i = 0; i < drives.size(); ++i) {
        // Derived names count too: an unnamed drive whose first letter is E clashes with one that
        // is explicitly named "drive-E".
        if (!names.insert(drives[i].name).second) {
            throw Refusal{Index("drives", i) + ".name", "\"" + drives[i].name + "\" is used twice"};
        }
    }
    if (auto error = CheckLetters(description.host, drives, file)) {
        throw Refusal{error->field, error->message};
    }
    const auto& adapters = description.host.aspi.adapters;
    for (size_t i = 0; i < adapters.size(); ++i) {
        // The set now holds completed names, so an adapter may refer to an unnamed drive by its
        // derived name.
        if (!names.count(adapters[i].drive)) {
            throw Refusal{Index("host.aspi.adapters", i) + ".drive",
                          "no drive \"" + adapters[i].drive + "\""};
        }
    }
}

}  // namespace

char ToLetter(const json& j, const std::string& field) {
    std::string t = reader::Text(j, field);
    // One trailing colon is dropped: "e:" becomes "e" and is returned as 'E', while "e:\" keeps
    // its three characters and is refused.
    if (t.size() == 2 && t[1] == ':') t.resize(1);
    if (t.size() != 1 || !std::isalpha(static_cast<unsigned char>(t[0]))) {
        // The message quotes the JSON value again because t may have lost its colon.
        throw Refusal{field, "\"" + j.get<std::string>() + "\" is not a drive letter"};
    }
    return static_cast<char>(std::toupper(static_cast<unsigned char>(t[0])));
}

// The match is exact and in lower case. The words must stay the same as those of LetterTypeName,
// or a written description could not be read back.
LetterType ToLetterType(const json& j, const std::string& field) {
    const std::string t = reader::Text(j, field);
    if (t == "removable") return LetterType::Removable;
    if (t == "fixed") return LetterType::Fixed;
    if (t == "cdrom") return LetterType::CdRom;
    if (t == "absent") return LetterType::Absent;
    throw Refusal{field, "\"" + t + "\" is not one of removable, fixed, cdrom, absent"};
}

// The name becomes a folder under the host's folder. It takes 1 to 64 characters; refusing a
// leading dot also rules out "." and "..", and a slash fails the character test. "drive-E" passes.
bool SafeName(const std::string& name) {
    if (name.empty() || name.size() > 64 || name[0] == '.') return false;
    for (unsigned char c : name) {
        if (!std::isalnum(c) && c != '-' && c != '_' && c != '.') return false;
    }
    return name != "state" && name != "locks";
}

const char* LetterTypeName(LetterType type) {
    switch (type) {
        case LetterType::Removable:
            return "removable";
        case LetterType::Fixed:
            return "fixed";
        case LetterType::CdRom:
            return "cdrom";
        case LetterType::Absent:
            return "absent";
    }
    // Reached only by a value outside the enumerators. Without a default case a compiler can warn
    // when a new enumerator is not handled.
    return "removable";
}

// Turns the Refusal into an empty result for callers outside a Guard. The message is written only
// on failure and keeps its old content otherwise.
std::optional<uint64_t> DescriptionNumber(const json& j, uint64_t max, std::string& message) {
    try {
        return reader::Number(j, "", max);
    } catch (const Refusal& refusal) {
        message = refusal.message;
        return std::nullopt;
    }
}

SimResult<HostSpec> ParseHostSpec(const json& j, const std::string& file) {
    return reader::Guard<HostSpec>(file, [&] { return ReadHost(j, ""); });
}

SimResult<DriveSpec> ParseDriveSpec(const json& j, const std::string& file) {
    // The result is not completed yet: name and serial may still be empty until CompleteDriveSpec
    // runs.
    return reader::Guard<DriveSpec>(file, [&] { return ReadDrive(j, "", file); });
}

SimResult<HostDescription> ParseHostDescription(const std::string& text, const std::string& file) {
    return reader::Guard<HostDescription>(file, [&] {
        // The text is parsed inside the guarded call because json::parse throws on malformed
        // input.
        HostDescription description = ReadDescription(json::parse(text), file);
        CheckDescription(description, file);
        return description;
    });
}

// Changes the drive in place and returns nothing on success. A second call changes nothing, since
// name and serial are then already filled.
std::optional<SimError> CompleteDriveSpec(DriveSpec& drive, const std::string& file) {
    if (drive.luns.empty()) return SimError{file, "luns", "missing (at least one LUN)"};
    char letter = 0;
    // The first LUN that has a letter decides: letters none, F, G give 'F'.
    for (const auto& lun : drive.luns) {
        if (lun.letter != 0) {
            letter = lun.letter;
            break;
        }
    }
    if (drive.name.empty()) {
        if (letter == 0) return SimError{file, "name", "needed when no LUN has a letter"};
        drive.name = std::string("drive-") + letter;
    } else if (!SafeName(drive.name)) {
        return SimError{file, "name", "\"" + drive.name + "\" is not a folder name"};
    }
    if (drive.chipId == 0) return SimError{file, "chipId", "must not be 0"};
    for (size_t i = 0; i < drive.luns.size(); ++i) {
        // Repeats the reader's range check for specs that were built in code and never went
        // through ReadLun.
        if (drive.luns[i].capacitySectors == 0 || drive.luns[i].capacitySectors > 0xFFFFFFFFu) {
            return SimError{file, Index("luns", i) + ".capacity", "must be 1 to 4294967295"};
        }
    }
    if (drive.serial.empty()) {
        // Chip, letter and a number from the folder name: drives of one host differ.
        uint32_t hash = 2166136261u;
        // Unsigned arithmetic wraps at 32 bits, so the same name gives the same number on each
        // run.
        for (unsigned char c : drive.name) hash = (hash ^ c) * 16777619u;
        char serial[32];
        // Eight hex digits, one character and four hex digits make 13 characters. Chip 0x1234ABCD
        // on letter E starts with "1234ABCDE"; without a letter the ninth character is '0'.
        std::snprintf(serial, sizeof serial, "%08X%c%04X", drive.chipId, letter ? letter : '0',
                      hash & 0xFFFFu);
        drive.serial = serial;
    }
    if (drive.serial.size() > 25) return SimError{file, "serial", "longer than 25 characters"};
    return std::nullopt;
}

// One set collects the letters of the host and of all drives, so a clash is found whichever side
// brings it in.
std::optional<SimError> CheckLetters(const HostSpec& host, const std::vector<DriveSpec>& drives,
                                     const std::string& file) {
    std::set<char> used;
    for (size_t i = 0; i < host.extraLetters.size(); ++i) {
        if (!used.insert(host.extraLetters[i].first).second) {
            return SimError{file, std::string("extraLetters.") + host.extraLetters[i].first,
                            "letter used twice"};
        }
    }
    for (const auto& drive : drives) {
        bool ownLetter = false;
        // A reboot letter that one of the drive's own LUNs already has is left for the LUN loop to
        // insert. Inserting it here as well would make the drive clash with itself.
        for (const auto& lun : drive.luns) ownLetter |= lun.letter == drive.rebootLetter;
        // The letter a drive moves to on a reboot is taken too.
        if (drive.rebootLetter && !ownLetter && !used.insert(drive.rebootLetter).second) {
            return SimError{file, drive.name + ".rebootLetter",
                            std::string("letter ") + drive.rebootLetter + " is used twice"};
        }
        for (size_t i = 0; i < drive.luns.size(); ++i) {
            const char letter = drive.luns[i].letter;
            if (letter == 0) continue;
            // ToLetter yields upper case, but a spec built in code may hold something else, such
            // as 'e', which is refused here.
            if (letter < 'A' || letter > 'Z') {
                return SimError{file, drive.name + ".luns" + "[" + std::to_string(i) + "].letter",
                                "not a drive letter"};
            }
            if (!used.insert(letter).second) {
                return SimError{file, drive.name + ".luns[" + std::to_string(i) + "].letter",
                                std::string("letter ") + letter + " is used twice"};
            }
        }
    }
    return std::nullopt;
}

}  // namespace trennic::sim
