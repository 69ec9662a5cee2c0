/*
 * Keeps the sectors a probe is about to overwrite in a file that grows batch by batch, and later
 * reads that file and writes the sectors back to a device. ProbeUndoFile::Create writes the
 * header, each Keep appends entries and then a seal, and Finished deletes the file. A running CRC
 * and an entry count carry on from one batch to the next, and ReadUndoFile rebuilds both to check
 * each seal. It hands over only sealed entries, except from the first format, which has no seals;
 * GiveBack then writes them in reverse order.
 */
#include "frontend/probe_undo.h"

#include "frontend/little_endian.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>

namespace mendal {
namespace {

constexpr char kMagicOld[8] = {'M', 'D', 'L', 'U', 'N', 'D', 'O', '1'};
constexpr char kMagic[8] = {'M', 'D', 'L', 'U', 'N', 'D', 'O', '2'};
constexpr char kEntryTag[4] = {'S', 'E', 'C', 'T'};
constexpr char kSealTag[4] = {'S', 'E', 'A', 'L'};
// Longer paths are cut to this length. A path that fills all 16 bytes has no ending zero, so
// reading it back must be bounded by the same number.
constexpr size_t kPathBytes = 16;
// Header: magic, claimed sectors, device path, 4 bytes 0, CRC-32 of all
// before it. Entry: tag, address, the sector's 512 bytes, CRC-32 of all
// before it in the entry. Seal, after each batch once it is on the disk:
// tag, the entries so far, CRC-32 of the whole file before the seal.
// Numbers little-endian. The first format had no checksums at all.
constexpr size_t kOldHeaderBytes = sizeof kMagicOld + 8 + kPathBytes;
constexpr size_t kOldEntryBytes = 8 + 512;
constexpr size_t kHeaderBytes = sizeof kMagic + 8 + kPathBytes + 4 + 4;
constexpr size_t kEntryBytes = sizeof kEntryTag + 8 + 512 + 4;
constexpr size_t kSealBytes = sizeof kSealTag + 8 + 4;
static_assert(kHeaderBytes == 40 && kEntryBytes == 528 && kSealBytes == 16);
// A probe keeps a few thousand sectors; far more is no undo file of one.
constexpr uintmax_t kMaxUndoFileBytes = uintmax_t{64} << 20;

// Passing an earlier result as `crc` continues it, since the inversion on exit is undone on entry:
// the CRC of A followed by B is Crc32(B, n, Crc32(A, m)). Keep and ReadUndoFile use this to cover
// the whole file record by record.
uint32_t Crc32(const uint8_t* p, size_t n, uint32_t crc = 0) {
    crc = ~crc;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        // The subtraction makes a mask: all ones when the low bit is set, else zero, so the
        // polynomial is applied only for a set bit.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void PutLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t GetLe32(const uint8_t* p) {
    // The top byte is widened first, because as an int a value of 128 or more would be shifted
    // into the sign bit.
    return p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24;
}

// On the disk itself, not only in the cache: the write it guards comes next.
bool Durable(std::FILE* file) {
    // The flush has to come first: the sync below covers only what has already left the stdio
    // buffer.
    if (std::fflush(file) != 0) return false;
#ifdef _WIN32
    return ::_commit(::_fileno(file)) == 0;
#else
    return ::fsync(::fileno(file)) == 0;
#endif
}

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

void ReadHeaderFields(const uint8_t* bytes, size_t magicBytes, UndoHeader& header) {
    header.claimedSectors = GetLe64(bytes + magicBytes);
    const char* text = reinterpret_cast<const char*>(bytes + magicBytes + 8);
    header.devicePath.assign(text, strnlen(text, kPathBytes));
}

// The first format: entries taken as they stand, nothing to check them by.
bool ReadOldEntries(std::FILE* file, const std::string& path, UndoContents& contents,
                    std::string& why) {
    uint8_t header[kOldHeaderBytes];
    if (std::fread(header, 1, sizeof header, file) != sizeof header) {
        why = path + " is no undo file of a probe: nothing was written";
        return false;
    }
    ReadHeaderFields(header, sizeof kMagicOld, contents.header);
    contents.checksums = false;
    uint8_t entry[kOldEntryBytes];
    size_t got = 0;
    // The short read that ends the loop gives the size of the cut entry: 1200 bytes after the
    // header are two entries of 520 and 160 bytes left out.
    while ((got = std::fread(entry, 1, sizeof entry, file)) == sizeof entry) {
        SavedSector s;
        s.address = GetLe64(entry);
        std::memcpy(s.data.data(), entry + 8, s.data.size());
        contents.sectors.push_back(s);
    }
    contents.leftOutBytes = got;
    return true;
}

}  // namespace

std::string UndoFileFor(const std::string& folder, const std::string& devicePath) {
    // Only ASCII letters and digits are kept, so the path's separators cannot add folders:
    // "/dev/sdb" gives "probe-devsdb.undo".
    std::string name = "probe-";
    for (char c : devicePath) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) name += c;
    }
    return (std::filesystem::path(folder) / (name + ".undo")).string();
}

