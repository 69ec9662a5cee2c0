// Older-family firmware of the virtual controller: the flash ID table, the
// geometry and status registers, the system blocks with their headers, the
// one-call format's erase and three LLF passes on the virtual clock, the
// translation registers a logical read leaves behind, and physical block
// reads, writes and erases on the flash store.
//
// Flash layout: a block is B = 2^(g18+g19+g20+g21+g24) sectors made of
// 2^g24 units of U = 2^(g18+g19+g20+g21) sectors; block headers are kept per
// unit (the header of block b is that of unit b x 2^g24); the header the
// format writes with 0xD1 names a sector address, and goes to the unit that
// holds it. Blocks below
// `dataStartBlock` are system blocks in the system area; block
// dataStartBlock + n holds logical sectors n x B to n x B + B - 1 of LUN 0.
//
// Older code images begin every downloaded part with the 16-byte header of
// the demo code bank (see sim/firmware_recovery.cpp), magic "VOLD": kind 1
// erase, 2 LLF (parts 0, 1, 2), 3 FDM code; family and variant 0 (any chip).
//
// The drive description's "older" section turns the part on; every field is
// optional:
//   flashId         five ID bytes (EC D7 55 B6 78)
//   slots           ID table slots holding a chip, 0-7 ([0])
//   geometry        [g18, g19, g20, g21, g24] at register 0x7000 ([1, 1, 1, 0, 3])
//   blockCountByte  register 0x7000 byte 17 (7)
//   singleChannel   register 0x7000 byte 14 bit 6 (false)
//   infoBlock, fdmBlock, dataStartBlock   (2, 4, 16)
//   eraseStep       register block 0 byte 131: units per erase command, log2 (1)
//   fdmNumber       four-digit number kept in BCD (101)
//   eraseMs, llfPassMs                    virtual run times (6000, 8000)
//   faults: missingInfoBlock, zeroFlashIds, fdmSectorError (booleans),
//           infoSectorError (0-3), busyForever ("erase" or "llf"),
//           failLlfPass (1-3)
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <limits>
#include <set>
#include <vector>

#include "platform/bytes.h"
#include "sim/firmware.h"
#include "sim/firmware_parts.h"
#include "sim/hex_text.h"
#include "sim/json_reader.h"

namespace trennic::sim {
namespace {

using nlohmann::json;

// Serves one command at a time through a short-lived controller object; whatever must outlast the
// command lives in the drive's JSON state, registers and flash store. A format follows a fixed
// order: 0xDF sets mode 1, 0xDE loads the erase image, mode 0 then lets 0xC2 deliver the parameter
// sector and 0xC6 start the erase; after that the LLF images are loaded in part order, and the
// 0xC2 that follows a load starts the pass. Runs have no thread: the first command at or after a
// run's end time applies its effects. A nullopt result leaves the command unanswered here.
constexpr uint64_t kForever = std::numeric_limits<uint64_t>::max();
constexpr uint8_t kMagic[4] = {'V', 'O', 'L', 'D'};
constexpr uint8_t kKindErase = 1;
constexpr uint8_t kKindLlf = 2;
constexpr uint16_t kGeo = 0x7000;
constexpr uint8_t kStatusFailed = 0x80;

// Parsed form of the "older" section, with defaults standing in for absent fields. The default
// geometry gives units of 2^(1+1+1+0) = 8 sectors, 2^3 = 8 units per block and so 64 sectors per
// block; data then starts at sector 16 x 64 = 1024.
struct Section {
    std::array<uint8_t, 5> flashId = {0xEC, 0xD7, 0x55, 0xB6, 0x78};
    std::vector<uint8_t> slots = {0};
    std::array<uint8_t, 5> geometry = {1, 1, 1, 0, 3};
    uint8_t blockCountByte = 7;
    bool singleChannel = false;
    uint16_t infoBlock = 2, fdmBlock = 4, dataStartBlock = 16;
    uint8_t eraseStep = 1;
    uint16_t fdmNumber = 101;
    uint64_t eraseMs = 6000, llfPassMs = 8000;
    bool missingInfoBlock = false, zeroFlashIds = false, fdmSectorError = false;
    // -1 means no fault; 0 cannot serve for that because it names the first information sector.
    int infoSectorError = -1;
    std::string busyForever;
    // Counted from 1, while the part number in an LLF image counts from 0; -1 means no pass is
    // made to fail.
    int failLlfPass = -1;

