// Recovery firmware of the virtual controller: the factory system area, the
// code downloads of the demo code bank, erase and LLF runs on the virtual
// clock, their results, and the controller restart.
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
//
// The drive description's "recovery" section (every field optional):
//   geometry        [e18, e19, e20, e21, e24] exponents at register 0x7000
//   infoBlock, fdmBlock, fdmBackupBlock   system block numbers (2, 4, 5)
//   chips           flash chips present, 1..8 (2)
//   paramByte509, paramByte9              parameter-sector bytes (0, 0)
//   partNumber      flash part text, up to 32 characters
//   codeBankVersion up to 7 characters; codeBankDate six digits
//   fdmNumber       four-digit number kept in BCD (101)
//   fdmImage        "A" or "B": the information block's image selector
//   ublkState       U-block byte 59 (1)
//   eraseMs, llfPassMs                    virtual run times (6000, 8000)
//   faults: busyForever ("erase" or "llf"), failLlfPass (pass number),
//           resultBytes [b0, b1], capacityShortAfterLlf, ublkReadBackDiffers,
//           badSignature, badSignatureAfterLlf, missingMarkers,
//           chipCountMismatch, badKindCode (booleans)
#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "platform/bytes.h"
#include "sim/firmware.h"
#include "sim/firmware_parts.h"
#include "sim/internal.h"
#include "sim/lun_faults.h"

