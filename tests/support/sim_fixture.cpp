/*
 * Builds a throwaway virtual host on disk for a test and reads back what was done to it. The
 * constructor makes a folder, the host and its drives, then sets the trace file and installs the
 * host; the destructor undoes this, detaching the process before it deletes the folder. Commands
 * come back as text lines from the trace file, which the parsing functions turn into records. The
 * installed host and the trace setting belong to the process, so a second fixture alive at the
 * same time would replace those of the first.
 */
#include "tests/support/sim_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/host.h"
#include "platform/posix_io.h"
#include "sim/simulated_host.h"

namespace trennic::testing {

namespace fs = std::filesystem;

sim::DriveSpec Drive(char letter, uint32_t chipId, uint64_t capacitySectors, sim::LetterType type) {
    sim::DriveSpec drive;
    drive.name = std::string("drive-") + letter;
    drive.chipId = chipId;
    sim::LunSpec lun;
    lun.capacitySectors = capacitySectors;
    lun.letter = letter;
    lun.type = type;
    drive.luns.push_back(lun);
    return drive;
}

// Expects whitespace-separated fields in a fixed order: drive, ten command bytes, direction,
// length, result. For example, "E: ca 00 ** 00 00 00 00 00 00 00 in 512 ok" gives cdb[0] = 0xca,
// masked = 0x0004 and length 512. A missing field or an unknown word rejects the whole line.
std::optional<TraceLine> ParseTraceLine(const std::string& text) {
    std::istringstream in(text);
    TraceLine line;
    if (!(in >> line.drive)) return std::nullopt;
    for (size_t i = 0; i < line.cdb.size(); ++i) {
        auto& byte = line.cdb[i];
        std::string hex;
        if (!(in >> hex) || hex.size() != 2) return std::nullopt;
        if (hex == "**") {
            line.masked = static_cast<uint16_t>(line.masked | 1u << i);
            byte = 0;
            continue;
        }
        char* end = nullptr;
        const unsigned long v = std::strtoul(hex.c_str(), &end, 16);
        // strtoul stops at the first character that is not a hex digit, so "0g" ends after one
        // character and is refused here.
        if (end != hex.c_str() + 2) return std::nullopt;
        byte = static_cast<uint8_t>(v);
    }
    std::string direction, result;
    uint64_t length = 0;
    if (!(in >> direction >> length >> result)) return std::nullopt;
    if (direction == "in") {
        line.direction = Direction::In;
    } else if (direction == "out") {
        line.direction = Direction::Out;
    } else if (direction == "none") {
        line.direction = Direction::None;
    } else {
        return std::nullopt;
    }
    if (result != "ok" && result != "fail") return std::nullopt;
    line.length = static_cast<uint32_t>(length);
    line.ok = result == "ok";
    return line;
}

std::vector<TraceLine> ParseTrace(const std::vector<std::string>& lines) {
    std::vector<TraceLine> parsed;
    for (const auto& text : lines) {
        if (auto line = ParseTraceLine(text)) parsed.push_back(*line);
    }
    return parsed;
}

std::string CdbText(const TraceLine& line) {
    std::string text;
    // Room for a space, two hex digits and the terminating NUL.
    char byte[4];
    for (size_t i = 0; i < line.cdb.size(); ++i) {
        if (line.masked & 1u << i) {
            text += i ? " **" : "**";
            continue;
        }
        std::snprintf(byte, sizeof byte, i ? " %02x" : "%02x", line.cdb[i]);
        text += byte;
    }
    return text;
}

// Failures are recorded with ADD_FAILURE because gtest's fatal ASSERT macros cannot be used in a
// constructor. The test body still runs after an early return.
TempHost::TempHost(const std::vector<sim::DriveSpec>& drives, const sim::HostSpec& host) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/trennic-test-XXXXXX";
    // mkdtemp overwrites the X characters in place, so it needs a writable, NUL-terminated copy of
    // the pattern.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) {
        ADD_FAILURE() << "cannot make a temporary folder under " << pattern;
        return;
    }
    root_ = buffer.data();
    dir_ = root_ + "/host";
    tracePath_ = root_ + "/trace.txt";
    auto made = sim::CreateHost(dir_, host);
    if (!made) {
        ADD_FAILURE() << "CreateHost: " << made.error->Describe();
        return;
    }
    for (const auto& drive : drives) {
        auto added = sim::AddDrive(dir_, drive);
        if (!added) ADD_FAILURE() << "AddDrive: " << added.error->Describe();
    }
    platform::SetTraceFile(tracePath_);
    Reinstall();
}

TempHost::~TempHost() {
    platform::ResetHost();
    platform::SetTraceFile("");
    // root_ stays empty when mkdtemp failed, and then there is no folder to remove.
    if (root_.empty()) return;
    // The variable's presence decides, not its value. The whole root folder stays, trace file
    // included.
    if (std::getenv("TRENNIC_KEEP_HOST") != nullptr) {
        std::fprintf(stderr, "virtual host kept in %s\n", dir_.c_str());
        return;
    }
    // With an error code, a failed removal is not thrown as a filesystem_error, which would end
    // the process if it left a destructor.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
}

void TempHost::AddDrive(const sim::DriveSpec& drive) {
    auto added = sim::AddDrive(dir_, drive);
    if (!added) ADD_FAILURE() << "AddDrive: " << added.error->Describe();
    Reinstall();
}

void TempHost::Reinstall() {
    auto host = sim::MakeSimulatedHost(dir_);
    if (!host) ADD_FAILURE() << "no virtual host in " << dir_;
    platform::InstallHost(std::move(host));
}

std::unique_ptr<sim::DriveState> TempHost::State(const std::string& driveName) const {
    auto state = sim::DriveState::Open(dir_, driveName);
    if (!state) {
        ADD_FAILURE() << "DriveState::Open: " << state.error->Describe();
        return nullptr;
    }
    return std::move(*state.value);
}

void TempHost::SaveState(sim::DriveState& state) {
    auto saved = state.Save();
    if (!saved) ADD_FAILURE() << "DriveState::Save: " << saved.error->Describe();
}

// Reads the file afresh on each call; a file that does not exist yet gives an empty list.
std::vector<std::string> TempHost::TraceLines() const {
    std::vector<std::string> lines;
    std::ifstream in(tracePath_);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

std::vector<TraceLine> TempHost::Trace() const {
    return ParseTrace(TraceLines());
}

void TempHost::ClearTrace() const {
    // Opening with trunc is what empties the file; nothing has to be written.
    std::ofstream out(tracePath_, std::ios::trunc);
}

uint64_t TempHost::ClockMs() const {
    std::ifstream in(dir_ + "/clock");
    // Stays 0 when the clock file cannot be opened.
    uint64_t ms = 0;
    in >> ms;
    return ms;
}

}  // namespace trennic::testing
