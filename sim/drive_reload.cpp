// A drive's small state across processes: the drive's lock file, the change
// counter that says another process saved, and reloading what it saved.
#include <atomic>
#include <cerrno>

#include "platform/posix_io.h"
#include "sim/drive_files.h"
#include "sim/drive_state.h"
#include "sim/sparse_file.h"

#ifndef _WIN32
#include <sys/mman.h>
#endif

namespace trennic::sim {

using namespace drive_files;
using sparse::OpenFile;
using sparse::ReadAll;
using sparse::WriteAll;

namespace {

// A file of fixed size read into `out`; what it lacks reads as zeros.
std::optional<SimError> ReadWhole(const std::string& path, uint8_t* out, size_t size) {
    // The false means that a missing file is an error and is not created.
    const int fd = OpenFile(path, false);
    if (fd < 0) return FileError(path, "cannot open");
    ReadAll(fd, 0, out, size);
    ::close(fd);
    return std::nullopt;
}

}  // namespace

// Every command reads the counter: mapped, that costs no call. A file
// shorter than the counter reads as 0 either way.
void FileDriveState::MapGeneration() {
    // Sets up the shared view of the counter. Load calls it while holding the drive lock, so
    // growing the file cannot race with another process that does the same.
    struct stat st {};
    if (::fstat(generationFd_, &st) != 0) return;
    // CreateFiles makes this file empty. It has to be 8 bytes long before it is mapped, because
    // touching a mapped page beyond the end of a file raises a signal.
    if (st.st_size < 8 && ::ftruncate(generationFd_, 8) != 0) return;
#ifndef _WIN32
    // Where the file cannot be mapped, every check reads it instead.
    void* map = ::mmap(nullptr, 8, PROT_READ | PROT_WRITE, MAP_SHARED, generationFd_, 0);
    if (map != MAP_FAILED) generationMap_ = static_cast<volatile uint8_t*>(map);
#endif
}

// The copy is made byte by byte and is not atomic, so the drive lock must be held.
uint64_t FileDriveState::ReadGeneration() {
    uint8_t bytes[8] = {};
    if (generationMap_ != nullptr) {
        for (int i = 0; i < 8; ++i) bytes[i] = generationMap_[i];
    } else {
        ReadAll(generationFd_, 0, bytes, sizeof bytes);
    }
    uint64_t g = 0;
    // The lowest byte comes first in the file: 2C 01 followed by zeros reads as 300.
    for (int i = 7; i >= 0; --i) g = (g << 8) | bytes[i];
    return g;
}

void FileDriveState::WriteGeneration(uint64_t generation) {
    // The object remembers its own number too, so its own save does not look like someone else's
    // at the next Lock.
    generation_ = generation;
    uint8_t bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(generation_ >> (8 * i));
    if (generationMap_ != nullptr) {
        for (int i = 0; i < 8; ++i) generationMap_[i] = bytes[i];
    } else {
        WriteAll(generationFd_, 0, bytes, sizeof bytes);
    }
}

// Replaces everything held in memory with what the files hold, unsaved changes included. The drive
// lock must be held, or the parts could come from different saves.
std::optional<SimError> FileDriveState::LoadSmallState() {
    generation_ = ReadGeneration();
    const std::string descPath = dir_ + "/" + kDriveFile;
    auto text = ReadHostFile(descPath);
    if (!text) return SimError{descPath, "", "cannot read"};
    // With exceptions turned off, bad text gives a discarded value, which the next line tests.
    nlohmann::json j = nlohmann::json::parse(*text, nullptr, false);
    if (j.is_discarded()) return SimError{descPath, "", "not valid JSON"};
    auto desc = ParseDriveSpec(j, descPath);
    if (!desc) return desc.error;
    // Fills a missing name or serial in memory, so the rest of the class sees a complete spec.
    if (auto error = CompleteDriveSpec(*desc.value, descPath)) return error;
    desc_ = std::move(*desc.value);
    // The saved copies are the baseline that FindChanges compares against; each must match what
    // was just loaded.
    savedSpec_ = desc_;

    ReadAll(registersFd_, 0, registers_->data(), registers_->size());
    if (auto error =
            ReadWhole(stateDir_ + "/" + kReserved, (*reserved_)[0].data(), sizeof(Reserved))) {
        return error;
    }
    *savedRegisters_ = *registers_;
    *savedReserved_ = *reserved_;

    const std::string corePath = stateDir_ + "/" + kCore;
    auto content = ReadHostFile(corePath);
    // A core file that cannot be read counts as an empty object, but one with other content is an
    // error.
    nlohmann::json value =
        content ? nlohmann::json::parse(*content, nullptr, false) : nlohmann::json::object();
    if (value.is_discarded() || !value.is_object()) {
        return SimError{corePath, "", "not a JSON object"};
    }
    core_ = std::move(value);
    savedCore_ = core_;
    auto firmware = code_.Load();
    if (!firmware) return firmware.error;
    firmware_ = std::move(*firmware.value);
    savedFirmware_ = firmware_;
    descStamp_ = NextStamp();
    ClearDirty();
    return std::nullopt;
}

// One counter serves all drives of the process, so no two loads or saves share a stamp. The first
// is 1.
uint64_t FileDriveState::NextStamp() {
    static std::atomic<uint64_t> next{1};
    return next.fetch_add(1);
}

void FileDriveState::ClearDirty() {
    descDirty_ = registersDirty_ = firmwareDirty_ = coreDirty_ = false;
    // The 256 flags are cleared only if one of them was set.
    if (anyReservedDirty_) reservedDirty_.fill(false);
    anyReservedDirty_ = false;
}

void FileDriveState::Lock() {
    // Taking the outermost lock may reload the state, so changes must be made after it and saved
    // before the matching Unlock.
    LockFile(true);
}

void FileDriveState::LockFile(bool reload) {
    // Only the outermost call takes the file lock and checks the counter. A nested call must not
    // reload, as that would drop changes already made under the lock.
    if (lockDepth_++ > 0) return;
    // A signal can interrupt the wait, which is then simply started again.
    while (::flock(lockFd_, LOCK_EX) != 0 && errno == EINTR) {
    }
    if (reload && ReadGeneration() != generation_) LoadSmallState();
}

void FileDriveState::Unlock() {
    // Only the call that brings the depth back to 0 releases the file lock. A call without a
    // matching Lock does nothing and keeps the depth from going below 0.
    if (lockDepth_ == 0 || --lockDepth_ > 0) return;
    ::flock(lockFd_, LOCK_UN);
}

}  // namespace trennic::sim
