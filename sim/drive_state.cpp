// A virtual drive's persistent state. Small things (registers, reserved
// sectors, firmware and controller state, the description) live in memory
// and are reloaded when the generation file says another process changed
// them; the system area, page headers and LUN images are sparse files read
// and written in place. Erased flash reads 0xFF: the system area and page
// header files hold the bytes inverted, so a hole is an erased page.
#include "sim/drive_state.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/posix_io.h"

#ifndef _WIN32
#include <sys/mman.h>
#endif

#include <filesystem>
#include <system_error>

namespace trennic::sim {
namespace {

// These names are relative to the state folder. The binary files are written in place, while the
// JSON files and the code file go through WriteFileAtomically.
constexpr const char* kRegistersFile = "registers.bin";
constexpr const char* kReservedFile = "reserved.bin";
constexpr const char* kSystemFile = "system.bin";
constexpr const char* kHeaderFile = "headers.bin";
constexpr const char* kFirmwareFile = "firmware.json";
// The downloaded code's file is named by the change that wrote it, and
// firmware.json names it: both change together, in the one rename of
// firmware.json.
constexpr const char* kCodePrefix = "code-";
constexpr const char* kCodeSuffix = ".bin";
// This key lives in the "core" object of firmware.json only: LoadFirmware takes it out of the tree
// it keeps and SaveFirmware adds it to the copy it writes.
constexpr const char* kCodeFileKey = "codeFile";
constexpr const char* kCoreFile = "core.json";
constexpr const char* kGenerationFile = "generation";
constexpr const char* kLockFile = "lock";

// Fills the whole buffer whatever happens: what could not be read is zero. The result is false
// only for a read error, not for reaching the end of the file.
bool ReadAll(int fd, uint64_t offset, uint8_t* out, size_t size) {
    // Short reads past the end are holes: they read as zero.
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, out + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            std::memset(out + done, 0, size - done);
            return false;
        }
        if (n == 0) {
            std::memset(out + done, 0, size - done);
            return true;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// pwrite may take fewer bytes than asked, so it goes on from where the last call stopped. On
// failure an earlier part of the range may already be in the file.
bool WriteAll(int fd, uint64_t offset, const uint8_t* in, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pwrite(fd, in + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// O_NOFOLLOW makes the open fail if the last part of the path is a symbolic link. With create set,
// a file that exists keeps its contents: nothing here truncates.
int OpenFile(const std::string& path, bool create) {
    return ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0), 0644);
}

// Inverting twice gives the bytes back, so the same call serves before a write and after a read.
void Invert(uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(~p[i]);
}

// Makes a range of a file read as zero again without allocating space.
void Punch(int fd, uint64_t offset, uint64_t length) {
    struct stat st {};
    // Bytes past the end read as zero already, and the length is cut so that the fallback below
    // does not grow the file: with 1000 bytes, offset 600 and length 1000 become length 400.
    if (::fstat(fd, &st) != 0 || offset >= static_cast<uint64_t>(st.st_size)) return;
    length = std::min<uint64_t>(length, static_cast<uint64_t>(st.st_size) - offset);
#ifdef FALLOC_FL_PUNCH_HOLE
    // Less than a file-system block frees nothing: the kernel would only
    // zero it, the slow way.
    constexpr uint64_t kSmallestHole = 4096;
    // KEEP_SIZE leaves the file length alone. If the file system cannot punch holes, the call
    // fails and the zeros are written below instead.
    if (length >= kSmallestHole &&
        ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                    static_cast<off_t>(length)) == 0) {
        return;
    }
#endif
    static const uint8_t zeros[64 * 1024] = {};
    while (length > 0) {
        // Goes in steps of at most 64 KiB: 150 KiB are written as 64, 64 and 22.
        const size_t n = static_cast<size_t>(std::min<uint64_t>(length, sizeof zeros));
        if (!WriteAll(fd, offset, zeros, n)) return;
        offset += n;
        length -= n;
    }
}

// Makes a range of a file read as zero; a range that is a hole already
// costs one lookup and nothing on disk.
void Clear(int fd, uint64_t offset, uint64_t length) {
#ifdef SEEK_DATA
    // Finds the first data at or after the offset. This moves the descriptor's file position,
    // which does not matter because ReadAll and WriteAll pass their own offsets.
    const off_t data = ::lseek(fd, static_cast<off_t>(offset), SEEK_DATA);
    // ENXIO means that there is no data from the offset to the end of the file. After other errors
    // the range is punched anyway.
    if (data < 0 && errno == ENXIO) return;
    // The next data starts behind the range, so the range is all hole: offset 4096 and length 4096
    // with data at 8192 leave nothing to do.
    if (data >= 0 && static_cast<uint64_t>(data) >= offset + length) return;
#endif
    Punch(fd, offset, length);
}

bool IsZero(const uint8_t* p, size_t n) {
    static const uint8_t zeros[4096] = {};
    // The last step compares only what is left: 5000 bytes are checked as 4096 and 904.
    for (size_t at = 0; at < n; at += sizeof zeros) {
        if (std::memcmp(p + at, zeros, std::min(n - at, sizeof zeros)) != 0) return false;
    }
    return true;
}

// Zero runs shorter than this inside a write are written as data: a hole
// for them would cost more than it saves.
constexpr uint32_t kHoleSectors = 8;

// The downloaded code sits in the firmware state as hex; its file holds the
// bytes. Text that is not plain hex stays in the firmware file.
std::string* CodeText(nlohmann::json& firmware) {
    auto core = firmware.find("core");
    if (core == firmware.end() || !core->is_object()) return nullptr;
    auto code = core->find("code");
    if (code == core->end() || !code->is_string()) return nullptr;
    // This points into the caller's tree without a copy, so it holds only until the "code" value
    // is erased or replaced.
    return code->get_ptr<std::string*>();
}

bool IsCodeFileName(const std::string& name) {
    const size_t prefix = std::strlen(kCodePrefix), suffix = std::strlen(kCodeSuffix);
    // The name must be longer than prefix and suffix together, 5 + 4 characters, so at least one
    // digit stands between them: "code-7.bin" passes, "code-.bin" does not.
    if (name.size() <= prefix + suffix || name.compare(0, prefix, kCodePrefix) != 0 ||
        name.compare(name.size() - suffix, suffix, kCodeSuffix) != 0) {
        return false;
    }
    // With digits alone in the middle, the name can hold no path separator and stays inside the
    // state folder.
    return std::all_of(name.begin() + static_cast<long>(prefix),
                       name.end() - static_cast<long>(suffix),
                       [](char c) { return c >= '0' && c <= '9'; });
}

// Code files left by a program that stopped between writing one and
// naming it.
void RemoveCodeFilesBut(const std::string& dir, const std::string& keep) {
    std::error_code ec;
    // Names are gathered first and removed afterwards, so that the folder does not change under
    // the iterator.
    std::vector<std::string> stale;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        const std::string name = entry.path().filename().string();
        if (name != keep && IsCodeFileName(name)) stale.push_back(name);
    }
    for (const auto& name : stale) std::filesystem::remove(dir + "/" + name, ec);
}

std::optional<std::string> HexToBytes(const std::string& hex) {
    if (hex.size() % 2 != 0) return std::nullopt;
    // Upper case is refused on purpose of the round trip: BytesToHex writes lower case, so text
    // accepted here comes back exactly as it was after a save and a load.
    auto value = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    std::string bytes(hex.size() / 2, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) {
        const int hi = value(hex[2 * i]), lo = value(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // Two digits make one byte: "7f" gives 7 * 16 + 15 = 127.
        bytes[i] = static_cast<char>(hi * 16 + lo);
    }
    return bytes;
}

std::string BytesToHex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        // char may be signed; without the cast a byte of 0x80 or more could shift to a negative
        // index into digits.
        const auto b = static_cast<uint8_t>(c);
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    return hex;
}

// Holds the downloaded code aside while the rest of the firmware state is
// compared or written; puts it back when it goes.
class CodeAside {
  public:
    // Swaps instead of copying, as the code can be long. While this object lives, the tree has an
    // empty "code" string, and the tree and that entry must stay in place for the swap back.
    explicit CodeAside(nlohmann::json& firmware) : text_(CodeText(firmware)) {
        if (text_ != nullptr) text_->swap(held_);
    }
    ~CodeAside() {
        if (text_ != nullptr) text_->swap(held_);
    }
    // A copy would swap a second time when destroyed and leave the wrong text in the tree.
    CodeAside(const CodeAside&) = delete;
    CodeAside& operator=(const CodeAside&) = delete;
    // Tells a missing code from one that is present but empty; Code() alone gives an empty string
    // for both.
    bool Present() const { return text_ != nullptr; }
    const std::string& Code() const { return held_; }