    uint32_t UnitSectors() const {
        return 1u << (geometry[0] + geometry[1] + geometry[2] + geometry[3]);
    }
    uint32_t UnitsPerBlock() const { return 1u << geometry[4]; }
    uint32_t BlockSectors() const { return UnitSectors() * UnitsPerBlock(); }
    // Widened to 64 bits before multiplying, so that comparisons and sums with sector numbers are
    // done in 64 bits as well.
    uint64_t DataStart() const { return uint64_t{dataStartBlock} * BlockSectors(); }
};

using reader::Flag;
using reader::Number;
using reader::Refusal;

template <size_t N>
std::array<uint8_t, N> Bytes(const json& v, const std::string& field, uint64_t max) {
    if (!v.is_array() || v.size() != N) {
        throw Refusal{field, "must list " + std::to_string(N) + " numbers"};
    }
    std::array<uint8_t, N> out{};
    for (size_t i = 0; i < N; ++i) out[i] = static_cast<uint8_t>(Number(v[i], field, max));
    return out;
}

void ParseFaults(const json& v, const std::string& f, Section& s) {
    for (const auto& [key, fv] : reader::Object(v, f).items()) {
        const std::string ff = f + "." + key;
        if (key == "missingInfoBlock") {
            s.missingInfoBlock = Flag(fv, ff);
        } else if (key == "zeroFlashIds") {
            s.zeroFlashIds = Flag(fv, ff);
        } else if (key == "fdmSectorError") {
            s.fdmSectorError = Flag(fv, ff);
        } else if (key == "infoSectorError") {
            s.infoSectorError = static_cast<int>(Number(fv, ff, 3));
        } else if (key == "failLlfPass") {
            s.failLlfPass = static_cast<int>(Number(fv, ff, 3));
            if (s.failLlfPass == 0) throw Refusal{ff, "passes count from 1"};
        } else if (key == "busyForever") {
            if (!fv.is_string() || (fv != "erase" && fv != "llf")) {
                throw Refusal{ff, "must be \"erase\" or \"llf\""};
            }
            s.busyForever = fv.get<std::string>();
        } else {
            reader::RefuseUnknownKey(ff);
        }
    }
}

Section ParseSection(const json& j) {
    Section s;
    for (const auto& [key, v] : reader::Object(j, "older").items()) {
        const std::string f = "older." + key;
        if (key == "flashId") {
            s.flashId = Bytes<5>(v, f, 0xFF);
        } else if (key == "slots") {
            if (!v.is_array() || v.empty() || v.size() > 8) {
                throw Refusal{f, "must list 1 to 8 slots"};
            }
            std::set<uint8_t> seen;
            s.slots.clear();
            for (const auto& e : v) {
                const auto slot = static_cast<uint8_t>(Number(e, f, 7));
                if (!seen.insert(slot).second) throw Refusal{f, "lists a slot twice"};
                s.slots.push_back(slot);
            }
        } else if (key == "geometry") {
            s.geometry = Bytes<5>(v, f, 8);
            if (s.geometry[0] + s.geometry[1] + s.geometry[2] + s.geometry[3] + s.geometry[4] >
                16) {
                throw Refusal{f, "a block of at most 2^16 sectors"};
            }
        } else if (key == "blockCountByte") {
            s.blockCountByte = static_cast<uint8_t>(Number(v, f, 0xFF));
        } else if (key == "singleChannel") {
            s.singleChannel = Flag(v, f);
        } else if (key == "infoBlock") {
            s.infoBlock = static_cast<uint16_t>(Number(v, f, 0xFFFF));
        } else if (key == "fdmBlock") {
            s.fdmBlock = static_cast<uint16_t>(Number(v, f, 0xFFFF));
        } else if (key == "dataStartBlock") {
            s.dataStartBlock = static_cast<uint16_t>(Number(v, f, 0xFFFF));
        } else if (key == "eraseStep") {
            s.eraseStep = static_cast<uint8_t>(Number(v, f, 8));
        } else if (key == "fdmNumber") {
            s.fdmNumber = static_cast<uint16_t>(Number(v, f, 9999));
        } else if (key == "eraseMs") {
            s.eraseMs = Number(v, f, 0xFFFFFFFFu);
        } else if (key == "llfPassMs") {
            s.llfPassMs = Number(v, f, 0xFFFFFFFFu);
        } else if (key == "faults") {
            ParseFaults(v, f, s);
        } else {
            reader::RefuseUnknownKey(f);
        }
    }
    if (s.infoBlock >= s.dataStartBlock || s.fdmBlock >= s.dataStartBlock) {
        throw Refusal{"older.dataStartBlock", "must lie above the information and FDM blocks"};
    }
    return s;
}

bool Enabled(const DriveSpec& desc) {
    return desc.older.is_object();
}

// The upper half of the chip number is the family, so 0x16031109 gives 0x1603.
uint16_t Family(uint32_t chip) {
    return static_cast<uint16_t>(chip >> 16);
}

// Replaces the whole header of one unit: the tag goes big-endian into the first two bytes and the
// rest reads 0xFF, as in an erased header. The unit number is not a block number; callers multiply
// by UnitsPerBlock first.
void Mark(DriveState& state, uint32_t unit, uint16_t tag) {
    std::array<uint8_t, kSector> header;
    header.fill(0xFF);
    PutBe16(header.data(), tag);
    state.SetPageHeader(unit, header.data());
}

// Sector 0 names the FDM block and the factors that turn it into a sector.
void WriteSectorZero(DriveState& state, const Section& s, const uint8_t factors[5]) {
    uint8_t zero[kSector] = {};
    zero[2] = factors[0];
    zero[3] = factors[1];
    zero[4] = factors[2];
    zero[5] = factors[3];
    zero[8] = factors[4];
    // The block number sits at byte 194 for family 0x1603 and at byte 186 for the others, so a
    // reader has to know the family before it can find the FDM block.
    PutBe16(zero + (Family(state.Description().chipId) == 0x1603 ? 194 : 186), s.fdmBlock);
    state.WriteSystemSectors(0, 1, zero);
}

// The information block (its header and four sectors) and the FDM block mark.
void LayOutSystemBlocks(DriveState& state, const Section& s) {
    uint8_t info[kSector] = {};
    std::copy_n("VINF", 4, info);
    for (uint32_t k = 0; k < 4; ++k) {
        info[4] = static_cast<uint8_t>(k);
        state.WriteSystemSectors(s.infoBlock * s.BlockSectors() + k, 1, info);
    }
    if (!s.missingInfoBlock) Mark(state, s.infoBlock * s.UnitsPerBlock(), 0x03FD);
    Mark(state, s.fdmBlock * s.UnitsPerBlock(), 0x03FA);
}

// Identity strings where each chip's settings sector keeps them.
void WriteSettingsIdentity(DriveState& state) {
    const DriveSpec& desc = state.Description();
    const uint32_t chip = desc.chipId;
    auto& u = state.ReservedSector(Family(chip) == 0x1603 ? 16 : 1);
    PutLe16(u.data() + 2, 0x5E4D);
    PutLe16(u.data() + 4, Family(chip) == 0x1603 ? 0x7390 : 0x7350);
    std::memcpy(u.data() + 6, "VIRTUAL ", 8);
    // The offsets keep the strings apart. The serial takes 24 bytes, so at 18 it ends at byte 41,
    // ahead of a product name at 43 or 77; for chip 0x16031109 the product takes bytes 14 to 29
    // and the serial starts at 34.
    size_t product = 77, serial = 18;
    if (chip == 0x16031109) product = 14, serial = 34;
    if (Family(chip) == 0x2806) product = 43;
    std::memcpy(u.data() + product, "OLDER FLASH DISK", 16);
    // A longer serial is cut to 24 bytes; a shorter one is padded by the zero fill below, which
    // also removes whatever the field held before.
    const std::string text = desc.serial.substr(0, 24);
    std::fill_n(u.data() + serial, 24, 0);
    std::memcpy(u.data() + serial, text.data(), text.size());
}

class Controller {
  public:
    Controller(FirmwareContext& context, Section section)
        : ctx_(context), state_(context.state), s_(std::move(section)), me_(Mine()) {}

