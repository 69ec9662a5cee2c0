// Partitioned-key firmware of the virtual controller, for the four
// families of the key features. It takes the LUN layout from the settings
// sector once a key layout is written there (byte 0x78 = 11):
//
//   - the logical sectors of LUN 0's image are the device's whole memory:
//     the kit's block commands address it directly (hidden area, every
//     data LUN's public and private part, the image LUN);
//   - what the host sees of data LUN k is its public part, or its private
//     part while that is switched in (0x0801 shows both together then);
//     READ CAPACITY and status-page bit 4 follow the switch, as does
//     register 0x0040 byte 13 on 0x0201/0x0502;
//   - the switch answers the per-LUN request and acknowledge registers and
//     the marker layout's fixed registers (settings 0x100 = 09 51);
//   - on 0x2806 the data key loaded into 0x8010..0x802F (reverse order) and
//     confirmed by 0x10 in 0x1DB reads back in order as register block
//     0x8000; the host view of an encrypted private part is decrypted with
//     it; writing any key register unloads it;
//   - the LUN attribute bytes of blocks 0x0150 / 0x0100 (the read-only
//     byte of 0x0180 / 0x0050 on the single-LUN families) follow the LUN
//     records whenever the settings sector is written and at a restart,
//     which also switches every private part out.
//
// Encrypted-scheme drives (device.extendedSecurity on 0x2806, not 0x01xx) leave the
// factory with a password sector whose records open with the empty
// password; the controller marks the sector (bytes 0-1 = 05 FA) once any
// record holds another password.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/bytes.h"
#include "platform/crypto.h"
#include "sim/firmware.h"
#include "sim/internal.h"

