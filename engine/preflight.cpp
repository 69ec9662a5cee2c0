// The preflight of a recovery: every code-bank file the run will download is
// loaded and checked before anything is written to the drive. It reads with
// the loaders' own reader, strictly, so that a file cut short, changed on the
// way or made for another controller is found while the drive is still whole.
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/family.h"
#include "engine/hex_image.h"
#include "engine/image_identity.h"
#include "engine/paths.h"
#include "engine/run.h"
#include "platform/boundary.h"
#include "platform/host.h"
#include "trennic.h"

namespace trennic::engine {
namespace {

constexpr uint32_t kEraseBufferBytes = 8192;

struct Loaded {
    std::vector<uint8_t> image;
    IdentityCheck identity;
};

// A HEX image that the step's loader places alike, read by the same reader
// with the strict checks on, whose data fits its buffer and reaches at least
// `minEnd` bytes.
std::variant<Loaded, std::string> CheckHexFile(const std::string& path, size_t buffer,
                                               size_t minEnd) {
    std::string problem;
    const auto text = ReadCodeBankFile(path, kMaxHexFileBytes, problem);
    if (!text) return problem;
    Loaded loaded;
    loaded.image.assign(buffer, 0);
    const HexResult read = ReadHexImage(*text, loaded.image.data(), buffer, HexCheck::Strict);
    if (!read.ok) return read.problem;
    if (read.end < minEnd) {
        return "data ends at byte " + std::to_string(read.end) + ", the run needs " +
               std::to_string(minEnd);
    }
    // The loader's own answer: an image only at address 0 is a failed load.
    std::vector<uint8_t> again(buffer, 0);
    if (ParseHexImage(*text, again.data(), again.size()) == 0) return std::string("no data");
    return loaded;
}

std::variant<Loaded, std::string> CheckFdmHeader(const std::string& path, size_t length) {
    std::string problem;
    const auto bytes = ReadCodeBankFile(path, kMaxHexFileBytes, problem);
    if (!bytes) return problem;
    if (bytes->size() < length) {
        return std::to_string(bytes->size()) + " bytes, the header has " + std::to_string(length);
    }
    Loaded loaded;
    loaded.image.assign(bytes->begin(), bytes->begin() + static_cast<std::ptrdiff_t>(length));
    return loaded;
}

// The status names the step whose file is at fault; the text names the slot or the path with the
// reason.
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
    const ImageKind fdmKind = r.LLFParam.dwFdmAlt == 1 ? ImageKind::FdmCodeB : ImageKind::FdmCodeA;
    struct Need {
        int slot;
        uint32_t status;
        ImageKind kind;
        size_t buffer;
        size_t minEnd;
    };
    const Need needs[] = {
        {kSlotErase, TN_ERR_ERASE_IMAGE, ImageKind::Erase, kEraseBufferBytes, 1},
        {kSlotLlf, TN_ERR_LLF_IMAGE, ImageKind::Llf, family->llfBufferBytes,
         size_t{family->downloadBytes} * (family->llfPasses - 1) + 1},
        {kSlotFdmHeader, TN_ERR_FDM_HEADER, ImageKind::FdmHeader, family->fdmHeaderBytes, 0},
        {fdmSlot, TN_ERR_FDM_IMAGE, fdmKind, family->fdmCodeBytes, 1},
    };
    const std::string_view version = FieldText(r.szCodeBankVer);
    std::string tagged;    // a file of the run that describes itself
    std::string untagged;  // one that does not
    uint32_t untaggedStatus = TN_OK;
    for (const Need& need : needs) {
        const int slot = chip->slotBase + need.slot;
        char slotName[8];
        std::snprintf(slotName, sizeof slotName, "CB%02d", slot);
        const auto path = SlotPath(r, slot);
        const std::string_view name = FieldText(r.szCodeBankFile[slot]);
        if (!path || name.empty()) {
            return Problem{need.status, std::string(slotName) + ": no file in the catalogue"};
        }
        if (auto wrong = CheckFileName(name, r.dwChipVer)) {
            return Problem{need.status, *path + ": " + *wrong};
        }
        auto checked = need.kind == ImageKind::FdmHeader
                           ? CheckFdmHeader(*path, need.buffer)
                           : CheckHexFile(*path, need.buffer, need.minEnd);
        if (auto* problem = std::get_if<std::string>(&checked)) {
            return Problem{need.status, *path + ": " + *problem};
        }
        const Loaded& loaded = std::get<Loaded>(checked);
        const IdentityCheck id =
            CheckImageIdentity(loaded.image, need.kind, r.dwChipVer, *family, version);
        if (id.result == IdentityCheck::Result::Wrong) {
            return Problem{need.status, *path + ": " + id.problem};
        }
        if (id.result == IdentityCheck::Result::Found) {
            tagged = *path;
        } else if (untagged.empty()) {
            untagged = *path;
            untaggedStatus = need.status;
        }
    }
    // A code bank whose files describe themselves does not drop it for one.
    if (!tagged.empty() && !untagged.empty()) {
        return Problem{untaggedStatus, untagged + ": carries no tag or magic, while " + tagged +
                                           " of the same code bank does"};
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