    std::optional<bool> Handle(const Command& c) {
        FinishRun();
        const uint8_t* cdb = c.cdb;
        switch (cdb[0]) {
            case 0x25:
                return Running() ? std::optional<bool>(Busy(c)) : std::nullopt;
            case 0xC8:
                return FlashIds(c);
            case 0xDF:
                me_["mode"] = cdb[5];
                return std::nullopt;
            case 0xDE:
                return Download(c);
            case 0xC2:
                return Active() ? std::optional<bool>(FormatParams(c)) : std::nullopt;
            case 0xC6:
                return Active() ? std::optional<bool>(StartErase()) : std::nullopt;
            case 0xD0:
                return Active() ? std::optional<bool>(ReadResult(c)) : std::nullopt;
            case 0xC7:
                me_ = json::object();
                return std::nullopt;
            case 0xC4:
                return SystemSectors(c, false);
            case 0xC3:
                return SystemSectors(c, true);
            case 0xC5:
                return EraseBlock(cdb);
            case 0xD1:
                return WriteHeader(c);
            case 0x28:
            case 0x2A:
                Translate(GetBe32(cdb + 2));
                return std::nullopt;
            case 0xD8:
                if (cdb[1] == 0x07 || cdb[1] == 0x08) Translate(GetBe32(cdb + 2));
                return std::nullopt;
            default:
                return std::nullopt;
        }
    }