std::unique_ptr<ProbeUndoFile> ProbeUndoFile::Create(const std::string& path,
                                                     const UndoHeader& header, std::string& why) {
    std::error_code ec;
    // A file already there may hold the only copy of sectors from a probe that was cut short, and
    // opening it with "wb" would empty it.
    if (std::filesystem::exists(path, ec)) {
        why = path + " is there already";
        return nullptr;
    }
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        why = path + " cannot be made";
        return nullptr;
    }
    uint8_t bytes[kHeaderBytes] = {};
    std::memcpy(bytes, kMagic, sizeof kMagic);
    PutLe64(bytes + sizeof kMagic, header.claimedSectors);
    std::copy_n(header.devicePath.begin(), std::min(header.devicePath.size(), kPathBytes),
                bytes + sizeof kMagic + 8);
    PutLe32(bytes + kHeaderBytes - 4, Crc32(bytes, kHeaderBytes - 4));
    if (std::fwrite(bytes, 1, sizeof bytes, file) != sizeof bytes || !Durable(file)) {
        static_cast<void>(std::fclose(file));
        // A file left behind here would make the next Create for this path refuse.
        std::filesystem::remove(path, ec);
        why = path + " cannot be written";
        return nullptr;
    }
    auto undo = std::unique_ptr<ProbeUndoFile>(new ProbeUndoFile(path, file));
    undo->crc_ = Crc32(bytes, sizeof bytes);
    return undo;
}

// Closes without deleting: unless Finished ran, the file stays on the disk for a later
// ReadUndoFile and GiveBack.
ProbeUndoFile::~ProbeUndoFile() {
    if (file_ != nullptr) static_cast<void>(std::fclose(file_));
}

// True means that the entries and their seal are both on the disk; only then may the caller
// overwrite these sectors.
bool ProbeUndoFile::Keep(const std::vector<SavedSector>& sectors) {
    if (file_ == nullptr) return false;
    uint8_t entry[kEntryBytes];
    for (const SavedSector& s : sectors) {
        std::memcpy(entry, kEntryTag, sizeof kEntryTag);
        PutLe64(entry + sizeof kEntryTag, s.address);
        std::memcpy(entry + sizeof kEntryTag + 8, s.data.data(), s.data.size());
        PutLe32(entry + kEntryBytes - 4, Crc32(entry, kEntryBytes - 4));
        if (std::fwrite(entry, 1, sizeof entry, file_) != sizeof entry) return false;
        crc_ = Crc32(entry, sizeof entry, crc_);
        ++entries_;
    }
    // The batch is sealed once its entries are on the disk: a seal says that
    // the writes after it may have happened.
    if (!Durable(file_)) return false;
    uint8_t seal[kSealBytes];
    std::memcpy(seal, kSealTag, sizeof kSealTag);
    // The count runs over the whole file: batches of 3 and 1 are sealed with 3 and 4.
    PutLe64(seal + sizeof kSealTag, entries_);
    PutLe32(seal + kSealBytes - 4, crc_);
    if (std::fwrite(seal, 1, sizeof seal, file_) != sizeof seal) return false;
    crc_ = Crc32(seal, sizeof seal, crc_);
    return Durable(file_);
}

void ProbeUndoFile::Finished() {
    if (file_ != nullptr) static_cast<void>(std::fclose(file_));
    // Cleared so that the destructor does not close the file again and a later Keep returns false.
    file_ = nullptr;
    std::error_code ec;
    std::filesystem::remove(path_, ec);
}