  private:
    std::string* text_;
    std::string held_;
};

// Takes the reason from errno as it stands when this is called.
SimError FileError(const std::string& path, const std::string& what) {
    return SimError{path, "", what + ": " + std::strerror(errno)};
}

}  // namespace

SimResult<std::unique_ptr<FileDriveState>> FileDriveState::OpenAt(const std::string& driveDir,
                                                                  const DriveSpec* createWith) {
    SimResult<std::unique_ptr<FileDriveState>> result;
    // The constructor is private, so make_unique cannot reach it. On an early return the
    // destructor closes whatever was opened so far.
    std::unique_ptr<FileDriveState> state(new FileDriveState());
    state->dir_ = driveDir;
    state->stateDir_ = driveDir + "/state";
    // Creating only puts the files in place; a new drive then goes through the same Load as an
    // existing one. Without createWith nothing is created here.
    if (createWith != nullptr) {
        // A state folder that exists is used as it is. Only this one level is made, so driveDir
        // itself must be there.
        if (::mkdir(state->stateDir_.c_str(), 0755) != 0 && errno != EEXIST) {
            result.error = FileError(state->stateDir_, "cannot make the folder");
            return result;
        }
        state->desc_ = *createWith;
        if (auto error = WriteFileAtomically(driveDir + "/" + kDriveFile,
                                             DriveSpecToJson(state->desc_).dump(2) + "\n")) {
            result.error = error;
            return result;
        }
        // A fresh controller: zero memory with a believable flash geometry
        // (2 KiB pages, 64 pages and 4 erase units a block: 256 sectors).
        std::array<uint8_t, 65536> registers{};
        uint8_t* geometry = registers.data() + kGeometryBlock;
        // Geometry() reads byte 18 twice: 2 gives 4 erase units, and, with bytes 19 to 21 at zero,
        // 4 sectors a page. Byte 24 at 6 gives 64 pages, and 4 * 64 = 256 sectors.
        geometry[18] = 2;
        geometry[24] = 6;
        std::vector<uint8_t> reserved(256 * kSector, 0);
        const struct {
            const char* name;
            const uint8_t* data;
            size_t size;
        } files[] = {{kRegistersFile, registers.data(), registers.size()},
                     {kReservedFile, reserved.data(), reserved.size()}};
        for (const auto& f : files) {
            const std::string path = state->stateDir_ + "/" + f.name;
            const int fd = OpenFile(path, true);
            if (fd < 0 || !WriteAll(fd, 0, f.data, f.size)) {
                result.error = FileError(path, "cannot write");
                if (fd >= 0) ::close(fd);
                return result;
            }
            ::close(fd);
        }
        for (const char* name : {kFirmwareFile, kCoreFile}) {
            if (auto error = WriteFileAtomically(state->stateDir_ + "/" + name, "{}\n")) {
                result.error = error;
                return result;
            }
        }
        // New files start empty, which is a complete state: the system area and headers read as
        // erased and the counter reads as 0.
        for (const char* name : {kSystemFile, kHeaderFile, kGenerationFile, kLockFile}) {
            const int fd = OpenFile(state->stateDir_ + "/" + name, true);
            if (fd < 0) {
                result.error = FileError(state->stateDir_ + "/" + name, "cannot make");
                return result;
            }
            ::close(fd);
        }
        for (uint32_t lun = 0; lun < state->desc_.luns.size(); ++lun) {
            if (state->LunFd(lun) < 0) {
                result.error = FileError(state->LunImagePath(lun), "cannot make the image");
                return result;
            }
        }
    }
    if (auto error = state->Load()) {
        result.error = error;
        return result;
    }
    result.value = std::move(state);
    return result;
}