  private:
    json& Mine() { return parts::PartState(state_, "older"); }
    bool Active() const { return me_.value("active", false); }
    bool Running() const { return me_.contains("run"); }
    uint8_t& Status() { return state_.Registers()[kGeo + 14]; }

    // Applies the effects of a run whose end time has come and does nothing while it is still
    // going. An erase blanks the drive and resets the pass count; a good LLF pass advances it, and
    // the third one rebuilds the system blocks.
    void FinishRun() {
        if (!Running()) return;
        // A copy, because the entry is erased before its fields are used.
        const json run = me_["run"];
        if (run.value("end", kForever) > ctx_.nowMs) return;
        me_.erase("run");
        const bool ok = run.value("ok", false);
        // A failed run leaves 0 0, the same bytes as one still going; the 0xC2 to 0xD0 exchange
        // alone cannot tell them apart, but the 0x25 reply can, as it changes only while a run is
        // present.
        me_["result"] = json::array({ok ? 0x65 : 0, ok ? 0x67 : 0});
        if (run.value("kind", "") == "erase") {
            Wipe();
            me_["passesDone"] = 0;
        } else if (ok && (me_["passesDone"] = run.value("pass", 0) + 1) == 3) {
            Rebuild();
        }
    }

    void StartRun(const char* kind, uint64_t ms, bool ok, int pass) {
        // The outcome is fixed here at the start but shows only at the end. With busyForever
        // naming this kind, the end time is the largest uint64_t, which the virtual clock does not
        // reach in practice.
        parts::StartRun(me_, kind, s_.busyForever == kind ? kForever : ctx_.nowMs + ms, ok, pass);
    }

    // Stands in for the capacity reply (command 0x25) during a run: the last-sector field holds
    // the pattern 0x55555555 and the block length stays kSector.
    bool Busy(const Command& c) {
        if (!parts::In(c, 8)) return false;
        PutBe32(c.data, 0x55555555u);
        PutBe32(c.data + 4, kSector);
        return true;
    }

