#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "platform/linux/linux_host.h"
#include "platform/lock_file.h"
#include "tests/platform/fixtures.h"

namespace trennic::platform {
namespace {

using testing::TempDir;

class LockThreads : public ::testing::Test {
  protected:
    void SetUp() override {
        ::setenv("TRENNIC_LOCK_DIR", dir_.str().c_str(), 1);
        host_ = linuxhost::MakeHost({});
        created_ = host_->CreateNamedLock("TrenUSBD", false);
        ASSERT_NE(created_, nullptr);
    }
    TempDir dir_;
    std::unique_ptr<Host> host_;
    std::unique_ptr<NamedLock> created_;
};

TEST_F(LockThreads, ThreadsExcludeEachOther) {
    constexpr int kThreads = 4, kRounds = 500;
    int counter = 0;  // guarded by the lock alone
    std::atomic<int> inside{0}, overlaps{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            // Each thread opens its own, as the kit does per call.
            auto lock = host_->OpenNamedLock("TrenUSBD");
            ASSERT_NE(lock, nullptr);
            for (int i = 0; i < kRounds; ++i) {
                ASSERT_TRUE(lock->Wait());
                if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
                ++counter;
                inside.fetch_sub(1);
                lock->Release();
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(counter, kThreads * kRounds);
}

TEST_F(LockThreads, TheOwnerRecursesAndOthersWaitForTheLastRelease) {
    std::atomic<int> releasesLeft{2};
    std::promise<void> holding;
    std::thread owner([&] {
        auto lock = host_->OpenNamedLock("TrenUSBD");
        ASSERT_TRUE(lock->Wait());
        ASSERT_TRUE(lock->Wait());  // does not deadlock on itself
        holding.set_value();
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        releasesLeft.store(1);
        lock->Release();  // still held once
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        releasesLeft.store(0);
        lock->Release();
    });
    holding.get_future().wait();
    // Not the owner: this changes nothing.
    created_->Release();
    auto other = host_->OpenNamedLock("TrenUSBD");
    ASSERT_TRUE(other->Wait());
    EXPECT_EQ(releasesLeft.load(), 0);
    other->Release();
    owner.join();
}

TEST_F(LockThreads, OneLockThroughSeveralObjectsOfTheSameThread) {
    // Opened twice in one thread: the second Wait is recursion, not a
    // deadlock against the first object's kernel lock.
    auto a = host_->OpenNamedLock("TrenUSBD");
    auto b = host_->OpenNamedLock("TrenUSBD");
    ASSERT_TRUE(a->Wait());
    ASSERT_TRUE(b->Wait());
    b->Release();
    a.reset();  // dropping an object leaves the lock held
    std::atomic<bool> released{false};
    std::thread waiter([&] {
        auto c = host_->OpenNamedLock("TrenUSBD");
        ASSERT_TRUE(c->Wait());
        EXPECT_TRUE(released.load());
        c->Release();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    released.store(true);
    created_->Release();  // the same lock, the owning thread
    waiter.join();
}

}  // namespace
}  // namespace trennic::platform