// `contents` is to be used only on true: when damage is found, it may already hold the batches
// sealed before it.
bool ReadUndoFile(const std::string& path, UndoContents& contents, std::string& why) {
    contents = UndoContents{};
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(path, ec);
    // A first batch is at most 2049 places, about 1 MB of entries, so the limit leaves ample room
    // while bounding what is read into memory.
    if (!ec && size > kMaxUndoFileBytes) {
        why = path + " holds " + std::to_string(size) + " bytes, more than a probe keeps (" +
              std::to_string(kMaxUndoFileBytes) + "): it is no undo file, nothing was written";
        return false;
    }
    File file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) {
        why = "cannot read " + path;
        return false;
    }
    uint8_t header[kHeaderBytes];
    const size_t got = std::fread(header, 1, sizeof header, file.get());
    // The old magic is tested before the full length, since an old file without entries has 32
    // bytes, fewer than the 40 asked for.
    if (got >= sizeof kMagicOld && std::memcmp(header, kMagicOld, sizeof kMagicOld) == 0) {
        std::rewind(file.get());
        return ReadOldEntries(file.get(), path, contents, why);
    }
    if (got != sizeof header || std::memcmp(header, kMagic, sizeof kMagic) != 0) {
        why = path + " is no undo file of a probe: nothing was written";
        return false;
    }
    if (GetLe32(header + kHeaderBytes - 4) != Crc32(header, kHeaderBytes - 4)) {
        why = path + ": its header does not match its checksum: nothing was written";
        return false;
    }
    ReadHeaderFields(header, sizeof kMagic, contents.header);
    uint32_t crc = Crc32(header, sizeof header);
    // Entries count once a seal covers them.
    std::vector<SavedSector> batch;
    uint8_t record[kEntryBytes];
    for (;;) {
        const size_t tag = std::fread(record, 1, sizeof kEntryTag, file.get());
        if (tag == 0) break;
        const bool isEntry = tag == sizeof kEntryTag && std::memcmp(record, kEntryTag, tag) == 0;
        const bool isSeal = tag == sizeof kSealTag && std::memcmp(record, kSealTag, tag) == 0;
        const size_t length = isEntry ? kEntryBytes : kSealBytes;
        const size_t rest =
            (isEntry || isSeal) ? std::fread(record + tag, 1, length - tag, file.get()) : 0;
        if (!isEntry && !isSeal) {
            // One to three bytes can only be a tag cut short at the end of the file; four bytes
            // that match neither tag are damage.
            if (tag < sizeof kEntryTag) {
                contents.leftOutBytes += tag;  // cut inside the next record
                break;
            }
            why = path + ": damaged after entry " + std::to_string(contents.sectors.size()) +
                  " (no entry or seal there): nothing was written";
            return false;
        }
        // A cut last record is no error: Keep had not finished its batch, so the probe had not yet
        // been told to go on.
        if (tag + rest < length) {
            contents.leftOutBytes += tag + rest;  // cut inside this record
            break;
        }
        if (isEntry) {
            const uint64_t number = contents.sectors.size() + batch.size() + 1;
            if (GetLe32(record + kEntryBytes - 4) != Crc32(record, kEntryBytes - 4)) {
                why = path + ": entry " + std::to_string(number) +
                      " does not match its checksum: nothing was written";
                return false;
            }
            SavedSector s;
            s.address = GetLe64(record + sizeof kEntryTag);
            std::memcpy(s.data.data(), record + sizeof kEntryTag + 8, s.data.size());
            batch.push_back(s);
        } else {
            const uint64_t count = GetLe64(record + sizeof kSealTag);
            // At this point `crc` covers everything before the seal, as `crc_` did in Keep; it
            // takes in the seal itself only at the end of the loop.
            if (GetLe32(record + kSealBytes - 4) != crc ||
                count != contents.sectors.size() + batch.size()) {
                why = path + ": the seal after entry " +
                      std::to_string(contents.sectors.size() + batch.size()) +
                      " does not match the file before it: nothing was written";
                return false;
            }
            contents.sectors.insert(contents.sectors.end(), batch.begin(), batch.end());
            batch.clear();
        }
        crc = Crc32(record, length, crc);
    }
    contents.unsealedEntries = batch.size();
    // Whole entries without a seal count as left out too: two of them and 100 bytes of a third
    // give 2 * 528 + 100 = 1156.
    contents.leftOutBytes += batch.size() * kEntryBytes;
    return true;
}

std::vector<uint64_t> GiveBack(const UndoContents& contents, SectorDevice& device) {
    std::vector<uint64_t> failed;
    // Newest first, because a sector can be kept more than once: sector 0 is kept with its first
    // data and perhaps again while it holds a probe tag. The oldest entry must be written last to
    // win.
    for (auto it = contents.sectors.rbegin(); it != contents.sectors.rend(); ++it) {
        // An address past the device's end is reported as failed without a write. The list follows
        // the writing order and can name an address twice.
        if (it->address >= device.Sectors() ||
            device.Write(it->address, 1, it->data.data()) != TN_OK) {
            failed.push_back(it->address);
        }
    }
    return failed;
}

}  // namespace mendal