namespace trennic::sim {
namespace {

using nlohmann::json;

constexpr uint64_t kForever = std::numeric_limits<uint64_t>::max();
constexpr uint8_t kKindErase = 1;
constexpr uint8_t kKindLlf = 2;
constexpr uint8_t kMagic[4] = {'V', 'C', 'T', 'L'};
constexpr uint8_t kFdmMagic[4] = {'V', 'F', 'D', 'M'};

// The controller firmware's view of its family.
struct FamilyLayout {
    uint16_t family;
    uint8_t ublkIndex;
    uint16_t signatureOffsets[3];
    uint16_t fdmBlockOffset, fdmBackupOffset;
    uint8_t passes;
    const char* factoryVersion;
};
constexpr uint8_t kSignature[3] = {'V', 'M', 'R'};
constexpr FamilyLayout kLayouts[] = {
    {0x2806, 1, {227, 229, 231}, 186, 202, 3, "P350A01"},
    {0x1603, 16, {239, 241, 243}, 194, 210, 2, "P390A01"},
};

const FamilyLayout* LayoutOf(uint32_t chipId) {
    for (const auto& l : kLayouts) {
        if (l.family == (chipId >> 16)) return &l;
    }
    return nullptr;
}

uint8_t UblkKind(uint32_t chipId) {
    if ((chipId >> 16) == 0x2806) return 5;
    return chipId == 0x16030801 ? 3 : 6;
}

// ---- The section ------------------------------------------------------------

struct Section {
    std::array<uint8_t, 5> geometry{};
    bool hasGeometry = false;
    uint16_t infoBlock = 2, fdmBlock = 4, fdmBackupBlock = 5;
    uint8_t chips = 2, paramByte509 = 0, paramByte9 = 0;
    std::string partNumber = "VF16G08-DEMO";
    std::string version;  // default: the family's factory version
    std::string date = "090315";
    uint16_t fdmNumber = 101;
    bool imageB = false;
    uint8_t ublkState = 1;
    uint64_t eraseMs = 6000, llfPassMs = 8000;
    std::string busyForever;
    int failLlfPass = -1;
    std::optional<std::array<uint8_t, 2>> resultBytes;
    bool capacityShortAfterLlf = false, ublkReadBackDiffers = false, badSignature = false,
         badSignatureAfterLlf = false, missingMarkers = false, chipCountMismatch = false,
         badKindCode = false;
};

using parts::Flag;
using parts::FromHex;
using parts::Number;
using parts::Refused;
using parts::ToBcd;
using parts::ToHex;

std::string Text(const json& v, const std::string& field, size_t max) {
    if (!v.is_string()) throw Refused{field, "must be a text"};
    std::string s = v.get<std::string>();
    if (s.size() > max) throw Refused{field, "at most " + std::to_string(max) + " characters"};
    return s;
}

// The faults that are plain switches.
constexpr std::pair<const char*, bool Section::*> kFaultFlags[] = {
    {"capacityShortAfterLlf", &Section::capacityShortAfterLlf},
    {"ublkReadBackDiffers", &Section::ublkReadBackDiffers},
    {"badSignature", &Section::badSignature},
    {"badSignatureAfterLlf", &Section::badSignatureAfterLlf},
    {"missingMarkers", &Section::missingMarkers},
    {"chipCountMismatch", &Section::chipCountMismatch},
    {"badKindCode", &Section::badKindCode},
};

bool Section::*FaultFlag(const std::string& key) {
    for (const auto& [name, member] : kFaultFlags) {
        if (key == name) return member;
    }
    return nullptr;
}

Section ParseSection(const json& j) {
    Section s;
    if (!j.is_object()) throw Refused{"recovery", "must be an object"};
    for (const auto& [key, v] : j.items()) {
        const std::string f = "recovery." + key;
        if (key == "geometry") {
            if (!v.is_array() || v.size() != 5) throw Refused{f, "must list five exponents"};
            for (size_t i = 0; i < 5; ++i) s.geometry[i] = static_cast<uint8_t>(Number(v[i], f, 7));
            s.hasGeometry = true;
        } else if (key == "infoBlock") {
            s.infoBlock = static_cast<uint16_t>(Number(v, f, 0xFFFF));
        } else if (key == "fdmBlock") {
            s.fdmBlock = static_cast<uint16_t>(Number(v, f, 0xFFFF));
        } else if (key == "fdmBackupBlock") {
            s.fdmBackupBlock = static_cast<uint16_t>(Number(v, f, 0xFFFF));
        } else if (key == "chips") {
            s.chips = static_cast<uint8_t>(Number(v, f, 8));
            if (s.chips == 0) throw Refused{f, "at least one chip"};
        } else if (key == "paramByte509") {
            s.paramByte509 = static_cast<uint8_t>(Number(v, f, 0xFF));
        } else if (key == "paramByte9") {
            s.paramByte9 = static_cast<uint8_t>(Number(v, f, 0xFF));
        } else if (key == "partNumber") {
            s.partNumber = Text(v, f, 32);
        } else if (key == "codeBankVersion") {
            s.version = Text(v, f, 7);
        } else if (key == "codeBankDate") {
            s.date = Text(v, f, 6);
        } else if (key == "fdmNumber") {
            s.fdmNumber = static_cast<uint16_t>(Number(v, f, 9999));
        } else if (key == "fdmImage") {
            const std::string t = Text(v, f, 1);
            if (t != "A" && t != "B") throw Refused{f, "must be \"A\" or \"B\""};
            s.imageB = t == "B";
        } else if (key == "ublkState") {
            s.ublkState = static_cast<uint8_t>(Number(v, f, 0xFF));
        } else if (key == "eraseMs") {
            s.eraseMs = Number(v, f, 0xFFFFFFFFu);
        } else if (key == "llfPassMs") {
            s.llfPassMs = Number(v, f, 0xFFFFFFFFu);
        } else if (key == "faults") {
            if (!v.is_object()) throw Refused{f, "must be an object"};
            for (const auto& [fk, fv] : v.items()) {
                const std::string ff = f + "." + fk;
                if (fk == "busyForever") {
                    s.busyForever = Text(fv, ff, 5);
                    if (s.busyForever != "erase" && s.busyForever != "llf") {
                        throw Refused{ff, "must be \"erase\" or \"llf\""};
                    }
                } else if (fk == "failLlfPass") {
                    s.failLlfPass = static_cast<int>(Number(fv, ff, 2));
                } else if (fk == "resultBytes") {
                    if (!fv.is_array() || fv.size() != 2) throw Refused{ff, "must list two bytes"};
                    s.resultBytes =
                        std::array<uint8_t, 2>{static_cast<uint8_t>(Number(fv[0], ff, 0xFF)),
                                               static_cast<uint8_t>(Number(fv[1], ff, 0xFF))};
                } else if (bool Section::*flag = FaultFlag(fk)) {
                    s.*flag = Flag(fv, ff);
                } else {
                    throw Refused{ff, "unknown field"};
                }
            }
        } else {
            throw Refused{f, "unknown field"};
        }
    }
    return s;
}

// ---- The system area ----------------------------------------------------------

uint32_t SectorsPerBlock(const std::array<uint8_t, 65536>& registers) {
    uint32_t sectors = 1;
    for (uint16_t at : {18, 19, 20, 21, 24}) {
        const uint8_t e = registers[0x7000 + at];
        sectors *= e < 8 ? (1u << e) : 0;
    }
    return sectors;
}

uint64_t TotalCapacity(const DriveSpec& desc) {
    uint64_t total = 0;
    for (const auto& lun : desc.luns) total += lun.capacitySectors;
    return total;
}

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

// Fixed-width text field: zero-padded, no terminator, cut at the width.
void PutText(uint8_t* field, size_t width, const std::string& text) {
    std::copy_n(text.begin(), std::min(text.size(), width), field);
}

void WriteBlockNumbers(DriveState& state, const Section& s) {
    auto& r = state.Registers();
    PutBe16(r.data() + 134, s.infoBlock);
    PutBe16(r.data() + 109, s.fdmBlock);
    PutBe16(r.data() + 0x1355, s.infoBlock);
}

void WriteInformationBlock(DriveState& state, const FamilyLayout& layout, const Section& s,
                           bool signature) {
    const uint32_t blk = SectorsPerBlock(state.Registers());
    if (blk == 0) return;  // geometry out of range: no block to place it in
    uint8_t info[kSector] = {};
    info[8] = s.imageB ? 7 : 6;
    PutBe32(info + 24, static_cast<uint32_t>(TotalCapacity(state.Description()) / blk));
    PutBe16(info + layout.fdmBlockOffset, s.fdmBlock);
    PutBe16(info + layout.fdmBackupOffset, s.fdmBackupBlock);
    if (signature) {
        for (int i = 0; i < 3; ++i) info[layout.signatureOffsets[i]] = kSignature[i];
    }
    state.WriteSystemSectors(uint32_t{s.infoBlock} * blk, 1, info);
}

std::array<uint8_t, kSector> FactoryParamSector(const Section& s) {
    std::array<uint8_t, kSector> p{};
    std::memcpy(p.data(), "LLFP", 4);
    p[9] = s.paramByte9;
    p[508] = s.missingMarkers ? 0x00 : 0xA5;
    p[509] = s.paramByte509;
    p[510] = 0x5A;
    p[511] = static_cast<uint8_t>(s.chips + (s.chipCountMismatch ? 1 : 0));
    return p;
}

void WriteFdmSector(DriveState& state, const DriveSpec& desc, const Section& s) {
    const uint32_t blk = SectorsPerBlock(state.Registers());
    const FamilyLayout* layout = LayoutOf(desc.chipId);
    uint8_t fdm[kSector] = {};
    std::memcpy(fdm, kFdmMagic, 4);
    PutBe16(fdm + 8, static_cast<uint16_t>(desc.chipId >> 16));
    PutBe16(fdm + 10, static_cast<uint16_t>(desc.chipId));
    const std::string version = s.version.empty() ? layout->factoryVersion : s.version;
    PutText(fdm + 416, 32, s.partNumber);
    PutText(fdm + 481, 7, version);
    PutText(fdm + 490, 6, s.date);
    fdm[510] = ToBcd(s.fdmNumber / 100);
    fdm[511] = ToBcd(s.fdmNumber % 100);
    for (uint32_t block : {uint32_t{s.fdmBlock}, uint32_t{s.fdmBackupBlock}}) {
        state.WriteSystemSectors(block * blk, 1, fdm);
    }
}

void WriteUblk(DriveState& state, const DriveSpec& desc, const Section& s) {
    const FamilyLayout* layout = LayoutOf(desc.chipId);
    auto& u = state.ReservedSector(layout->ublkIndex);
    const uint8_t kind = UblkKind(desc.chipId);
    u[0] = kind;
    u[1] = s.badKindCode ? kind : static_cast<uint8_t>(kind ^ 0xFF);
    u[59] = s.ublkState;
    if (desc.chipId == 0x16030801) {
        PutBe32(u.data() + 0x3C, static_cast<uint32_t>(TotalCapacity(desc)));
        return;
    }
    // One LUN record per LUN, then the capacity copy.
    const uint16_t records = desc.chipId == 0x16031109 ? 0x40 : 0x3C;
    uint64_t start = 0;
    for (size_t k = 0; k < desc.luns.size() && k < 3; ++k) {
        uint8_t* rec = u.data() + records + 13 * k;
        rec[0] = 0;
        PutBe32(rec + 1, static_cast<uint32_t>(start));
        PutBe32(rec + 5, static_cast<uint32_t>(desc.luns[k].capacitySectors));
        PutBe32(rec + 9, 0);
        start += desc.luns[k].capacitySectors;
    }
    PutBe32(u.data() + (desc.chipId == 0x16031109 ? 0x3C : 99),
            static_cast<uint32_t>(TotalCapacity(desc)));
}

// ---- Controller state -----------------------------------------------------

json& Mine(DriveState& state) {
    return parts::PartState(state, "recovery");
}

using parts::In;

class Controller {
  public:
    Controller(FirmwareContext& context, const FamilyLayout& layout, Section section)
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
        me_["param"] = ToHex(c.data, kSector);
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
        const auto param = FromHex(me_.value("param", std::string()));
        state_.WriteSystemSectors(uint32_t{s_.infoBlock} * blk + 2, 1, param.data());
        const uint8_t blank[kSector] = {};
        for (uint32_t block : {uint32_t{s_.fdmBlock}, uint32_t{s_.fdmBackupBlock}}) {
            state_.WriteSystemSectors(block * blk, 1, blank);
        }
    }

