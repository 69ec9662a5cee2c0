// Recovery journals: what a run read before the erase, kept on the host in
// the state folder until the drive has its U-block back.
//
// File layout (numbers of the file's own header big-endian; the records are
// the exported packed records in host order, as this host wrote them):
//   0   8  "TNJOURNL"
//   8   2  version (2; a version 1 file ends after the record)
//   10  4  body length
//   14  53 TN_DRIVE_IDENTITY
//   67  8  saved at, seconds
//   75  .. _SDeviceInfo_4RecoveryAndUdate without its handle
//   3751 584 TN_DRIVE_PLACE (version 2)
//   end 4  CRC-32 of every byte before it
//
// Look-alike drives share an identity once erased, so a journal also keeps
// where its drive sat (port path, disk path); a search that still finds more
// than one journal for a drive names them all rather than pick one.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/family.h"
#include "platform/boundary.h"
#include "platform/bytes.h"
#include "platform/host.h"
#include "platform/state_files.h"
#include "trennic.h"

namespace trennic::engine {
namespace {

constexpr char kMagic[8] = {'T', 'N', 'J', 'O', 'U', 'R', 'N', 'L'};
constexpr uint16_t kVersionWithoutPlace = 1;
constexpr uint16_t kVersion = 2;
constexpr size_t kOffVersion = 8;
constexpr size_t kOffLength = 10;
constexpr size_t kOffIdentity = 14;
constexpr size_t kOffSavedAt = kOffIdentity + sizeof(TN_DRIVE_IDENTITY);
constexpr size_t kOffRecord = kOffSavedAt + 8;
constexpr size_t kRecordBytes = sizeof(_SDeviceInfo_4RecoveryAndUdate) - sizeof(TN_HANDLE);
constexpr size_t kOffPlace = kOffRecord + kRecordBytes;
constexpr size_t BodyBytes(uint16_t version) {
    return kOffPlace - kOffIdentity + (version == kVersion ? sizeof(TN_DRIVE_PLACE) : 0);
}
constexpr size_t FileBytes(uint16_t version) {
    return kOffIdentity + BodyBytes(version) + 4;
}
static_assert(kOffSavedAt == 67 && kOffRecord == 75 && kOffPlace == 3751, "journal layout");
static_assert(kRecordBytes == 3676, "journal layout");
static_assert(FileBytes(kVersionWithoutPlace) == 3755 && FileBytes(kVersion) == 4339,
              "journal layout");
// No journal is larger: a bigger file is not read at all.
constexpr uint64_t kLargestFile = FileBytes(kVersion);
constexpr char kSuffix[] = ".journal";
// Room for the journal, its temporary copy and the file system's own needs.
constexpr uint64_t kSpaceNeeded = 64 * 1024;

// Table-driven CRC-32 with the reflected polynomial. The table is built once, on the first call,
// and each data byte then costs one lookup. The ASCII text "123456789" gives 0xCBF43926.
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

// FNV-1a: xor the byte in, then multiply, with overflow wrapping at 64 bits. Passing an earlier
// result as h continues that hash over a second block.
uint64_t Fnv64(const uint8_t* data, size_t size, uint64_t h = 0xCBF29CE484222325ull) {
    for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 0x100000001B3ull;
    return h;
}

// Skips the handle, which has meaning only in the process that opened it. This relies on the
// handle being the first member of the packed record.
const uint8_t* RecordBody(const _SDeviceInfo_4RecoveryAndUdate& r) {
    return reinterpret_cast<const uint8_t*>(&r) + sizeof(TN_HANDLE);
}

std::vector<uint8_t> Encode(const TN_JOURNAL& j, const TN_DRIVE_PLACE& place) {
    const size_t size = FileBytes(kVersion);
    std::vector<uint8_t> out(size, 0);
    std::memcpy(out.data(), kMagic, sizeof kMagic);
    PutBe16(out.data() + kOffVersion, kVersion);
    PutBe32(out.data() + kOffLength, static_cast<uint32_t>(BodyBytes(kVersion)));
    std::memcpy(out.data() + kOffIdentity, &j.Identity, sizeof j.Identity);
    PutBe32(out.data() + kOffSavedAt, static_cast<uint32_t>(j.qwSavedAt >> 32));
    PutBe32(out.data() + kOffSavedAt + 4, static_cast<uint32_t>(j.qwSavedAt));
    std::memcpy(out.data() + kOffRecord, RecordBody(j.Info), kRecordBytes);
    std::memcpy(out.data() + kOffPlace, &place, sizeof place);
    PutBe32(out.data() + size - 4, Crc32(out.data(), size - 4));
    return out;
}

// Texts of the place end inside their fields, whatever the file held.
void Terminate(TN_DRIVE_PLACE& place) {
    place.szPortPath[sizeof place.szPortPath - 1] = '\0';
    place.szDiskPath[sizeof place.szDiskPath - 1] = '\0';
    place.szDevice[sizeof place.szDevice - 1] = '\0';
}

uint32_t Decode(const std::vector<uint8_t>& in, TN_JOURNAL& j, TN_DRIVE_PLACE& place) {
    if (in.size() < kOffIdentity || std::memcmp(in.data(), kMagic, sizeof kMagic) != 0) {
        return TN_ERR_JOURNAL_BROKEN;
    }
    const uint16_t version = GetBe16(in.data() + kOffVersion);
    if (version != kVersion && version != kVersionWithoutPlace) return TN_ERR_JOURNAL_BROKEN;
    const size_t size = FileBytes(version);
    if (in.size() != size || GetBe32(in.data() + kOffLength) != BodyBytes(version) ||
        GetBe32(in.data() + size - 4) != Crc32(in.data(), size - 4)) {
        return TN_ERR_JOURNAL_BROKEN;
    }
    std::memset(&j, 0, sizeof j);
    std::memset(&place, 0, sizeof place);
    std::memcpy(&j.Identity, in.data() + kOffIdentity, sizeof j.Identity);
    j.qwSavedAt =
        (uint64_t{GetBe32(in.data() + kOffSavedAt)} << 32) | GetBe32(in.data() + kOffSavedAt + 4);
    std::memcpy(reinterpret_cast<uint8_t*>(&j.Info) + sizeof(TN_HANDLE), in.data() + kOffRecord,
                kRecordBytes);
    j.Info.hDevice = TN_INVALID_HANDLE_VALUE;
    if (version == kVersion) {
        std::memcpy(&place, in.data() + kOffPlace, sizeof place);
        Terminate(place);
    }
    return TN_OK;
}

// One journal per drive: its identity, its U-block (which holds the serial)
// and its place name the file, so two drives of one model keep two
// journals even when their settings sectors are the same.
std::string FileName(const TN_JOURNAL& j, const TN_DRIVE_PLACE& place) {
    const auto* id = reinterpret_cast<const uint8_t*>(&j.Identity);
    const auto* where = reinterpret_cast<const uint8_t*>(&place);
    const uint64_t h = Fnv64(
        where, sizeof place,
        Fnv64(j.Info.UBlk.abSector, sizeof j.Info.UBlk.abSector, Fnv64(id, sizeof j.Identity)));
    char name[64];
    std::snprintf(name, sizeof name, "%08X-%016llX%s", j.Identity.dwChipVer,
                  static_cast<unsigned long long>(h), kSuffix);
    return name;
}

// The folder, made when missing; `dir` names it also when it cannot be made
// (empty only when the host names no state folder at all). Copies left by a
// writer that died are cleared on the way.
uint32_t JournalDir(std::string& dir) {
    dir = platform::ActiveHost().StateDirectory();
    if (dir.empty()) return TN_ERR_JOURNAL_DIR;
    dir += "/journals";
    if (!platform::files::MakeDirectories(dir)) return TN_ERR_JOURNAL_DIR;
    platform::files::RemoveStaleTemporaries(dir, kSuffix);
    return TN_OK;
}

// A caller that passes no buffer does not want the text, and that counts as success. The size
// includes the terminator, so a text of 10 characters needs 11. A text that does not fit is never
// cut: the buffer gets an empty string.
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

uint32_t Load(const std::string& path, TN_JOURNAL& j, TN_DRIVE_PLACE& place) {
    const auto file = platform::files::ReadFileUpTo(path, kLargestFile);
    if (file.result == platform::files::ReadResult::TooLarge) return TN_ERR_JOURNAL_BROKEN;
    if (file.result != platform::files::ReadResult::Ok) return TN_ERR_JOURNAL_READ;
    return Decode(file.bytes, j, place);
}

uint32_t Save(const TN_JOURNAL& j, const TN_DRIVE_PLACE& place, std::string& path) {
    std::string dir;
    if (const uint32_t s = JournalDir(dir); s != TN_OK) return s;
    const auto free = platform::files::FreeBytes(dir);
    if (!free || *free < kSpaceNeeded) return TN_ERR_JOURNAL_SPACE;
    TN_DRIVE_PLACE kept = place;
    Terminate(kept);
    path = dir + "/" + FileName(j, kept);
    return platform::files::WriteFileAtomic(path, Encode(j, kept)) ? TN_OK : TN_ERR_JOURNAL_WRITE;
}

// A journal may finish a drive only when it says what the drive is: the
// identity read live, the chip its record works for, and a settings sector
// of the kind that chip keeps (a forged or stray file with a sound checksum
// would otherwise write its own serial and layout onto the drive).
uint32_t Check(const TN_JOURNAL& j, const TN_DRIVE_IDENTITY& live) {
    if (std::memcmp(&j.Identity, &live, sizeof live) != 0) return TN_ERR_JOURNAL_MISMATCH;
    const uint32_t chip = live.dwChipVer;
    const FamilyInfo* family = FindFamily(chip);
    if (family == nullptr || j.Info.dwChipVer != chip || j.Info.bUBlkIndex != family->ublkIndex) {
        return TN_ERR_JOURNAL_MISMATCH;
    }
    const uint8_t kind = ExpectedUblkKind(chip);
    const uint8_t* u = j.Info.UBlk.abSector;
    if (u[0] != kind || u[1] != static_cast<uint8_t>(kind ^ 0xFF)) return TN_ERR_JOURNAL_MISMATCH;
    return TN_OK;
}

struct Candidate {
    std::string path;
    TN_DRIVE_PLACE place;
};

template <size_t N>
bool SameText(const char (&kept)[N], const char (&now)[N]) {
    return now[0] != '\0' && strncmp(kept, now, N) == 0;
}

// Of the journals that fit, those kept at the drive's port path; among
// several there (a port that held two of them) or none, those of its
// physical device, else of its disk. What no field narrows stays whole: one
// journal that fits is a single drive, moved to another port.
std::vector<const Candidate*> Narrow(const std::vector<Candidate>& fits,
                                     const TN_DRIVE_PLACE& now) {
    std::vector<const Candidate*> pool;
    pool.reserve(fits.size());
    for (const auto& c : fits) pool.push_back(&c);
    auto keep = [&](auto same) {
        std::vector<const Candidate*> kept;
        for (const auto* c : pool) {
            if (same(c->place)) kept.push_back(c);
        }
        if (!kept.empty()) pool = kept;
        return pool.size() == 1;
    };
    if (keep([&](const TN_DRIVE_PLACE& p) { return SameText(p.szPortPath, now.szPortPath); })) {
        return pool;
    }
    if (keep([&](const TN_DRIVE_PLACE& p) { return SameText(p.szDevice, now.szDevice); })) {
        return pool;
    }
    keep([&](const TN_DRIVE_PLACE& p) { return SameText(p.szDiskPath, now.szDiskPath); });
    return pool;
}

uint32_t Find(const TN_DRIVE_IDENTITY& id, const TN_DRIVE_PLACE& now,
              std::vector<std::string>& paths, uint32_t& matches) {
    matches = 0;
    paths.clear();
    std::string dir;
    if (const uint32_t s = JournalDir(dir); s != TN_OK) return s;
    std::vector<Candidate> fits;
    for (const auto& path : JournalFiles(dir)) {
        TN_JOURNAL j;
        Candidate c{path, {}};
        if (Load(path, j, c.place) != TN_OK || Check(j, id) != TN_OK) continue;
        fits.push_back(std::move(c));
    }
    matches = static_cast<uint32_t>(fits.size());
    if (fits.empty()) return TN_ERR_JOURNAL_NONE;
    const auto chosen = Narrow(fits, now);
    for (const auto* c : chosen) paths.push_back(c->path);
    return chosen.size() == 1 ? TN_OK : TN_ERR_JOURNAL_AMBIGUOUS;
}

// NUL-terminated texts one after another, and one more NUL.
uint32_t CopyList(const std::vector<std::string>& texts, char* out, uint32_t size) {
    if (out == nullptr || size == 0) return TN_OK;
    std::string all;
    for (const auto& t : texts) all.append(t).push_back('\0');
    if (all.size() + 1 > size) {
        out[0] = '\0';
        return TN_ERR_BUFFER_TOO_SMALL;
    }
    std::memcpy(out, all.data(), all.size());
    out[all.size()] = '\0';
    return TN_OK;
}

}  // namespace
}  // namespace trennic::engine

