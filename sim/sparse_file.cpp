// Sparse-file I/O of the virtual drive: short reads past the end, holes
// punched for zeros, writes that keep an image as sparse as what it holds.
#include "sim/sparse_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/posix_io.h"

namespace trennic::sim::sparse {
namespace {

bool IsZero(const uint8_t* p, size_t n) {
    static const uint8_t zeros[4096] = {};
    for (size_t at = 0; at < n; at += sizeof zeros) {
        if (std::memcmp(p + at, zeros, std::min(n - at, sizeof zeros)) != 0) return false;
    }
    return true;
}

// Zero runs shorter than this inside a write are written as data: a hole
// for them would cost more than it saves.
constexpr uint32_t kHoleSectors = 8;

}  // namespace

int OpenFile(const std::string& path, bool create) {
    return ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0), 0644);
}

bool ReadAll(int fd, uint64_t offset, uint8_t* out, size_t size) {
    // Short reads past the end are holes: they read as zero.
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, out + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            std::memset(out + done, 0, size - done);
            return false;
        }
        if (n == 0) {
            std::memset(out + done, 0, size - done);
            return true;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool ReadSparse(int fd, uint64_t offset, uint8_t* out, size_t size) {
#ifdef SEEK_DATA
    const off_t data = ::lseek(fd, static_cast<off_t>(offset), SEEK_DATA);
    if (data < 0 && errno == ENXIO) {  // nothing but hole from here to the end
        std::memset(out, 0, size);
        return true;
    }
    if (data > 0 && static_cast<uint64_t>(data) > offset) {
        const size_t hole = static_cast<size_t>(std::min<uint64_t>(size, data - offset));
        std::memset(out, 0, hole);
        return hole == size || ReadAll(fd, offset + hole, out + hole, size - hole);
    }
#endif
    return ReadAll(fd, offset, out, size);
}

bool WriteAll(int fd, uint64_t offset, const uint8_t* in, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pwrite(fd, in + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

void Punch(int fd, uint64_t offset, uint64_t length) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || offset >= static_cast<uint64_t>(st.st_size)) return;
    length = std::min<uint64_t>(length, static_cast<uint64_t>(st.st_size) - offset);
#ifdef FALLOC_FL_PUNCH_HOLE
    // Less than a file-system block frees nothing: the kernel would only
    // zero it, the slow way.
    constexpr uint64_t kSmallestHole = 4096;
    if (length >= kSmallestHole &&
        ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                    static_cast<off_t>(length)) == 0) {
        return;
    }
#endif
    static const uint8_t zeros[64 * 1024] = {};
    while (length > 0) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(length, sizeof zeros));
        if (!WriteAll(fd, offset, zeros, n)) return;
        offset += n;
        length -= n;
    }
}

void Clear(int fd, uint64_t offset, uint64_t length) {
#ifdef SEEK_DATA
    const off_t data = ::lseek(fd, static_cast<off_t>(offset), SEEK_DATA);
    if (data < 0 && errno == ENXIO) return;
    if (data >= 0 && static_cast<uint64_t>(data) >= offset + length) return;
#endif
    Punch(fd, offset, length);
}

void WriteSectors(int fd, uint64_t offset, const uint8_t* in, uint32_t count, uint32_t sectorSize) {
    const auto at = [&](uint32_t sector) { return offset + uint64_t{sector} * sectorSize; };
    const auto bytes = [&](uint32_t sectors) { return size_t{sectors} * sectorSize; };
    if (IsZero(in, bytes(count))) {
        Clear(fd, offset, bytes(count));
        return;
    }
    uint32_t dataFrom = 0;
    for (uint32_t from = 0; from < count;) {
        uint32_t end = from;
        while (end < count && IsZero(in + bytes(end), sectorSize)) ++end;
        if (end == from) {
            ++from;
            continue;
        }
        if (end - from >= kHoleSectors || (from == 0 && end == count)) {
            if (from > dataFrom) {
                WriteAll(fd, at(dataFrom), in + bytes(dataFrom), bytes(from - dataFrom));
            }
            Clear(fd, at(from), bytes(end - from));
            dataFrom = end;
        }
        from = end;
    }
    if (count > dataFrom) WriteAll(fd, at(dataFrom), in + bytes(dataFrom), bytes(count - dataFrom));
}

}  // namespace trennic::sim::sparse