FileDriveState::~FileDriveState() {
#ifndef _WIN32
    if (generationMap_ != nullptr) ::munmap(const_cast<uint8_t*>(generationMap_), 8);
#endif
    // A Load that failed half-way leaves some of these at -1. Closing the lock file also gives up
    // a lock still held through it.
    for (int fd : {lockFd_, generationFd_, systemFd_, headerFd_}) {
        if (fd >= 0) ::close(fd);
    }
    for (int fd : lunFds_) {
        if (fd >= 0) ::close(fd);
    }
}

std::optional<SimError> FileDriveState::Load() {
    // O_NOFOLLOW covers only the last part of a path and only files opened through OpenFile, so
    // the folders and the JSON files are checked here, before the first open.
    for (const auto& inside : {dir_, dir_ + "/" + kDriveFile, stateDir_,
                               stateDir_ + "/" + kFirmwareFile, stateDir_ + "/" + kCoreFile}) {
        if (auto link = RefuseLink(inside)) return link;
    }
    const struct {
        int* fd;
        const char* name;
    } files[] = {{&lockFd_, kLockFile},
                 {&generationFd_, kGenerationFile},
                 {&systemFd_, kSystemFile},
                 {&headerFd_, kHeaderFile}};
    for (const auto& f : files) {
        const std::string path = stateDir_ + "/" + f.name;
        *f.fd = OpenFile(path, false);
        if (*f.fd < 0) return FileError(path, "cannot open");
    }
    registers_ = std::make_unique<std::array<uint8_t, 65536>>();
    savedRegisters_ = std::make_unique<std::array<uint8_t, 65536>>();
    reserved_ = std::make_unique<Reserved>();
    savedReserved_ = std::make_unique<Reserved>();
    // Locks without a reload, since the full load follows. The counter is mapped before
    // LoadSmallState, which begins by reading it.
    LockFile(false);
    MapGeneration();
    auto error = LoadSmallState();
    Unlock();
    // The number of LUNs is known only once the description is loaded. The images are not opened
    // here; LunFd does that at first use.
    for (uint32_t lun = 0; !error && lun < desc_.luns.size(); ++lun) {
        error = RefuseLink(LunImagePath(lun));
    }
    return error;
}

