// The files of one virtual drive (internal to sim/ and the simulated host).
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "sim/internal.h"

namespace trennic::sim {

// Flash geometry from register block 0x7000 (exponents at bytes 18-21, 24).
struct FlashGeometry {
    uint32_t sectorsPerPage = 1;
    uint32_t pagesPerBlock = 1;
    uint32_t eraseUnits = 1;
    uint64_t SectorsPerBlock() const { return uint64_t{sectorsPerPage} * pagesPerBlock; }
};
inline constexpr uint16_t kGeometryBlock = 0x7000;

class FileDriveState final : public DriveState {
  public:
    static SimResult<std::unique_ptr<FileDriveState>> OpenAt(const std::string& driveDir,
                                                             const DriveSpec* createWith);
    ~FileDriveState() override;

    const DriveSpec& Description() const override { return desc_; }
    DriveSpec& MutableDescription() override { return desc_; }
    std::array<uint8_t, 65536>& Registers() override { return *registers_; }
    std::array<uint8_t, kSector>& ReservedSector(uint8_t index) override {
        return (*reserved_)[index];
    }
    void ReadSystemSectors(uint32_t sector, uint32_t count, uint8_t* out) override;
    void WriteSystemSectors(uint32_t sector, uint32_t count, const uint8_t* in) override;
    std::array<uint8_t, kSector> PageHeader(uint32_t page) override;
    void SetPageHeader(uint32_t page, const uint8_t* header512) override;
    void EraseSystemArea() override;
    void ReadLun(uint32_t lun, uint64_t sector, uint32_t count, uint8_t* out) override;
    void WriteLun(uint32_t lun, uint64_t sector, uint32_t count, const uint8_t* in) override;
    std::string LunImagePath(uint32_t lun) const override;
    nlohmann::json& Firmware() override { return firmware_; }
    SimResult<Done> Save() override;

    // The controller's own state (patch area, absence, counters).
    nlohmann::json& Core() { return core_; }
    FlashGeometry Geometry() const;
    // Erases one erase unit of a flash block (sectors and page headers).
    bool EraseUnit(uint32_t block, uint32_t unit);
    // Takes the drive's lock file (nested calls count) and reloads what
    // another process changed since.
    void Lock();
    void Unlock();
    const std::string& Dir() const { return dir_; }

  private:
    FileDriveState() = default;
    std::optional<SimError> Load();
    void LockFile(bool reload);
    std::optional<SimError> LoadSmallState();
    uint64_t ReadGeneration();
    int LunFd(uint32_t lun);
    void MarkPagesWritten(uint64_t firstSector, uint64_t count);

    std::string dir_, stateDir_;
    DriveSpec desc_;
    std::unique_ptr<std::array<uint8_t, 65536>> registers_, savedRegisters_;
    using Reserved = std::array<std::array<uint8_t, kSector>, 256>;
    std::unique_ptr<Reserved> reserved_, savedReserved_;
    nlohmann::json firmware_, core_, savedFirmware_, savedCore_;
    DriveSpec savedSpec_;
    int lockFd_ = -1, generationFd_ = -1, systemFd_ = -1, headerFd_ = -1;
    std::vector<int> lunFds_;
    int lockDepth_ = 0;
    uint64_t generation_ = 0;
};

}  // namespace trennic::sim
