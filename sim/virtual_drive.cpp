// The controller model: the command path of one virtual drive.
//
// Order for each command: a drive away on a reboot answers nothing; then the
// description's faults; then the recovery and device firmware parts; then
// the core command table below. Register reads wrap at the end of the 64 KiB
// space (a block read at 0xFF00 continues at 0x0000).
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/bytes.h"
#include "sim/drive_state.h"
#include "sim/firmware.h"
#include "sim/hex_text.h"
#include "sim/lun_faults.h"

namespace trennic::sim {
namespace {

// Plays the device side of one drive: a command block comes in and is answered from state held by
// FileDriveState. Execute locks that state, hands the command to Run, then saves and unlocks. Run
// turns the command away while the drive is absent or a fault strikes; otherwise Answer tries the
// firmware handlers and then Core, which passes sector transfers to Logical and the 0xD8 group to
// Vendor. The absence deadline, the patch gate and the fault counters live in the JSON core
// object, so a command sees what earlier ones left there. A result of false means the command
// failed.
constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();
// The patch code areas only take writes while register 0x9050 holds them open.
constexpr uint32_t kPatchCodeFirst = 0xFC00;
// The register that opens and closes the patch code area, and its two values.
constexpr uint16_t kPatchAreaRegister = 0x9050;
constexpr uint8_t kPatchAreaOpen = 0x5A;
constexpr uint8_t kPatchAreaClose = 0xA5;

const char* kAbsentUntil = "absentUntil";
const char* kAbsentBy = "absentBy";
const char* kPatchOpen = "patchOpen";
const char* kCommands = "commands";
const char* kFaultCounts = "faultCounts";

// A missing key, a negative number or a value of another type reads as 0, so a fresh state needs
// no setup: 0 means present for absentUntil and nothing counted yet for the command counter.
uint64_t GetU64(const nlohmann::json& j, const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_number_unsigned() ? it->get<uint64_t>() : 0;
}

class Drive final : public VirtualDrive {
  public:
    Drive(std::string name, std::unique_ptr<FileDriveState> state, HostClock& clock)
        : name_(std::move(name)), state_(std::move(state)), clock_(clock) {}

    bool Execute(const Command& command) override {
        if (command.cdb == nullptr) return false;
        state_->Lock();
        // The time cached by the previous command is stale; forgetting it makes the first Now() of
        // this command read the clock again.
        nowKnown_ = false;
        const bool delivered = Run(command);
        // Saved after failed commands too, because a command rejected by a fault has still
        // advanced the counters.
        state_->Save();
        state_->Unlock();
        return delivered;
    }

    // Looks that change nothing take the lock only when another process
    // saved since: a scan asks every drive these many times.
    bool Present() override {
        // Present with no absence on record needs no lock while nobody else
        // saved; an absence may move the clock, which takes the lock.
        if (state_->UpToDate() && GetU64(state_->CoreView(), kAbsentUntil) == 0) return true;
        state_->Lock();
        nowKnown_ = false;
        const bool present = !Away();
        state_->Unlock();
        return present;
    }

    DriveSpec Description() override {
        const bool lock = !state_->UpToDate();
        if (lock) state_->Lock();
        DriveSpec desc = state_->Description();
        if (lock) state_->Unlock();
        return desc;
    }

    const std::string& Name() const override { return name_; }
    std::string LunImagePath(uint32_t lun) const override { return state_->LunImagePath(lun); }

  private:
    static void LeaveHostThunk(void* self, uint32_t ms) {
        static_cast<Drive*>(self)->LeaveHost(ms);
    }

    static uint64_t NowThunk(void* self) { return static_cast<Drive*>(self)->Now(); }

    // The clock is read once per command, and only by a command that needs it.
    uint64_t Now() {
        if (!nowKnown_) {
            now_ = clock_.NowMs();
            nowKnown_ = true;
        }
        return now_;
    }

    // Whether the drive is away now. The clock moves only while somebody
    // sleeps: when the process that sent the drive away is gone, nobody
    // waits for it, and its time away is over.
    bool Away() {
        const uint64_t absentUntil = GetU64(state_->CoreView(), kAbsentUntil);
        if (absentUntil == 0 || Now() >= absentUntil) return false;
        const auto& core = state_->CoreView();
        const auto by = core.find(kAbsentBy);
        if (absentUntil == kNever || by == core.end() || !by->is_string() ||
            !clock_.WaiterGone(by->get<std::string>())) {
            return true;
        }
        now_ = clock_.AdvanceTo(absentUntil);
        state_->Core().erase(kAbsentBy);
        return false;
    }