// Every command reads the counter: mapped, that costs no call. A file
// shorter than the counter reads as 0 either way.
void FileDriveState::MapGeneration() {
    struct stat st {};
    if (::fstat(generationFd_, &st) != 0) return;
    // Touching a mapped page that lies wholly past the end of the file raises SIGBUS, so the file
    // is grown to the counter's 8 bytes first. The added bytes are zero.
    if (st.st_size < 8 && ::ftruncate(generationFd_, 8) != 0) return;
#ifndef _WIN32
    // Where the file cannot be mapped, every check reads it instead.
    void* map = ::mmap(nullptr, 8, PROT_READ | PROT_WRITE, MAP_SHARED, generationFd_, 0);
    if (map != MAP_FAILED) generationMap_ = static_cast<volatile uint8_t*>(map);
#endif
}

uint64_t FileDriveState::ReadGeneration() {
    uint8_t bytes[8] = {};
    if (generationMap_ != nullptr) {
        for (int i = 0; i < 8; ++i) bytes[i] = generationMap_[i];
    } else {
        ReadAll(generationFd_, 0, bytes, sizeof bytes);
    }
    uint64_t g = 0;
    // The lowest byte is stored first, whatever the host's byte order: bytes 02 01 followed by
    // zeros give 0x0102 = 258.
    for (int i = 7; i >= 0; --i) g = (g << 8) | bytes[i];
    return g;
}

std::optional<SimError> FileDriveState::LoadSmallState() {
    // Noted before the files are read: if the counter moves later, generation_ is behind and the
    // next outermost Lock loads again.
    generation_ = ReadGeneration();
    const std::string descPath = dir_ + "/" + kDriveFile;
    auto text = ReadHostFile(descPath);
    if (!text) return SimError{descPath, "", "cannot read"};
    // With exceptions turned off, bad text gives a discarded value, which the next line turns into
    // an error.
    nlohmann::json j = nlohmann::json::parse(*text, nullptr, false);
    if (j.is_discarded()) return SimError{descPath, "", "not valid JSON"};
    auto desc = ParseDriveSpec(j, descPath);
    if (!desc) return desc.error;
    if (auto error = CompleteDriveSpec(*desc.value, descPath)) return error;
    desc_ = std::move(*desc.value);
    // The saved copies are what FindChanges compares against, so each must match what was just
    // loaded.
    savedSpec_ = desc_;

    const std::string registersPath = stateDir_ + "/" + kRegistersFile;
    const std::string reservedPath = stateDir_ + "/" + kReservedFile;
    int fd = OpenFile(registersPath, false);
    if (fd < 0) return FileError(registersPath, "cannot open");
    ReadAll(fd, 0, registers_->data(), registers_->size());
    ::close(fd);
    fd = OpenFile(reservedPath, false);
    if (fd < 0) return FileError(reservedPath, "cannot open");
    // The nested arrays lie back to back in memory, so one read fills all 256 sectors; sector i is
    // at i * kSector in the file.
    ReadAll(fd, 0, (*reserved_)[0].data(), sizeof(Reserved));
    ::close(fd);
    *savedRegisters_ = *registers_;
    *savedReserved_ = *reserved_;

    const std::string corePath = stateDir_ + "/" + kCoreFile;
    auto content = ReadHostFile(corePath);
    // A file that cannot be read counts as an empty object, but one that holds something other
    // than a JSON object is an error.
    nlohmann::json value =
        content ? nlohmann::json::parse(*content, nullptr, false) : nlohmann::json::object();
    if (value.is_discarded() || !value.is_object()) {
        return SimError{corePath, "", "not a JSON object"};
    }
    core_ = std::move(value);
    savedCore_ = core_;
    if (auto error = LoadFirmware()) return error;
    // A reload gives a new stamp even if the description reads the same, so whoever kept the old
    // stamp looks again.
    descStamp_ = NextStamp();
    // The load has replaced everything in memory, unsaved changes included, so no mark may outlive
    // it.
    ClearDirty();
    return std::nullopt;
}

std::optional<SimError> FileDriveState::LoadFirmware() {
    const std::string path = stateDir_ + "/" + kFirmwareFile;
    auto content = ReadHostFile(path);
    nlohmann::json value =
        content ? nlohmann::json::parse(*content, nullptr, false) : nlohmann::json::object();
    if (value.is_discarded() || !value.is_object()) return SimError{path, "", "not a JSON object"};
    // Code found in the JSON itself wins: a file name standing beside it is dropped below and not
    // followed.
    codeInFirmwareFile_ = CodeText(value) != nullptr;
    codeFile_.clear();
    auto core = value.find("core");
    if (core != value.end() && core->is_object() && core->contains(kCodeFileKey)) {
        // Copied before the erase on the next line, which would destroy the value a reference
        // pointed to.
        const nlohmann::json named = (*core)[kCodeFileKey];
        core->erase(kCodeFileKey);
        // Only a name of our own pattern: the file names no other path.
        if (!codeInFirmwareFile_ && named.is_string() && IsCodeFileName(named.get<std::string>())) {
            codeFile_ = named.get<std::string>();
            // The bytes are turned back into hex under "code", so users of Firmware() see the same
            // tree whichever layout is on disk.
            if (auto code = ReadHostFile(stateDir_ + "/" + codeFile_)) {
                (*core)["code"] = BytesToHex(*code);
            }
        }
    }
    firmware_ = std::move(value);
    savedFirmware_ = firmware_;
    return std::nullopt;
}

