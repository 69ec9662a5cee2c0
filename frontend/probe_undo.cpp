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

namespace mendal {
namespace {

constexpr char kMagic[8] = {'M', 'D', 'L', 'U', 'N', 'D', 'O', '1'};
constexpr size_t kPathBytes = 16;
// Header: magic, claimed sectors, device path; then entries of an address
// and the sector's 512 bytes, little-endian.
constexpr size_t kHeaderBytes = sizeof kMagic + 8 + kPathBytes;
constexpr size_t kEntryBytes = 8 + 512;

// On the disk itself, not only in the cache: the write it guards comes next.
bool Durable(std::FILE* file) {
    if (std::fflush(file) != 0) return false;
#ifdef _WIN32
    return ::_commit(::_fileno(file)) == 0;
#else
    return ::fsync(::fileno(file)) == 0;
#endif
}

}  // namespace

std::string UndoFileFor(const std::string& folder, const std::string& devicePath) {
    std::string name = "probe-";
    for (char c : devicePath) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) name += c;
    }
    return (std::filesystem::path(folder) / (name + ".undo")).string();
}

std::unique_ptr<ProbeUndoFile> ProbeUndoFile::Create(const std::string& path,
                                                     const UndoHeader& header, std::string& why) {
    std::error_code ec;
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
    if (std::fwrite(bytes, 1, sizeof bytes, file) != sizeof bytes || !Durable(file)) {
        static_cast<void>(std::fclose(file));
        std::filesystem::remove(path, ec);
        why = path + " cannot be written";
        return nullptr;
    }
    return std::unique_ptr<ProbeUndoFile>(new ProbeUndoFile(path, file));
}

ProbeUndoFile::~ProbeUndoFile() {
    if (file_ != nullptr) static_cast<void>(std::fclose(file_));
}

bool ProbeUndoFile::Keep(const std::vector<SavedSector>& sectors) {
    if (file_ == nullptr) return false;
    uint8_t entry[kEntryBytes];
    for (const SavedSector& s : sectors) {
        PutLe64(entry, s.address);
        std::memcpy(entry + 8, s.data.data(), s.data.size());
        if (std::fwrite(entry, 1, sizeof entry, file_) != sizeof entry) return false;
    }
    return Durable(file_);
}

void ProbeUndoFile::Finished() {
    if (file_ != nullptr) static_cast<void>(std::fclose(file_));
    file_ = nullptr;
    std::error_code ec;
    std::filesystem::remove(path_, ec);
}

bool ReadUndoFile(const std::string& path, UndoContents& contents, std::string& why) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                         &std::fclose);
    if (!file) {
        why = "cannot read " + path;
        return false;
    }
    uint8_t header[kHeaderBytes];
    if (std::fread(header, 1, sizeof header, file.get()) != sizeof header ||
        std::memcmp(header, kMagic, sizeof kMagic) != 0) {
        why = path + " is no undo file of a probe";
        return false;
    }
    contents.header.claimedSectors = GetLe64(header + sizeof kMagic);
    const char* text = reinterpret_cast<const char*>(header + sizeof kMagic + 8);
    contents.header.devicePath.assign(text, strnlen(text, kPathBytes));
    contents.sectors.clear();
    uint8_t entry[kEntryBytes];
    while (std::fread(entry, 1, sizeof entry, file.get()) == sizeof entry) {
        SavedSector s;
        s.address = GetLe64(entry);
        std::memcpy(s.data.data(), entry + 8, s.data.size());
        contents.sectors.push_back(s);
    }
    return true;
}

std::vector<uint64_t> GiveBack(const UndoContents& contents, SectorDevice& device) {
    std::vector<uint64_t> failed;
    for (auto it = contents.sectors.rbegin(); it != contents.sectors.rend(); ++it) {
        if (it->address >= device.Sectors() ||
            device.Write(it->address, 1, it->data.data()) != TN_OK) {
            failed.push_back(it->address);
        }
    }
    return failed;
}

}  // namespace mendal
