// The preflight of a recovery: every code-bank file the run will download is
// loaded and checked before anything is written to the drive. The loaders
// the steps use are lenient; this check is strict, so that a file cut short
// or changed on the way is found while the drive is still whole.
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "engine/family.h"
#include "engine/hex_image.h"
#include "engine/paths.h"
#include "engine/run.h"
#include "platform/boundary.h"
#include "platform/host.h"
#include "trennic.h"

namespace trennic::engine {
namespace {

constexpr uint32_t kEraseBufferBytes = 8192;
constexpr uint8_t kRecordData = 0x00;
constexpr uint8_t kRecordEnd = 0x01;

int Nibble(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

struct HexSummary {
    size_t end = 0;  // one past the highest byte with data
};

// Every record well formed with a right checksum, data only before the end
// record, and the end record present. Nullopt with `problem` set otherwise.
std::optional<HexSummary> CheckHexText(const std::vector<uint8_t>& text, std::string& problem) {
    HexSummary summary;
    bool ended = false;
    size_t lineNo = 0;
    for (size_t pos = 0; pos < text.size();) {
        size_t eol = pos;
        while (eol < text.size() && text[eol] != '\n') ++eol;
        size_t last = eol;
        if (last > pos && text[last - 1] == '\r') --last;
        ++lineNo;
        const size_t begin = pos;
        pos = eol + 1;
        if (last == begin) continue;
        const std::string where = "line " + std::to_string(lineNo);
        if (ended) {
            problem = where + ": data after the end record";
            return std::nullopt;
        }
        if (text[begin] != ':' || (last - begin - 1) % 2 != 0 || last - begin < 11) {
            problem = where + ": not a HEX record";
            return std::nullopt;
        }
        std::vector<uint8_t> bytes;
        for (size_t i = begin + 1; i < last; i += 2) {
            const int hi = Nibble(text[i]);
            const int lo = Nibble(text[i + 1]);
            if (hi < 0 || lo < 0) {
                problem = where + ": not a hex digit";
                return std::nullopt;
            }
            bytes.push_back(static_cast<uint8_t>(hi * 16 + lo));
        }
        if (bytes.size() != size_t{bytes[0]} + 5) {
            problem = where + ": record length does not match its count";
            return std::nullopt;
        }
        uint8_t sum = 0;
        for (const uint8_t b : bytes) sum = static_cast<uint8_t>(sum + b);
        if (sum != 0) {
            problem = where + ": checksum mismatch";
            return std::nullopt;
        }
        const uint8_t type = bytes[3];
        if (type == kRecordEnd) {
            ended = true;
        } else if (type == kRecordData && bytes[0] > 0) {
            const size_t address = (size_t{bytes[1]} << 8) | bytes[2];
            summary.end = std::max(summary.end, address + bytes[0]);
        }
    }
    if (!ended) {
        problem = "no end record (the file is cut short)";
        return std::nullopt;
    }
    return summary;
}

// A HEX image that the step's loader takes, whose data fits its buffer and
// reaches at least `minEnd` bytes.
std::optional<std::string> CheckHexFile(const std::string& path, size_t buffer, size_t minEnd) {
    const auto text = platform::files::ReadWholeFile(path);
    if (!text) return std::string("missing or unreadable");
    std::string problem;
    const auto summary = CheckHexText(*text, problem);
    if (!summary) return problem;
    if (summary->end > buffer) {
        return "data up to byte " + std::to_string(summary->end) + ", the image holds " +
               std::to_string(buffer);
    }
    if (summary->end < minEnd) {
        return "data ends at byte " + std::to_string(summary->end) + ", the run needs " +
               std::to_string(minEnd);
    }
    std::vector<uint8_t> image(buffer, 0);
    if (ParseHexImage(*text, image.data(), image.size()) == 0) return std::string("no data");
    return std::nullopt;
}

std::optional<std::string> CheckFdmHeader(const std::string& path, size_t length) {
    const auto bytes = platform::files::ReadWholeFile(path);
    if (!bytes) return std::string("missing or unreadable");
    if (bytes->size() < length) {
        return std::to_string(bytes->size()) + " bytes, the header has " + std::to_string(length);
    }
    return std::nullopt;
}

struct Problem {
    uint32_t status;
    std::string text;
};

std::optional<Problem> Preflight(const _SDeviceInfo_4RecoveryAndUdate& r) {
    const ChipInfo* chip = FindChip(r.dwChipVer);
    const FamilyInfo* family = FindFamily(r.dwChipVer);
    if (chip == nullptr || family == nullptr) {
        return Problem{TN_ERR_CHIP_UNSUPPORTED, "no code-bank slots for this chip"};
    }
    const int fdmSlot = r.LLFParam.dwFdmAlt == 1 ? kSlotFdmB : kSlotFdmA;
    struct Need {
        int slot;
        uint32_t status;
        bool hex;
        size_t buffer;
        size_t minEnd;
    };
    const Need needs[] = {
        {kSlotErase, TN_ERR_ERASE_IMAGE, true, kEraseBufferBytes, 1},
        {kSlotLlf, TN_ERR_LLF_IMAGE, true, family->llfBufferBytes,
         size_t{family->downloadBytes} * (family->llfPasses - 1) + 1},
        {kSlotFdmHeader, TN_ERR_FDM_HEADER, false, family->fdmHeaderBytes, 0},
        {fdmSlot, TN_ERR_FDM_IMAGE, true, family->fdmCodeBytes, 1},
    };
    for (const Need& need : needs) {
        const int slot = chip->slotBase + need.slot;
        char slotName[8];
        std::snprintf(slotName, sizeof slotName, "CB%02d", slot);
        const auto path = SlotPath(r, slot);
        if (!path || FieldText(r.szCodeBankFile[slot]).empty()) {
            return Problem{need.status, std::string(slotName) + ": no file in the catalogue"};
        }
        const auto problem = need.hex ? CheckHexFile(*path, need.buffer, need.minEnd)
                                      : CheckFdmHeader(*path, need.buffer);
        if (problem) return Problem{need.status, *path + ": " + *problem};
    }
    return std::nullopt;
}

}  // namespace
}  // namespace trennic::engine

uint32_t Trennic_CheckCodeBankFiles(const _SDeviceInfo_4RecoveryAndUdate* pInfo, char* szFile,
                                    uint32_t cbFile) {
    return trennic::GuardStatus(TN_ERR_ERASE_IMAGE, [&]() -> uint32_t {
        if (szFile != nullptr && cbFile > 0) szFile[0] = '\0';
        if (pInfo == nullptr) return TN_ERR_CHIP_UNSUPPORTED;
        const auto problem = trennic::engine::Preflight(*pInfo);
        if (!problem) return TN_OK;
        if (szFile != nullptr && cbFile > 0) {
            std::snprintf(szFile, cbFile, "%s", problem->text.c_str());
        }
        return problem->status;
    });
}
