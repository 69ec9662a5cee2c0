// A virtual drive with the engine's record around it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/last_error.h"
#include "platform/host.h"
#include "tests/support/sim_fixture.h"
#include "trennic.h"

namespace trennic::testing {

inline std::string SourceDir() {
    const char* dir = std::getenv("TRENNIC_SOURCE_DIR");
    return dir != nullptr ? dir : ".";
}

// The demo code bank of the chip's family, as a Windows-style path.
inline std::string DemoCodeBank(uint32_t chipId) {
    return SourceDir() + "\\data\\CodeBank\\" + ((chipId >> 16) == 0x2806 ? "7350" : "7390");
}

// "c1 00 90 00 ff 00 00 00 00 00" per line, with " in 512" etc. when asked.
inline std::vector<std::string> Cdbs(const std::vector<TraceLine>& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines) out.push_back(CdbText(l));
    return out;
}

inline std::string Cdb(std::initializer_list<int> bytes) {
    std::string s;
    char b[4];
    int n = 0;
    for (int v : bytes) {
        std::snprintf(b, sizeof b, n++ ? " %02x" : "%02x", v);
        s += b;
    }
    for (; n < 10; ++n) s += " 00";
    return s;
}

// A failure a table of cases brings on: recovery faults of the drive (null
// for none) and the `occurrence`-th command with `opcode` refused (-1: none).
struct FaultCase {
    const char* name;
    nlohmann::json faults;
    int opcode;
    uint32_t occurrence;
    uint32_t status;  // what the step returns
};

class EngineTest : public ::testing::Test {
  protected:
    void TearDown() override {
        CloseRecord();
        engine::ResetLastErrorForTesting();
    }

    // A host with one drive on E: and the record opened on it.
    void Make(uint32_t chipId, nlohmann::json recovery = nlohmann::json::object(),
              uint64_t capacity = 2048000) {
        auto drive = Drive('E', chipId, capacity);
        drive.recovery = recovery.is_null() ? nlohmann::json::object() : std::move(recovery);
        MakeWith(drive);
    }
    void MakeWith(const sim::DriveSpec& drive) {
        if (host_) CloseRecord();
        host_.reset();
        host_ = std::make_unique<TempHost>(std::vector<sim::DriveSpec>{drive});
        std::memset(&rec_, 0, sizeof rec_);
        rec_.hDevice = TN_INVALID_HANDLE_VALUE;
        std::strcpy(rec_.szDrvName, "\\\\.\\E:");
        rec_.hDevice = Trennic_OpenUsbHandle(TN_INVALID_HANDLE_VALUE, rec_.szDrvName);
        ASSERT_NE(rec_.hDevice, TN_INVALID_HANDLE_VALUE);
        rec_.dwChipVer = drive.chipId;
        host_->ClearTrace();
    }
    // The three readers, as a run calls them.
    void ReadDrive(uint8_t update = 1, uint32_t fixups = 1) {
        ASSERT_EQ(Trennic_GetLLFParam(rec_.hDevice, &rec_.LLFParam, &rec_.dwChipVer), 0u);
        rec_.dwEnableFixups = fixups;
        rec_.bUpdateCodeBank = update;
        ASSERT_EQ(Trennic_GetCodeBankVer(rec_.hDevice, &rec_), 0u);
        ASSERT_EQ(Trennic_GetUBlkParam(rec_.hDevice, &rec_), 0u);
    }
    void ChooseFiles() {
        ASSERT_EQ(Trennic_GetCodeBankFiles(&rec_, DemoCodeBank(rec_.dwChipVer).c_str()), 0u);
    }
    // Parameters, files, patch, erase: the drive is ready for the LLF.
    void UpToLlf(uint8_t update = 1) {
        ReadDrive(update);
        ChooseFiles();
        ASSERT_EQ(Trennic_LLF_Prepare(rec_.hDevice, rec_.dwChipVer), 0u);
        ASSERT_EQ(Trennic_DoErase(rec_.hDevice, &rec_), 0u);
    }
    void EditDrive(const std::function<void(sim::DriveSpec&)>& edit) {
        host_->EditSpec("drive-E", edit);
    }
    void AddFault(uint8_t opcode, uint32_t occurrence = 1, bool always = false) {
        EditDrive([&](sim::DriveSpec& s) {
            sim::CommandFault f;
            f.opcode = opcode;
            f.occurrence = occurrence;
            f.always = always;
            s.faults.push_back(f);
        });
    }
    void SetFault(const char* name, nlohmann::json value) {
        EditDrive([&](sim::DriveSpec& s) { s.recovery["faults"][name] = value; });
    }
    std::vector<TraceLine> Trace() const { return host_->Trace(); }
    std::vector<std::string> Lines() const { return Cdbs(host_->Trace()); }
    std::array<uint8_t, 512> SystemSector(uint32_t sector) const {
        std::array<uint8_t, 512> s{};
        host_->State()->ReadSystemSectors(sector, 1, s.data());
        return s;
    }

    void CloseRecord() {
        if (rec_.hDevice != TN_INVALID_HANDLE_VALUE && rec_.hDevice != nullptr) {
            platform::ActiveHost().CloseDevice(platform::FromApi(rec_.hDevice));
        }
    }

    std::unique_ptr<TempHost> host_;
    _SDeviceInfo_4RecoveryAndUdate rec_{};
};

}  // namespace trennic::testing
