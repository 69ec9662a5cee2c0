#include "format/key_io.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>
#include <vector>

#include "channel/commands.h"
#include "platform/bytes.h"
#include "platform/crypto.h"
#include "secure/key_family.h"
#include "secure/private_area.h"

namespace trennic::format {
namespace {

using secure::KeyFamily;

void SwapWords(uint8_t* data, size_t bytes) {
    for (size_t i = 0; i + 1 < bytes; i += 2) std::swap(data[i], data[i + 1]);
}

bool Transform(const uint8_t* key32, uint8_t* data, size_t bytes, bool encrypt) {
    if (bytes % platform::kAesBlock != 0) return false;
    SwapWords(data, bytes);
    bool ok = true;
    for (size_t at = 0; ok && at < bytes; at += platform::kAesBlock) {
        ok = encrypt ? platform::AesEncryptBlock(key32, 32, data + at, data + at)
                     : platform::AesDecryptBlock(key32, 32, data + at, data + at);
    }
    SwapWords(data, bytes);
    return ok;
}

bool Fits(uint64_t base, uint64_t address, uint64_t count) {
    return base + address + count <= 0x100000000ull;
}

}  // namespace

bool EncryptPrivateData(const uint8_t* key32, uint8_t* data, size_t bytes) {
    return Transform(key32, data, bytes, true);
}

bool DecryptPrivateData(const uint8_t* key32, uint8_t* data, size_t bytes) {
    return Transform(key32, data, bytes, false);
}

std::optional<uint32_t> LunBase(Handle h, uint32_t lun) {
    const KeyFamily f = secure::CurrentKeyFamily();
    if (!secure::IsPerLun(f)) return 0;
    if (lun >= secure::settings::kMaxRecords) return std::nullopt;
    secure::SettingsSector s{};
    if (!secure::ReadSettings(h, s)) return std::nullopt;
    return secure::GetRecord(s, f, lun).start;
}

std::optional<uint32_t> PrivateBase(Handle h, uint32_t lun) {
    const KeyFamily f = secure::CurrentKeyFamily();
    secure::SettingsSector s{};
    if (secure::IsPerLun(f)) {
        if (lun >= secure::settings::kMaxRecords || !secure::ReadSettings(h, s)) {
            return std::nullopt;
        }
        const secure::LunRecord r = secure::GetRecord(s, f, lun);
        return static_cast<uint32_t>(uint64_t{r.start} + r.publicSectors);
    }
    // An open private area on 0x0801 is addressed as the LUN shows it.
    if (f == KeyFamily::V0801 && secure::IsPrivateAreaOpen(h)) return 0;
    if (!secure::ReadSettings(h, s)) return std::nullopt;
    return GetBe32(s.data() + secure::settings::kPrivateStart +
                   secure::settings::kRecordSize * lun);
}

bool ReadLunSectors(Handle h, uint8_t* buffer, uint32_t address, uint32_t count, uint32_t lun) {
    const auto base = LunBase(h, lun);
    if (!base || !Fits(*base, address, count)) return false;
    return channel::CmdReadLba(h, buffer, *base + address, count);
}

bool WriteUnits(Handle h, const uint8_t* buffer, uint64_t base, uint32_t address, uint32_t count) {
    if (count == 0) return true;
    constexpr size_t kBytes = channel::kSectorSize;
    const uint32_t head = address % kUnitSectors;
    // Data that ends on a unit boundary needs no tail: rewriting the next
    // unit would reach past the part (and past the device at its end).
    const uint32_t tail = (kUnitSectors - (head + count) % kUnitSectors) % kUnitSectors;
    const uint64_t first = base + address - head;
    const uint64_t total = uint64_t{head} + count + tail;
    if (first + total > 0x100000000ull) return false;
    const auto at = static_cast<uint32_t>(first);
    std::vector<uint8_t> units(total * kBytes);
    if (head != 0 && !channel::CmdReadLba(h, units.data(), at, head)) return false;
    if (tail != 0 && !channel::CmdReadLba(h, units.data() + (uint64_t{head} + count) * kBytes,
                                          static_cast<uint32_t>(at + head + count), tail)) {
        return false;
    }
    std::memcpy(units.data() + size_t{head} * kBytes, buffer, size_t{count} * kBytes);
    return channel::CmdWriteLba(h, units.data(), at, static_cast<uint32_t>(total));
}

bool WriteLunSectors(Handle h, const uint8_t* buffer, uint32_t address, uint32_t count,
                     uint32_t lun) {
    const auto base = LunBase(h, lun);
    return base && WriteUnits(h, buffer, *base, address, count);
}

bool TransformWithLoadedKey(Handle h, uint8_t* data, size_t bytes, bool encrypt) {
    std::array<uint8_t, 512> block{};
    if (!channel::CmdReadRegisters(h, secure::kDataKeyBlock, block.data())) return false;
    const bool done = Transform(block.data(), data, bytes, encrypt);
    platform::WipeSecret(block.data(), block.size());
    return done;
}

bool IsDataKeyLoaded(Handle h) {
    std::array<uint8_t, 512> block{};
    if (!channel::CmdReadRegisters(h, secure::kDataKeyBlock, block.data())) return false;
    const bool loaded =
        std::any_of(block.begin(), block.begin() + kDataKeyBytes, [](uint8_t b) { return b != 0; });
    platform::WipeSecret(block.data(), block.size());
    return loaded;
}

bool WritePrivateSectors(Handle h, uint8_t* buffer, uint32_t address, uint32_t count,
                         uint32_t lun) {
    const auto base = PrivateBase(h, lun);
    if (!base) return false;
    if (secure::UsesEncryptedScheme(h) &&
        !TransformWithLoadedKey(h, buffer, size_t{count} * channel::kSectorSize, true)) {
        return false;
    }
    return WriteUnits(h, buffer, *base, address, count);
}

}  // namespace trennic::format
