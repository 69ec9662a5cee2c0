// The virtual drive's hex text codec.
#include "sim/hex_text.h"

namespace trennic::sim::hex {
namespace {

// Indexed by a value from 0 to 15, so the order of the characters is what gives each digit its
// meaning.
constexpr const char* kDigits = "0123456789abcdef";

// Uppercase letters give -1 like any other character, so Decode refuses "3F" although it takes
// "3f".
int DigitOf(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The byte of two digits; -1 when either is not one.
int PairOf(char high, char low) {
    const int hi = DigitOf(high), lo = DigitOf(low);
    // The first digit is the high half: "3f" gives 3 * 16 + 15 = 63.
    return hi < 0 || lo < 0 ? -1 : hi * 16 + lo;
}

}  // namespace

std::string Encode(const uint8_t* bytes, size_t size) {
    std::string text;
    text.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 15];
    }
    return text;
}

std::string Encode(std::string_view bytes) {
    return Encode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

std::optional<std::string> Decode(std::string_view text) {
    // Empty text passes this test and decodes to an empty string, not to null.
    if (text.size() % 2 != 0) return std::nullopt;
    std::string bytes(text.size() / 2, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) {
        const int byte = PairOf(text[2 * i], text[2 * i + 1]);
        if (byte < 0) return std::nullopt;
        bytes[i] = static_cast<char>(byte);
    }
    return bytes;
}

std::array<uint8_t, kSector> DecodeSector(std::string_view text) {
    std::array<uint8_t, kSector> sector{};
    // Stops at the shorter of the two: text beyond kSector pairs is ignored, as is a last digit
    // without a partner.
    for (size_t i = 0; i < sector.size() && 2 * i + 1 < text.size(); ++i) {
        const int byte = PairOf(text[2 * i], text[2 * i + 1]);
        if (byte >= 0) sector[i] = static_cast<uint8_t>(byte);
    }
    return sector;
}

}  // namespace trennic::sim::hex
