// Reading and writing a virtual drive's files in place (internal to sim/):
// a hole reads as zeros, and zeros are written as holes where that pays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace trennic::sim::sparse {

// Read and write, never following a link; -1 when it does not open.
int OpenFile(const std::string& path, bool create);
// The whole range; what lies past the end of the file reads as zeros.
bool ReadAll(int fd, uint64_t offset, uint8_t* out, size_t size);
bool WriteAll(int fd, uint64_t offset, const uint8_t* in, size_t size);
// ReadAll for an image that may be sparse: the part of the range before its
// first data reads as zeros without asking the file, so a range that is a
// hole costs one lookup and no page cache.
bool ReadSparse(int fd, uint64_t offset, uint8_t* out, size_t size);
// Makes a range read as zeros again without allocating space.
void Punch(int fd, uint64_t offset, uint64_t length);
// The same, costing one lookup and nothing on disk for a range that is a hole already.
void Clear(int fd, uint64_t offset, uint64_t length);
// Writes `count` sectors of `sectorSize` bytes at `offset`: runs of zero
// sectors worth a hole become one, the rest is written as data.
void WriteSectors(int fd, uint64_t offset, const uint8_t* in, uint32_t count, uint32_t sectorSize);

}  // namespace trennic::sim::sparse
