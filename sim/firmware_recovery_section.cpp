// The recovery firmware's section of a drive description, and the check
// that a recovery drive's LUNs fill whole flash blocks.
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
#include <utility>

#include "sim/firmware.h"
#include "sim/firmware_recovery.h"
#include "sim/internal.h"
#include "sim/json_reader.h"

namespace trennic::sim {
namespace {

using nlohmann::json;
using reader::Flag;
using reader::Number;
using reader::Refusal;

std::string Text(const json& v, const std::string& field, size_t max) {
    std::string s = reader::Text(v, field);
    if (s.size() > max) throw Refusal{field, "at most " + std::to_string(max) + " characters"};
    return s;
}

// The faults that are plain switches.
constexpr std::pair<const char*, bool RecoverySection::*> kFaultFlags[] = {
    {"capacityShortAfterLlf", &RecoverySection::capacityShortAfterLlf},
    {"ublkReadBackDiffers", &RecoverySection::ublkReadBackDiffers},
    {"badSignature", &RecoverySection::badSignature},
    {"badSignatureAfterLlf", &RecoverySection::badSignatureAfterLlf},
    {"missingMarkers", &RecoverySection::missingMarkers},
    {"chipCountMismatch", &RecoverySection::chipCountMismatch},
    {"badKindCode", &RecoverySection::badKindCode},
};

bool RecoverySection::*FaultFlag(const std::string& key) {
    for (const auto& [name, member] : kFaultFlags) {
        if (key == name) return member;
    }
    return nullptr;
}

void ParseFaults(const json& v, const std::string& f, RecoverySection& s) {
    for (const auto& [key, fv] : reader::Object(v, f).items()) {
        const std::string ff = f + "." + key;
        if (key == "busyForever") {
            s.busyForever = Text(fv, ff, 5);
            if (s.busyForever != "erase" && s.busyForever != "llf") {
                throw Refusal{ff, "must be \"erase\" or \"llf\""};
            }
        } else if (key == "failLlfPass") {
            s.failLlfPass = static_cast<int>(Number(fv, ff, 2));
        } else if (key == "resultBytes") {
            if (!fv.is_array() || fv.size() != 2) throw Refusal{ff, "must list two bytes"};
            s.resultBytes = std::array<uint8_t, 2>{static_cast<uint8_t>(Number(fv[0], ff, 0xFF)),
                                                   static_cast<uint8_t>(Number(fv[1], ff, 0xFF))};
        } else if (bool RecoverySection::*flag = FaultFlag(key)) {
            s.*flag = Flag(fv, ff);
        } else {
            reader::RefuseUnknownKey(ff);
        }
    }
}

// The fields that are one number each.
void ParseField(const std::string& key, const json& v, const std::string& f, RecoverySection& s) {
    if (key == "infoBlock") {
        s.infoBlock = static_cast<uint16_t>(Number(v, f, 0xFFFF));
    } else if (key == "fdmBlock") {
        s.fdmBlock = static_cast<uint16_t>(Number(v, f, 0xFFFF));
    } else if (key == "fdmBackupBlock") {
        s.fdmBackupBlock = static_cast<uint16_t>(Number(v, f, 0xFFFF));
    } else if (key == "chips") {
        s.chips = static_cast<uint8_t>(Number(v, f, 8));
        if (s.chips == 0) throw Refusal{f, "at least one chip"};
    } else if (key == "paramByte509") {
        s.paramByte509 = static_cast<uint8_t>(Number(v, f, 0xFF));
    } else if (key == "paramByte9") {
        s.paramByte9 = static_cast<uint8_t>(Number(v, f, 0xFF));
    } else if (key == "fdmNumber") {
        s.fdmNumber = static_cast<uint16_t>(Number(v, f, 9999));
    } else if (key == "ublkState") {
        s.ublkState = static_cast<uint8_t>(Number(v, f, 0xFF));
    } else if (key == "eraseMs") {
        s.eraseMs = Number(v, f, 0xFFFFFFFFu);
    } else if (key == "llfPassMs") {
        s.llfPassMs = Number(v, f, 0xFFFFFFFFu);
    } else {
        reader::RefuseUnknownKey(f);
    }
}

}  // namespace

RecoverySection ParseRecoverySection(const json& j) {
    RecoverySection s;
    for (const auto& [key, v] : reader::Object(j, "recovery").items()) {
        const std::string f = "recovery." + key;
        if (key == "geometry") {
            if (!v.is_array() || v.size() != 5) throw Refusal{f, "must list five exponents"};
            for (size_t i = 0; i < 5; ++i) s.geometry[i] = static_cast<uint8_t>(Number(v[i], f, 7));
            s.hasGeometry = true;
        } else if (key == "partNumber") {
            s.partNumber = Text(v, f, 32);
        } else if (key == "codeBankVersion") {
            s.version = Text(v, f, 7);
        } else if (key == "codeBankDate") {
            s.date = Text(v, f, 6);
        } else if (key == "fdmImage") {
            const std::string t = Text(v, f, 1);
            if (t != "A" && t != "B") throw Refusal{f, "must be \"A\" or \"B\""};
            s.imageB = t == "B";
        } else if (key == "faults") {
            ParseFaults(v, f, s);
        } else {
            ParseField(key, v, f, s);
        }
    }
    return s;
}

std::optional<RecoverySection> RecoverySectionOf(const DriveSpec& desc) {
    try {
        return ParseRecoverySection(desc.recovery);
    } catch (const Refusal&) {
        return std::nullopt;  // refused when the description was read
    }
}

std::optional<SimError> ValidateRecoverySection(const json& section, const std::string& file) {
    return reader::RefusalOf(file, [&] { ParseRecoverySection(section); });
}

std::optional<SimError> CheckWholeFlashBlocks(const DriveSpec& drive, const std::string& file) {
    if (LayoutOf(drive.chipId) == nullptr) return std::nullopt;
    const auto s = RecoverySectionOf(drive);
    if (!s) return std::nullopt;  // the section's own check reports it
    // Without a geometry the controller keeps the factory one: 4 units of 64 pages.
    std::array<uint8_t, 5> e = s->hasGeometry ? s->geometry : std::array<uint8_t, 5>{2, 0, 0, 0, 6};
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

}  // namespace trennic::sim
