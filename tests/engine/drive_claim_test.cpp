// Drive claims: one per physical drive whichever letter names it, handles
// that are checked before use, and no claim left marked by a failed one.
#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/host.h"
#include "tests/support/inert_host.h"
#include "tests/support/sim_fixture.h"
#include "trennic.h"

namespace trennic::testing {
namespace {

// The tests go through the public claim and release calls, two on a simulated host and the last on
// a hand-made host whose lock creation can be made to fail. Each ends by releasing the claim it
// holds, and that release must succeed too, which shows that the refusals before it did no harm to
// the real claim.
TEST(DriveClaim, OneClaimPerPhysicalDriveWhicheverLetterNamesIt) {
    sim::DriveSpec e = Drive('E');
    // A second unit with its own letter makes E and G two names of one physical drive.
    sim::LunSpec second;
    second.letter = 'G';
    second.capacitySectors = 20000;
    e.luns.push_back(second);
    // Run with and without a USB tree, because the two letters must lead to the same drive even
    // when no port is described.
    for (const bool usb : {true, false}) {
        SCOPED_TRACE(usb ? "on USB ports" : "on no port");
        sim::HostSpec spec;
        if (usb) {
            spec.usb = {{"hubs", {{{"name", "root"}, {"ports", 2}}}},
                        {"devices",
                         {{{"hub", "root"}, {"port", 1}, {"drive", "drive-E"}},
                          {{"hub", "root"}, {"port", 2}, {"drive", "drive-F"}}}}};
        }
        TempHost host({e, Drive('F')}, spec);
        TN_HANDLE claim = TN_INVALID_HANDLE_VALUE;
        ASSERT_EQ(Trennic_ClaimDrive("\\\\.\\E:", &claim), 0u);
        // The other unit's letter, lower case, and names without the device prefix must all meet
        // the claim held through E.
        for (const char* same : {"\\\\.\\G:", "\\\\.\\e:", "E:", "g"}) {
            // Starts as null so that the check below proves the refused call itself wrote the
            // invalid value.
            TN_HANDLE refused = nullptr;
            EXPECT_EQ(Trennic_ClaimDrive(same, &refused), uint32_t{TN_ERR_DRIVE_BUSY}) << same;
            EXPECT_EQ(refused, TN_INVALID_HANDLE_VALUE) << same;
        }
        // E is still claimed here, so this shows that a claim blocks one drive and not the whole
        // host.
        TN_HANDLE other = TN_INVALID_HANDLE_VALUE;
        ASSERT_EQ(Trennic_ClaimDrive("\\\\.\\F:", &other), 0u) << "the drive beside it is free";
        EXPECT_EQ(Trennic_ReleaseDrive(other), 0u);
        EXPECT_EQ(Trennic_ReleaseDrive(claim), 0u);
        // Claimed through E and released, the drive is now taken through G: the release must free
        // it for both letters.
        TN_HANDLE again = TN_INVALID_HANDLE_VALUE;
        ASSERT_EQ(Trennic_ClaimDrive("\\\\.\\G:", &again), 0u) << "released, any letter takes it";
        EXPECT_EQ(Trennic_ReleaseDrive(again), 0u);
    }
}

TEST(DriveClaim, ReleasingAHandleNeverGivenOutIsRefused) {
    TempHost host({Drive('E')});
    TN_HANDLE claim = TN_INVALID_HANDLE_VALUE;
    ASSERT_EQ(Trennic_ClaimDrive("\\\\.\\E:", &claim), 0u);
    int local = 0;
    // Two of these are readable addresses that are not claims: a local variable, and one byte past
    // the real handle. A release has to recognise the exact handle, not merely reject null.
    const std::vector<TN_HANDLE> never = {nullptr, TN_INVALID_HANDLE_VALUE, &local,
                                          static_cast<char*>(claim) + 1};
    for (const TN_HANDLE h : never) {
        EXPECT_EQ(Trennic_ReleaseDrive(h), uint32_t{TN_ERR_CLAIM_UNKNOWN}) << h;
    }
    EXPECT_EQ(Trennic_ReleaseDrive(claim), 0u);
    // The value was valid a moment ago, but a successful release ends its life as a handle.
    EXPECT_EQ(Trennic_ReleaseDrive(claim), uint32_t{TN_ERR_CLAIM_UNKNOWN}) << "released twice";
}

// Named locks that live in memory; the next one made may fail the way an
// exhausted heap does.
class LockHost final : public InertHost {
  public:
    // Devices cannot be opened on this host, yet the second claim in the test below must succeed,
    // so claiming may not depend on an open device.
    platform::Handle OpenDevice(std::string_view, uint32_t, uint32_t) override {
        return platform::kInvalidHandle;
    }
    bool CloseDevice(platform::Handle) override { return false; }
    bool Transfer(platform::Handle, ScsiRequest&) override { return false; }
    bool LockVolume(platform::Handle) override { return false; }
    platform::DriveType DriveTypeOf(std::string_view) override {
        return platform::DriveType::NoRootDir;
    }
    std::string TraceName(platform::Handle) override { return "?"; }
    std::unique_ptr<platform::NamedLock> CreateNamedLock(std::string_view, bool) override {
        if (failNext) {
            // Cleared before the throw, so exactly one creation fails and the retry gets its lock.
            failNext = false;
            throw std::bad_alloc();
        }
        return std::make_unique<FreeLock>();
    }
    bool failNext = false;

  private:
    // Grants every wait, so if the retry were refused as busy, the cause would be a mark left by
    // the failed claim and not this lock.
    struct FreeLock final : platform::NamedLock {
        bool Wait() override { return true; }
        void Release() override {}
        bool TryWait() override { return true; }
    };
};

TEST(DriveClaim, AClaimThatFailedHalfwayLeavesTheDriveFree) {
    auto owned = std::make_unique<LockHost>();
    // Ownership moves away in the next line; this plain pointer is kept to arm the failure
    // afterwards.
    LockHost* host = owned.get();
    platform::InstallHost(std::move(owned));
    host->failNext = true;
    TN_HANDLE claim = nullptr;
    EXPECT_EQ(Trennic_ClaimDrive("\\\\.\\E:", &claim), uint32_t{TN_ERR_NO_MEMORY});
    EXPECT_EQ(claim, TN_INVALID_HANDLE_VALUE);
    // The same letter again, with nothing released in between: the failed attempt must have undone
    // its own marking.
    ASSERT_EQ(Trennic_ClaimDrive("\\\\.\\E:", &claim), 0u);
    EXPECT_EQ(Trennic_ReleaseDrive(claim), 0u);
    platform::ResetHost();
}

}  // namespace
}  // namespace trennic::testing
