// A virtual drive's persistent state. Small things (registers, reserved
// sectors, firmware and controller state, the description) live in memory
// and are reloaded when the generation file says another process changed
// them; the system area, page headers and LUN images are sparse files read
// and written in place. Erased flash reads 0xFF: the system area and page
// header files hold the bytes inverted, so a hole is an erased page.
#include "sim/drive_state.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/posix_io.h"

namespace trennic::sim {
namespace {

constexpr const char* kRegistersFile = "registers.bin";
constexpr const char* kReservedFile = "reserved.bin";
constexpr const char* kSystemFile = "system.bin";
constexpr const char* kHeaderFile = "headers.bin";
constexpr const char* kFirmwareFile = "firmware.json";
constexpr const char* kCoreFile = "core.json";
constexpr const char* kGenerationFile = "generation";
constexpr const char* kLockFile = "lock";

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

int OpenFile(const std::string& path, bool create) {
    return ::open(path.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0644);
}

void Invert(uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(~p[i]);
}

// Makes a range of a file read as zero again without allocating space.
void Punch(int fd, uint64_t offset, uint64_t length) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || offset >= static_cast<uint64_t>(st.st_size)) return;
    length = std::min<uint64_t>(length, static_cast<uint64_t>(st.st_size) - offset);
#ifdef FALLOC_FL_PUNCH_HOLE
    if (::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                    static_cast<off_t>(length)) == 0) {
        return;
    }
#endif
    static const uint8_t zeros[64 * 1024] = {};
    while (length > 0) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(length, sizeof zeros));
        if (!WriteAll(fd, offset, zeros, n)) return;
        offset += n;
        length -= n;
    }
}

SimError FileError(const std::string& path, const std::string& what) {
    return SimError{path, "", what + ": " + std::strerror(errno)};
}

}  // namespace

