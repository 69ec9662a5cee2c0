/*
 * Turns files read whole into memory into byte images. LoadHexImage hands the text to
 * ParseHexImage, which walks from colon to colon and stores each record at its own address, so
 * records may come in any order and a later one overwrites an earlier one. A refused load keeps
 * what earlier records stored in dest.
 */
#include "engine/hex_image.h"

#include <algorithm>
#include <cstring>

#include "platform/host.h"

namespace trennic::engine {
namespace {

// Lower case is tested first because its codes lie highest: 'a' is 0x61, less 0x57 gives 10.
uint8_t DigitValue(uint8_t c) {
    if (c >= 'a') return static_cast<uint8_t>(c - 0x57);
    if (c >= 'A') return static_cast<uint8_t>(c - 0x37);
    return static_cast<uint8_t>(c - 0x30);
}

uint8_t ByteAt(const uint8_t* p) {
    return static_cast<uint8_t>(DigitValue(p[0]) * 16 + DigitValue(p[1]));
}

}  // namespace

uint16_t ParseHexImage(std::span<const uint8_t> text, uint8_t* dest, size_t destSize) {
    const size_t size = text.size();
    const uint8_t* t = text.data();
    uint16_t highest = 0;
    size_t pos = 0;
    for (;;) {
        while (pos < size && t[pos] != ':') ++pos;
        if (pos >= size) break;
        ++pos;
        if (size - pos < 2) break;
        const uint8_t count = ByteAt(t + pos);
        pos += 2;
        if (count == 0) continue;  // nothing to store; on to the next ':'
        // Four address digits, two type digits and two per data byte, so a count of 16 needs 38
        // characters.
        const size_t need = 4 + 2 + size_t{count} * 2;
        if (size - pos < need) break;
        const uint16_t address =
            static_cast<uint16_t>((ByteAt(t + pos) << 8) | ByteAt(t + pos + 2));
        pos += 6;  // address and the uninterpreted type
        if (size_t{address} + count > destSize) return 0;
        for (uint8_t i = 0; i < count; ++i, pos += 2) dest[address + i] = ByteAt(t + pos);
        highest = std::max(highest, address);
    }
    return highest;
}

uint16_t LoadHexImage(std::string_view kitPath, uint8_t* dest, size_t destSize) {
    auto bytes = platform::files::ReadWholeFile(kitPath);
    if (!bytes) return 0;
    return ParseHexImage(*bytes, dest, destSize);
}

bool ReadFdmHeader(std::string_view kitPath, uint8_t* dest, size_t length) {
    auto bytes = platform::files::ReadWholeFile(kitPath);
    if (!bytes) return false;
    const size_t n = std::min(length, bytes->size());
    if (n > 0) std::memcpy(dest, bytes->data(), n);
    return true;
}

}  // namespace trennic::engine
