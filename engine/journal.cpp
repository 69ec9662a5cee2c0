// Recovery journals: what a run read before the erase, kept on the host in
// the state folder until the drive has its U-block back.
//
// File layout (numbers of the file's own header big-endian; the records are
// the exported packed records in host order, as this host wrote them):
//   0   8  "TNJOURNL"
//   8   2  version (1)
//   10  4  body length
//   14  53 TN_DRIVE_IDENTITY
//   67  8  saved at, seconds
//   75  .. _SDeviceInfo_4RecoveryAndUdate without its handle
//   end 4  CRC-32 of every byte before it
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/boundary.h"
#include "platform/bytes.h"
#include "platform/host.h"
#include "trennic.h"

namespace trennic::engine {
namespace {

constexpr char kMagic[8] = {'T', 'N', 'J', 'O', 'U', 'R', 'N', 'L'};
constexpr uint16_t kVersion = 1;
constexpr size_t kOffVersion = 8;
constexpr size_t kOffLength = 10;
constexpr size_t kOffIdentity = 14;
constexpr size_t kOffSavedAt = kOffIdentity + sizeof(TN_DRIVE_IDENTITY);
constexpr size_t kOffRecord = kOffSavedAt + 8;
constexpr size_t kRecordBytes = sizeof(_SDeviceInfo_4RecoveryAndUdate) - sizeof(TN_HANDLE);
constexpr size_t kBodyBytes = kOffRecord + kRecordBytes - kOffIdentity;
constexpr size_t kFileBytes = kOffRecord + kRecordBytes + 4;
static_assert(kOffSavedAt == 67 && kOffRecord == 75, "journal layout");
static_assert(kRecordBytes == 3676, "journal layout");
constexpr char kSuffix[] = ".journal";
// Room for the journal, its temporary copy and the file system's own needs.
constexpr uint64_t kSpaceNeeded = 64 * 1024;

uint32_t Crc32(const uint8_t* data, size_t size) {
    static const auto table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

uint64_t Fnv64(const uint8_t* data, size_t size, uint64_t h = 0xCBF29CE484222325ull) {
    for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 0x100000001B3ull;
    return h;
}

const uint8_t* RecordBody(const _SDeviceInfo_4RecoveryAndUdate& r) {
    return reinterpret_cast<const uint8_t*>(&r) + sizeof(TN_HANDLE);
}

std::vector<uint8_t> Encode(const TN_JOURNAL& j) {
    std::vector<uint8_t> out(kFileBytes, 0);
    std::memcpy(out.data(), kMagic, sizeof kMagic);
    PutBe16(out.data() + kOffVersion, kVersion);
    PutBe32(out.data() + kOffLength, static_cast<uint32_t>(kBodyBytes));
    std::memcpy(out.data() + kOffIdentity, &j.Identity, sizeof j.Identity);
    PutBe32(out.data() + kOffSavedAt, static_cast<uint32_t>(j.qwSavedAt >> 32));
    PutBe32(out.data() + kOffSavedAt + 4, static_cast<uint32_t>(j.qwSavedAt));
    std::memcpy(out.data() + kOffRecord, RecordBody(j.Info), kRecordBytes);
    PutBe32(out.data() + kFileBytes - 4, Crc32(out.data(), kFileBytes - 4));
    return out;
}

uint32_t Decode(const std::vector<uint8_t>& in, TN_JOURNAL& j) {
    if (in.size() != kFileBytes || std::memcmp(in.data(), kMagic, sizeof kMagic) != 0 ||
        GetBe16(in.data() + kOffVersion) != kVersion ||
        GetBe32(in.data() + kOffLength) != kBodyBytes ||
        GetBe32(in.data() + kFileBytes - 4) != Crc32(in.data(), kFileBytes - 4)) {
        return TN_ERR_JOURNAL_BROKEN;
    }
    std::memset(&j, 0, sizeof j);
    std::memcpy(&j.Identity, in.data() + kOffIdentity, sizeof j.Identity);
    j.qwSavedAt =
        (uint64_t{GetBe32(in.data() + kOffSavedAt)} << 32) | GetBe32(in.data() + kOffSavedAt + 4);
    std::memcpy(reinterpret_cast<uint8_t*>(&j.Info) + sizeof(TN_HANDLE), in.data() + kOffRecord,
                kRecordBytes);
    j.Info.hDevice = TN_INVALID_HANDLE_VALUE;
    return TN_OK;
}

// One journal per drive: its identity and its U-block (which holds the
// serial) name the file, so two drives of one model keep two journals.
std::string FileName(const TN_JOURNAL& j) {
    const auto* id = reinterpret_cast<const uint8_t*>(&j.Identity);
    const uint64_t h =
        Fnv64(j.Info.UBlk.abSector, sizeof j.Info.UBlk.abSector, Fnv64(id, sizeof j.Identity));
    char name[64];
    std::snprintf(name, sizeof name, "%08X-%016llX%s", j.Identity.dwChipVer,
                  static_cast<unsigned long long>(h), kSuffix);
    return name;
}

uint32_t JournalDir(std::string& dir) {
    dir = platform::ActiveHost().StateDirectory();
    if (dir.empty()) return TN_ERR_JOURNAL_DIR;
    dir += "/journals";
    return platform::files::MakeDirectories(dir) ? TN_OK : TN_ERR_JOURNAL_DIR;
}

uint32_t CopyOut(const std::string& text, char* out, uint32_t size) {
    if (out == nullptr || size == 0) return TN_OK;
    if (text.size() >= size) {
        out[0] = '\0';
        return TN_ERR_BUFFER_TOO_SMALL;
    }
    std::memcpy(out, text.c_str(), text.size() + 1);
    return TN_OK;
}

std::vector<std::string> JournalFiles(const std::string& dir) {
    std::vector<std::string> paths;
    for (const auto& name : platform::files::FindFiles(dir + "/*" + kSuffix)) {
        paths.push_back(dir + "/" + name);
    }
    return paths;
}

uint32_t Load(const std::string& path, TN_JOURNAL& j) {
    const auto bytes = platform::files::ReadWholeFile(path);
    if (!bytes) return TN_ERR_JOURNAL_READ;
    return Decode(*bytes, j);
}

uint32_t Save(const TN_JOURNAL& j, std::string& path) {
    std::string dir;
    if (const uint32_t s = JournalDir(dir); s != TN_OK) return s;
    const auto free = platform::files::FreeBytes(dir);
    if (!free || *free < kSpaceNeeded) return TN_ERR_JOURNAL_SPACE;
    path = dir + "/" + FileName(j);
    return platform::files::WriteFileAtomic(path, Encode(j)) ? TN_OK : TN_ERR_JOURNAL_WRITE;
}

uint32_t Find(const TN_DRIVE_IDENTITY& id, std::string& best, uint32_t& matches) {
    matches = 0;
    std::string dir;
    if (const uint32_t s = JournalDir(dir); s != TN_OK) return s;
    uint64_t newest = 0;
    for (const auto& path : JournalFiles(dir)) {
        TN_JOURNAL j;
        if (Load(path, j) != TN_OK || std::memcmp(&j.Identity, &id, sizeof id) != 0) continue;
        if (matches++ == 0 || j.qwSavedAt >= newest) {
            newest = j.qwSavedAt;
            best = path;
        }
    }
    return matches > 0 ? TN_OK : TN_ERR_JOURNAL_NONE;
}

}  // namespace
}  // namespace trennic::engine

namespace engine = trennic::engine;

uint32_t Trennic_GetJournalDir(char* szDir, uint32_t cbDir) {
    return trennic::GuardStatus(TN_ERR_JOURNAL_DIR, [&]() -> uint32_t {
        std::string dir;
        if (const uint32_t s = engine::JournalDir(dir); s != TN_OK) return s;
        return engine::CopyOut(dir, szDir, cbDir);
    });
}

uint32_t Trennic_SaveJournal(const TN_JOURNAL* pJournal, char* szPath, uint32_t cbPath) {
    return trennic::GuardStatus(TN_ERR_JOURNAL_WRITE, [&]() -> uint32_t {
        if (pJournal == nullptr) return TN_ERR_JOURNAL_WRITE;
        std::string path;
        if (const uint32_t s = engine::Save(*pJournal, path); s != TN_OK) return s;
        return engine::CopyOut(path, szPath, cbPath);
    });
}

uint32_t Trennic_LoadJournal(const char* szPath, TN_JOURNAL* pJournal) {
    return trennic::GuardStatus(TN_ERR_JOURNAL_READ, [&]() -> uint32_t {
        if (szPath == nullptr || pJournal == nullptr) return TN_ERR_JOURNAL_READ;
        return engine::Load(szPath, *pJournal);
    });
}

uint32_t Trennic_FindJournal(const TN_DRIVE_IDENTITY* pIdentity, char* szPath, uint32_t cbPath,
                             uint32_t* pdwMatches) {
    return trennic::GuardStatus(TN_ERR_JOURNAL_READ, [&]() -> uint32_t {
        if (pdwMatches != nullptr) *pdwMatches = 0;
        if (pIdentity == nullptr) return TN_ERR_JOURNAL_NONE;
        std::string path;
        uint32_t matches = 0;
        const uint32_t s = engine::Find(*pIdentity, path, matches);
        if (pdwMatches != nullptr) *pdwMatches = matches;
        if (s != TN_OK) return s;
        return engine::CopyOut(path, szPath, cbPath);
    });
}

uint32_t Trennic_ListJournals(char* szPaths, uint32_t cbPaths, uint32_t* pdwCount) {
    return trennic::GuardStatus(TN_ERR_JOURNAL_READ, [&]() -> uint32_t {
        if (pdwCount != nullptr) *pdwCount = 0;
        std::string dir;
        if (const uint32_t s = engine::JournalDir(dir); s != TN_OK) return s;
        std::string all;
        const auto paths = engine::JournalFiles(dir);
        for (const auto& path : paths) all.append(path).push_back('\0');
        if (pdwCount != nullptr) *pdwCount = static_cast<uint32_t>(paths.size());
        if (szPaths == nullptr || cbPaths == 0) return TN_OK;
        if (all.size() + 1 > cbPaths) return TN_ERR_BUFFER_TOO_SMALL;
        std::memcpy(szPaths, all.data(), all.size());
        szPaths[all.size()] = '\0';
        return TN_OK;
    });
}

uint32_t Trennic_RemoveJournal(const char* szPath) {
    return trennic::GuardStatus(TN_ERR_JOURNAL_REMOVE, [&]() -> uint32_t {
        if (szPath == nullptr) return TN_ERR_JOURNAL_READ;
        TN_JOURNAL j;
        if (const uint32_t s = engine::Load(szPath, j); s != TN_OK) return s;
        return trennic::platform::files::RemoveFile(szPath) ? TN_OK : TN_ERR_JOURNAL_REMOVE;
    });
}
