// Taking a lock file without waiting: refused while another process or
// thread holds it, granted once the holder is gone (even killed).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "platform/lock_file.h"
#include "tests/platform/fixtures.h"

namespace trennic::platform {
namespace {

TEST(LockTry, RefusedWhileHeldElsewhereGrantedOnceTheHolderIsGone) {
    testing::TempDir dir;
    const std::string path = dir.str() + "/drive.lock";
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto held = CreateFileLock(path);
        const char ok = held && held->TryWait() ? 'y' : 'n';
        // The parent's read fails the test when this write does not arrive.
        if (::write(ready[1], &ok, 1) != 1) ::_exit(1);
        ::pause();  // until killed
        ::_exit(0);
    }
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, 'y');

    auto lock = CreateFileLock(path);
    ASSERT_TRUE(lock);
    EXPECT_FALSE(lock->TryWait()) << "another process holds it";
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_TRUE(lock->TryWait()) << "the kernel dropped the dead holder's lock";

    // Held here: another thread of this process is refused, the owner is not.
    bool otherThread = true;
    std::thread([&] { otherThread = CreateFileLock(path)->TryWait(); }).join();
    EXPECT_FALSE(otherThread);
    EXPECT_TRUE(lock->TryWait());
    lock->Release();
    lock->Release();
    std::thread([&] {
        auto again = CreateFileLock(path);
        otherThread = again->TryWait();
        again->Release();
    }).join();
    EXPECT_TRUE(otherThread);
    ::close(ready[0]);
    ::close(ready[1]);
}

}  // namespace
}  // namespace trennic::platform
