// Loaders of code-bank images: Intel HEX code images and raw FDM headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace trennic::engine {

// Far more than any image of the 64 KiB address space takes as HEX text
// (one-byte records included); a longer file is no code image.
inline constexpr size_t kMaxHexFileBytes = size_t{4} << 20;

// Lenient: what the loaders of the steps accept (checksums and digits are
// not tested, text between records is skipped), as the code banks in the
// field rely on it. Strict: what the preflight asks of a file before the
// drive is touched: every record well formed with its checksum, nothing but
// line ends between records, and the end record last.
enum class HexCheck { Lenient, Strict };

struct HexResult {
    bool ok = false;
    uint16_t highest = 0;  // highest load address of a record with data
    size_t end = 0;        // one past the last byte placed
    std::string problem;   // why not, when !ok
};

// The one reader of HEX text for the loaders and the preflight, so that
// both place every byte alike. Either way only data records are placed (at
// their own 16-bit address); an extended-address record is taken only when
// it keeps the base at 0, and any other type (a start address, ...) refuses
// the load, as does a record that reaches past `destSize`. `dest` is zeroed
// by the caller. The lenient walk ends quietly at a record cut short by the
// end of the text.
HexResult ReadHexImage(std::span<const uint8_t> text, uint8_t* dest, size_t destSize,
                       HexCheck check);
// The lenient reading: the highest load address, 0 for failure (also for an
// image whose records all start at 0).
uint16_t ParseHexImage(std::span<const uint8_t> text, uint8_t* dest, size_t destSize);
uint16_t LoadHexImage(std::string_view kitPath, uint8_t* dest, size_t destSize);

// Copies up to `length` bytes from the start of the file; false when it
// cannot be read. A shorter file fills only the front; nothing past the
// header's length is read.
bool ReadFdmHeader(std::string_view kitPath, uint8_t* dest, size_t length);

// A code-bank file of at most `limit` bytes, read whole; nullopt with
// `problem` set when it is missing, unreadable or longer.
std::optional<std::vector<uint8_t>> ReadCodeBankFile(std::string_view kitPath, size_t limit,
                                                     std::string& problem);

}  // namespace trennic::engine
