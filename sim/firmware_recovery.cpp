// Recovery firmware of the virtual controller, its command handler: the code
// downloads of the demo code bank, erase and LLF runs on the virtual clock,
// their results, and the controller restart. Its description section is
// read in sim/firmware_recovery_section.cpp, its factory state made in
// sim/firmware_recovery_factory.cpp.
//
// Demo code images begin every downloaded part with a 16-byte header:
//   0-3   "VCTL"
//   4     kind: 1 erase, 2 LLF, 3 FDM code
//   5     part: the LLF pass (0, 1, 2); for FDM code 0 = image A, 1 = image B
//   6     parts in the image (LLF passes; 1 otherwise)
//   7     0
//   8-9   family, big-endian
//   10-11 variant, big-endian
//   12-13 length of the part in bytes, big-endian
//   14-15 16-bit sum of the part's bytes with these two taken as 0, big-endian
// A part whose header does not match the drive makes its run fail.
#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

#include "platform/bytes.h"
#include "sim/firmware.h"
#include "sim/firmware_parts.h"
#include "sim/firmware_recovery.h"
#include "sim/hex_text.h"
#include "sim/lun_faults.h"

namespace trennic::sim {
namespace {

using nlohmann::json;

constexpr uint64_t kForever = std::numeric_limits<uint64_t>::max();
constexpr uint8_t kKindErase = 1;
constexpr uint8_t kKindLlf = 2;
constexpr uint8_t kMagic[4] = {'V', 'C', 'T', 'L'};

// The LLF lays the flash out in whole blocks: what is left over past the
// last whole block is not part of any LUN afterwards.
void KeepWholeBlocks(DriveState& state, uint32_t blk) {
    auto& luns = state.MutableDescription().luns;
    const uint64_t total = TotalCapacity(state.Description());
    uint64_t excess = total % blk;
    for (auto lun = luns.rbegin(); lun != luns.rend() && excess > 0; ++lun) {
        // Never a LUN of no sectors: the last one gives what it can.
        const uint64_t cut = std::min(excess, lun->capacitySectors - 1);
        lun->capacitySectors -= cut;
        excess -= cut;
        FitLunFaults(*lun);
    }
}

// ---- Controller state -----------------------------------------------------

json& Mine(DriveState& state) {
    return parts::PartState(state, "recovery");
}

using parts::In;

class Controller {
  public:
    Controller(FirmwareContext& context, const FamilyLayout& layout, RecoverySection section)
        : ctx_(context),
          state_(context.state),
          layout_(layout),
          s_(std::move(section)),
          me_(Mine(state_)) {}

    std::optional<bool> Handle(const Command& c) {
        FinishRun();
        switch (c.cdb[0]) {
            case 0x25:
                return ReadCapacity(c);
            case 0xDF:
                me_["mode"] = c.cdb[5];
                return std::nullopt;
            case 0xDE:
                return Download(c);
            case 0xC2:
                return FormatParams(c);
            case 0xC6:
                return StartErase();
            case 0xD0:
                return ReadResult(c);
            case 0xC8:
                return FlashIds(c);
            case 0xC7:
                return Restart();
            case 0xD3:
                if (c.cdb[5] == layout_.ublkIndex) me_["ublkWritten"] = true;
                return std::nullopt;
            case 0xD4:
                return ReadReserved(c);
            default:
                return std::nullopt;
        }
    }

  private:
    bool Running() const { return me_.contains("run") && me_["run"].is_object(); }

    // A run whose time is up has finished: its effects happen now.
    void FinishRun() {
        if (!Running()) return;
        const json run = me_["run"];
        if (run.value("end", kForever) > ctx_.nowMs) return;
        me_.erase("run");
        if (run.value("kind", "") == "erase") {
            Wipe();
            me_["passesDone"] = 0;
            return;
        }
        const bool ok = run.value("ok", false);
        if (ok) {
            const int done = run.value("pass", 0) + 1;
            me_["passesDone"] = done;
            if (done == layout_.passes) Rebuild();
        }
        uint8_t b0 = ok ? 0x65 : 0x00, b1 = ok ? 0x67 : 0x00;
        if (s_.resultBytes) b0 = (*s_.resultBytes)[0], b1 = (*s_.resultBytes)[1];
        me_["result"] = json::array({b0, b1});
    }

