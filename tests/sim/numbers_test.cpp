// One rule for numbers wherever the virtual drive reads one: a host or drive
// description, a firmware section, or the host folder's own files read back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "sim/internal.h"

namespace trennic::sim {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A field that holds a 32-bit number, and how its file is read.
struct Place {
    // Joined with the value's name in the trace, so a failure tells which of the pairings broke.
    const char* name;
    std::string field;  // as the refusal names it
    // Puts the value into an otherwise plain file, reads that file and returns the refusal;
    // nullopt means the number was taken.
    std::function<std::optional<SimError>(const json& value)> read;
};

// A description file with one drive, its JSON changed by `put`.
std::optional<SimError> ReadDescription(const std::function<void(json&)>& put) {
    // The additional braces around the drive and around the LUN make each a one-element array,
    // which is why the refusals name drives[0].
    json description = {{"drives", {{{"luns", {{{"capacity", 10}, {"letter", "E"}}}}}}}};
    put(description);
    return ParseHostDescription(description.dump(), "d.json").error;
}

// A real host folder on disk, needed because host.json and drive.json are read back by loaders
// that take a directory, not text.
class HostFolder {
  public:
    HostFolder()
        : dir_(fs::temp_directory_path() / ("trennic-numbers-" + std::to_string(::getpid()))) {
        // The process id keeps parallel runs apart; a leftover folder from a run that had the same
        // id is cleared first.
        fs::remove_all(dir_);
        // ASSERT macros return from the function and do not compile in a constructor, so the
        // failure is only recorded here.
        if (!CreateHost(dir_.string(), HostSpec{})) ADD_FAILURE() << "no host at " << dir_;
    }
    ~HostFolder() { fs::remove_all(dir_); }

    std::optional<SimError> ReadHostFile(const json& host) {
        // The stream is a temporary: it is flushed and closed at the semicolon, before the loader
        // opens the file.
        std::ofstream(dir_ / kHostFile) << host.dump();
        return LoadHostSpec(dir_.string()).error;
    }
    std::optional<SimError> ReadDriveFile(const json& drive) {
        // Does nothing once the folder exists, so each further value just overwrites the same
        // drive.json.
        fs::create_directories(dir_ / "drive-E");
        std::ofstream(dir_ / "drive-E" / kDriveFile) << drive.dump();
        return LoadDriveSpec(dir_.string(), "drive-E").error;
    }

  private:
    fs::path dir_;
};

TEST(Numbers, OneRuleInEveryFile) {
    HostFolder folder;
    const json lun = {{"capacity", 10}, {"letter", "E"}};
    const Place places[] = {
        {"host description", "host.aspi.delayMs",
         [](const json& v) {
             return ReadDescription([&](json& d) { d["host"] = {{"aspi", {{"delayMs", v}}}}; });
         }},
        {"drive description", "drives[0].transferSpeed",
         [](const json& v) {
             return ReadDescription([&](json& d) { d["drives"][0]["transferSpeed"] = v; });
         }},
        {"recovery section", "drives[0].recovery.eraseMs",
         [](const json& v) {
             // The base description has no recovery section; indexing a missing key creates it.
             return ReadDescription([&](json& d) { d["drives"][0]["recovery"]["eraseMs"] = v; });
         }},
        {"device section", "drives[0].device.memoryCapacity",
         [](const json& v) {
             return ReadDescription(
                 [&](json& d) { d["drives"][0]["device"]["memoryCapacity"] = v; });
         }},
        {"older section", "drives[0].older.llfPassMs",
         [](const json& v) {
             return ReadDescription([&](json& d) { d["drives"][0]["older"]["llfPassMs"] = v; });
         }},
        {"host.json", "aspi.delayMs",
         [&](const json& v) {
             // The path starts inside host.json itself, so it lacks the "host." that the
             // description needs.
             return folder.ReadHostFile({{"aspi", {{"delayMs", v}}}});
         }},
        {"drive.json section", "recovery.llfPassMs",
         [&](const json& v) {
             return folder.ReadDriveFile({{"luns", {lun}}, {"recovery", {{"llfPassMs", v}}}});
         }},
    };
    struct Value {
        const char* name;
        json value;
        bool accepted;
    };
    // The limits are tested from both sides: 4294967295 fits 32 bits, 4294967296 does not. 0xBB8
    // is 11*256 + 11*16 + 8 = 3000. The 17-digit hex text exceeds even 64 bits, so a parser that
    // wraps or clamps would show. "0x0xBB8" catches one that strips the prefix and then lets a
    // base-16 routine accept a second.
    const Value values[] = {
        {"number", 3000, true},
        {"hex text", "0xBB8", true},
        {"hex text, capitals", "0XbB8", true},
        {"decimal text", "3000", true},
        {"zero", 0, true},
        {"largest number", 4294967295u, true},
        {"largest as hex", "0xFFFFFFFF", true},
        {"negative", -1, false},
        {"negative text", "-1", false},
        {"too big", 4294967296ull, false},
        {"too big as hex", "0x100000000", false},
        {"too big for any number", "0x1FFFFFFFFFFFFFFFF", false},
        {"fraction", 1.5, false},
        {"not hex", "0xBBG", false},
        {"prefix only", "0x", false},
        {"prefix twice", "0x0xBB8", false},
        {"word", "soon", false},
        {"flag", true, false},
        {"list", json::array({3000}), false},
    };
    for (const auto& place : places) {
        for (const auto& v : values) {
            SCOPED_TRACE(std::string(place.name) + ", " + v.name);
            const auto error = place.read(v.value);
            if (v.accepted) {
                // The message is evaluated only when the expectation fails, that is when error
                // holds a value.
                EXPECT_FALSE(error) << error->Describe();
            } else if (!error) {
                ADD_FAILURE() << "accepted";
            } else {
                // Refusing is not enough: the full path must match, so a user can find the bad
                // number.
                EXPECT_EQ(error->field, place.field) << error->Describe();
                EXPECT_FALSE(error->message.empty());
            }
        }
    }
}

}  // namespace
}  // namespace trennic::sim
