// The files of one virtual drive (internal to sim/ and the simulated host).
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "sim/code_store.h"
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
// The registers are compared and saved in pages of this size.
inline constexpr size_t kRegisterPage = 4096;
static_assert(65536 / kRegisterPage <= 16, "one bit a page in Changes::registerPages");

class FileDriveState final : public DriveState {
  public:
    static SimResult<std::unique_ptr<FileDriveState>> OpenAt(const std::string& driveDir,
                                                             const DriveSpec* createWith);
    ~FileDriveState() override;

    const DriveSpec& Description() const override { return desc_; }
    // The writable accessors mark what they hand out: Save() looks only at
    // what was marked.
    DriveSpec& MutableDescription() override {
        descDirty_ = true;
        descStamp_ = NextStamp();
        return desc_;
    }
    uint64_t DescriptionStamp() const override { return descStamp_; }
    std::array<uint8_t, 65536>& Registers() override {
        registersDirty_ = true;
        return *registers_;
    }
    const std::array<uint8_t, 65536>& RegistersView() const { return *registers_; }
    std::array<uint8_t, kSector>& ReservedSector(uint8_t index) override {
        reservedDirty_[index] = true;
        anyReservedDirty_ = true;
        return (*reserved_)[index];
    }
    const std::array<uint8_t, kSector>& ReservedView(uint8_t index) const {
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
    nlohmann::json& Firmware() override {
        firmwareDirty_ = true;
        return firmware_;
    }
    SimResult<Done> Save() override;

    // The controller's own state (patch area, absence, counters).
    nlohmann::json& Core() {
        coreDirty_ = true;
        return core_;
    }
    const nlohmann::json& CoreView() const { return core_; }
    FlashGeometry Geometry() const;
    // Erases one erase unit of a flash block (sectors and page headers).
    bool EraseUnit(uint32_t block, uint32_t unit);
    // Takes the drive's lock file (nested calls count) and reloads what
    // another process changed since.
    void Lock();
    void Unlock();
    // Whether what this object holds is what the files hold: no process
    // saved since it loaded or saved (one look at the mapped counter). A
    // caller that only looks may then skip the lock.
    bool UpToDate() { return lockDepth_ > 0 || ReadGeneration() == generation_; }
    const std::string& Dir() const { return dir_; }

  private:
    FileDriveState() = default;
    std::optional<SimError> Load();
    void LockFile(bool reload);
    std::optional<SimError> LoadSmallState();
    uint64_t ReadGeneration();
    void MapGeneration();
    int LunFd(uint32_t lun);
    void MarkPagesWritten(uint64_t firstSector, uint64_t count);
    static uint64_t NextStamp();
    void ClearDirty();
    // What Save() finds changed since the last load or save.
    struct Changes {
        bool registers = false, description = false, firmware = false, code = false, core = false;
        uint16_t registerPages = 0;     // one bit a 4 KiB page of the registers that changed
        std::vector<uint8_t> reserved;  // indexes of changed reserved sectors
        bool Any() const {
            return registers || description || firmware || code || core || !reserved.empty();
        }
    };
    Changes FindChanges();
    std::optional<SimError> SaveRegisters(bool whole, uint16_t pages);
    std::optional<SimError> SaveReserved(const std::vector<uint8_t>& indexes, bool whole);
    std::optional<SimError> SaveDescription();
    void WriteGeneration(uint64_t generation);
    // A fresh drive's files (sim/drive_create.cpp).
    std::optional<SimError> CreateFiles(const DriveSpec& spec);

    std::string dir_, stateDir_;
    DriveSpec desc_;
    std::unique_ptr<std::array<uint8_t, 65536>> registers_, savedRegisters_;
    using Reserved = std::array<std::array<uint8_t, kSector>, 256>;
    std::unique_ptr<Reserved> reserved_, savedReserved_;
    nlohmann::json firmware_, core_, savedFirmware_, savedCore_;
    DriveSpec savedSpec_;
    uint64_t descStamp_ = 0;
    bool descDirty_ = false, registersDirty_ = false, firmwareDirty_ = false, coreDirty_ = false;
    bool anyReservedDirty_ = false;
    std::array<bool, 256> reservedDirty_{};
    CodeStore code_;  // firmware.json and the downloaded code's file
    int lockFd_ = -1, generationFd_ = -1, systemFd_ = -1, headerFd_ = -1, registersFd_ = -1;
    std::vector<int> lunFds_;
    int lockDepth_ = 0;
    volatile uint8_t* generationMap_ = nullptr;
    uint64_t generation_ = 0;
};

}  // namespace trennic::sim