    bool FlashIds(const Command& c) {
        if (!parts::In(c, kSector)) return false;
        std::memset(c.data, 0, kSector);
        if (s_.zeroFlashIds) return true;
        // An entry is five bytes long and indexed by slot, so slot 3 fills bytes 15 to 19. Slots
        // not listed stay zero from the memset.
        for (uint8_t slot : s_.slots) std::memcpy(c.data + 5 * slot, s_.flashId.data(), 5);
        return true;
    }

    // Records the image's kind, part and validity without running anything. Data without the magic
    // is left to the caller; with it, mode 1 is required. A bad length or checksum is still
    // accepted here and takes effect later, when CodeIs turns the image down.
    std::optional<bool> Download(const Command& c) {
        if (c.direction != Direction::Out || c.data == nullptr || c.length < 16 ||
            std::memcmp(c.data, kMagic, 4) != 0) {
            return std::nullopt;
        }
        if (me_.value("mode", 0) != 1) return false;
        const uint8_t* d = c.data;
        const uint32_t length = GetBe16(d + 12);
        bool valid = length >= 16 && length <= c.length;
        uint16_t sum = 0;
        // The sum covers header and body except its own two bytes, modulo 2^16. A bare 16-byte
        // header of kind 1 with its other fields zero sums to 309 for "VOLD" + 1 + 16 = 326, so
        // bytes 14 and 15 must be 01 46. The valid test in the loop keeps a bad length from
        // reading past the buffer.
        for (uint32_t i = 0; valid && i < length; ++i) {
            if (i != 14 && i != 15) sum = static_cast<uint16_t>(sum + d[i]);
        }
        valid = valid && sum == GetBe16(d + 14);
        me_["active"] = true;
        me_["code"] = {{"valid", valid}, {"kind", d[4]}, {"part", d[5]}};
        return true;
    }

    bool CodeIs(uint8_t kind) const {
        if (!me_.contains("code")) return false;
        return me_["code"].value("valid", false) && me_["code"].value("kind", 0) == kind;
    }

    // The markers and chip count the controller checks before it runs.
    bool Sound(const uint8_t* p, uint32_t argument) const {
        // The command's argument must repeat two bytes of the sector: byte 509, one less than the
        // channel count, and byte 511, the chip count. Two channels and two chips give 01 and 02,
        // hence 0x01020000.
        return p[508] == 0xA5 && p[510] == 0x5A && p[511] == s_.slots.size() &&
               argument == ((uint32_t{p[509]} << 24) | (uint32_t{p[511]} << 16));
    }

    bool FormatParams(const Command& c) {
        if (c.direction != Direction::Out || c.data == nullptr || c.length < kSector) return false;
        if (me_.value("mode", 0) != 0) return false;
        const bool sound = Sound(c.data, GetBe32(c.cdb + 2));
        if (CodeIs(kKindErase)) {
            me_["eraseParam"] = hex::Encode(c.data, kSector);
            me_["eraseParamSound"] = sound;
            return true;
        }
        if (!CodeIs(kKindLlf)) return true;
        const int pass = me_["code"].value("part", 0);
        bool ok = sound && pass == me_.value("passesDone", -1) && s_.failLlfPass != pass + 1;
        // Family 0x2806 erases with three byte pairs swapped, formats without.
        const auto erase = hex::DecodeSector(me_.value("eraseParam", std::string()));
        if (Family(state_.Description().chipId) == 0x2806 && me_.contains("eraseParam")) {
            ok = ok && erase[25] == c.data[0] && erase[26] == c.data[1] && erase[27] == c.data[8];
        }
        me_["llfParam"] = hex::Encode(c.data, kSector);
        StartRun("llf", s_.llfPassMs, ok, pass);
        return true;
    }

    // Needs mode 0, a valid erase image, a sound stored parameter sector and the two register
    // values below; otherwise nothing starts and the saved state stays as it was.
    bool StartErase() {
        const auto& r = state_.Registers();
        const bool patched = r[0x9002] == 0xFC && r[0x9003] == 0x00;
        if (me_.value("mode", 0) != 0 || !CodeIs(kKindErase) ||
            !me_.value("eraseParamSound", false) || !patched) {
            return false;
        }
        StartRun("erase", s_.eraseMs, true, 0);
        return true;
    }