    FirmwareContext& ctx_;
    DriveState& state_;
    const FamilyLayout& layout_;
    Section s_;
    json& me_;
};

}  // namespace

std::optional<bool> RecoveryFirmwareCommand(FirmwareContext& context, const Command& command) {
    const FamilyLayout* layout = LayoutOf(context.state.Description().chipId);
    if (layout == nullptr || command.cdb == nullptr) return std::nullopt;
    const Section* section = ParsedOnce<Section>(context.state, [&]() -> std::optional<Section> {
        try {
            return ParseSection(context.state.Description().recovery);
        } catch (const Refused&) {
            return std::nullopt;  // refused when the description was read
        }
    });
    if (section == nullptr) return std::nullopt;
    Controller controller(context, *layout, *section);
    return controller.Handle(command);
}

void FillRecoveryFactoryState(DriveState& state) {
    const DriveSpec& desc = state.Description();
    const FamilyLayout* layout = LayoutOf(desc.chipId);
    if (layout == nullptr) return;
    Section s;
    try {
        s = ParseSection(desc.recovery);
    } catch (const Refused&) {
        return;
    }
    auto& registers = state.Registers();
    if (s.hasGeometry) {
        const uint16_t at[5] = {18, 19, 20, 21, 24};
        for (int i = 0; i < 5; ++i) registers[0x7000 + at[i]] = s.geometry[i];
    }
    if (SectorsPerBlock(registers) == 0) return;
    WriteBlockNumbers(state, s);
    WriteInformationBlock(state, *layout, s, !s.badSignature);
    const auto param = FactoryParamSector(s);
    state.WriteSystemSectors(uint32_t{s.infoBlock} * SectorsPerBlock(registers) + 2, 1,
                             param.data());
    WriteFdmSector(state, desc, s);
    WriteUblk(state, desc, s);
}

