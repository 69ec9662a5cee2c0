// What a code-bank file says of the drive it is made for, checked against the
// drive before anything is written. A maker's image is raw controller code
// and its FDM header raw bytes: neither has to carry anything to check, and
// then only the file name can tell (a variant code in it). Images that do
// describe themselves carry a tag at the start of each downloaded part and
// a magic with the family, variant and version in the FDM header; the demo
// code bank is made that way (docs/virtual-drive.md).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/family.h"

namespace trennic::engine {

enum class ImageKind { Erase, Llf, FdmCodeA, FdmCodeB, FdmHeader };

// Found: the file describes itself and fits; None: it carries nothing to
// check; a problem text otherwise.
struct IdentityCheck {
    enum class Result { Found, None, Wrong } result = Result::None;
    std::string problem;
};

// A variant code of a supported chip in the file's name other than the
// drive's own: a file made for another controller.
std::optional<std::string> CheckFileName(std::string_view fileName, uint32_t chipId);

// The loaded image (code buffer or raw header) against the drive's chip ID,
// its family's facts and the code-bank version the run uses.
IdentityCheck CheckImageIdentity(std::span<const uint8_t> image, ImageKind kind, uint32_t chipId,
                                 const FamilyInfo& family, std::string_view version);

}  // namespace trennic::engine
