// A virtual drive's persistent state. Small things (registers, reserved
// sectors, firmware and controller state, the description) live in memory
// and are reloaded when the generation file says another process changed
// them (sim/drive_reload.cpp); the system area, page headers and LUN images
// are sparse files read and written in place. Erased flash reads 0xFF: the
// system area and page header files hold the bytes inverted, so a hole is
// an erased page.
#include "sim/drive_state.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/posix_io.h"
#include "sim/drive_files.h"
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

// Holds one drive's persistent state: small parts are kept in memory next to a copy of what was
// last saved, and flash and LUN data go straight to files. OpenAt optionally creates the files and
// then loads them; after that, callers change the memory and call Save, which writes only the
// parts that differ. A lock file keeps processes apart, and a change counter tells them when to
// reload. System area and page header bytes pass through Invert both ways, so a hole in those
// files reads as 0xFF.
void Invert(uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(~p[i]);
}

}  // namespace

// With createWith the files are made first and then loaded like those of an existing drive, so
// both cases end in the same state. On an error the half-built object is destroyed, which closes
// whatever it had opened.
SimResult<std::unique_ptr<FileDriveState>> FileDriveState::OpenAt(const std::string& driveDir,
                                                                  const DriveSpec* createWith) {
    SimResult<std::unique_ptr<FileDriveState>> result;
    std::unique_ptr<FileDriveState> state(new FileDriveState());
    state->dir_ = driveDir;
    state->stateDir_ = driveDir + "/state";
    state->code_ = CodeStore(state->stateDir_);
    if (createWith != nullptr) {
        if (auto error = state->CreateFiles(*createWith)) {
            result.error = error;
            return result;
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
    // Descriptors below 0 were never opened, as happens when Load stops early.
    for (int fd : {lockFd_, generationFd_, systemFd_, headerFd_, registersFd_}) {
        if (fd >= 0) ::close(fd);
    }
    for (int fd : lunFds_) {
        if (fd >= 0) ::close(fd);
    }
}

std::optional<SimError> FileDriveState::Load() {
    // These paths are checked before the first open below. The LUN images follow later, because
    // their number is known only from the description.
    for (const auto& inside : {dir_, dir_ + "/" + kDriveFile, stateDir_,
                               stateDir_ + "/" + kFirmware, stateDir_ + "/" + kCore}) {
        if (auto link = RefuseLink(inside)) return link;
    }
    const struct {
        int* fd;
        const char* name;
    } files[] = {{&lockFd_, kLock},
                 {&generationFd_, kGeneration},
                 {&systemFd_, kSystem},
                 {&headerFd_, kHeaders},
                 {&registersFd_, kRegisters}};
    for (const auto& f : files) {
        const std::string path = stateDir_ + "/" + f.name;
        *f.fd = OpenFile(path, false);
        // Descriptors opened so far stay in their members, and the destructor closes them.
        if (*f.fd < 0) return FileError(path, "cannot open");
    }
    // Not zeroed first: the load fills every byte (what a file lacks reads
    // as zeros), and a scan of many drives pays for each page it touches.
    registers_ = std::make_unique_for_overwrite<std::array<uint8_t, 65536>>();
    savedRegisters_ = std::make_unique_for_overwrite<std::array<uint8_t, 65536>>();
    reserved_ = std::make_unique_for_overwrite<Reserved>();
    savedReserved_ = std::make_unique_for_overwrite<Reserved>();
    // No reload is asked for here: generation_ has not been read yet, and LoadSmallState runs
    // below in any case. The buffers above must exist before that call, since it reads straight
    // into them.
    LockFile(false);
    MapGeneration();
    auto error = LoadSmallState();
    Unlock();
    // The loop stops at the first error and is skipped if the load already failed.
    for (uint32_t lun = 0; !error && lun < desc_.luns.size(); ++lun) {
        error = RefuseLink(LunImagePath(lun));
    }
    return error;
}

// The dirty flags only say where to look; the comparison with the saved copy decides. A value that
// was changed and then set back is not written.
FileDriveState::Changes FileDriveState::FindChanges() {
    Changes c;
    if (registersDirty_) {
        for (size_t page = 0; page * kRegisterPage < registers_->size(); ++page) {
            const size_t at = page * kRegisterPage;
            if (std::memcmp(registers_->data() + at, savedRegisters_->data() + at, kRegisterPage) !=
                0) {
                // One bit per page: a difference in page 3 sets 0x0008. The mask has 16 bits, so
                // kRegisterPage must split the 65536 bytes into at most 16 pages.
                c.registerPages = static_cast<uint16_t>(c.registerPages | (1u << page));
            }
        }
        c.registers = c.registerPages != 0;
    }
    if (anyReservedDirty_) {
        for (int i = 0; i < 256; ++i) {
            if (reservedDirty_[i] &&
                std::memcmp((*reserved_)[i].data(), (*savedReserved_)[i].data(), kSector) != 0) {
                // The index fits a byte because there are exactly 256 reserved sectors.
                c.reserved.push_back(static_cast<uint8_t>(i));
            }
        }
    }
    c.description = descDirty_ && !(desc_ == savedSpec_);
    if (firmwareDirty_) {
        // Code and the rest of the firmware state are compared apart, so that a change in one does
        // not rewrite the other.
        const auto difference = CodeStore::Compare(firmware_, savedFirmware_);
        c.firmware = difference.rest;
        c.code = difference.code;
    }
    c.core = coreDirty_ && core_ != savedCore_;
    return c;
}

std::optional<SimError> FileDriveState::SaveRegisters(bool whole, uint16_t pages) {
    // Only the pages that differ, unless the file may hold someone else's
    // bytes there: then all of this object's view wins, as it always did.
    bool ok = true;
    for (size_t page = 0; page * kRegisterPage < registers_->size(); ++page) {
        // With pages 0x0005 only pages 0 and 2 are written.
        if (!whole && (pages & (1u << page)) == 0) continue;
        const size_t at = page * kRegisterPage;
        // The write stands before "&& ok" so that the remaining pages are still tried after one
        // has failed.
        ok = WriteAll(registersFd_, at, registers_->data() + at, kRegisterPage) && ok;
        std::memcpy(savedRegisters_->data() + at, registers_->data() + at, kRegisterPage);
    }
    if (!ok) return FileError(stateDir_ + "/" + kRegisters, "cannot write");
    return std::nullopt;
}

// Writes either the listed sectors or the whole block. The file is opened for each save, as no
// descriptor for it is kept.
std::optional<SimError> FileDriveState::SaveReserved(const std::vector<uint8_t>& indexes,
                                                     bool whole) {
    const std::string path = stateDir_ + "/" + kReserved;
    const int fd = OpenFile(path, false);
    if (fd < 0) return FileError(path, "cannot open");
    bool ok = true;
    if (whole) {
        // The sectors lie one after another in a single array, so one write from the first covers
        // them all.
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
    descStamp_ = NextStamp();
    // LUN images follow the description's capacities.
    for (uint32_t lun = 0; lun < desc_.luns.size(); ++lun) {
        // LunFd also makes the image of a LUN that has none yet, already at its full size.
        const int fd = LunFd(lun);
        struct stat st {};
        const uint64_t size = desc_.luns[lun].capacitySectors * kSector;
        // Only an image of the wrong size is touched. Growing it adds a hole that reads as zeros,
        // and shrinking it cuts off the data beyond the new end.
        if (fd >= 0 && ::fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) != size) {
            if (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
                error = FileError(LunImagePath(lun), "cannot resize");
            }
        }
    }
    return error;
}

// Writes what changed under the drive lock and gives back Done or an error. Without changes the
// counter stays put, so other processes do not reload for nothing.
SimResult<Done> FileDriveState::Save() {
    SimResult<Done> result;
    // What this object holds wins: reloading here would drop its changes.
    LockFile(false);
    const Changes changes = FindChanges();
    std::optional<SimError> error;
    if (changes.Any()) {
        // Someone else saved since this object loaded: its whole view of
        // what changed is written, not only the bytes it changed.
        const uint64_t onDisk = ReadGeneration();
        // Loaded at 7 and finding 9 means that others saved in between: the state is stale and the
        // counter becomes 10. Finding 7 gives 8, and only the differing bytes are written.
        const bool stale = onDisk != generation_;
        // The counter moves first: a save cut short still makes every other
        // process reload what reached the files.
        WriteGeneration(onDisk + 1);
        // An error does not stop the save: the other parts are still written, and the last error
        // is the one returned.
        auto note = [&error](const std::optional<SimError>& e) {
            if (e) error = e;
        };
        if (changes.registers) note(SaveRegisters(stale, changes.registerPages));
        if (!changes.reserved.empty()) note(SaveReserved(changes.reserved, stale));
        if (changes.description) note(SaveDescription());
        if (changes.firmware || changes.code) {
            // By now generation_ is the new number, set by WriteGeneration above.
            note(code_.Save(firmware_, changes.code, changes.firmware, generation_));
            savedFirmware_ = firmware_;
        }
        if (changes.core) {
            note(WriteFileAtomically(stateDir_ + "/" + kCore, core_.dump(1) + "\n"));
            savedCore_ = core_;
        }
    }
    ClearDirty();
    Unlock();
    if (error) {
        result.error = error;
    } else {
        result.value = Done{};
    }
    return result;
}

// Computed from the registers on each call, so a change to the geometry block takes effect at
// once. A fresh drive has 2 at offset 18 and 6 at offset 24, which gives 4 sectors per page, 64
// pages per block and 4 erase units.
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
    // Parts the file does not have come back as zeros, which the inversion turns into 0xFF, the
    // value of erased flash.
    ReadAll(systemFd_, uint64_t{sector} * kSector, out, size);
    Invert(out, size);
}

void FileDriveState::WriteSystemSectors(uint32_t sector, uint32_t count, const uint8_t* in) {
    // MarkPagesWritten computes the last sector as first plus count minus 1, so a count of 0 must
    // not reach it.
    if (count == 0) return;
    // The caller's buffer is const, so a copy is inverted.
    std::vector<uint8_t> inverted(in, in + size_t{count} * kSector);
    Invert(inverted.data(), inverted.size());
    WriteAll(systemFd_, uint64_t{sector} * kSector, inverted.data(), inverted.size());
    // Keeps the headers in step with the data: a page that was written must no longer look erased.
    MarkPagesWritten(sector, count);
}

void FileDriveState::MarkPagesWritten(uint64_t firstSector, uint64_t count) {
    const uint32_t perPage = Geometry().sectorsPerPage;
    // With 4 sectors per page, 3 sectors from sector 6 on end at sector 8 and touch pages 1 and 2.
    // The count must be at least 1.
    const uint64_t first = firstSector / perPage, last = (firstSector + count - 1) / perPage;
    for (uint64_t page = first; page <= last && page <= 0xFFFFFFFFu; ++page) {
        auto header = PageHeader(static_cast<uint32_t>(page));
        // Only a header that is still fully erased is marked. One that already holds something is
        // kept as it is.
        if (std::all_of(header.begin(), header.end(), [](uint8_t b) { return b == 0xFF; })) {
            header[2] = 0x00;
            SetPageHeader(static_cast<uint32_t>(page), header.data());
        }
    }
}

std::array<uint8_t, kSector> FileDriveState::PageHeader(uint32_t page) {
    std::array<uint8_t, kSector> header{};
    // Each page has one sector in the header file, found at its page number times kSector. A page
    // without one reads as 0xFF throughout.
    ReadAll(headerFd_, uint64_t{page} * kSector, header.data(), header.size());
    Invert(header.data(), header.size());
    return header;
}

void FileDriveState::SetPageHeader(uint32_t page, const uint8_t* header512) {
    std::array<uint8_t, kSector> inverted;
    // Reads a full kSector bytes, so the caller's buffer must be at least that long.
    std::memcpy(inverted.data(), header512, kSector);
    Invert(inverted.data(), inverted.size());
    WriteAll(headerFd_, uint64_t{page} * kSector, inverted.data(), inverted.size());
}

void FileDriveState::EraseSystemArea() {
    // A file cut to length 0 reads as zeros everywhere, so after the inversion all sectors and
    // headers appear erased.
    if (::ftruncate(systemFd_, 0) != 0 || ::ftruncate(headerFd_, 0) != 0) return;
}

// Erases one unit of a block together with its page headers. With 256 sectors per block, 4 units
// and 4 sectors per page, block 1 unit 2 starts at sector 256 + 128 = 384 and covers 64 sectors,
// and its headers are pages 96 to 111.
bool FileDriveState::EraseUnit(uint32_t block, uint32_t unit) {
    const FlashGeometry g = Geometry();
    if (unit >= g.eraseUnits) return false;
    const uint64_t blockSectors = g.SectorsPerBlock();
    // If there are more units than sectors in a block, the division gives 0; the minimum of 1
    // still erases something.
    const uint64_t unitSectors = std::max<uint64_t>(blockSectors / g.eraseUnits, 1);
    const uint64_t first = uint64_t{block} * blockSectors + uint64_t{unit} * unitSectors;
    sparse::Punch(systemFd_, first * kSector, unitSectors * kSector);
    const uint64_t firstPage = first / g.sectorsPerPage;
    // A unit smaller than a page still clears the header of the page it lies in.
    const uint64_t pages = std::max<uint64_t>(unitSectors / g.sectorsPerPage, 1);
    sparse::Punch(headerFd_, firstPage * kSector, pages * kSector);
    return true;
}

std::string FileDriveState::LunImagePath(uint32_t lun) const {
    return stateDir_ + "/lun" + std::to_string(lun) + ".img";
}

// Opens an image on first use and keeps the descriptor for later calls. A failure is stored as -1,
// so the next call tries again.
int FileDriveState::LunFd(uint32_t lun) {
    if (lun >= desc_.luns.size()) return -1;
    if (lunFds_.size() <= lun) lunFds_.resize(lun + 1, -1);
    if (lunFds_[lun] >= 0) return lunFds_[lun];
    const std::string path = LunImagePath(lun);
    // An existing image is tried first and keeps its size; only a newly made one is set to the
    // capacity, as a single hole.
    int fd = OpenFile(path, false);
    if (fd < 0) {
        fd = OpenFile(path, true);
        if (fd >= 0 &&
            ::ftruncate(fd, static_cast<off_t>(desc_.luns[lun].capacitySectors * kSector)) != 0) {
            ::close(fd);
            ::unlink(path.c_str());
            // The file was removed as well, so a later call starts afresh and does not find an
            // image of the wrong size.
            fd = -1;
        }
    }
    lunFds_[lun] = fd;
    return fd;
}

void FileDriveState::ReadLun(uint32_t lun, uint64_t sector, uint32_t count, uint8_t* out) {
    const size_t size = size_t{count} * kSector;
    const int fd = LunFd(lun);
    // A read that crosses the end gives zeros for all of it: with 1000 sectors, 4 from sector 998
    // on return nothing of the two that exist.
    if (fd < 0 || sector + count > desc_.luns[lun].capacitySectors) {
        std::memset(out, 0, size);
        return;
    }
    sparse::ReadSparse(fd, sector * kSector, out, size);
}

void FileDriveState::WriteLun(uint32_t lun, uint64_t sector, uint32_t count, const uint8_t* in) {
    const int fd = LunFd(lun);
    // A write that crosses the end is dropped whole, matching the rule for reads.
    if (fd < 0 || sector + count > desc_.luns[lun].capacitySectors) return;
    // Zero sectors become holes, so that an image stays as sparse as what it holds.
    sparse::WriteSectors(fd, sector * kSector, in, count, kSector);
}

SimResult<std::unique_ptr<DriveState>> OpenDriveStateAt(const std::string& driveDir,
                                                        const DriveSpec* createWith) {
    SimResult<std::unique_ptr<DriveState>> result;
    auto state = FileDriveState::OpenAt(driveDir, createWith);
    if (!state) {
        result.error = state.error;
    } else {
        // Moves the object into a pointer to its base type, so callers see only the DriveState
        // interface.
        result.value = std::move(*state.value);
    }
    return result;
}

SimResult<std::unique_ptr<DriveState>> DriveState::Open(const std::string& hostDir,
                                                        const std::string& driveName) {
    SimResult<std::unique_ptr<DriveState>> result;
    const auto names = ListDrives(hostDir);
    // The name has to match a listed drive exactly before it is joined to a path.
    if (std::find(names.begin(), names.end(), driveName) == names.end()) {
        result.error = SimError{hostDir, driveName, "no such drive"};
        return result;
    }
    // The null spec means that this only opens drives and does not create one.
    return OpenDriveStateAt(hostDir + "/" + driveName, nullptr);
}

}  // namespace trennic::sim
