#include "engine/image_identity.h"

#include <cstdio>
#include <cstring>

#include "platform/bytes.h"

namespace trennic::engine {
namespace {

constexpr uint8_t kCodeMagic[4] = {'V', 'C', 'T', 'L'};
constexpr uint8_t kHeaderMagic[4] = {'V', 'F', 'D', 'M'};
constexpr size_t kTagBytes = 16;
constexpr size_t kTagKind = 4;
constexpr size_t kTagPart = 5;
constexpr size_t kTagParts = 6;
constexpr size_t kTagFamily = 8;
constexpr size_t kTagVariant = 10;
constexpr size_t kTagLength = 12;
constexpr size_t kTagSum = 14;
constexpr size_t kHeaderFamily = 8;
constexpr size_t kHeaderVariant = 10;
constexpr size_t kHeaderVersion = 16;
constexpr size_t kHeaderVersionLength = 7;
constexpr size_t kHeaderBcd = 510;

std::string Hex4(uint32_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", value & 0xFFFF);
    return text;
}

std::string Whose(uint16_t family, uint16_t variant) {
    return "chip " + Hex4(family) + Hex4(variant);
}

uint16_t Be16(const uint8_t* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

struct Part {
    uint8_t kind;
    uint8_t part;
    uint8_t parts;
    size_t offset;
    size_t room;  // bytes the part may take
};

// One downloaded part's tag: its kind and place, whose it is, its length
// and its sum.
std::optional<std::string> CheckPart(std::span<const uint8_t> image, const Part& want,
                                     uint32_t chipId) {
    const std::string where = "part at byte " + std::to_string(want.offset);
    if (want.offset + kTagBytes > image.size()) return where + ": no tag";
    const uint8_t* tag = image.data() + want.offset;
    if (std::memcmp(tag, kCodeMagic, sizeof kCodeMagic) != 0) return where + ": no tag";
    const uint16_t family = Be16(tag + kTagFamily);
    const uint16_t variant = Be16(tag + kTagVariant);
    if (family != (chipId >> 16) || variant != (chipId & 0xFFFF)) {
        return where + ": made for " + Whose(family, variant) + ", the drive is " +
               Whose(static_cast<uint16_t>(chipId >> 16), static_cast<uint16_t>(chipId));
    }
    if (tag[kTagKind] != want.kind || tag[kTagPart] != want.part || tag[kTagParts] != want.parts) {
        return where + ": kind " + std::to_string(tag[kTagKind]) + " part " +
               std::to_string(tag[kTagPart]) + " of " + std::to_string(tag[kTagParts]) +
               ", this slot takes kind " + std::to_string(want.kind) + " part " +
               std::to_string(want.part) + " of " + std::to_string(want.parts);
    }
    const size_t length = Be16(tag + kTagLength);
    if (length < kTagBytes || length > want.room || want.offset + length > image.size()) {
        return where + ": length " + std::to_string(length) + " does not fit its " +
               std::to_string(want.room) + " bytes";
    }
    uint32_t sum = 0;
    for (size_t i = 0; i < length; ++i) {
        if (i != kTagSum && i != kTagSum + 1) sum += image[want.offset + i];
    }
    if ((sum & 0xFFFF) != Be16(tag + kTagSum)) return where + ": its sum does not match";
    return std::nullopt;
}

bool IsBcd(uint8_t b) {
    return (b >> 4) <= 9 && (b & 0x0F) <= 9;
}

IdentityCheck CheckHeader(std::span<const uint8_t> header, uint32_t chipId,
                          std::string_view version) {
    IdentityCheck c;
    if (header.size() <= kHeaderBcd + 1 ||
        std::memcmp(header.data(), kHeaderMagic, sizeof kHeaderMagic) != 0) {
        return c;  // nothing to check
    }
    c.result = IdentityCheck::Result::Wrong;
    const uint16_t family = Be16(header.data() + kHeaderFamily);
    const uint16_t variant = Be16(header.data() + kHeaderVariant);
    if (family != (chipId >> 16) || variant != (chipId & 0xFFFF)) {
        c.problem = "FDM header made for " + Whose(family, variant) + ", the drive is " +
                    Whose(static_cast<uint16_t>(chipId >> 16), static_cast<uint16_t>(chipId));
        return c;
    }
    const char* text = reinterpret_cast<const char*>(header.data() + kHeaderVersion);
    const std::string own(text, strnlen(text, kHeaderVersionLength));
    if (own != version.substr(0, kHeaderVersionLength)) {
        c.problem = "FDM header of version " + own + ", the run uses " + std::string(version);
        return c;
    }
    if (!IsBcd(header[kHeaderBcd]) || !IsBcd(header[kHeaderBcd + 1])) {
        c.problem = "FDM header number at bytes 510-511 is not BCD";
        return c;
    }
    c.result = IdentityCheck::Result::Found;
    return c;
}

}  // namespace

std::optional<std::string> CheckFileName(std::string_view fileName, uint32_t chipId) {
    const size_t slash = fileName.find_last_of("\\/");
    const std::string_view name =
        slash == std::string_view::npos ? fileName : fileName.substr(slash + 1);
    for (size_t i = 0; i < name.size();) {
        if (name[i] < '0' || name[i] > '9') {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < name.size() && name[j] >= '0' && name[j] <= '9') ++j;
        if (j - i == 4) {
            const std::string_view run = name.substr(i, 4);
            for (const ChipInfo& chip : kChips) {
                if (run == Hex4(chip.chipId) && chip.chipId != chipId && run != Hex4(chipId)) {
                    return "its name is that of a file for variant " + std::string(run) +
                           ", the drive is chip " + Hex4(chipId >> 16) + Hex4(chipId);
                }
            }
        }
        i = j;
    }
    return std::nullopt;
}

IdentityCheck CheckImageIdentity(std::span<const uint8_t> image, ImageKind kind, uint32_t chipId,
                                 const FamilyInfo& family, std::string_view version) {
    if (kind == ImageKind::FdmHeader) return CheckHeader(image, chipId, version);
    IdentityCheck c;
    if (image.size() < kTagBytes || std::memcmp(image.data(), kCodeMagic, sizeof kCodeMagic) != 0) {
        return c;  // raw code: nothing to check
    }
    auto check = [&](const Part& part) {
        if (c.result == IdentityCheck::Result::Wrong) return;
        if (auto problem = CheckPart(image, part, chipId)) {
            c.result = IdentityCheck::Result::Wrong;
            c.problem = *problem;
        }
    };
    c.result = IdentityCheck::Result::Found;
    switch (kind) {
        case ImageKind::Erase:
            check({1, 0, 1, 0, family.downloadBytes});
            break;
        case ImageKind::Llf:
            for (uint32_t pass = 0; pass < family.llfPasses; ++pass) {
                check({2, static_cast<uint8_t>(pass), static_cast<uint8_t>(family.llfPasses),
                       size_t{pass} * family.downloadBytes, family.downloadBytes});
            }
            break;
        case ImageKind::FdmCodeA:
        case ImageKind::FdmCodeB:
            check({3, static_cast<uint8_t>(kind == ImageKind::FdmCodeB ? 1 : 0), 1, 0,
                   family.fdmCodeBytes});
            break;
        case ImageKind::FdmHeader:
            break;
    }
    return c;
}

}  // namespace trennic::engine