    void StartRun(const char* kind, uint64_t ms, bool ok, int pass) {
        parts::StartRun(me_, kind, s_.busyForever == kind ? kForever : ctx_.nowMs + ms, ok, pass);
    }

    std::optional<bool> ReadCapacity(const Command& c) {
        const bool busy = Running();
        const bool shortened = me_.value("capacityShort", false);
        if (!busy && !shortened) return std::nullopt;
        const auto& luns = state_.Description().luns;
        if (!In(c, 8) || c.lun >= luns.size()) return false;
        uint8_t reply[8] = {};
        PutBe32(reply, busy ? 0x55555555u : static_cast<uint32_t>(luns[c.lun].capacitySectors - 2));
        PutBe32(reply + 4, kSector);
        std::memcpy(c.data, reply, 8);
        return true;
    }

    std::optional<bool> Download(const Command& c) {
        if (me_.value("mode", 0) != 1 || c.direction != Direction::Out || c.data == nullptr ||
            c.length < 16) {
            return false;
        }
        const uint8_t* d = c.data;
        const uint32_t length = GetBe16(d + 12);
        bool valid = std::memcmp(d, kMagic, 4) == 0 && length >= 16 && length <= c.length;
        if (valid) {
            uint16_t sum = 0;
            for (uint32_t i = 0; i < length; ++i) {
                if (i != 14 && i != 15) sum = static_cast<uint16_t>(sum + d[i]);
            }
            valid = sum == GetBe16(d + 14);
        }
        const uint32_t chip = state_.Description().chipId;
        valid = valid && GetBe16(d + 8) == (chip >> 16) && GetBe16(d + 10) == (chip & 0xFFFF);
        me_["code"] = {{"valid", valid}, {"kind", d[4]}, {"part", d[5]}, {"parts", d[6]}};
        return std::nullopt;  // the core keeps the bytes
    }

    bool Sound(const uint8_t* p, uint32_t argument) const {
        return p[508] == 0xA5 && p[510] == 0x5A && p[511] == s_.chips &&
               argument == ((uint32_t{p[509]} << 24) | (uint32_t{p[511]} << 16));
    }

    bool CodeIs(uint8_t kind) const {
        if (!me_.contains("code")) return false;
        const json& code = me_["code"];
        return code.value("valid", false) && code.value("kind", 0) == kind;
    }

    std::optional<bool> FormatParams(const Command& c) {
        if (c.direction != Direction::Out || c.data == nullptr || c.length < kSector) return false;
        const uint32_t argument = GetBe32(c.cdb + 2);
        const bool sound = Sound(c.data, argument);
        me_["param"] = hex::Encode(c.data, kSector);
        me_["paramSound"] = sound;
        if (me_.value("mode", 0) != 0 || !me_.contains("code")) return true;
        // Code that fails its own check (a half-written image among them)
        // does not run: it leaves a failed result, not the previous pass's.
        if (!me_["code"].value("valid", false)) {
            me_["result"] = json::array({0, 0});
            return true;
        }
        if (!CodeIs(kKindLlf)) return true;
        // The LLF code runs its pass on the sector it was given.
        const int pass = me_["code"].value("part", 0);
        const int done = pass == 0 ? 0 : me_.value("passesDone", 0);
        bool ok = sound && pass == done && me_["code"].value("parts", 0) == layout_.passes &&
                  s_.failLlfPass != pass;
        if (layout_.family == 0x2806 && pass == 2) ok = ok && state_.Registers()[0x1533] == 0x01;
        me_["passesDone"] = done;
        StartRun("llf", s_.llfPassMs, ok, pass);
        return true;
    }

    std::optional<bool> StartErase() {
        if (me_.value("mode", 0) != 0 || !CodeIs(kKindErase) || !me_.value("paramSound", false)) {
            return false;
        }
        StartRun("erase", s_.eraseMs, true, 0);
        return true;
    }

    std::optional<bool> ReadResult(const Command& c) { return parts::ReplyResult(c, me_); }