SimResult<std::unique_ptr<FileDriveState>> FileDriveState::OpenAt(const std::string& driveDir,
                                                                  const DriveSpec* createWith) {
    SimResult<std::unique_ptr<FileDriveState>> result;
    std::unique_ptr<FileDriveState> state(new FileDriveState());
    state->dir_ = driveDir;
    state->stateDir_ = driveDir + "/state";
    if (createWith != nullptr) {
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
    for (int fd : {lockFd_, generationFd_, systemFd_, headerFd_}) {
        if (fd >= 0) ::close(fd);
    }
    for (int fd : lunFds_) {
        if (fd >= 0) ::close(fd);
    }
}

std::optional<SimError> FileDriveState::Load() {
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
    LockFile(false);
    auto error = LoadSmallState();
    Unlock();
    return error;
}

uint64_t FileDriveState::ReadGeneration() {
    uint8_t bytes[8] = {};
    ReadAll(generationFd_, 0, bytes, sizeof bytes);
    uint64_t g = 0;
    for (int i = 7; i >= 0; --i) g = (g << 8) | bytes[i];
    return g;
}

std::optional<SimError> FileDriveState::LoadSmallState() {
    generation_ = ReadGeneration();
    const std::string descPath = dir_ + "/" + kDriveFile;
    auto text = ReadTextFile(descPath);
    if (!text) return SimError{descPath, "", "cannot read"};
    nlohmann::json j = nlohmann::json::parse(*text, nullptr, false);
    if (j.is_discarded()) return SimError{descPath, "", "not valid JSON"};
    auto desc = ParseDriveSpec(j, descPath);
    if (!desc) return desc.error;
    if (auto error = CompleteDriveSpec(*desc.value, descPath)) return error;
    desc_ = std::move(*desc.value);
    savedSpec_ = desc_;

    const std::string registersPath = stateDir_ + "/" + kRegistersFile;
    const std::string reservedPath = stateDir_ + "/" + kReservedFile;
    int fd = OpenFile(registersPath, false);
    if (fd < 0) return FileError(registersPath, "cannot open");
    ReadAll(fd, 0, registers_->data(), registers_->size());
    ::close(fd);
    fd = OpenFile(reservedPath, false);
    if (fd < 0) return FileError(reservedPath, "cannot open");
    ReadAll(fd, 0, (*reserved_)[0].data(), sizeof(Reserved));
    ::close(fd);
    *savedRegisters_ = *registers_;
    *savedReserved_ = *reserved_;

    for (const auto& [name, target, saved] :
         {std::tuple{kFirmwareFile, &firmware_, &savedFirmware_},
          std::tuple{kCoreFile, &core_, &savedCore_}}) {
        const std::string path = stateDir_ + "/" + name;
        auto content = ReadTextFile(path);
        nlohmann::json value =
            content ? nlohmann::json::parse(*content, nullptr, false) : nlohmann::json::object();
        if (value.is_discarded() || !value.is_object()) {
            return SimError{path, "", "not a JSON object"};
        }
        *target = std::move(value);
        *saved = *target;
    }
    return std::nullopt;
}

void FileDriveState::Lock() {
    LockFile(true);
}

void FileDriveState::LockFile(bool reload) {
    if (lockDepth_++ > 0) return;
    while (::flock(lockFd_, LOCK_EX) != 0 && errno == EINTR) {
    }
    if (reload && ReadGeneration() != generation_) LoadSmallState();
}

void FileDriveState::Unlock() {
    if (lockDepth_ == 0 || --lockDepth_ > 0) return;
    ::flock(lockFd_, LOCK_UN);
}

SimResult<Done> FileDriveState::Save() {
    SimResult<Done> result;
    // What this object holds wins: reloading here would drop its changes.
    LockFile(false);
    bool changed = false;
    std::optional<SimError> error;
    if (std::memcmp(registers_->data(), savedRegisters_->data(), registers_->size()) != 0) {
        const std::string path = stateDir_ + "/" + kRegistersFile;
        const int fd = OpenFile(path, false);
        if (fd < 0 || !WriteAll(fd, 0, registers_->data(), registers_->size())) {
            error = FileError(path, "cannot write");
        }
        if (fd >= 0) ::close(fd);
        std::memcpy(savedRegisters_->data(), registers_->data(), registers_->size());
        changed = true;
    }
    if (std::memcmp(reserved_->data(), savedReserved_->data(), sizeof(Reserved)) != 0) {
        const std::string path = stateDir_ + "/" + kReservedFile;
        const int fd = OpenFile(path, false);
        if (fd < 0 || !WriteAll(fd, 0, (*reserved_)[0].data(), sizeof(Reserved))) {
            error = FileError(path, "cannot write");
        }
        if (fd >= 0) ::close(fd);
        std::memcpy(savedReserved_->data(), reserved_->data(), sizeof(Reserved));
        changed = true;
    }
    if (!(desc_ == savedSpec_)) {
        if (auto e = WriteFileAtomically(dir_ + "/" + kDriveFile,
                                         DriveSpecToJson(desc_).dump(2) + "\n")) {
            error = e;
        }
        savedSpec_ = desc_;
        changed = true;
        // LUN images follow the description's capacities.
        for (uint32_t lun = 0; lun < desc_.luns.size(); ++lun) {
            const int fd = LunFd(lun);
            struct stat st {};
            const uint64_t size = desc_.luns[lun].capacitySectors * kSector;
            if (fd >= 0 && ::fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) != size) {
                if (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
                    error = FileError(LunImagePath(lun), "cannot resize");
                }
            }
        }
    }
    for (const auto& [name, value, saved] : {std::tuple{kFirmwareFile, &firmware_, &savedFirmware_},
                                             std::tuple{kCoreFile, &core_, &savedCore_}}) {
        if (*value == *saved) continue;
        if (auto e = WriteFileAtomically(stateDir_ + "/" + name, value->dump(1) + "\n")) error = e;
        *saved = *value;
        changed = true;
    }
    if (changed) {
        generation_ = ReadGeneration() + 1;
        uint8_t bytes[8];
        for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(generation_ >> (8 * i));
        WriteAll(generationFd_, 0, bytes, sizeof bytes);
    }
    Unlock();
    if (error) {
        result.error = error;
    } else {
        result.value = Done{};
    }
    return result;
}