    bool ReadResult(const Command& c) { return parts::ReplyResult(c, me_); }

    // The erase run: the whole flash, system blocks and user data, is blank.
    void Wipe() {
        state_.EraseSystemArea();
        parts::BlankLuns(state_);
    }

    // The last pass lays out the system blocks from the parameter sector.
    void Rebuild() {
        LayOutSystemBlocks(state_, s_);
        if (!me_.contains("llfParam")) return;
        const auto p = hex::DecodeSector(me_.value("llfParam", std::string()));
        const unsigned channels = p[509] + 1u;
        const uint8_t factors[5] = {static_cast<uint8_t>((p[19] + 1u) * channels - 1), p[21], p[2],
                                    p[22], p[4]};
        WriteSectorZero(state_, s_, factors);
    }

    // Where the controller put a logical sector, left in its registers.
    void Translate(uint32_t lba) {
        auto& r = state_.Registers();
        // With default geometry, sector 100 gives block 16 + 100 / 64 = 17, stored big-endian in
        // three registers. The remainder 36 divided by 8 gives unit 4; g24 is at most 8, so the
        // unit number always fits its single register.
        const uint32_t block = s_.dataStartBlock + lba / s_.BlockSectors();
        r[kGeo + 145] = static_cast<uint8_t>(block >> 16);
        r[kGeo + 146] = static_cast<uint8_t>(block >> 8);
        r[kGeo + 147] = static_cast<uint8_t>(block);
        r[kGeo + 160] = static_cast<uint8_t>((lba % s_.BlockSectors()) / s_.UnitSectors());
    }

    // False for a drive without LUNs. Only LUN 0 is considered, because data blocks hold no other
    // LUN's sectors.
    bool LunRange(uint64_t first, uint64_t count) const {
        const auto& luns = state_.Description().luns;
        return !luns.empty() && first + count <= luns[0].capacitySectors;
    }

    // Sectors of data blocks are LUN 0's; the status byte reports the read.
    std::optional<bool> SystemSectors(const Command& c, bool write) {
        const uint64_t sector = GetBe32(c.cdb + 2), count = c.cdb[8];
        if (!write) {
            const uint64_t info = uint64_t{s_.infoBlock} * s_.BlockSectors();
            // Only the first sector of the request is compared. With defaults and infoSectorError
            // 1, a read starting at 2 x 64 + 1 = 129 reports failure.
            const bool infoFault = s_.infoSectorError >= 0 &&
                                   sector == info + static_cast<uint64_t>(s_.infoSectorError);
            const bool fdmFault =
                s_.fdmSectorError && sector == uint64_t{s_.fdmBlock} * s_.BlockSectors();
            // Set or cleared before the range checks, so it is current even for reads answered
            // elsewhere. The other bits, such as the single-channel bit 6, are kept.
            Status() = static_cast<uint8_t>((Status() & ~kStatusFailed) |
                                            (infoFault || fdmFault ? kStatusFailed : 0));
        }
        // Requests wholly inside the system area are left to the caller; only those reaching data
        // blocks are served here.
        if (sector + count <= s_.DataStart()) return std::nullopt;
        if (c.data == nullptr || c.length < count * kSector) return false;
        const Direction expected = write ? Direction::Out : Direction::In;
        if (c.direction != expected) return false;
        for (uint64_t i = 0; i < count; ++i) {
            uint8_t* data = c.data + i * kSector;
            const uint64_t at = sector + i;
            // Decided per sector because a request may cross the boundary: with defaults, four
            // sectors from 1022 touch system sectors 1022 and 1023, then LUN sectors 0 and 1.
            if (at < s_.DataStart()) {
                write ? state_.WriteSystemSectors(static_cast<uint32_t>(at), 1, data)
                      : state_.ReadSystemSectors(static_cast<uint32_t>(at), 1, data);
                continue;
            }
            const uint64_t lba = at - s_.DataStart();
            if (!LunRange(lba, 1)) return false;
            write ? state_.WriteLun(0, lba, 1, data) : state_.ReadLun(0, lba, 1, data);
        }
        return true;
    }