    void LeaveHost(uint32_t ms) {
        const uint64_t now = Now();
        auto& core = state_->Core();
        core[kAbsentUntil] = ms == kRebootNever ? kNever : now + ms;
        core[kAbsentBy] = clock_.WaiterToken();
        core[kPatchOpen] = false;
        DriveSpec& desc = state_->MutableDescription();
        if (desc.rebootLetter && !desc.luns.empty()) desc.luns[0].letter = desc.rebootLetter;
    }

    // Fail rejects the command before it has any effect on the drive's data; Corrupt runs it with
    // the first data byte inverted.
    enum class Fault { None, Fail, Corrupt };

    // Counts the command against the description's faults.
    Fault Faulted(const uint8_t* cdb) {
        const DriveSpec& desc = state_->Description();
        if (!desc.failAfter && desc.faults.empty()) return Fault::None;
        auto& core = state_->Core();
        Fault hit = Fault::None;
        if (desc.failAfter) {
            const uint64_t count = GetU64(core, kCommands) + 1;
            core[kCommands] = count;
            // With failAfter 3000 the count is 3000 on the last command let through; number 3001
            // and those after it fail.
            if (count > *desc.failAfter) hit = Fault::Fail;
        }
        if (desc.faults.empty()) return hit;
        // One counter per fault, matched by position in the description's list, so reordering that
        // list would hand counts to the wrong faults. Zeros are appended when the list is longer
        // than the array.
        auto& counts = core[kFaultCounts];
        if (!counts.is_array()) counts = nlohmann::json::array();
        while (counts.size() < desc.faults.size()) counts.push_back(0);
        for (size_t i = 0; i < desc.faults.size(); ++i) {
            const CommandFault& fault = desc.faults[i];
            if (cdb[0] != fault.opcode || (fault.sub && cdb[1] != *fault.sub)) continue;
            const uint64_t seen =
                (counts[i].is_number_unsigned() ? counts[i].get<uint64_t>() : 0) + 1;
            counts[i] = seen;
            // With occurrence 3, a fault marked always strikes on matches 3, 4, 5 and onwards;
            // without the mark it strikes on match 3 alone. The loop goes on after a hit because
            // later faults must count this command too.
            if (fault.always ? seen < fault.occurrence : seen != fault.occurrence) continue;
            // Fail outranks Corrupt: it replaces an earlier Corrupt, while Corrupt applies only if
            // nothing has struck yet.
            if (!fault.corrupt) {
                hit = Fault::Fail;
            } else if (hit == Fault::None) {
                hit = Fault::Corrupt;
            }
        }
        return hit;
    }

    bool Run(const Command& command) {
        if (Away()) return false;
        const Fault fault = Faulted(command.cdb);
        if (fault == Fault::Fail) return false;
        if (fault == Fault::Corrupt && command.length > 0 && command.data != nullptr) {
            if (command.direction == Direction::Out) {
                // What lands on the drive differs from what was sent.
                std::vector<uint8_t> altered(command.data, command.data + command.length);
                altered[0] ^= 0xFF;
                Command changed = command;
                changed.data = altered.data();
                return Answer(changed);
            }
            const bool delivered = Answer(command);
            if (delivered && command.direction == Direction::In) command.data[0] ^= 0xFF;
            return delivered;
        }
        return Answer(command);
    }

    bool Answer(const Command& command) {
        FirmwareContext context{*state_, CommandTime(&Drive::NowThunk, this),
                                &Drive::LeaveHostThunk, this, sections_};
        if (auto answer = OlderFirmwareCommand(context, command)) return *answer;
        if (auto answer = RecoveryFirmwareCommand(context, command)) return *answer;
        if (auto answer = DeviceFirmwareCommand(context, command)) return *answer;
        if (auto answer = KeyFirmwareCommand(context, command)) return *answer;
        return Core(command);
    }

    // With bytes 0 the direction must still be In, but the buffer may be null.
    static bool In(const Command& c, uint64_t bytes) {
        return c.direction == Direction::In && c.length >= bytes &&
               (bytes == 0 || c.data != nullptr);
    }
    // A write of nothing may arrive without a data phase, so with bytes 0 every direction but In
    // passes.
    static bool Out(const Command& c, uint64_t bytes) {
        if (bytes == 0) return c.direction != Direction::In;
        return c.direction == Direction::Out && c.length >= bytes && c.data != nullptr;
    }
    // Callers check In first, which guarantees a buffer. A buffer shorter than the reply gets its
    // beginning: a 4-byte chip ID request receives just the 4 ID bytes.
    static void Reply(const Command& c, const uint8_t* reply, size_t size) {
        std::memcpy(c.data, reply, std::min<size_t>(size, c.length));
    }