namespace trennic::sim {
namespace {

using nlohmann::json;

enum class Fam { None, V0801, V1109, F2806, F0201 };

Fam FamilyOf(uint32_t chip) {
    const auto family = static_cast<uint16_t>(chip >> 16);
    const auto variant = static_cast<uint16_t>(chip);
    if (variant == 0x0801) return Fam::V0801;
    if (variant == 0x1109) return Fam::V1109;
    if (family == 0x2806) return Fam::F2806;
    if (family == 0x0201 || family == 0x0502) return Fam::F0201;
    return Fam::None;
}
bool PerLun(Fam f) {
    return f == Fam::V1109 || f == Fam::F2806;
}
uint8_t DefaultIndex(Fam f) {
    return (f == Fam::V0801 || f == Fam::V1109) ? 0x10 : 1;
}

constexpr size_t kLayoutMark = 0x78;
constexpr uint8_t kLayoutMarkValue = 11;
constexpr uint16_t kDataKeyFirst = 0x8010, kDataKeyLast = 0x802F, kDataKeyLoad = 0x01DB;
constexpr uint8_t kPasswordSector = 2;

struct Part {
    uint64_t first = 0;
    uint64_t sectors = 0;
};

struct Layout {
    bool present = false;
    uint32_t luns = 0;
    Part publicPart[3], privatePart[3];
    uint8_t attribute[3] = {};
};

Layout ReadLayout(DriveState& state) {
    Layout l;
    const Fam f = FamilyOf(state.Description().chipId);
    const auto& s = state.ReservedSector(DefaultIndex(f));
    if (f == Fam::None || s[kLayoutMark] != kLayoutMarkValue) return l;
    l.present = true;
    if (!PerLun(f)) {
        l.luns = 1;
        l.publicPart[0] = {0, GetBe32(s.data() + 0x3C)};
        l.privatePart[0] = {GetBe32(s.data() + 0x45), GetBe32(s.data() + 0x49)};
        l.attribute[0] = s[0x3B];
        return l;
    }
    l.luns = std::min<uint32_t>(s[0x3B], 3);
    const size_t base = f == Fam::V1109 ? 0x40 : 0x3C;
    for (size_t k = 0; k < 3; ++k) {
        const uint8_t* r = s.data() + base + 13 * k;
        const uint64_t start = GetBe32(r + 1), pub = GetBe32(r + 5), priv = GetBe32(r + 9);
        l.attribute[k] = r[0];
        l.publicPart[k] = {start, pub};
        l.privatePart[k] = {start + pub, priv};
    }
    return l;
}

json& Mine(DriveState& state) {
    json& fw = state.Firmware()["key"];
    if (!fw.is_object()) fw = json::object();
    if (!fw.contains("open") || !fw["open"].is_array()) {
        fw["open"] = json::array({false, false, false});
    }
    return fw;
}

bool IsOpen(DriveState& state, uint32_t k) {
    const json& open = Mine(state)["open"];
    return k < open.size() && open[k].is_boolean() && open[k].get<bool>();
}

void ReflectSwitch(DriveState& state) {
    if (FamilyOf(state.Description().chipId) == Fam::F0201) {
        state.Registers()[0x0040 + 13] = IsOpen(state, 0) ? 1 : 0;
    }
}

void SetOpen(DriveState& state, uint32_t k, bool open) {
    if (k >= 3) return;
    Mine(state)["open"][k] = open;
    ReflectSwitch(state);
}

// The host's view of data LUN k: the public part, or the private one while
// switched in (0x0801 shows both together then).
Part VisiblePart(DriveState& state, const Layout& l, uint32_t k) {
    if (k >= l.luns) return {};
    if (!IsOpen(state, k)) return l.publicPart[k];
    if (FamilyOf(state.Description().chipId) == Fam::V0801) {
        return {0, l.publicPart[0].sectors + l.privatePart[0].sectors};
    }
    return l.privatePart[k];
}

void RefreshAttributes(DriveState& state) {
    const Fam f = FamilyOf(state.Description().chipId);
    const Layout l = ReadLayout(state);
    if (!l.present) return;
    if (!PerLun(f)) {
        // The data LUN's attribute shows as the read-only byte the host reads.
        const uint16_t at = f == Fam::V0801 ? 0x0180 + 5 : 0x0050 + 2;
        if (l.attribute[0] & 0x80) state.Registers()[at] = 1;
        return;
    }
    const uint16_t block = f == Fam::V1109 ? 0x0150 : 0x0100;
    for (uint32_t k = 0; k < 3; ++k) state.Registers()[block + 2 + 14 * k] = l.attribute[k];
}

std::array<uint8_t, 32> LoadedKey(DriveState& state) {
    std::array<uint8_t, 32> key{};
    const auto& r = state.Registers();
    for (uint16_t i = 0; i < 16; ++i) key[i] = r[kDataKeyLast - i];
    for (uint16_t i = 0; i < 16; ++i) key[16 + i] = r[kDataKeyLast - 16 - i];
    return key;
}

bool KeyLoaded(DriveState& state) {
    return Mine(state).value("keyLoaded", false);
}

bool Encrypted(const DriveState& state) {
    const auto& d = state.Description();
    // Variants 0x01xx never use the scheme, whatever the security bit says.
    return FamilyOf(d.chipId) == Fam::F2806 && ((d.chipId >> 8) & 0xFF) != 0x01 &&
           d.device.is_object() && d.device.value("extendedSecurity", false);
}

platform::Md5Digest SerialDigest(DriveState& state) {
    const auto& s = state.ReservedSector(DefaultIndex(FamilyOf(state.Description().chipId)));
    size_t n = 0;
    while (n < 25 && s[18 + n] != 0) ++n;
    platform::Md5Digest digest{};
    platform::Md5(s.data() + 18, n, digest);
    return digest;
}

// Whether a password-sector record still opens with the empty password.
bool OpensEmpty(DriveState& state, const uint8_t* record) {
    const uint8_t zero[16] = {};
    uint8_t plain[16];
    if (!platform::AesDecryptBlock(zero, 16, record + 67, plain)) return false;
    const auto digest = SerialDigest(state);
    return std::memcmp(plain, digest.data(), 16) == 0;
}

void MarkPasswordSector(DriveState& state) {
    auto& pw = state.ReservedSector(kPasswordSector);
    bool registered = false;
    for (size_t n = 0; n < 3; ++n) {
        registered = registered || !OpensEmpty(state, pw.data() + 80 * n);
    }
    pw[0] = registered ? 0x05 : 0;
    pw[1] = registered ? 0xFA : 0;
}

// Register writes with a meaning for the switch; the byte is stored first.
void OnRegisterWrite(DriveState& state, uint16_t a, uint8_t v) {
    const Fam f = FamilyOf(state.Description().chipId);
    auto& r = state.Registers();
    const auto& s = state.ReservedSector(DefaultIndex(f));
    const bool marker = PerLun(f) && s[0x100] == 0x09 && s[0x101] == 0x51;
    if (f == Fam::F2806 && a >= kDataKeyFirst && a <= kDataKeyLast) {
        Mine(state)["keyLoaded"] = false;
    }
    if (f == Fam::F2806 && a == kDataKeyLoad && v == 0x10) Mine(state)["keyLoaded"] = true;
    if (PerLun(f)) {
        const uint16_t request = f == Fam::V1109 ? 0x165 : 0x115;
        const uint16_t ack = f == Fam::V1109 ? 0x161 : 0x111;
        if (marker) {
            if (a == ack && v == 4) SetOpen(state, 0, true);
            if (a == request && v == 4) SetOpen(state, 0, false);
            return;
        }
        for (uint32_t n = 0; n < 3; ++n) {
            if (a == request + 14 * n && v == 1) SetOpen(state, n, !IsOpen(state, n));
            if (a == ack + 14 * n && v == 0) r[request + 14 * n] = 0;  // request served
        }
        return;
    }
    if (f == Fam::V0801) {
        if (a == 0x194 && v == 1) SetOpen(state, 0, !IsOpen(state, 0));
        if (a == 0x162 && v == 0) r[0x194] = 0;
    }
    if (f == Fam::F0201 && a == 0x062 && v == 1) {
        SetOpen(state, 0, !IsOpen(state, 0));
        r[0x062] = 0;  // no acknowledge on this family
    }
}

// The controller's side of the private-area cipher: 16-bit words swapped
// around an AES-256 block decryption of each 16 bytes.
void DecryptSectors(const std::array<uint8_t, 32>& key, uint8_t* data, size_t bytes) {
    for (size_t block = 0; block + 16 <= bytes; block += 16) {
        uint8_t* p = data + block;
        for (size_t i = 0; i < 16; i += 2) std::swap(p[i], p[i + 1]);
        platform::AesDecryptBlock(key.data(), key.size(), p, p);
        for (size_t i = 0; i < 16; i += 2) std::swap(p[i], p[i + 1]);
    }
}

bool InWithRoom(const Command& c, uint32_t bytes) {
    return c.direction == Direction::In && c.data != nullptr && c.length >= bytes;
}

}  // namespace

std::optional<bool> KeyFirmwareCommand(FirmwareContext& context, const Command& c) {
    DriveState& state = context.state;
    const Fam f = FamilyOf(state.Description().chipId);
    if (f == Fam::None) return std::nullopt;
    const uint8_t* cdb = c.cdb;
    switch (cdb[0]) {
        case 0xC1: {
            const uint16_t a = GetBe16(cdb + 2);
            // The patch register and code area keep the core's rules.
            if (a == 0x9050 || a >= 0xFC00) return std::nullopt;
            state.Registers()[a] = cdb[4];
            OnRegisterWrite(state, a, cdb[4]);
            return true;
        }
        case 0xC0: {
            if (f != Fam::F2806 || GetBe16(cdb + 2) != 0x8000 || !InWithRoom(c, 32)) {
                return std::nullopt;
            }
            uint8_t reply[kSector] = {};
            if (KeyLoaded(state)) {
                const auto key = LoadedKey(state);
                std::memcpy(reply, key.data(), key.size());
            }
            std::memcpy(c.data, reply, std::min<size_t>(kSector, c.length));
            return true;
        }
        case 0xD3: {
            if (c.direction != Direction::Out || c.data == nullptr || c.length < kSector) {
                return std::nullopt;
            }
            std::memcpy(state.ReservedSector(cdb[5]).data(), c.data, kSector);
            if (cdb[5] == DefaultIndex(f)) RefreshAttributes(state);
            if (cdb[5] == kPasswordSector && Encrypted(state)) MarkPasswordSector(state);
            return true;
        }
        case 0x25: {
            const Layout l = ReadLayout(state);
            if (!l.present || !InWithRoom(c, 8)) return std::nullopt;
            const Part p = VisiblePart(state, l, c.lun);
            uint8_t reply[8] = {};
            PutBe32(reply, static_cast<uint32_t>(std::max<uint64_t>(p.sectors, 1) - 1));
            PutBe32(reply + 4, kSector);
            std::memcpy(c.data, reply, 8);
            return true;
        }
        case 0xD8:
            if (cdb[1] == 0x02) {
                const Layout l = ReadLayout(state);
                const auto& luns = state.Description().luns;
                if (!l.present || !InWithRoom(c, 12) || c.lun >= luns.size()) return std::nullopt;
                uint8_t reply[kSector] = {};
                reply[1] = static_cast<uint8_t>(c.lun);
                reply[2] = static_cast<uint8_t>(luns[c.lun].statusByte & ~0x10);
                if (PerLun(f) && IsOpen(state, c.lun)) reply[2] |= 0x10;
                PutBe32(reply + 8, static_cast<uint32_t>(VisiblePart(state, l, c.lun).sectors));
                std::memcpy(c.data, reply, std::min<size_t>(kSector, c.length));
                return true;
            }
            if (cdb[1] == 0x10) {
                // A restart drops every login and the loaded key.
                for (uint32_t k = 0; k < 3; ++k) SetOpen(state, k, false);
                Mine(state)["keyLoaded"] = false;
                RefreshAttributes(state);
            }
            return std::nullopt;
        default:
            return std::nullopt;
    }
}

void FillKeyFactoryState(DriveState& state) {
    if (!Encrypted(state)) return;
    // Each LUN's record opens with the empty password and holds a data key
    // of its own, made from the serial so that drives differ.
    const auto digest = SerialDigest(state);
    const uint8_t zero[16] = {};
    auto& pw = state.ReservedSector(kPasswordSector);
    pw.fill(0);
    for (size_t n = 0; n < 3; ++n) {
        uint8_t* record = pw.data() + 80 * n;
        for (size_t half = 0; half < 2; ++half) {
            uint8_t seed[18];
            std::memcpy(seed, digest.data(), 16);
            seed[16] = static_cast<uint8_t>(n);
            seed[17] = static_cast<uint8_t>(half);
            platform::Md5Digest plain{};
            platform::Md5(seed, sizeof seed, plain);
            platform::AesEncryptBlock(zero, 16, plain.data(), record + 3 + 16 * half);
        }
        platform::AesEncryptBlock(zero, 16, digest.data(), record + 67);
    }
}

SimResult<Done> ExportKeyPart(const std::string& hostDir, char letter, uint32_t lun,
                              bool privatePart, const std::string& outFile) {
    auto fail = [](std::string field, std::string message, std::string file) {
        SimResult<Done> r;
        r.error = SimError{std::move(file), std::move(field), std::move(message)};
        return r;
    };
    letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    for (const auto& name : ListDrives(hostDir)) {
        auto drive = LoadDriveSpec(hostDir, name);
        if (!drive) continue;
        const auto& luns = drive.value->luns;
        if (std::none_of(luns.begin(), luns.end(),
                         [&](const LunSpec& l) { return l.letter == letter; })) {
            continue;
        }
        const std::string where = hostDir + "/" + name;
        auto opened = DriveState::Open(hostDir, name);
        if (!opened) return fail("state", opened.error->message, where);
        DriveState& state = **opened.value;
        const Layout l = ReadLayout(state);
        if (!l.present) return fail("key", "the drive holds no partitioned-key layout", where);
        if (lun >= l.luns) {
            return fail("lun", "no LUN " + std::to_string(lun) + " in the key layout", where);
        }
        Part part = privatePart ? l.privatePart[lun] : l.publicPart[lun];
        if (privatePart && !IsOpen(state, lun)) {
            return fail("lun",
                        "the private part of LUN " + std::to_string(lun) + " is not switched in",
                        where);
        }
        const bool decrypt = privatePart && Encrypted(state);
        if (decrypt && !KeyLoaded(state)) return fail("lun", "no data key is loaded", where);
        const auto key = LoadedKey(state);
        std::ofstream out(outFile, std::ios::binary | std::ios::trunc);
        if (!out) return fail("out", "cannot write", outFile);
        constexpr uint32_t kChunk = 2048;
        std::vector<uint8_t> buffer(size_t{kChunk} * kSector);
        for (uint64_t at = 0; at < part.sectors;) {
            const auto count = static_cast<uint32_t>(std::min<uint64_t>(kChunk, part.sectors - at));
            const size_t bytes = size_t{count} * kSector;
            state.ReadLun(0, part.first + at, count, buffer.data());
            const bool zero =
                std::all_of(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(bytes),
                            [](uint8_t b) { return b == 0; });
            if (decrypt && !zero) DecryptSectors(key, buffer.data(), bytes);
            if (zero) {
                out.seekp(static_cast<std::streamoff>((at + count) * kSector));  // a hole
            } else {
                out.write(reinterpret_cast<const char*>(buffer.data()),
                          static_cast<std::streamsize>(bytes));
            }
            at += count;
        }
        out.close();
        std::error_code ec;
        std::filesystem::resize_file(outFile, part.sectors * kSector, ec);
        if (!out || ec) return fail("out", "cannot write", outFile);
        SimResult<Done> done;
        done.value = Done{};
        return done;
    }
    return fail("letter", std::string("no drive on ") + letter + ":", hostDir);
}

}  // namespace trennic::sim
