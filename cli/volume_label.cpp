#include "cli/volume_label.h"

namespace trennic::cli {
namespace {

constexpr size_t kLabelLength = 11;

bool Held(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ';
}

// The bytes of the UTF-8 character that starts at `at` (one byte when it is
// not a well-formed lead byte).
size_t CharacterBytes(const std::string& text, size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const size_t n = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    return at + n <= text.size() ? n : 1;
}

}  // namespace

std::optional<std::string> LabelProblem(const std::string& label) {
    size_t characters = 0;
    for (size_t at = 0; at < label.size();) {
        const size_t n = CharacterBytes(label, at);
        if (n != 1 || !Held(static_cast<unsigned char>(label[at]))) {
            return "the volume label '" + label + "' cannot hold '" + label.substr(at, n) +
                   "': a FAT label holds ASCII letters, digits and spaces only";
        }
        at += n;
        ++characters;
    }
    if (characters > kLabelLength) {
        return "the volume label '" + label + "' has " + std::to_string(characters) +
               " characters: a FAT label holds 11 at most";
    }
    return std::nullopt;
}

}  // namespace trennic::cli
