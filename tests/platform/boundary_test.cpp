// The guard at the C boundary: a status function answers an allocation
// failure with TN_ERR_NO_MEMORY and any other escape with its own failure
// status; a function returning a value answers every escape with its failure
// value. The exports are driven by a host that raises on every request.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "channel/channel.h"
#include "engine/last_error.h"
#include "platform/boundary.h"
#include "platform/host.h"
#include "tests/support/inert_host.h"
#include "trennic.h"

namespace trennic {
namespace {

using Raise = void (*)();
[[noreturn]] void NoMemory() {
    throw std::bad_alloc();
}
[[noreturn]] void ArrayTooLong() {
    throw std::bad_array_new_length();
}
[[noreturn]] void Refused() {
    throw std::runtime_error("refused");
}
[[noreturn]] void NotAnException() {
    throw 5;
}

TEST(Guard, MapsEachEscape) {
    constexpr uint32_t kOwnFailure = 99;
    constexpr int kFailureValue = -1;
    struct Case {
        const char* name;
        Raise raise;  // null: the body returns 7
        uint32_t status;
        int value;
    };
    const Case cases[] = {
        {"no escape", nullptr, 7, 7},
        {"bad_alloc", NoMemory, TN_ERR_NO_MEMORY, kFailureValue},
        {"a kind of bad_alloc", ArrayTooLong, TN_ERR_NO_MEMORY, kFailureValue},
        {"another exception", Refused, kOwnFailure, kFailureValue},
        {"not an exception", NotAnException, kOwnFailure, kFailureValue},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto body = [&] {
            if (c.raise != nullptr) c.raise();
            return 7;
        };
        EXPECT_EQ(GuardStatus(kOwnFailure, body), c.status);
        EXPECT_EQ(GuardValue(kFailureValue, body), c.value);
        // noexcept: an escape would end the program.
        GuardVoid(body);
    }
}

// Every device request, named lock, state folder and USB tree raises.
class RaisingHost : public testing::InertHost {
  public:
    explicit RaisingHost(Raise raise) : raise_(raise) {}

    platform::Handle OpenDevice(std::string_view, uint32_t, uint32_t) override {
        raise_();
        return platform::kInvalidHandle;
    }
    bool CloseDevice(platform::Handle) override { return true; }
    bool Transfer(platform::Handle, ScsiRequest&) override {
        raise_();
        return false;
    }
    bool LockVolume(platform::Handle) override {
        raise_();
        return false;
    }
    platform::DriveType DriveTypeOf(std::string_view) override {
        return platform::DriveType::Removable;
    }
    std::string TraceName(platform::Handle) override { return "E:"; }
    std::unique_ptr<platform::NamedLock> CreateNamedLock(std::string_view, bool) override {
        raise_();
        return nullptr;
    }
    std::string StateDirectory() override {
        raise_();
        return {};
    }
    platform::UsbTreeSource* UsbTree() override {
        raise_();
        return nullptr;
    }

  private:
    Raise raise_;
};

class GuardedExports : public ::testing::Test {
  protected:
    void Install(Raise raise) {
        platform::InstallHost(std::make_unique<RaisingHost>(raise));
        channel::SetChannelMode(channel::Mode::PassThrough);
    }
    void TearDown() override {
        platform::ResetHost();
        engine::ResetLastErrorForTesting();
    }

    const TN_HANDLE drive_ = platform::ToApi(3);
};

struct StatusCase {
    const char* name;
    std::function<uint32_t(const std::string& tag)> call;
    uint32_t ownFailure;  // what any escape but an allocation failure gives
    bool leavesLastError;
};

// Each of these answered an allocation failure with its own failure status
// before every export went through the one guard.
std::vector<StatusCase> StatusCases(TN_HANDLE drive) {
    return {
        {"Trennic_ReadDriveIdentity",
         [=](const std::string&) {
             TN_DRIVE_IDENTITY identity{};
             return Trennic_ReadDriveIdentity(drive, &identity);
         },
         TN_ERR_MEMORY_READ, false},
        {"Trennic_GetJournalDir",
         [](const std::string&) {
             std::array<char, 260> dir{};
             return Trennic_GetJournalDir(dir.data(), static_cast<uint32_t>(dir.size()));
         },
         TN_ERR_JOURNAL_DIR, false},
        // Each run claims a drive name of its own.
        {"Trennic_ClaimDrive",
         [](const std::string& tag) {
             TN_HANDLE claim = TN_INVALID_HANDLE_VALUE;
             return Trennic_ClaimDrive(("E:" + tag).c_str(), &claim);
         },
         TN_ERR_DRIVE_LOCK, false},
        {"TN_GET_Info",
         [=](const std::string&) {
             sDeviceInfo2 info{};
             return TN_GET_Info(drive, &info);
         },
         TN_ERR_OLD_RESET, true},
        {"TN_READ_LBA",
         [=](const std::string&) {
             std::array<unsigned char, 512> sector{};
             return TN_READ_LBA(drive, sector.data(), 0, 1);
         },
         TN_ERR_OLD_READ, false},
    };
}

TEST_F(GuardedExports, StatusFunctionsAnswerAnEscapeByItsKind) {
    struct Kind {
        const char* name;
        Raise raise;
        bool allocation;
    };
    for (const Kind kind :
         {Kind{"bad_alloc", NoMemory, true}, Kind{"runtime_error", Refused, false}}) {
        Install(kind.raise);
        for (const StatusCase& c : StatusCases(drive_)) {
            SCOPED_TRACE(std::string(c.name) + " with " + kind.name);
            engine::ResetLastErrorForTesting();
            const uint32_t expected = kind.allocation ? uint32_t{TN_ERR_NO_MEMORY} : c.ownFailure;
            EXPECT_EQ(c.call(kind.name), expected);
            // The older family leaves the mapped status in the last-error value too.
            if (c.leavesLastError) {
                EXPECT_EQ(engine::LastError(), expected);
            }
        }
    }
}

TEST_F(GuardedExports, ValueFunctionsAnswerEveryEscapeWithTheFailureValue) {
    for (const Raise raise : {NoMemory, Refused}) {
        Install(raise);
        EXPECT_EQ(TN_OpenUSBDevice2("\\\\.\\E:"), TN_INVALID_HANDLE_VALUE);
        EXPECT_EQ(Trennic_OpenUsbHandle(TN_INVALID_HANDLE_VALUE, "\\\\.\\E:"),
                  TN_INVALID_HANDLE_VALUE);
        // "Always 0"; the walk that did not finish leaves every position empty.
        std::array<SDiskMap2, TN_DISK_MAP2_ENTRIES> map;
        std::memset(map.data(), 0xAB, sizeof map);
        EXPECT_EQ(TN_GetDiskList2(map.data()), 0u);
        for (const SDiskMap2& entry : map) {
            EXPECT_EQ(entry.dwPresent, 0);
            EXPECT_EQ(entry.szDevicePath[0], '\0');
        }
    }
}

}  // namespace
}  // namespace trennic