    // Logical sectors of the LUN the command came through.
    bool Logical(const Command& c, bool write) {
        const DriveSpec& desc = state_->Description();
        if (c.lun >= desc.luns.size()) return false;
        const uint32_t lba = GetBe32(c.cdb + 2);
        const uint32_t count = GetBe16(c.cdb + 7);
        const uint64_t bytes = uint64_t{count} * kSector;
        const LunSpec& lun = desc.luns[c.lun];
        // Added in 64 bits so the sum cannot wrap: lba 0xFFFFFFFF with count 2 gives 0x100000001
        // and is refused, where 32 bits would give 1. A count of 0 passes even at lba equal to the
        // capacity.
        if (uint64_t{lba} + count > lun.capacitySectors) return false;
        if (write) {
            if (!Out(c, bytes)) return false;
            if (lun.statusByte & 0x80) return false;  // write-protected medium
            if (count) WriteLogicalSectors(*state_, c.lun, lun, lba, count, c.data);
        } else {
            if (!In(c, bytes)) return false;
            if (ReadFails(lun, lba, count)) return false;
            if (count) ReadLogicalSectors(*state_, c.lun, lun, lba, count, c.data);
        }
        // Refused transfers have returned by now, so they cost no time.
        Pace(bytes, desc.transferSpeed);
        return true;
    }

    // A slow drive: the transfer takes its time, in real time and on the host's clock.
    void Pace(uint64_t bytes, uint32_t kibPerSecond) {
        const uint64_t ms = pacer_.Owe(bytes, kibPerSecond);
        if (ms == 0) return;
        // 1500 ms becomes 1 second and 500000000 nanoseconds.
        timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
        // An interrupted sleep writes the time left into ts, so the loop sleeps the remainder and
        // not the whole span again.
        while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
        }
        clock_.Advance(ms);
        // The clock has moved, so a later Now() within this command must read it afresh.
        nowKnown_ = false;
    }

    bool Core(const Command& c) {
        const uint8_t* cdb = c.cdb;
        const DriveSpec& desc = state_->Description();
        uint8_t reply[kSector] = {};
        switch (cdb[0]) {
            case 0xCA:  // chip ID
                if (!In(c, 4)) return false;
                PutBe32(reply, desc.chipId);
                Reply(c, reply, kSector);
                return true;
            case 0x25: {  // READ CAPACITY(10)
                if (!In(c, 8) || c.lun >= desc.luns.size()) return false;
                PutBe32(reply, static_cast<uint32_t>(desc.luns[c.lun].capacitySectors - 1));
                PutBe32(reply + 4, kSector);
                Reply(c, reply, 8);
                return true;
            }
            case 0xC0: {  // register block
                if (!In(c, 1)) return false;
                const uint16_t address = GetBe16(cdb + 2);
                const auto& registers = state_->RegistersView();
                for (uint32_t i = 0; i < kSector; ++i) {
                    reply[i] = registers[static_cast<uint16_t>(address + i)];
                }
                Reply(c, reply, kSector);
                return true;
            }
            case 0xC1: {  // register byte
                const uint16_t address = GetBe16(cdb + 2);
                const uint8_t value = cdb[4];
                auto& registers = state_->Registers();
                const bool open = state_->CoreView().value(kPatchOpen, false);
                if (address == kPatchAreaRegister) {
                    if (value == kPatchAreaOpen) {
                        state_->Core()[kPatchOpen] = true;
                    } else if (value == kPatchAreaClose) {
                        state_->Core()[kPatchOpen] = false;
                    }
                    registers[address] = value;
                } else if (address >= kPatchCodeFirst && !open) {
                    // delivered, but the closed code area keeps its bytes
                } else {
                    registers[address] = value;
                }
                return true;
            }
            case 0xD4:  // reserved sector
                if (!In(c, kSector)) return false;
                Reply(c, state_->ReservedView(cdb[5]).data(), kSector);
                return true;
            case 0xD3:
                if (!Out(c, kSector)) return false;
                std::memcpy(state_->ReservedSector(cdb[5]).data(), c.data, kSector);
                return true;
            case 0xC4: {  // system-area sectors
                const uint32_t sector = GetBe32(cdb + 2), count = cdb[8];
                if (!In(c, uint64_t{count} * kSector) ||
                    uint64_t{sector} + count > 0x100000000ull) {
                    return false;
                }
                if (count) state_->ReadSystemSectors(sector, count, c.data);
                return true;
            }
            case 0xC3: {
                const uint32_t sector = GetBe32(cdb + 2), count = cdb[8];
                if (!Out(c, uint64_t{count} * kSector) ||
                    uint64_t{sector} + count > 0x100000000ull) {
                    return false;
                }
                if (count) state_->WriteSystemSectors(sector, count, c.data);
                return true;
            }
            case 0xCE: {  // page header
                if (!In(c, kSector)) return false;
                const auto header = state_->PageHeader(GetBe32(cdb + 2));
                Reply(c, header.data(), kSector);
                return true;
            }
            case 0xD1:
                if (!Out(c, kSector)) return false;
                state_->SetPageHeader(GetBe32(cdb + 2), c.data);
                return true;
            case 0xC5:  // erase one erase unit of a block
                return state_->EraseUnit(GetBe16(cdb + 4), cdb[1]);
            case 0x28:
                return Logical(c, false);
            case 0x2A:
                return Logical(c, true);
            case 0xDF:  // download mode
                state_->Firmware()["core"]["downloadMode"] = cdb[5];
                return true;
            case 0xDE: {  // code download
                if (!Out(c, 1)) return false;
                state_->Firmware()["core"]["code"] = hex::Encode(c.data, c.length);
                return true;
            }
            case 0xC7:  // reset: the controller starts again with the code area shut
                state_->Core()[kPatchOpen] = false;
                return true;
            case 0xD8:
                return Vendor(c, desc);
            default:
                return false;
        }
    }