namespace engine = trennic::engine;

uint32_t Trennic_GetJournalDir(char* szDir, uint32_t cbDir) {
    return trennic::GuardStatus(TN_ERR_JOURNAL_DIR, [&]() -> uint32_t {
        std::string dir;
        const uint32_t s = engine::JournalDir(dir);
        // The folder is named even when it cannot be made, for the message.
        const uint32_t copied = engine::CopyOut(dir, szDir, cbDir);
        return s != TN_OK ? s : copied;
    });
}

uint32_t Trennic_SaveJournal(const TN_JOURNAL* pJournal, char* szPath, uint32_t cbPath) {
    return trennic::GuardStatus(TN_ERR_JOURNAL_WRITE, [&]() -> uint32_t {
        if (pJournal == nullptr) return TN_ERR_JOURNAL_WRITE;
        std::string path;
        if (const uint32_t s = engine::Save(*pJournal, TN_DRIVE_PLACE{}, path); s != TN_OK) {
            return s;
        }
        return engine::CopyOut(path, szPath, cbPath);
    });
}

uint32_t Trennic_SaveJournal2(const TN_JOURNAL* pJournal, const TN_DRIVE_PLACE* pPlace,
                              char* szPath, uint32_t cbPath) {
    return trennic::GuardStatus(TN_ERR_JOURNAL_WRITE, [&]() -> uint32_t {
        if (pJournal == nullptr) return TN_ERR_JOURNAL_WRITE;
        std::string path;
        const TN_DRIVE_PLACE place = pPlace != nullptr ? *pPlace : TN_DRIVE_PLACE{};
        if (const uint32_t s = engine::Save(*pJournal, place, path); s != TN_OK) return s;
        return engine::CopyOut(path, szPath, cbPath);
    });
}