    std::optional<bool> FlashIds(const Command& c) {
        if (!In(c, kSector)) return false;
        std::memset(c.data, 0, kSector);
        static constexpr uint8_t kId[5] = {0x9B, 0x31, 0x10, 0x5A, 0x01};
        for (uint8_t i = 0; i < s_.chips; ++i) std::memcpy(c.data + 5 * i, kId, 5);
        return true;
    }

    // Restart: a running program stops, the controller comes up on the FDM
    // of its system area. A patch entry that jumps to the reset vector makes
    // it restart the USB side too: the drive leaves the host and comes back.
    std::optional<bool> Restart() {
        me_.erase("run");
        me_.erase("code");
        me_["mode"] = 0;
        const auto& r = state_.Registers();
        for (uint16_t entry = 0x9000; entry < 0x9050; entry += 4) {
            if (r[entry] == 0xFF && r[entry + 1] == 0xFF && r[entry + 2] == 0xFF &&
                r[entry + 3] == 0xFF) {
                continue;
            }
            const uint16_t target = static_cast<uint16_t>((r[entry + 2] << 8) | r[entry + 3]);
            if (r[target] == 0x02 && r[static_cast<uint16_t>(target + 1)] == 0x00 &&
                r[static_cast<uint16_t>(target + 2)] == 0x00) {
                ctx_.LeaveHost(state_.Description().rebootAbsentMs);
                break;
            }
        }
        return std::nullopt;  // the core shuts the patch area
    }

    std::optional<bool> ReadReserved(const Command& c) {
        if (c.cdb[5] != layout_.ublkIndex || !s_.ublkReadBackDiffers ||
            !me_.value("ublkWritten", false)) {
            return std::nullopt;
        }
        if (!In(c, kSector)) return false;
        std::memcpy(c.data, state_.ReservedSector(c.cdb[5]).data(), kSector);
        c.data[kSector - 1] ^= 0x01;  // one bit the flash did not keep
        return true;
    }

    // The erase run: flash, user data and reserved sectors are gone.
    void Wipe() {
        state_.EraseSystemArea();
        for (int i = 0; i < 256; ++i) state_.ReservedSector(static_cast<uint8_t>(i)).fill(0xFF);
        parts::BlankLuns(state_);
        me_["capacityShort"] = false;
    }

    // The last LLF pass lays out the system area from the parameter sector.
    void Rebuild() {
        WriteBlockNumbers(state_, s_);
        const uint32_t blk = SectorsPerBlock(state_.Registers());
        if (blk != 0) {
            KeepWholeBlocks(state_, blk);
            LayOutSystemArea(blk);
        }
        if (s_.capacityShortAfterLlf) me_["capacityShort"] = true;
    }

    // Geometry the host wrote out of range leaves no block to place the area in.
    void LayOutSystemArea(uint32_t blk) {
        WriteInformationBlock(state_, layout_, s_, !s_.badSignatureAfterLlf);
        const auto param = hex::DecodeSector(me_.value("param", std::string()));
        state_.WriteSystemSectors(uint32_t{s_.infoBlock} * blk + 2, 1, param.data());
        const uint8_t blank[kSector] = {};
        for (uint32_t block : {uint32_t{s_.fdmBlock}, uint32_t{s_.fdmBackupBlock}}) {
            state_.WriteSystemSectors(block * blk, 1, blank);
        }
    }

    FirmwareContext& ctx_;
    DriveState& state_;
    const FamilyLayout& layout_;
    RecoverySection s_;
    json& me_;
};

}  // namespace

std::optional<bool> RecoveryFirmwareCommand(FirmwareContext& context, const Command& command) {
    const FamilyLayout* layout = LayoutOf(context.state.Description().chipId);
    if (layout == nullptr || command.cdb == nullptr) return std::nullopt;
    const RecoverySection* section = context.sections.recovery.Get(
        context.state, [&]() -> std::shared_ptr<const RecoverySection> {
            auto parsed = RecoverySectionOf(context.state.Description());
            if (!parsed) return nullptr;
            return std::make_shared<const RecoverySection>(std::move(*parsed));
        });
    if (section == nullptr) return std::nullopt;
    Controller controller(context, *layout, *section);
    return controller.Handle(command);
}

}  // namespace trennic::sim
