// Loaders of code-bank images: Intel HEX code images and raw FDM headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace trennic::engine {

// Reads HEX text into `dest` (zeroed by the caller). The reading is lenient
// on purpose, as the code banks in the field rely on it: checksums are not
// tested, record types are not interpreted (every record with data stores it
// at its own 16-bit address) and digits are not validated. A record that
// would store a byte past the end of `dest` refuses the whole load; a record
// cut short by the end of the text ends the walk and stores nothing.
// Returns the highest load address of the records with data; 0 means failure
// (also for an image whose records all start at 0).
uint16_t ParseHexImage(std::span<const uint8_t> text, uint8_t* dest, size_t destSize);
uint16_t LoadHexImage(std::string_view kitPath, uint8_t* dest, size_t destSize);

// Copies up to `length` bytes from the start of the file; false when it
// cannot be read. A shorter file fills only the front.
bool ReadFdmHeader(std::string_view kitPath, uint8_t* dest, size_t length);

}  // namespace trennic::engine
