// Device firmware of the virtual controller: the register blocks the device
// queries read (identifiers, serial, capacity, read-only state, security and
// flash-level bits, geometry), the flash-level reserved-sector store and
// write protection of the single-LUN families.
//
// The drive description's "device" section (every field optional):
//   vid, pid              USB identifiers in the family's register block
//   blankSerial           the serial field holds 25 zero bytes
//   serialLeadingZeros    zero bytes in front of the serial text (0-24)
//   memoryCapacity        sectors reported by the capacity blocks
//                         (default: the sum of the LUN capacities)
//   readOnly              write protection of every LUN at start
//   extendedSecurity      block 0x64 byte 0 bit 4
//   needsFlashLevel       block 0x4000 byte 14 bit 4
//   geometry              [g18, g19, g20, g21, g24] into block 0x7000
//   geometryCorrection    block 0x7000 byte 31 bit 0x20
//   reservedCommands      false: the direct reserved-sector commands fail
//   portMarker            0x16030801 drives: bytes 0x55 0x66 at registers
//                         0x01C1-0x01C2, how the topology match knows this
//                         maker's drives (default true)
//   store                 {block, spare, prefill, badWrites}: the flash-level
//                         store's two blocks (registers 0x1C4-0x1C7), whether
//                         page 0 starts with the factory reserved sectors, and
//                         how many page writes into it store a wrong byte
#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/bytes.h"
#include "sim/firmware.h"
#include "sim/json_reader.h"