uint32_t Trennic_LoadJournal(const char* szPath, TN_JOURNAL* pJournal) {
    return trennic::GuardStatus(TN_ERR_JOURNAL_READ, [&]() -> uint32_t {
        if (szPath == nullptr || pJournal == nullptr) return TN_ERR_JOURNAL_READ;
        TN_DRIVE_PLACE ignored;
        return engine::Load(szPath, *pJournal, ignored);
    });
}

uint32_t Trennic_LoadJournal2(const char* szPath, TN_JOURNAL* pJournal, TN_DRIVE_PLACE* pPlace) {
    return trennic::GuardStatus(TN_ERR_JOURNAL_READ, [&]() -> uint32_t {
        if (szPath == nullptr || pJournal == nullptr || pPlace == nullptr) {
            return TN_ERR_JOURNAL_READ;
        }
        return engine::Load(szPath, *pJournal, *pPlace);
    });
}

uint32_t Trennic_CheckJournal(const TN_JOURNAL* pJournal, const TN_DRIVE_IDENTITY* pLive) {
    return trennic::GuardStatus(TN_ERR_JOURNAL_MISMATCH, [&]() -> uint32_t {
        if (pJournal == nullptr || pLive == nullptr) return TN_ERR_JOURNAL_MISMATCH;
        return engine::Check(*pJournal, *pLive);
    });
}

