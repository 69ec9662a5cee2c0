#include "engine/hex_image.h"

#include <algorithm>
#include <cstring>

#include "platform/host.h"

namespace trennic::engine {
namespace {

constexpr uint8_t kTypeData = 0x00;
constexpr uint8_t kTypeEnd = 0x01;
constexpr uint8_t kTypeSegment = 0x02;
constexpr uint8_t kTypeLinear = 0x04;

// Lower case is tested first because its codes lie highest: 'a' is 0x61, less 0x57 gives 10.
uint8_t DigitValue(uint8_t c) {
    if (c >= 'a') return static_cast<uint8_t>(c - 0x57);
    if (c >= 'A') return static_cast<uint8_t>(c - 0x37);
    return static_cast<uint8_t>(c - 0x30);
}

bool IsHexDigit(uint8_t c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

class Walker {
  public:
    Walker(std::span<const uint8_t> text, HexCheck check)
        : t_(text), strict_(check == HexCheck::Strict) {}

    size_t Pos() const { return pos_; }
    bool AtEnd() const { return pos_ >= t_.size(); }
    size_t Left() const { return t_.size() - pos_; }
    uint8_t Peek() const { return t_[pos_]; }
    void Skip() { ++pos_; }
    size_t Line() const {
        return 1 + static_cast<size_t>(std::count(
                       t_.begin(), t_.begin() + static_cast<std::ptrdiff_t>(pos_), '\n'));
    }

    // Two digits as a byte; false (strict only) on a character that is no digit.
    bool Byte(uint8_t& value) {
        const uint8_t hi = t_[pos_];
        const uint8_t lo = t_[pos_ + 1];
        pos_ += 2;
        if (strict_ && (!IsHexDigit(hi) || !IsHexDigit(lo))) return false;
        value = static_cast<uint8_t>(DigitValue(hi) * 16 + DigitValue(lo));
        return true;
    }

  private:
    std::span<const uint8_t> t_;
    size_t pos_ = 0;
    bool strict_;
};

// What may stand between two records: anything for the lenient walk, line
// ends only for the strict one.
bool SkipToRecord(Walker& w, HexCheck check, bool& junk) {
    junk = false;
    while (!w.AtEnd() && w.Peek() != ':') {
        if (check == HexCheck::Strict && w.Peek() != '\r' && w.Peek() != '\n') junk = true;
        w.Skip();
    }
    return !w.AtEnd();
}

HexResult Fail(const Walker& w, const std::string& what) {
    HexResult r;
    r.problem = "line " + std::to_string(w.Line()) + ": " + what;
    return r;
}

}  // namespace

HexResult ReadHexImage(std::span<const uint8_t> text, uint8_t* dest, size_t destSize,
                       HexCheck check) {
    const bool strict = check == HexCheck::Strict;
    Walker w(text, check);
    HexResult result;
    bool ended = false;
    for (;;) {
        bool junk = false;
        const bool more = SkipToRecord(w, check, junk);
        if (junk) return Fail(w, ended ? "data after the end record" : "not a HEX record");
        if (!more) break;
        if (strict && ended) return Fail(w, "data after the end record");
        w.Skip();
        if (w.Left() < 2) {
            if (strict) return Fail(w, "record cut short");
            break;
        }
        uint8_t count = 0;
        if (!w.Byte(count)) return Fail(w, "not a hex digit");
        // The lenient walk skips an empty record whole, as the loaders always did.
        if (count == 0 && !strict) continue;
        if (w.Left() < 6 + size_t{count} * 2 + (strict ? 2 : 0)) {
            if (strict) return Fail(w, "record cut short");
            break;
        }
        uint8_t hi = 0, lo = 0, type = 0;
        if (!w.Byte(hi) || !w.Byte(lo) || !w.Byte(type)) return Fail(w, "not a hex digit");
        const uint16_t address = static_cast<uint16_t>((hi << 8) | lo);
        uint8_t sum = static_cast<uint8_t>(count + hi + lo + type);
        uint8_t data[255];
        for (uint8_t i = 0; i < count; ++i) {
            if (!w.Byte(data[i])) return Fail(w, "not a hex digit");
            sum = static_cast<uint8_t>(sum + data[i]);
        }
        if (strict) {
            uint8_t checksum = 0;
            if (!w.Byte(checksum)) return Fail(w, "not a hex digit");
            if (static_cast<uint8_t>(sum + checksum) != 0) return Fail(w, "checksum mismatch");
            if (!w.AtEnd() && w.Peek() != '\r' && w.Peek() != '\n') {
                return Fail(w, "record length does not match its count");
            }
        }
        // Only data records are placed; the 16-bit image has no use for a
        // base other than 0, and a start address is nothing it can honour.
        if (type == kTypeEnd) {
            if (count != 0) return Fail(w, "end record with data");
            ended = true;
            continue;
        }
        if (type == kTypeSegment || type == kTypeLinear) {
            if (count != 2) {
                return Fail(w, "extended address record of " + std::to_string(count) + " bytes");
            }
            if (data[0] != 0 || data[1] != 0) {
                return Fail(w, "extended address beyond the first 64 KiB");
            }
            continue;
        }
        if (type != kTypeData) {
            return Fail(w,
                        "record type " + std::to_string(type) + " cannot be placed in the image");
        }
        if (count == 0) continue;
        if (size_t{address} + count > destSize) {
            return Fail(w, "data up to byte " + std::to_string(size_t{address} + count) +
                               ", the image holds " + std::to_string(destSize));
        }
        std::memcpy(dest + address, data, count);
        result.highest = std::max(result.highest, address);
        result.end = std::max(result.end, size_t{address} + count);
    }
    if (strict && !ended) return Fail(w, "no end record (the file is cut short)");
    result.ok = true;
    return result;
}

uint16_t ParseHexImage(std::span<const uint8_t> text, uint8_t* dest, size_t destSize) {
    const HexResult r = ReadHexImage(text, dest, destSize, HexCheck::Lenient);
    return r.ok ? r.highest : 0;
}

std::optional<std::vector<uint8_t>> ReadCodeBankFile(std::string_view kitPath, size_t limit,
                                                     std::string& problem) {
    auto file = platform::files::ReadFileBounded(kitPath, limit);
    if (!file) {
        problem = "missing or unreadable";
        return std::nullopt;
    }
    if (file->truncated) {
        problem = "larger than " + std::to_string(limit) + " bytes, more than such a file holds";
        return std::nullopt;
    }
    return std::move(file->bytes);
}

uint16_t LoadHexImage(std::string_view kitPath, uint8_t* dest, size_t destSize) {
    std::string problem;
    const auto bytes = ReadCodeBankFile(kitPath, kMaxHexFileBytes, problem);
    if (!bytes) return 0;
    return ParseHexImage(*bytes, dest, destSize);
}

bool ReadFdmHeader(std::string_view kitPath, uint8_t* dest, size_t length) {
    // Only the header's own length is read, however long the file.
    auto file = platform::files::ReadFileBounded(kitPath, length);
    if (!file) return false;
    const size_t n = std::min(length, file->bytes.size());
    if (n > 0) std::memcpy(dest, file->bytes.data(), n);
    return true;
}

}  // namespace trennic::engine