uint64_t FileDriveState::NextStamp() {
    // One counter serves all drives in the process, so no two stamps are alike. It starts at 1,
    // which leaves 0 for a description not yet loaded.
    static std::atomic<uint64_t> next{1};
    return next.fetch_add(1);
}

void FileDriveState::ClearDirty() {
    descDirty_ = registersDirty_ = firmwareDirty_ = coreDirty_ = false;
    if (anyReservedDirty_) reservedDirty_.fill(false);
    anyReservedDirty_ = false;
}

void FileDriveState::Lock() {
    LockFile(true);
}

void FileDriveState::LockFile(bool reload) {
    // Only the outermost call takes the lock and may reload, so a nested Lock never swaps the
    // state under the code that holds the outer one. The depth belongs to the object, not to a
    // thread.
    if (lockDepth_++ > 0) return;
    while (::flock(lockFd_, LOCK_EX) != 0 && errno == EINTR) {
    }
    // Any difference counts, not only a higher number.
    if (reload && ReadGeneration() != generation_) LoadSmallState();
}

void FileDriveState::Unlock() {
    // An Unlock without a Lock does nothing. When Save() runs inside a caller's Lock, its own
    // Unlock takes the depth from 2 to 1 and the file stays locked.
    if (lockDepth_ == 0 || --lockDepth_ > 0) return;
    ::flock(lockFd_, LOCK_UN);
}

FileDriveState::Changes FileDriveState::FindChanges() {
    Changes c;
    // The mark only says that a writable reference was handed out, perhaps just for reading. The
    // comparison decides, and unmarked parts are spared its cost.
    c.registers = registersDirty_ &&
                  std::memcmp(registers_->data(), savedRegisters_->data(), registers_->size()) != 0;
    if (anyReservedDirty_) {
        // An int, because a uint8_t wraps from 255 to 0 and the loop would not end.
        for (int i = 0; i < 256; ++i) {
            if (reservedDirty_[i] &&
                std::memcmp((*reserved_)[i].data(), (*savedReserved_)[i].data(), kSector) != 0) {
                c.reserved.push_back(static_cast<uint8_t>(i));
            }
        }
    }
    c.description = descDirty_ && !(desc_ == savedSpec_);
    if (firmwareDirty_) {
        // With the code held aside in both trees, the next line compares only the rest. A changed
        // counter in the firmware state thus does not cause the code file to be written again.
        CodeAside code(firmware_), savedCode(savedFirmware_);
        c.firmware = firmware_ != savedFirmware_;
        c.code = code.Present() != savedCode.Present() || code.Code() != savedCode.Code();
    }
    c.core = coreDirty_ && core_ != savedCore_;
    return c;
}

// Moves generation_ along with the file, so that this object's next Lock does not take its own
// save for someone else's.
void FileDriveState::WriteGeneration(uint64_t generation) {
    generation_ = generation;
    uint8_t bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(generation_ >> (8 * i));
    if (generationMap_ != nullptr) {
        for (int i = 0; i < 8; ++i) generationMap_[i] = bytes[i];
    } else {
        WriteAll(generationFd_, 0, bytes, sizeof bytes);
    }
}

std::optional<SimError> FileDriveState::SaveRegisters(bool whole) {
    const std::string path = stateDir_ + "/" + kRegistersFile;
    const int fd = OpenFile(path, false);
    if (fd < 0) return FileError(path, "cannot open");
    // Only the pages that differ, unless the file may hold someone else's
    // bytes there: then all of this object's view wins, as it always did.
    constexpr size_t kPage = 4096;
    bool ok = true;
    // The 65536 bytes are 16 pages: a change to one register writes 4096 bytes, unless whole is
    // set.
    for (size_t at = 0; at < registers_->size() && ok; at += kPage) {
        const uint8_t* mine = registers_->data() + at;
        if (!whole && std::memcmp(mine, savedRegisters_->data() + at, kPage) == 0) continue;
        ok = WriteAll(fd, at, mine, kPage);
    }
    ::close(fd);
    *savedRegisters_ = *registers_;
    if (!ok) return FileError(path, "cannot write");
    return std::nullopt;
}