uint32_t Trennic_FindJournal(const TN_DRIVE_IDENTITY* pIdentity, char* szPath, uint32_t cbPath,
                             uint32_t* pdwMatches) {
    return trennic::GuardStatus(TN_ERR_JOURNAL_READ, [&]() -> uint32_t {
        if (pdwMatches != nullptr) *pdwMatches = 0;
        if (szPath != nullptr && cbPath > 0) szPath[0] = '\0';
        if (pIdentity == nullptr) return TN_ERR_JOURNAL_NONE;
        std::vector<std::string> paths;
        uint32_t matches = 0;
        const uint32_t s = engine::Find(*pIdentity, TN_DRIVE_PLACE{}, paths, matches);
        if (pdwMatches != nullptr) *pdwMatches = matches;
        if (s != TN_OK) return s;
        return engine::CopyOut(paths.front(), szPath, cbPath);
    });
}

uint32_t Trennic_FindJournal2(const TN_DRIVE_IDENTITY* pIdentity, const TN_DRIVE_PLACE* pPlace,
                              char* szPaths, uint32_t cbPaths, uint32_t* pdwMatches) {
    return trennic::GuardStatus(TN_ERR_JOURNAL_READ, [&]() -> uint32_t {
        if (pdwMatches != nullptr) *pdwMatches = 0;
        if (szPaths != nullptr && cbPaths > 0) szPaths[0] = '\0';
        if (pIdentity == nullptr) return TN_ERR_JOURNAL_NONE;
        TN_DRIVE_PLACE now = pPlace != nullptr ? *pPlace : TN_DRIVE_PLACE{};
        engine::Terminate(now);
        std::vector<std::string> paths;
        uint32_t matches = 0;
        const uint32_t s = engine::Find(*pIdentity, now, paths, matches);
        if (pdwMatches != nullptr) *pdwMatches = matches;
        if (s != TN_OK && s != TN_ERR_JOURNAL_AMBIGUOUS) return s;
        const uint32_t copied = engine::CopyList(paths, szPaths, cbPaths);
        return s != TN_OK ? s : copied;
    });
}

uint32_t Trennic_ListJournals(char* szPaths, uint32_t cbPaths, uint32_t* pdwCount) {
    return trennic::GuardStatus(TN_ERR_JOURNAL_READ, [&]() -> uint32_t {
        if (pdwCount != nullptr) *pdwCount = 0;
        std::string dir;
        if (const uint32_t s = engine::JournalDir(dir); s != TN_OK) return s;
        const auto paths = engine::JournalFiles(dir);
        if (pdwCount != nullptr) *pdwCount = static_cast<uint32_t>(paths.size());
        return engine::CopyList(paths, szPaths, cbPaths);
    });
}

uint32_t Trennic_RemoveJournal(const char* szPath) {
    return trennic::GuardStatus(TN_ERR_JOURNAL_REMOVE, [&]() -> uint32_t {
        if (szPath == nullptr) return TN_ERR_JOURNAL_READ;
        TN_JOURNAL j;
        TN_DRIVE_PLACE place;
        if (const uint32_t s = engine::Load(szPath, j, place); s != TN_OK) return s;
        return trennic::platform::files::RemoveFile(szPath) ? TN_OK : TN_ERR_JOURNAL_REMOVE;
    });
}