FlashGeometry FileDriveState::Geometry() const {
    const uint8_t* g = registers_->data() + kGeometryBlock;
    FlashGeometry geometry;
    // Nonsense exponents are held to a size the arithmetic can carry.
    const unsigned pageExp = std::min<unsigned>(unsigned{g[18]} + g[19] + g[20] + g[21], 16);
    geometry.sectorsPerPage = 1u << pageExp;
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
    if (count == 0) return;
    std::vector<uint8_t> inverted(in, in + size_t{count} * kSector);
    Invert(inverted.data(), inverted.size());
    WriteAll(systemFd_, uint64_t{sector} * kSector, inverted.data(), inverted.size());
    MarkPagesWritten(sector, count);
}

void FileDriveState::MarkPagesWritten(uint64_t firstSector, uint64_t count) {
    const uint32_t perPage = Geometry().sectorsPerPage;
    const uint64_t first = firstSector / perPage, last = (firstSector + count - 1) / perPage;
    for (uint64_t page = first; page <= last && page <= 0xFFFFFFFFu; ++page) {
        auto header = PageHeader(static_cast<uint32_t>(page));
        if (std::all_of(header.begin(), header.end(), [](uint8_t b) { return b == 0xFF; })) {
            header[2] = 0x00;
            SetPageHeader(static_cast<uint32_t>(page), header.data());
        }
    }
}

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
    if (::ftruncate(systemFd_, 0) != 0 || ::ftruncate(headerFd_, 0) != 0) return;
}

bool FileDriveState::EraseUnit(uint32_t block, uint32_t unit) {
    const FlashGeometry g = Geometry();
    if (unit >= g.eraseUnits) return false;
    const uint64_t blockSectors = g.SectorsPerBlock();
    const uint64_t unitSectors = std::max<uint64_t>(blockSectors / g.eraseUnits, 1);
    const uint64_t first = uint64_t{block} * blockSectors + uint64_t{unit} * unitSectors;
    Punch(systemFd_, first * kSector, unitSectors * kSector);
    const uint64_t firstPage = first / g.sectorsPerPage;
    const uint64_t pages = std::max<uint64_t>(unitSectors / g.sectorsPerPage, 1);
    Punch(headerFd_, firstPage * kSector, pages * kSector);
    return true;
}

std::string FileDriveState::LunImagePath(uint32_t lun) const {
    return stateDir_ + "/lun" + std::to_string(lun) + ".img";
}

int FileDriveState::LunFd(uint32_t lun) {
    if (lun >= desc_.luns.size()) return -1;
    if (lunFds_.size() <= lun) lunFds_.resize(lun + 1, -1);
    if (lunFds_[lun] >= 0) return lunFds_[lun];
    const std::string path = LunImagePath(lun);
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
    if (fd < 0 || sector + count > desc_.luns[lun].capacitySectors) {
        std::memset(out, 0, size);
        return;
    }
    ReadAll(fd, sector * kSector, out, size);
}

void FileDriveState::WriteLun(uint32_t lun, uint64_t sector, uint32_t count, const uint8_t* in) {
    const int fd = LunFd(lun);
    if (fd < 0 || sector + count > desc_.luns[lun].capacitySectors) return;
    WriteAll(fd, sector * kSector, in, size_t{count} * kSector);
}

SimResult<std::unique_ptr<DriveState>> OpenDriveStateAt(const std::string& driveDir,
                                                        const DriveSpec* createWith) {
    SimResult<std::unique_ptr<DriveState>> result;
    auto state = FileDriveState::OpenAt(driveDir, createWith);
    if (!state) {
        result.error = state.error;
    } else {
        result.value = std::move(*state.value);
    }
    return result;
}

SimResult<std::unique_ptr<DriveState>> DriveState::Open(const std::string& hostDir,
                                                        const std::string& driveName) {
    SimResult<std::unique_ptr<DriveState>> result;
    const auto names = ListDrives(hostDir);
    if (std::find(names.begin(), names.end(), driveName) == names.end()) {
        result.error = SimError{hostDir, driveName, "no such drive"};
        return result;
    }
    return OpenDriveStateAt(hostDir + "/" + driveName, nullptr);
}

}  // namespace trennic::sim