namespace trennic::sim {

// Kept parsed by the drive (FirmwareSections), so named outside this file.
struct DeviceSection {
    uint16_t vid = 0x5E4D;
    uint16_t pid = 0x0A01;
    bool blankSerial = false;
    uint32_t serialLeadingZeros = 0;
    std::optional<uint32_t> memoryCapacity;
    bool readOnly = false;
    bool extendedSecurity = false;
    bool needsFlashLevel = false;
    std::optional<std::array<uint8_t, 5>> geometry;
    bool geometryCorrection = false;
    bool reservedCommands = true;
    bool portMarker = true;
    // Set by the mere presence of a "store" object, so an empty one switches the store on with the
    // defaults below.
    bool store = false;
    uint16_t storeBlock = 0x0200;
    uint16_t storeSpare = 0x0201;
    bool prefill = true;
    uint32_t badWrites = 0;
};

namespace {

using nlohmann::json;
using reader::Flag;
using reader::Number;
using reader::Refusal;

// Turns the drive description's "device" section into controller state and into answers for a few
// commands. Parse checks the section and fills a DeviceSection, throwing Refused at the first bad
// field; ValidateDeviceSection turns that into a SimError, while the other two entry points catch
// it and do nothing. FillDeviceFactoryState seeds the registers and the settings sector of a fresh
// drive. DeviceFirmwareCommand later works from those registers, and answers a command itself only
// where the section or write protection changes the outcome; otherwise it returns nullopt.
constexpr uint16_t kStoreRegisters = 0x01C4;

// The high half of the chip id is the family, the low half the variant: 0x28061109 gives 0x2806
// here and 0x1109 from Variant.
uint16_t Family(uint32_t chip) {
    return static_cast<uint16_t>(chip >> 16);
}
uint16_t Variant(uint32_t chip) {
    return static_cast<uint16_t>(chip);
}
// The chip tests can overlap, since some look at the variant and others at the family. 0x28061109
// passes both Is1109 and Is2806, so the order of tests in an else-if chain decides which layout
// such a chip gets.
bool Is0801(uint32_t chip) {
    return Variant(chip) == 0x0801;
}
bool Is1109(uint32_t chip) {
    return Variant(chip) == 0x1109;
}
bool Is2806(uint32_t chip) {
    return Family(chip) == 0x2806;
}
bool Is0201(uint32_t chip) {
    return Family(chip) == 0x0201 || Family(chip) == 0x0502;
}
// Defined by exclusion, so a chip that matches none of the tests above counts as single-LUN too.
bool SingleLun(uint32_t chip) {
    return !Is1109(chip) && !Is2806(chip);
}
// Position of the settings sector among the reserved sectors, the one that holds the serial and
// the LUN records.
uint8_t DefaultIndex(uint32_t chip) {
    return (Is0801(chip) || Is1109(chip)) ? 0x10 : 1;
}

std::array<uint8_t, 5> ParseGeometry(const json& v, const std::string& field) {
    if (!v.is_array() || v.size() != 5) {
        throw Refusal{field, "must be a list of five exponents [g18, g19, g20, g21, g24]"};
    }
    std::array<uint8_t, 5> g{};
    for (size_t i = 0; i < 5; ++i) {
        g[i] = static_cast<uint8_t>(Number(v[i], reader::Index(field, i), 16));
    }
    return g;
}

void ParseStore(const json& v, const std::string& sb, DeviceSection& d) {
    reader::CheckKeys(v, sb, {"block", "spare", "prefill", "badWrites"});
    d.store = true;
    if (v.contains("block")) {
        d.storeBlock = static_cast<uint16_t>(Number(v["block"], sb + ".block", 0xFFFF));
    }
    if (v.contains("spare")) {
        d.storeSpare = static_cast<uint16_t>(Number(v["spare"], sb + ".spare", 0xFFFF));
    }
    if (d.storeBlock == d.storeSpare) throw Refusal{sb + ".spare", "must differ from block"};
    if (v.contains("prefill")) d.prefill = Flag(v["prefill"], sb + ".prefill");
    if (v.contains("badWrites")) {
        d.badWrites = static_cast<uint32_t>(Number(v["badWrites"], sb + ".badWrites", 1000));
    }
}

DeviceSection Parse(const json& j) {
    DeviceSection d;
    reader::CheckKeys(j, "device",
                      {"vid", "pid", "blankSerial", "serialLeadingZeros", "memoryCapacity",
                       "readOnly", "extendedSecurity", "needsFlashLevel", "geometry",
                       "geometryCorrection", "reservedCommands", "portMarker", "store"});
    auto get = [&](const char* key) -> const json* {
        auto it = j.find(key);
        return it == j.end() ? nullptr : &*it;
    };
    const std::string base = "device.";
    if (auto v = get("vid")) d.vid = static_cast<uint16_t>(Number(*v, base + "vid", 0xFFFF));
    if (auto v = get("pid")) d.pid = static_cast<uint16_t>(Number(*v, base + "pid", 0xFFFF));
    if (auto v = get("blankSerial")) d.blankSerial = Flag(*v, base + "blankSerial");
    if (auto v = get("serialLeadingZeros")) {
        d.serialLeadingZeros = static_cast<uint32_t>(Number(*v, base + "serialLeadingZeros", 24));
    }
    if (auto v = get("memoryCapacity")) {
        d.memoryCapacity = static_cast<uint32_t>(Number(*v, base + "memoryCapacity", 0xFFFFFFFF));
    }
    if (auto v = get("readOnly")) d.readOnly = Flag(*v, base + "readOnly");
    if (auto v = get("extendedSecurity")) d.extendedSecurity = Flag(*v, base + "extendedSecurity");
    if (auto v = get("needsFlashLevel")) d.needsFlashLevel = Flag(*v, base + "needsFlashLevel");
    if (auto v = get("geometry")) d.geometry = ParseGeometry(*v, base + "geometry");
    if (auto v = get("geometryCorrection")) {
        d.geometryCorrection = Flag(*v, base + "geometryCorrection");
    }
    if (auto v = get("reservedCommands")) d.reservedCommands = Flag(*v, base + "reservedCommands");
    if (auto v = get("portMarker")) d.portMarker = Flag(*v, base + "portMarker");
    if (auto v = get("store")) ParseStore(*v, base + "store", d);
    return d;
}

// Geometry as the controller reads it from its own registers.
struct StoreGeometry {
    uint64_t pageSectors, blockPages;
};
// Registers 18 to 21 add up to the exponent of the page size, and 24 is the exponent of pages per
// block. Exponents 1, 1, 1, 2 and 6 give 32 sectors per page, 64 pages and so 2048 sectors per
// block. The caps at 16 matter because registers can hold 255, and shifting a 64-bit value by 64
// or more is undefined.
StoreGeometry Geometry(const std::array<uint8_t, 65536>& r) {
    const uint8_t* g = r.data() + 0x7000;
    const unsigned pageExp = std::min<unsigned>(unsigned{g[18]} + g[19] + g[20] + g[21], 16);
    return {uint64_t{1} << pageExp, uint64_t{1} << std::min<unsigned>(g[24], 16)};
}

// Keeps two views in step: the family's read-only register, where it has one here, and bit 7 of
// each LUN's status byte. A status of 0x05 becomes 0x85 and goes back to 0x05, so the other bits
// survive.
void SetWriteProtect(DriveState& state, bool on) {
    auto& desc = state.MutableDescription();
    auto& r = state.Registers();
    const uint32_t chip = desc.chipId;
    if (Is0801(chip)) r[0x0180 + 5] = on ? 1 : 0;
    if (Is0201(chip)) r[0x0050 + 2] = on ? 1 : 0;
    for (auto& lun : desc.luns) {
        lun.statusByte = static_cast<uint8_t>(on ? lun.statusByte | 0x80 : lun.statusByte & ~0x80);
    }
}

}  // namespace

std::optional<bool> DeviceFirmwareCommand(FirmwareContext& context, const Command& command) {
    DriveState& state = context.state;
    const uint8_t* cdb = command.cdb;
    const DeviceSection* parsed =
        context.sections.device.Get(state, [&]() -> std::shared_ptr<const DeviceSection> {
            try {
                return std::make_shared<const DeviceSection>(Parse(state.Description().device));
            } catch (const Refusal&) {
                return nullptr;  // refused when the drive was made; nothing to add
            }
        });
    if (parsed == nullptr) return std::nullopt;
    const DeviceSection& d = *parsed;
    const uint32_t chip = state.Description().chipId;
    switch (cdb[0]) {
        case 0xD4:
        case 0xD3:
            if (!d.reservedCommands) return false;
            return std::nullopt;
        case 0xC3: {
            // A page write into the store's current or spare block that stores a wrong byte.
            auto& fw = state.Firmware();
            auto& mine = fw["device"];
            if (!mine.is_object()) mine = json::object();
            const uint64_t left = mine.value("badWritesLeft", uint64_t{d.badWrites});
            if (left == 0 || command.direction != Direction::Out || command.data == nullptr) {
                return std::nullopt;
            }
            const auto& r = state.Registers();
            const auto g = Geometry(r);
            const uint64_t blockSectors = g.pageSectors * g.blockPages;
            const uint32_t sector = GetBe32(cdb + 2), count = cdb[8];
            auto inBlock = [&](size_t at) {
                const uint64_t first = uint64_t{GetBe16(r.data() + at)} * blockSectors;
                return sector >= first && sector + uint64_t{count} <= first + blockSectors;
            };
            const bool inStore = inBlock(kStoreRegisters) || inBlock(kStoreRegisters + 2);
            if (!inStore || count == 0 || command.length < count * kSector) return std::nullopt;
            std::vector<uint8_t> data(command.data, command.data + size_t{count} * kSector);
            data[data.size() / 2] ^= 0x5A;
            state.WriteSystemSectors(sector, count, data.data());
            mine["badWritesLeft"] = left - 1;
            return true;
        }
        case 0xD8:
            if (cdb[1] == 0x0D && SingleLun(chip)) {
                SetWriteProtect(state, cdb[2] != 0);
                return true;
            }
            return std::nullopt;
        default:
            return std::nullopt;
    }
}

void FillDeviceFactoryState(DriveState& state) {
    DeviceSection d;
    try {
        d = Parse(state.Description().device);
    } catch (const Refusal&) {
        return;
    }
    const DriveSpec& desc = state.Description();
    const uint32_t chip = desc.chipId;
    auto& r = state.Registers();

    // Identifiers.
    if (Is0801(chip)) {
        PutBe16(&r[0x0150 + 30], d.vid);
        PutBe16(&r[0x0150 + 32], d.pid);
    } else if (Is1109(chip)) {
        PutBe16(&r[0x0180 + 2], d.vid);
        PutBe16(&r[0x0180 + 4], d.pid);
    } else if (Is2806(chip)) {
        PutBe16(&r[0x0080 + 20], d.vid);
        PutBe16(&r[0x0080 + 22], d.pid);
    } else if (Is0201(chip)) {
        PutBe16(&r[0x0050 + 3], d.vid);
        PutBe16(&r[0x0050 + 0], d.pid);
    }

    // The serial field: 25 bytes, zero-padded, in the family's place.
    uint8_t field[25] = {};
    if (!d.blankSerial) {
        const size_t n = std::min<size_t>(desc.serial.size(), 25 - d.serialLeadingZeros);
        std::copy_n(desc.serial.begin(), n, field + d.serialLeadingZeros);  // no terminator
    }
    if (Is0801(chip) || Is1109(chip)) std::memcpy(&r[0x0100 + 29], field, 25);
    if (Is2806(chip)) std::memcpy(&r[0x0130 + 2], field, 25);
    auto& settings = state.ReservedSector(DefaultIndex(chip));
    std::memcpy(settings.data() + (Is1109(chip) ? 0x22 : 0x12), field, 25);

    // LUN records of the per-LUN families, unless the factory U-block has them.
    if (!SingleLun(chip)) {
        const size_t records = Is1109(chip) ? 0x40 : 0x3C;
        const bool empty = std::all_of(settings.begin() + records, settings.begin() + records + 39,
                                       [](uint8_t b) { return b == 0; });
        if (empty) {
            uint32_t start = 0;
            settings[0x3B] = static_cast<uint8_t>(std::min<size_t>(desc.luns.size(), 3));
            for (size_t k = 0; k < desc.luns.size() && k < 3; ++k) {
                uint8_t* rec = settings.data() + records + 13 * k;
                const auto size = static_cast<uint32_t>(desc.luns[k].capacitySectors);
                rec[0] = desc.luns[k].statusByte & 0x85;
                PutBe32(rec + 1, start);
                PutBe32(rec + 5, size);
                start += size;
            }
        }
    }

    // Capacity.
    uint64_t total = 0;
    for (const auto& lun : desc.luns) total += lun.capacitySectors;
    const uint32_t capacity =
        d.memoryCapacity.value_or(static_cast<uint32_t>(std::min<uint64_t>(total, 0xFFFFFFFF)));
    PutBe32(&r[0x00A0 + 11], capacity);
    if (Is0201(chip)) PutBe32(&r[0x00D0 + 14], capacity);

    // Security, flash-level need, geometry.
    if (d.extendedSecurity) r[0x0064] |= 0x10;
    if (d.needsFlashLevel) r[0x4000 + 14] |= 0x10;
    if (d.geometry) {
        const auto& g = *d.geometry;
        r[0x7000 + 18] = g[0];
        r[0x7000 + 19] = g[1];
        r[0x7000 + 20] = g[2];
        r[0x7000 + 21] = g[3];
        r[0x7000 + 24] = g[4];
    }
    if (d.geometryCorrection) r[0x7000 + 31] |= 0x20;

    if (d.readOnly) SetWriteProtect(state, true);

    if (Is0801(chip) && d.portMarker) {
        r[0x01C1] = 0x55;
        r[0x01C2] = 0x66;
    }

    if (d.store) {
        PutBe16(&r[kStoreRegisters], d.storeBlock);
        PutBe16(&r[kStoreRegisters + 2], d.storeSpare);
        const auto g = Geometry(r);
        if (d.prefill && g.pageSectors >= 4) {
            // Page 0 of the current block holds a snapshot of four positions.
            const uint8_t base = DefaultIndex(chip) & ~3u;
            std::vector<uint8_t> page(g.pageSectors * kSector, 0);
            for (uint8_t pos = 0; pos < 4; ++pos) {
                std::memcpy(page.data() + pos * kSector,
                            state.ReservedSector(static_cast<uint8_t>(base + pos)).data(), kSector);
            }
            const uint64_t sector = uint64_t{d.storeBlock} * g.pageSectors * g.blockPages;
            if (sector + g.pageSectors <= 0xFFFFFFFFull) {
                state.WriteSystemSectors(static_cast<uint32_t>(sector),
                                         static_cast<uint32_t>(g.pageSectors), page.data());
            }
        }
    }
}

std::optional<SimError> ValidateDeviceSection(const nlohmann::json& section,
                                              const std::string& file) {
    return reader::RefusalOf(file, [&] { Parse(section); });
}

}  // namespace trennic::sim
