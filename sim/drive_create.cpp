// Making a fresh drive's files: its description, a factory controller's
// memory and empty state, and one sparse image per LUN.
#include <array>
#include <cerrno>
#include <vector>

#include "platform/posix_io.h"
#include "sim/drive_files.h"
#include "sim/drive_state.h"
#include "sim/sparse_file.h"

namespace trennic::sim {

using namespace drive_files;

namespace {

// A fresh controller: zero memory with a believable flash geometry (2 KiB
// pages, 64 pages and 4 erase units a block: 256 sectors), zero reserved
// sectors.
std::optional<SimError> WriteFactoryMemory(const std::string& stateDir) {
    std::array<uint8_t, 65536> registers{};
    uint8_t* geometry = registers.data() + kGeometryBlock;
    geometry[18] = 2;
    geometry[24] = 6;
    std::vector<uint8_t> reserved(256 * kSector, 0);
    const struct {
        const char* name;
        const uint8_t* data;
        size_t size;
    } files[] = {{kRegisters, registers.data(), registers.size()},
                 {kReserved, reserved.data(), reserved.size()}};
    for (const auto& f : files) {
        const std::string path = stateDir + "/" + f.name;
        const int fd = sparse::OpenFile(path, true);
        if (fd < 0 || !sparse::WriteAll(fd, 0, f.data, f.size)) {
            auto error = FileError(path, "cannot write");
            if (fd >= 0) ::close(fd);
            return error;
        }
        ::close(fd);
    }
    return std::nullopt;
}

// Empty JSON state, and the empty system area, headers, counter and lock.
std::optional<SimError> WriteEmptyState(const std::string& stateDir) {
    for (const char* name : {kFirmware, kCore}) {
        if (auto error = WriteFileAtomically(stateDir + "/" + name, "{}\n")) return error;
    }
    for (const char* name : {kSystem, kHeaders, kGeneration, kLock}) {
        const int fd = sparse::OpenFile(stateDir + "/" + name, true);
        if (fd < 0) return FileError(stateDir + "/" + name, "cannot make");
        ::close(fd);
    }
    return std::nullopt;
}

}  // namespace

std::optional<SimError> FileDriveState::CreateFiles(const DriveSpec& spec) {
    if (::mkdir(stateDir_.c_str(), 0755) != 0 && errno != EEXIST) {
        return FileError(stateDir_, "cannot make the folder");
    }
    desc_ = spec;
    if (auto error =
            WriteFileAtomically(dir_ + "/" + kDriveFile, DriveSpecToJson(desc_).dump(2) + "\n")) {
        return error;
    }
    if (auto error = WriteFactoryMemory(stateDir_)) return error;
    if (auto error = WriteEmptyState(stateDir_)) return error;
    for (uint32_t lun = 0; lun < desc_.luns.size(); ++lun) {
        if (LunFd(lun) < 0) return FileError(LunImagePath(lun), "cannot make the image");
    }
    return std::nullopt;
}

}  // namespace trennic::sim