std::optional<SimError> CheckWholeFlashBlocks(const DriveSpec& drive, const std::string& file) {
    if (LayoutOf(drive.chipId) == nullptr) return std::nullopt;
    Section s;
    try {
        s = ParseSection(drive.recovery);
    } catch (const Refused&) {
        return std::nullopt;  // the section's own check reports it
    }
    // Without a geometry the controller keeps the factory one: 4 units of 64 pages.
    std::array<uint8_t, 5> e = s.hasGeometry ? s.geometry : std::array<uint8_t, 5>{2, 0, 0, 0, 6};
    uint64_t blk = 1;
    for (uint8_t x : e) blk <<= x;
    const uint64_t total = TotalCapacity(drive);
    if (total % blk == 0) return std::nullopt;
    const uint64_t below = total / blk * blk, above = below + blk;
    std::string message = std::to_string(total) + " sectors is not a whole number of " +
                          std::to_string(blk) + "-sector flash blocks; use ";
    if (below != 0) message += std::to_string(below) + " or ";
    message += std::to_string(above);
    return SimError{file, drive.luns.size() == 1 ? "luns[0].capacity" : "luns", message};
}

std::optional<SimError> ValidateRecoverySection(const nlohmann::json& section,
                                                const std::string& file) {
    return parts::RefusalOf(file, [&] { ParseSection(section); });
}

}  // namespace trennic::sim