std::optional<SimError> FileDriveState::SaveReserved(const std::vector<uint8_t>& indexes,
                                                     bool whole) {
    const std::string path = stateDir_ + "/" + kReservedFile;
    const int fd = OpenFile(path, false);
    if (fd < 0) return FileError(path, "cannot open");
    bool ok = true;
    // Here the indexes do not matter: one changed sector is enough to write all 256.
    if (whole) {
        ok = WriteAll(fd, 0, (*reserved_)[0].data(), sizeof(Reserved));
    } else {
        for (const uint8_t i : indexes) {
            ok = ok && WriteAll(fd, uint64_t{i} * kSector, (*reserved_)[i].data(), kSector);
        }
    }
    ::close(fd);
    *savedReserved_ = *reserved_;
    if (!ok) return FileError(path, "cannot write");
    return std::nullopt;
}

std::optional<SimError> FileDriveState::SaveDescription() {
    std::optional<SimError> error =
        WriteFileAtomically(dir_ + "/" + kDriveFile, DriveSpecToJson(desc_).dump(2) + "\n");
    savedSpec_ = desc_;
    // MutableDescription() gave its stamp before the caller made the change; this one marks the
    // finished description.
    descStamp_ = NextStamp();
    // LUN images follow the description's capacities.
    for (uint32_t lun = 0; lun < desc_.luns.size(); ++lun) {
        const int fd = LunFd(lun);
        struct stat st {};
        const uint64_t size = desc_.luns[lun].capacitySectors * kSector;
        // Growing an image adds a hole that reads as zero; shrinking it drops the sectors past the
        // new capacity.
        if (fd >= 0 && ::fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) != size) {
            if (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
                error = FileError(LunImagePath(lun), "cannot resize");
            }
        }
    }
    return error;
}

// The code goes to a file of its own once per download; the firmware file
// holds the rest and names that file. Code that is not plain hex stays in
// the firmware file.
std::optional<SimError> FileDriveState::SaveFirmware(bool code, bool rest) {
    std::optional<SimError> error;
    nlohmann::json onDisk;
    std::string file = codeFile_;
    {
        CodeAside aside(firmware_);
        std::optional<std::string> bytes;
        // Stays empty both when there is no code and when its text is not plain hex;
        // aside.Present() tells the two apart below.
        if (aside.Present()) bytes = HexToBytes(aside.Code());
        // A firmware file of the older layout loses its code when rewritten.
        if (rest && (codeInFirmwareFile_ || (bytes && file.empty()))) code = true;
        // When only the rest changed, this is skipped and the file already named by codeFile_ is
        // named again.
        if (code) {
            file.clear();
            if (bytes) {
                // Named by this save's change count: no other save uses it.
                file = kCodePrefix + std::to_string(generation_) + kCodeSuffix;
                if (auto e = WriteFileAtomically(stateDir_ + "/" + file, *bytes)) {
                    error = e;
                    file = codeFile_;
                }
            }
        }
        // Copied while the code is aside, so the long hex text is not copied along.
        onDisk = firmware_;
        // bytes is set only if CodeText found the code inside a "core" object, so onDisk["core"]
        // exists here and is not made by the access.
        if (bytes) {
            onDisk["core"].erase("code");
            if (!file.empty()) onDisk["core"][kCodeFileKey] = file;
        } else if (aside.Present()) {
            onDisk["core"]["code"] = aside.Code();
        }
        codeInFirmwareFile_ = aside.Present() && !bytes;
    }
    // The order matters: new code file first, then the JSON that names it, then removal of the
    // others. Stopping between two steps leaves firmware.json naming a file that has not been
    // removed.
    if (auto e = WriteFileAtomically(stateDir_ + "/" + kFirmwareFile, onDisk.dump(1) + "\n")) {
        error = e;
    } else if (code) {
        RemoveCodeFilesBut(stateDir_, file);
    }
    codeFile_ = file;
    // The inner block has ended and CodeAside has put the code back, so the saved copy includes
    // it. Inside the block it would lack the code.
    savedFirmware_ = firmware_;
    return error;
}

SimResult<Done> FileDriveState::Save() {
    SimResult<Done> result;
    // What this object holds wins: reloading here would drop its changes.
    LockFile(false);
    const Changes changes = FindChanges();
    std::optional<SimError> error;
    // Without a real change neither the files nor the counter are touched, and other processes
    // need not reload.
    if (changes.Any()) {
        // Someone else saved since this object loaded: its whole view of
        // what changed is written, not only the bytes it changed.
        const uint64_t onDisk = ReadGeneration();
        // If this object loaded at 5 and the file says 7, someone saved in between: stale is set
        // and the counter becomes 8, a value neither has seen.
        const bool stale = onDisk != generation_;
        // The counter moves first: a save cut short still makes every other
        // process reload what reached the files.
        WriteGeneration(onDisk + 1);
        // One failing part does not stop the others; the last error is the one reported.
        auto note = [&error](const std::optional<SimError>& e) {
            if (e) error = e;
        };
        if (changes.registers) note(SaveRegisters(stale));
        if (!changes.reserved.empty()) note(SaveReserved(changes.reserved, stale));
        if (changes.description) note(SaveDescription());
        if (changes.firmware || changes.code) note(SaveFirmware(changes.code, changes.firmware));
        if (changes.core) {
            note(WriteFileAtomically(stateDir_ + "/" + kCoreFile, core_.dump(1) + "\n"));
            savedCore_ = core_;
        }
    }
    // References handed out earlier no longer count as marked. A caller that goes on changing
    // state must ask the accessor again, or the next Save() will not look at it.
    ClearDirty();
    Unlock();
    if (error) {
        result.error = error;
    } else {
        result.value = Done{};
    }
    return result;
}

