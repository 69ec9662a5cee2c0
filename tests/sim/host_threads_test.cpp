// One simulated host used from several threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/sim/sim_test_util.h"
#include "tests/support/sim_fixture.h"

namespace trennic::testing {
namespace {

// The addresses of the first two writers, 0x1000 to 0x1095 and 0x2000 to 0x2095, do not overlap,
// so a missing byte means a lost write and not an overwritten one.
TEST(SimHostThreads, CommandsFromTwoThreadsAreAllApplied) {
    TempHost host({Drive('E'), Drive('F')});
    auto writer = [](char letter, uint16_t base, uint8_t value, bool* ok) {
        // Each thread opens its own handle; the two writers on E meet only in the drive behind it.
        const auto h = OpenLetter(letter);
        *ok = h != platform::kInvalidHandle;
        // The first failed command ends the loop and leaves `*ok` false, so one flag per thread
        // covers the open and the 150 writes.
        for (uint16_t i = 0; i < 150 && *ok; ++i) {
            const uint16_t a = static_cast<uint16_t>(base + i);
            *ok = SendRaw(h, {0xC1, 0, uint8_t(a >> 8), uint8_t(a), value}, Direction::None, 0)
                      .delivered;
        }
    };
    bool ok1 = false, ok2 = false, ok3 = false;
    std::thread a(writer, 'E', 0x1000, 0x11, &ok1);
    std::thread b(writer, 'E', 0x2000, 0x22, &ok2);
    std::thread c(writer, 'F', 0x1000, 0x33, &ok3);
    a.join();
    b.join();
    c.join();
    EXPECT_TRUE(ok1 && ok2 && ok3);
    auto e = host.State("drive-E");
    auto f = host.State("drive-F");
    for (uint16_t i = 0; i < 150; ++i) {
        ASSERT_EQ(e->Registers()[0x1000 + i], 0x11);
        ASSERT_EQ(e->Registers()[0x2000 + i], 0x22);
        ASSERT_EQ(f->Registers()[0x1000 + i], 0x33);
    }
    // Three writers of 150 commands each: the trace must lose no entry under contention, and
    // opening a letter adds none.
    EXPECT_EQ(host.Trace().size(), 450u);
}

TEST(SimHostThreads, NamedLockKeepsThreadsApart) {
    // No drives are needed, since only the host's named locks are used.
    TempHost host(std::vector<sim::DriveSpec>{});
    auto& os = platform::ActiveHost();
    auto creator = os.CreateNamedLock("TrenUSBD", false);
    ASSERT_NE(creator, nullptr);
    std::atomic<int> inside{0};
    std::atomic<bool> overlap{false};
    auto worker = [&] {
        auto lock = platform::ActiveHost().OpenNamedLock("TrenUSBD");
        for (int i = 0; i < 200; ++i) {
            lock->Wait();
            // fetch_add returns the count before it, so anything but 0 means that another thread
            // is between Wait and Release at this moment.
            if (inside.fetch_add(1) != 0) overlap = true;
            inside.fetch_sub(1);
            lock->Release();
        }
    };
    std::thread a(worker), b(worker);
    a.join();
    b.join();
    EXPECT_FALSE(overlap);
}

}  // namespace
}  // namespace trennic::testing
