// The Windows host's named locks between two processes: a second process
// waits while the first holds the lock, and gets it when the holder dies.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/backends.h"

namespace trennic::platform {
namespace {

namespace fs = std::filesystem;

// The child's part runs only when the parent starts this program for it.
const char* ChildRole() {
    // Null in the parent, a role name in the child. The parent tests skip themselves when it is
    // set, and the child's test skips itself when it is not.
    return std::getenv("TRENNIC_MUTEX_CHILD");
}

// The process id keeps parallel runs apart. A child has a different id, so it must be given the
// parent's name through the environment instead of calling this.
std::string LockName() {
    return "win-test-" + std::to_string(::GetCurrentProcessId());
}

// The temporary stream closes at the end of the statement, so the file is there once this returns.
// Only its existence carries the signal.
void Touch(const fs::path& p) {
    std::ofstream(p) << "x";
}

// Runs this same program again as a second process. Role, lock name and folder travel in
// environment variables, which are set in the parent first because the child inherits its
// environment; the role is cleared afterwards so that the parent does not take itself for a child.
struct Child {
    PROCESS_INFORMATION pi{};
    bool started = false;

    Child(const std::string& role, const std::string& lockName, const fs::path& dir) {
        char self[MAX_PATH];
        ::GetModuleFileNameA(nullptr, self, MAX_PATH);
        ::SetEnvironmentVariableA("TRENNIC_MUTEX_CHILD", role.c_str());
        ::SetEnvironmentVariableA("TRENNIC_MUTEX_NAME", lockName.c_str());
        ::SetEnvironmentVariableA("TRENNIC_MUTEX_DIR", dir.string().c_str());
        // The quotes keep a path with blanks in one piece, and the filter limits the child to its
        // own test.
        std::string cmd = std::string("\"") + self + "\" --gtest_filter=NamedMutexChild.*";
        STARTUPINFOA si{};
        si.cb = sizeof si;
        started = ::CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                   nullptr, &si, &pi) != FALSE;
        ::SetEnvironmentVariableA("TRENNIC_MUTEX_CHILD", nullptr);
    }
    // Returns the child's exit code, or 1 if it never started or was joined before.
    DWORD Join() {
        DWORD code = 1;
        if (!started) return code;
        ::WaitForSingleObject(pi.hProcess, INFINITE);
        ::GetExitCodeProcess(pi.hProcess, &code);
        ::CloseHandle(pi.hProcess);
        ::CloseHandle(pi.hThread);
        // Makes the destructor's later Join() a no-op, so the handles are closed once.
        started = false;
        return code;
    }
    ~Child() { Join(); }
};

// Polls every 10 ms for up to 3000 rounds, about 30 seconds, so a child that fails early cannot
// block the parent forever.
bool WaitForFile(const fs::path& p) {
    for (int i = 0; i < 3000 && !fs::exists(p); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return fs::exists(p);
}

// Clears leftovers first: process ids are reused, and an old marker file would pass for a signal
// from the new child.
fs::path FreshDir() {
    fs::path dir = fs::temp_directory_path() / ("trennic-mutex-" + LockName());
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

TEST(NamedMutexChild, Role) {
    const char* role = ChildRole();
    if (role == nullptr) GTEST_SKIP() << "started by the parent test only";
    auto host = MakeWindowsHost();
    const std::string name = std::getenv("TRENNIC_MUTEX_NAME");
    const fs::path dir = std::getenv("TRENNIC_MUTEX_DIR");
    if (std::string(role) == "waiter") {
        auto lock = host->OpenNamedLock(name);
        ASSERT_NE(lock, nullptr);
        // Signalled after the lock is opened but before the wait, because the parent releases the
        // lock only once it has seen this file.
        Touch(dir / "started");
        ASSERT_TRUE(lock->Wait());
        Touch(dir / "acquired");
        lock->Release();
    } else {
        // Takes the lock and dies holding it.
        auto lock = host->CreateNamedLock(name, true);
        ASSERT_NE(lock, nullptr);
        Touch(dir / "holding");
        // Ends the process without running destructors, so the lock object gets no chance to
        // release what it holds.
        std::_Exit(0);
    }
}

TEST(NamedMutex, OpenFindsOnlyACreatedLock) {
    if (ChildRole() != nullptr) GTEST_SKIP();
    auto host = MakeWindowsHost();
    EXPECT_EQ(host->OpenNamedLock(LockName() + "-none"), nullptr);
    auto made = host->CreateNamedLock(LockName() + "-made", false);
    ASSERT_NE(made, nullptr);
    EXPECT_NE(host->OpenNamedLock(LockName() + "-made"), nullptr);
    // Recursive for its owner, like every named lock of the kit.
    ASSERT_TRUE(made->Wait());
    // The same thread waits again; a lock that was not recursive would hang here. Two waits need
    // the two releases below.
    ASSERT_TRUE(made->Wait());
    made->Release();
    made->Release();
}

TEST(NamedMutex, SecondProcessWaitsForTheHolder) {
    if (ChildRole() != nullptr) GTEST_SKIP();
    auto host = MakeWindowsHost();
    const fs::path dir = FreshDir();
    auto lock = host->CreateNamedLock(LockName(), true);
    ASSERT_NE(lock, nullptr);
    Child child("waiter", LockName(), dir);
    ASSERT_TRUE(child.started);
    ASSERT_TRUE(WaitForFile(dir / "started"));
    // Gives the child time to get from its "started" mark into the wait. A lock that failed to
    // exclude it would let "acquired" appear in this time.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(fs::exists(dir / "acquired")) << "the lock was taken while held";
    lock->Release();
    // Joining first ensures that the child has finished writing before its marker is checked.
    EXPECT_EQ(child.Join(), 0u);
    EXPECT_TRUE(fs::exists(dir / "acquired"));
    fs::remove_all(dir);
}

TEST(NamedMutex, LockOfADeadHolderIsTaken) {
    if (ChildRole() != nullptr) GTEST_SKIP();
    auto host = MakeWindowsHost();
    const fs::path dir = FreshDir();
    // Created unowned and kept open here, so the named lock outlives the child; Windows destroys a
    // mutex when its last handle closes.
    auto lock = host->CreateNamedLock(LockName(), false);
    ASSERT_NE(lock, nullptr);
    Child child("holder", LockName(), dir);
    ASSERT_TRUE(child.started);
    // The holder must be gone before the wait below, which then tests taking over from a dead
    // process.
    EXPECT_EQ(child.Join(), 0u);
    ASSERT_TRUE(fs::exists(dir / "holding"));
    // Windows reports a mutex left by a dead owner with a distinct wait result; the lock must
    // count that as acquired too.
    EXPECT_TRUE(lock->Wait());
    lock->Release();
    fs::remove_all(dir);
}

}  // namespace
}  // namespace trennic::platform