FlashGeometry FileDriveState::Geometry() const {
    // Worked out from the registers at every call, so a change to these bytes takes effect at once
    // for page marks and erases.
    const uint8_t* g = registers_->data() + kGeometryBlock;
    FlashGeometry geometry;
    // Nonsense exponents are held to a size the arithmetic can carry.
    const unsigned pageExp = std::min<unsigned>(unsigned{g[18]} + g[19] + g[20] + g[21], 16);
    geometry.sectorsPerPage = 1u << pageExp;
    // Each exponent stops at 16, so a block can reach 65536 * 65536 = 2^32 sectors, which is why
    // SectorsPerBlock multiplies in 64 bits.
    geometry.pagesPerBlock = 1u << std::min<unsigned>(g[24], 16);
    geometry.eraseUnits = 1u << std::min<unsigned>(g[18], 16);
    return geometry;
}

void FileDriveState::ReadSystemSectors(uint32_t sector, uint32_t count, uint8_t* out) {
    const size_t size = size_t{count} * kSector;
    ReadAll(systemFd_, uint64_t{sector} * kSector, out, size);
    Invert(out, size);
}

void FileDriveState::WriteSystemSectors(uint32_t sector, uint32_t count, const uint8_t* in) {
    // With no sectors, firstSector + count - 1 in MarkPagesWritten would wrap at sector 0 and run
    // through the whole page range.
    if (count == 0) return;
    std::vector<uint8_t> inverted(in, in + size_t{count} * kSector);
    Invert(inverted.data(), inverted.size());
    WriteAll(systemFd_, uint64_t{sector} * kSector, inverted.data(), inverted.size());
    MarkPagesWritten(sector, count);
}

void FileDriveState::MarkPagesWritten(uint64_t firstSector, uint64_t count) {
    const uint32_t perPage = Geometry().sectorsPerPage;
    // Pages touched only in part count too: with 4 sectors a page, sectors 6 to 8 give pages 1 and
    // 2.
    const uint64_t first = firstSector / perPage, last = (firstSector + count - 1) / perPage;
    for (uint64_t page = first; page <= last && page <= 0xFFFFFFFFu; ++page) {
        auto header = PageHeader(static_cast<uint32_t>(page));
        // Only a header that is still all 0xFF is changed, so one set through SetPageHeader before
        // the data is kept.
        if (std::all_of(header.begin(), header.end(), [](uint8_t b) { return b == 0xFF; })) {
            header[2] = 0x00;
            SetPageHeader(static_cast<uint32_t>(page), header.data());
        }
    }
}

// Returns a copy: changes to it reach the file only through SetPageHeader. A page past the end of
// the file gives all 0xFF.
std::array<uint8_t, kSector> FileDriveState::PageHeader(uint32_t page) {
    std::array<uint8_t, kSector> header{};
    ReadAll(headerFd_, uint64_t{page} * kSector, header.data(), header.size());
    Invert(header.data(), header.size());
    return header;
}

void FileDriveState::SetPageHeader(uint32_t page, const uint8_t* header512) {
    std::array<uint8_t, kSector> inverted;
    std::memcpy(inverted.data(), header512, kSector);
    Invert(inverted.data(), inverted.size());
    WriteAll(headerFd_, uint64_t{page} * kSector, inverted.data(), inverted.size());
}

void FileDriveState::EraseSystemArea() {
    // At length zero both files read as erased throughout, since ReadAll fills with zero past the
    // end. Later writes make them grow again.
    if (::ftruncate(systemFd_, 0) != 0 || ::ftruncate(headerFd_, 0) != 0) return;
}

bool FileDriveState::EraseUnit(uint32_t block, uint32_t unit) {
    const FlashGeometry g = Geometry();
    if (unit >= g.eraseUnits) return false;
    const uint64_t blockSectors = g.SectorsPerBlock();
    // With 256 sectors and 4 units, a unit has 64 sectors; unit 1 of block 2 then starts at 2 *
    // 256 + 64 = 576. The lower limit of 1 serves blocks with fewer sectors than units.
    const uint64_t unitSectors = std::max<uint64_t>(blockSectors / g.eraseUnits, 1);
    const uint64_t first = uint64_t{block} * blockSectors + uint64_t{unit} * unitSectors;
    Punch(systemFd_, first * kSector, unitSectors * kSector);
    const uint64_t firstPage = first / g.sectorsPerPage;
    // In the same example 16 headers from page 144 are cleared. A unit smaller than a page still
    // clears one whole header.
    const uint64_t pages = std::max<uint64_t>(unitSectors / g.sectorsPerPage, 1);
    Punch(headerFd_, firstPage * kSector, pages * kSector);
    return true;
}

