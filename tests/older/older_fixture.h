// A virtual drive with the older firmware, and a working folder holding the
// demo catalogue and the older code bank (the kit reads both from the
// current directory).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/last_error.h"
#include "older/state.h"
#include "tests/engine/engine_fixture.h"
#include "tests/support/sim_fixture.h"
#include "trennic.h"

namespace trennic::testing {

namespace fs = std::filesystem;

// Identify chooses this part when a test names none.
inline constexpr char kDemoPart[] = "VN08G1A-DEMO";
// Names the folder that CopyDemoData copies from the source tree's CodeBank into the one below the
// working folder.
inline constexpr char kDemoBank[] = "2806E";

// host_ stays null until Make has run, so the helpers that edit the drive or read its state and
// trace need that call first.
class OlderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Taken before the folder changes, since the current directory belongs to the whole
        // process and TearDown has to restore it.
        previous_ = fs::current_path();
        // An empty TMPDIR counts as unset and falls back to /tmp.
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/older-work-XXXXXX";
        // mkdtemp overwrites the six X characters in place, so pattern holds the real folder name
        // only after this call.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        work_ = pattern;
        fs::current_path(work_);
    }
    // The handle is closed while its host still exists, and the process leaves the working folder
    // before it is deleted. The two resets at the end clear state that outlives the fixture
    // object.
    void TearDown() override {
        if (handle_ != TN_INVALID_HANDLE_VALUE) TN_CloseUSBDevice(handle_);
        host_.reset();
        fs::current_path(previous_);
        std::error_code ec;
        fs::remove_all(work_, ec);
        older::ResetOlderForTesting();
        engine::ResetLastErrorForTesting();
    }

    // The demo catalogue and code bank in the working folder.
    void CopyDemoData() {
        const fs::path data = fs::path(SourceDir()) / "data";
        fs::copy(data / "FlashList", work_ / "FlashList", fs::copy_options::recursive);
        // A recursive copy creates the target folder but not its parents, so CodeBank has to exist
        // first.
        fs::create_directories(work_ / "CodeBank");
        fs::copy(data / "CodeBank" / kDemoBank, work_ / "CodeBank" / kDemoBank,
                 fs::copy_options::recursive);
    }
    void WriteFile(const fs::path& relative, const std::string& text) {
        fs::create_directories((work_ / relative).parent_path());
        std::ofstream(work_ / relative, std::ios::binary) << text;
    }

    // A host with one older-family drive on E:, opened.
    void Make(uint32_t chipId = 0x28060100, nlohmann::json older = nlohmann::json::object(),
              uint64_t capacity = 65536) {
        auto drive = Drive('E', chipId, capacity);
        drive.serial = "OLDSERIAL0001";
        drive.older = std::move(older);
        // A test may call Make again: the old handle is closed before the host it came from is
        // destroyed.
        if (handle_ != TN_INVALID_HANDLE_VALUE) TN_CloseUSBDevice(handle_);
        host_.reset();
        host_ = std::make_unique<TempHost>(std::vector<sim::DriveSpec>{drive});
        handle_ = TN_OpenUSBDevice('E');
        ASSERT_NE(handle_, TN_INVALID_HANDLE_VALUE);
        // Drops the commands sent while opening, so a later Count or Lines sees just what the test
        // itself causes.
        host_->ClearTrace();
    }

    // Part list, part choice and device information, as a host program runs them.
    uint32_t Identify(const char* part = kDemoPart, sDeviceInfo2* info = nullptr) {
        char parts[260] = {};
        const uint32_t listed = TN_GET_PartNumber(handle_, parts);
        // A failed listing ends the sequence, and its code is returned unchanged.
        if (listed != TN_OK) return listed;
        TN_SET_PartNumber(part);
        return TN_GET_Info(handle_, info);
    }

    void EditDrive(const std::function<void(sim::DriveSpec&)>& edit) {
        host_->EditSpec("drive-E", edit);
    }
    void AddFault(uint8_t opcode, uint32_t occurrence = 1, bool always = false,
                  std::optional<uint8_t> sub = std::nullopt) {
        EditDrive([&](sim::DriveSpec& s) {
            sim::CommandFault f;
            f.opcode = opcode;
            f.sub = sub;
            f.occurrence = occurrence;
            f.always = always;
            s.faults.push_back(f);
        });
    }
    void SetOlderFault(const char* name, nlohmann::json value) {
        // Indexing creates "faults" if it is absent. Setting the same name again replaces the
        // value, whereas AddFault appends another entry.
        EditDrive([&](sim::DriveSpec& s) { s.older["faults"][name] = value; });
    }

    std::vector<TraceLine> Trace() const { return host_->Trace(); }
    std::vector<std::string> Lines() const { return Cdbs(host_->Trace()); }
    size_t Count(uint8_t opcode) const {
        size_t n = 0;
        for (const auto& l : Trace()) n += l.opcode() == opcode;
        return n;
    }
    std::vector<uint8_t> SystemSectors(uint32_t sector, uint32_t count) const {
        // Widened before multiplying: 8388608 sectors times 512 is 2^32, which would wrap to 0 in
        // 32 bits.
        std::vector<uint8_t> out(size_t{count} * 512);
        host_->State()->ReadSystemSectors(sector, count, out.data());
        return out;
    }
    std::vector<uint8_t> LunSectors(uint64_t sector, uint32_t count) const {
        std::vector<uint8_t> out(size_t{count} * 512);
        host_->State()->ReadLun(0, sector, count, out.data());
        return out;
    }
    void SetHeader(uint32_t unit, uint16_t tag) {
        auto state = host_->State();
        std::array<uint8_t, 512> header;
        header.fill(0xFF);
        // The tag is stored high byte first, so 0x12AB becomes 0x12, 0xAB; the other 510 bytes
        // stay 0xFF.
        header[0] = static_cast<uint8_t>(tag >> 8);
        header[1] = static_cast<uint8_t>(tag);
        state->SetPageHeader(unit, header.data());
        TempHost::SaveState(*state);
    }

    fs::path previous_, work_;
    std::unique_ptr<TempHost> host_;
    TN_HANDLE handle_ = TN_INVALID_HANDLE_VALUE;
};

}  // namespace trennic::testing