    bool Vendor(const Command& c, const DriveSpec& desc) {
        const uint8_t* cdb = c.cdb;
        switch (cdb[1]) {
            // Shares Logical with 0x28 and 0x2A, so the layout is the same: start sector in bytes
            // 2 to 5, count in bytes 7 and 8.
            case 0x07:
                return Logical(c, false);
            case 0x08:
                return Logical(c, true);
            case 0x02: {  // status page
                if (!In(c, 12) || c.lun >= desc.luns.size()) return false;
                uint8_t reply[kSector] = {};
                reply[1] = static_cast<uint8_t>(c.lun);
                reply[2] = desc.luns[c.lun].statusByte;
                PutBe32(reply + 8, static_cast<uint32_t>(desc.luns[c.lun].capacitySectors));
                Reply(c, reply, kSector);
                return true;
            }
            case 0x10: {  // reboot
                // The reboot command itself still succeeds; the absence is felt from the next
                // command on.
                LeaveHost(desc.rebootAbsentMs);
                return true;
            }
            case 0x0D: {  // write protection of the addressed LUN
                if (c.lun >= desc.luns.size()) return false;
                uint8_t& status = state_->MutableDescription().luns[c.lun].statusByte;
                // Bit 7 is the one Logical tests before a write. The other bits survive: 0x01
                // becomes 0x81 and later 0x01 again.
                status = static_cast<uint8_t>(cdb[2] ? status | 0x80 : status & ~0x80);
                return true;
            }
            case 0x04:  // remount
                return true;
            default:
                return false;
        }
    }

    std::string name_;
    std::unique_ptr<FileDriveState> state_;
    HostClock& clock_;
    FirmwareSections sections_;
    // Meaningful only while nowKnown_ is true.
    uint64_t now_ = 0;
    bool nowKnown_ = false;
    TransferPacer pacer_;
};

}  // namespace

// Opens the state in the folder driveName under hostDir. On failure the error is handed on and
// value stays unset; on success the drive takes over the state.
SimResult<std::unique_ptr<VirtualDrive>> VirtualDrive::Open(const std::string& hostDir,
                                                            const std::string& driveName,
                                                            HostClock& clock) {
    SimResult<std::unique_ptr<VirtualDrive>> result;
    auto state = FileDriveState::OpenAt(hostDir + "/" + driveName, nullptr);
    if (!state) {
        result.error = state.error;
        return result;
    }
    result.value = std::make_unique<Drive>(driveName, std::move(*state.value), clock);
    return result;
}

}  // namespace trennic::sim