    bool WriteHeader(const Command& c) {
        if (c.direction != Direction::Out || c.data == nullptr || c.length < kSector) return false;
        state_.SetPageHeader(GetBe32(c.cdb + 2) / s_.UnitSectors(), c.data);
        return true;
    }

    // One erase command clears 2^eraseStep units' worth of the block: unit
    // byte u covers sectors u x B / U up to (u + 2^eraseStep) x B / U.
    bool EraseBlock(const uint8_t* cdb) {
        const uint64_t block = GetBe16(cdb + 4), u = cdb[1];
        const uint64_t perUnit = s_.BlockSectors() / s_.UnitSectors();
        const uint64_t first = block * s_.BlockSectors() + u * perUnit;
        const uint64_t end = std::min(first + (uint64_t{1} << s_.eraseStep) * perUnit,
                                      (block + 1) * s_.BlockSectors());
        if (u >= s_.UnitSectors()) return false;
        const std::vector<uint8_t> blank(kSector, 0);
        for (uint64_t at = first; at < end; ++at) {
            if (at >= s_.DataStart()) {
                if (LunRange(at - s_.DataStart(), 1)) {
                    state_.WriteLun(0, at - s_.DataStart(), 1, blank.data());
                }
            } else {
                state_.WriteSystemSectors(static_cast<uint32_t>(at), 1, blank.data());
            }
        }
        std::array<uint8_t, kSector> erased;
        erased.fill(0xFF);
        for (uint64_t unit = first / s_.UnitSectors(); unit * s_.UnitSectors() < end; ++unit) {
            state_.SetPageHeader(static_cast<uint32_t>(unit), erased.data());
        }
        return true;
    }

    FirmwareContext& ctx_;
    DriveState& state_;
    Section s_;
    // Refers into the drive's saved JSON, so assignments persist. It must stay declared after
    // state_, because Mine() reads state_ while the members are being initialised in this order.
    json& me_;
};

}  // namespace

std::optional<bool> OlderFirmwareCommand(FirmwareContext& context, const Command& command) {
    if (command.cdb == nullptr || !Enabled(context.state.Description())) return std::nullopt;
    try {
        Controller controller(context, ParseSection(context.state.Description().older));
        return controller.Handle(command);
    } catch (const Refusal&) {
        return std::nullopt;
    }
}

void FillOlderFactoryState(DriveState& state) {
    if (!Enabled(state.Description())) return;
    Section s;
    try {
        s = ParseSection(state.Description().older);
    } catch (const Refusal&) {
        return;
    }
    auto& r = state.Registers();
    const uint16_t at[5] = {18, 19, 20, 21, 24};
    for (int i = 0; i < 5; ++i) r[kGeo + at[i]] = s.geometry[i];
    r[kGeo + 17] = s.blockCountByte;
    r[kGeo + 14] = s.singleChannel ? 0x40 : 0x00;
    r[131] = s.eraseStep;
    PutBe16(r.data() + 134, s.infoBlock);

    LayOutSystemBlocks(state, s);
    const uint8_t factors[5] = {0, 0, static_cast<uint8_t>(s.geometry[0] + s.geometry[1]),
                                static_cast<uint8_t>(s.geometry[2] + s.geometry[3]), s.geometry[4]};
    WriteSectorZero(state, s, factors);
    uint8_t fdm[kSector] = {};
    std::copy_n("VFDM", 4, fdm);
    fdm[510] = parts::ToBcd(s.fdmNumber / 100);
    fdm[511] = parts::ToBcd(s.fdmNumber % 100);
    state.WriteSystemSectors(s.fdmBlock * s.BlockSectors(), 1, fdm);
    WriteSettingsIdentity(state);
}

std::optional<SimError> ValidateOlderSection(const nlohmann::json& section,
                                             const std::string& file) {
    return reader::RefusalOf(file, [&] { ParseSection(section); });
}

}  // namespace trennic::sim
