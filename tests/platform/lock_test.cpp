/*
 * Exercises the named locks that are kept as files: how a name becomes a path, which files are
 * accepted, and whether real processes made with fork exclude each other. Tests that go through
 * the host point TRENNIC_LOCK_DIR at a temporary directory, while the others hand full paths to
 * CreateFileLock and OpenFileLock. A child reports through its exit code, which WaitChild reads in
 * the parent, and two tests also pass counters through a shared mapping.
 */
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>

#include "platform/linux/linux_host.h"
#include "platform/lock_file.h"
#include "tests/platform/fixtures.h"

namespace trennic::platform {
namespace {

using testing::TempDir;

// Counters the processes share.
struct Shared {
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> entries{0};
    std::atomic<int> parentReleased{0};
};

// Must be called before fork: the mapping is shared, so parent and children then see the same
// counters, where ordinary memory would be copied.
Shared* MapShared() {
    void* p =
        ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    EXPECT_NE(p, MAP_FAILED);
    return new (p) Shared;
}

// Gives -1 when the child was killed by a signal, so a crash cannot pass for exit code 0.
int WaitChild(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

TEST(LockFiles, NamesStayInsideTheLockDirectory) {
    EXPECT_EQ(LockFileName("TrenUSBD"), "trennic-TrenUSBD.lock");
    // Slash, space and backslash each become an underscore and the dots stay; without a separator
    // the dots cannot climb out of the directory.
    EXPECT_EQ(LockFileName("../etc/x y\\z"), "trennic-.._etc_x_y_z.lock");
    ::setenv("TRENNIC_LOCK_DIR", "/var/lock/kit", 1);
    EXPECT_EQ(LockFilePath("TrenUSBD"), "/var/lock/kit/trennic-TrenUSBD.lock");
    ::unsetenv("TRENNIC_LOCK_DIR");
    ::setenv("XDG_RUNTIME_DIR", "/run/user/1000/", 1);
    EXPECT_EQ(LockFilePath("TrenUSBD"), "/run/user/1000/trennic-TrenUSBD.lock");
    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(LockFilePath("TrenUSBD"), "/tmp/trennic-TrenUSBD.lock");
}

TEST(LockFiles, OpenFindsNothingBeforeCreate) {
    TempDir dir;
    ::setenv("TRENNIC_LOCK_DIR", dir.str().c_str(), 1);
    auto host = linuxhost::MakeHost({});
    EXPECT_EQ(host->OpenNamedLock("TrenUSBD"), nullptr);
    auto created = host->CreateNamedLock("TrenUSBD", false);
    ASSERT_NE(created, nullptr);
    EXPECT_TRUE(std::filesystem::is_regular_file(dir.path() / "trennic-TrenUSBD.lock"));
    auto opened = host->OpenNamedLock("TrenUSBD");
    ASSERT_NE(opened, nullptr);
    EXPECT_TRUE(opened->Wait());
    opened->Release();
    EXPECT_EQ(host->OpenNamedLock("Other"), nullptr);
}

TEST(LockFiles, RefusesWhatIsNotARegularFile) {
    TempDir dir;
    const auto target = dir.path() / "target";
    testing::WriteFile(target, "");
    std::filesystem::create_symlink(target, dir.path() / "link.lock");
    std::filesystem::create_directory(dir.path() / "dir.lock");
    ASSERT_EQ(::mkfifo((dir.path() / "fifo.lock").c_str(), 0600), 0);
    EXPECT_EQ(CreateFileLock((dir.path() / "link.lock").string()), nullptr);
    EXPECT_EQ(OpenFileLock((dir.path() / "dir.lock").string()), nullptr);
    // A blocking open of a FIFO for reading or writing alone waits for a peer, so this also shows
    // that the call returns at all.
    EXPECT_EQ(OpenFileLock((dir.path() / "fifo.lock").string()), nullptr);
}

TEST(LockFiles, TwoProcessesExcludeEachOther) {
    TempDir dir;
    const std::string path = (dir.path() / "trennic-TrenUSBD.lock").string();
    // The returned object is dropped at once; the children rely on the file outlasting it, as they
    // only open and never create.
    ASSERT_NE(CreateFileLock(path), nullptr);
    Shared* shared = MapShared();
    constexpr int kRounds = 300;
    pid_t children[2];
    for (pid_t& child : children) {
        child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            auto lock = OpenFileLock(path);
            if (!lock) ::_exit(2);
            for (int i = 0; i < kRounds; ++i) {
                if (!lock->Wait()) ::_exit(3);
                // fetch_add returns the value before the addition, so anything but 0 means the
                // other process is inside too. The yield below invites that process to run while
                // the lock is held.
                if (shared->inside.fetch_add(1) != 0) shared->overlaps.fetch_add(1);
                sched_yield();
                shared->entries.fetch_add(1);
                shared->inside.fetch_sub(1);
                lock->Release();
            }
            ::_exit(0);
        }
    }
    for (const pid_t child : children) EXPECT_EQ(WaitChild(child), 0);
    EXPECT_EQ(shared->overlaps.load(), 0);
    EXPECT_EQ(shared->entries.load(), 2 * kRounds);
}

TEST(LockFiles, AChildWaitsForTheParentsOwnedLock) {
    TempDir dir;
    ::setenv("TRENNIC_LOCK_DIR", dir.str().c_str(), 1);
    auto host = linuxhost::MakeHost({});
    // Created owned: the parent holds it, also over the fork below.
    auto lock = host->CreateNamedLock("TrenUSBD", true);
    ASSERT_NE(lock, nullptr);
    EXPECT_TRUE(lock->Wait());  // recursion: held twice now
    Shared* shared = MapShared();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto mine = linuxhost::MakeHost({})->OpenNamedLock("TrenUSBD");
        if (!mine || !mine->Wait()) ::_exit(2);
        const bool afterParent = shared->parentReleased.load() == 1;
        mine->Release();
        ::_exit(afterParent ? 0 : 1);
    }
    ::usleep(50 * 1000);  // gives a broken lock the chance to let the child in
    // Undoes only the recursion. The flag is still 0, so a child let in here exits with 1.
    lock->Release();
    ::usleep(20 * 1000);
    // Stored before the last release, because the child may read the flag as soon as the lock is
    // free.
    shared->parentReleased.store(1);
    lock->Release();
    EXPECT_EQ(WaitChild(child), 0);
}

TEST(LockFiles, ADeadHoldersLockIsFree) {
    TempDir dir;
    const std::string path = (dir.path() / "trennic-x.lock").string();
    ASSERT_NE(CreateFileLock(path), nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto lock = OpenFileLock(path);
        if (!lock || !lock->Wait()) ::_exit(2);
        ::_exit(0);  // dies holding it
    }
    ASSERT_EQ(WaitChild(child), 0);
    // The child left through _exit without Release or destructors, so only the end of its process
    // can have freed the lock.
    auto lock = OpenFileLock(path);
    ASSERT_NE(lock, nullptr);
    EXPECT_TRUE(lock->Wait());
    lock->Release();
}

}  // namespace
}  // namespace trennic::platform