std::string FileDriveState::LunImagePath(uint32_t lun) const {
    return stateDir_ + "/lun" + std::to_string(lun) + ".img";
}

int FileDriveState::LunFd(uint32_t lun) {
    if (lun >= desc_.luns.size()) return -1;
    // Slots are filled with -1 up to this LUN. An opened descriptor stays in its slot until the
    // destructor closes it.
    if (lunFds_.size() <= lun) lunFds_.resize(lun + 1, -1);
    if (lunFds_[lun] >= 0) return lunFds_[lun];
    const std::string path = LunImagePath(lun);
    // Tried without O_CREAT first, so that only an image made here is given its size; an existing
    // one keeps its length.
    int fd = OpenFile(path, false);
    if (fd < 0) {
        fd = OpenFile(path, true);
        if (fd >= 0 &&
            ::ftruncate(fd, static_cast<off_t>(desc_.luns[lun].capacitySectors * kSector)) != 0) {
            ::close(fd);
            ::unlink(path.c_str());
            fd = -1;
        }
    }
    lunFds_[lun] = fd;
    return fd;
}

void FileDriveState::ReadLun(uint32_t lun, uint64_t sector, uint32_t count, uint8_t* out) {
    const size_t size = size_t{count} * kSector;
    const int fd = LunFd(lun);
    // LunFd also gives -1 for a LUN number out of range, so it must be tested before luns[lun] is
    // used. A request that runs past the capacity reads as zero as a whole.
    if (fd < 0 || sector + count > desc_.luns[lun].capacitySectors) {
        std::memset(out, 0, size);
        return;
    }
    ReadAll(fd, sector * kSector, out, size);
}

void FileDriveState::WriteLun(uint32_t lun, uint64_t sector, uint32_t count, const uint8_t* in) {
    const int fd = LunFd(lun);
    // A request that runs past the capacity is dropped whole, without a partial write.
    if (fd < 0 || sector + count > desc_.luns[lun].capacitySectors) return;
    // Zero sectors become holes, so that an image stays as sparse as what it holds.
    if (IsZero(in, size_t{count} * kSector)) {
        Clear(fd, sector * kSector, uint64_t{count} * kSector);
        return;
    }
    // dataFrom is the first sector not yet written. With 20 sectors of which 3 to 12 are zero, 0
    // to 2 are written, 3 to 12 cleared and 13 to 19 written at the end; a zero run of 5 would go
    // out with the data around it.
    uint32_t dataFrom = 0;
    for (uint32_t at = 0; at < count;) {
        uint32_t end = at;
        while (end < count && IsZero(in + size_t{end} * kSector, kSector)) ++end;
        if (end == at) {
            ++at;
            continue;
        }
        if (end - at >= kHoleSectors || (at == 0 && end == count)) {
            if (at > dataFrom) {
                WriteAll(fd, (sector + dataFrom) * kSector, in + size_t{dataFrom} * kSector,
                         size_t{at - dataFrom} * kSector);
            }
            Clear(fd, (sector + at) * kSector, uint64_t{end - at} * kSector);
            dataFrom = end;
        }
        at = end;
    }
    // When the request ends in a cleared run, dataFrom equals count and nothing is left to write.
    if (count > dataFrom) {
        WriteAll(fd, (sector + dataFrom) * kSector, in + size_t{dataFrom} * kSector,
                 size_t{count - dataFrom} * kSector);
    }
}

SimResult<std::unique_ptr<DriveState>> OpenDriveStateAt(const std::string& driveDir,
                                                        const DriveSpec* createWith) {
    SimResult<std::unique_ptr<DriveState>> result;
    auto state = FileDriveState::OpenAt(driveDir, createWith);
    if (!state) {
        result.error = state.error;
    } else {
        // Moves the pointer into one of the base type, which is what callers outside get.
        result.value = std::move(*state.value);
    }
    return result;
}

SimResult<std::unique_ptr<DriveState>> DriveState::Open(const std::string& hostDir,
                                                        const std::string& driveName) {
    SimResult<std::unique_ptr<DriveState>> result;
    const auto names = ListDrives(hostDir);
    // The name becomes part of a path below, so it must match a listed drive exactly. Opening by
    // name passes no spec and so creates no drive.
    if (std::find(names.begin(), names.end(), driveName) == names.end()) {
        result.error = SimError{hostDir, driveName, "no such drive"};
        return result;
    }
    return OpenDriveStateAt(hostDir + "/" + driveName, nullptr);
}

}  // namespace trennic::sim
