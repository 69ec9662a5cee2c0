#include "device/queries.h"

#include <array>

#include "channel/commands.h"
#include "channel/current_device.h"
#include "device/chip.h"
#include "device/settings.h"
#include "platform/bytes.h"

namespace trennic::device {

namespace {
using Block = std::array<uint8_t, 512>;

std::optional<Block> ReadBlock(Handle h, uint16_t address) {
    Block block{};
    if (!channel::CmdReadRegisters(h, address, block.data())) return std::nullopt;
    return block;
}
}  // namespace

// Asks the drive for its chip ID instead of using the current state. A value of 0x01 in bits 8 to
// 15 answers false before any block is read: 0x28060100 gives 0x01 and stops, 0x28060200 gives
// 0x02 and goes on to bit 0x10 of byte 0.
bool QueryExtendedSecurity(Handle h) {
    const uint32_t chip = channel::CmdGetChipId(h);
    if (((chip >> 8) & 0xFF) == 0x01) return false;
    auto block = ReadBlock(h, reg::kSecurityBlock);
    return block && ((*block)[0] & 0x10) != 0;
}

bool QueryReadOnly(Handle h) {
    const uint32_t chip = channel::Current().chipId;
    if (IsVariant0801(chip)) {
        auto block = ReadBlock(h, reg::kReadOnlyBlock0801);
        return block && (*block)[5] != 0;
    }
    if (HasLunStatus(chip)) {
        Block page{};
        return channel::CmdReadStatusPage(h, page.data()) && (page[2] & 0x80) != 0;
    }
    if (IsFamily0201(chip)) {
        auto block = ReadBlock(h, reg::kIdBlock0201);
        return block && (*block)[2] != 0;
    }
    return false;
}

std::optional<bool> ReadWriteProtect(Handle h, uint32_t chip) {
    if (IsVariant0801(chip)) {
        auto block = ReadBlock(h, reg::kReadOnlyBlock0801);
        if (!block) return std::nullopt;
        if ((*block)[5] != 0) return true;
        // Its register is the switch; a status page that answers may still
        // say the medium refuses writes.
        Block page{};
        return channel::CmdReadStatusPage(h, page.data()) && (page[2] & 0x80) != 0;
    }
    if (HasLunStatus(chip)) {
        Block page{};
        if (!channel::CmdReadStatusPage(h, page.data())) return std::nullopt;
        return (page[2] & 0x80) != 0;
    }
    if (IsFamily0201(chip)) {
        auto block = ReadBlock(h, reg::kIdBlock0201);
        if (!block) return std::nullopt;
        return (*block)[2] != 0;
    }
    return std::nullopt;
}

uint32_t QueryMemoryCapacity(Handle h) {
    auto block = ReadBlock(h, reg::kCapacityBlock);
    if (!block) return 0;
    const uint32_t chip = channel::Current().chipId;
    if (IsVariant0801(chip) || IsVariant1109(chip) || IsFamily2806(chip)) {
        // Big-endian, bytes 11 to 14: 00 1D E0 00 gives 0x001DE000, or 1957888.
        return GetBe32(block->data() + 11);
    }
    if (IsFamily0201(chip)) {
        auto second = ReadBlock(h, reg::kCapacityBlock0201);
        return second ? GetBe32(second->data() + 14) : 0;
    }
    return 0;
}

std::optional<VidPid> ReadVidPid(Handle h) {
    const uint32_t chip = channel::Current().chipId;
    uint16_t address = 0;
    size_t vidAt = 0, pidAt = 0;
    if (IsVariant0801(chip)) {
        address = reg::kIdBlock0801, vidAt = 30, pidAt = 32;
    } else if (IsVariant1109(chip)) {
        address = reg::kIdBlock1109, vidAt = 2, pidAt = 4;
    } else if (IsFamily2806(chip)) {
        address = reg::kIdBlock2806, vidAt = 20, pidAt = 22;
    } else if (IsFamily0201(chip)) {
        address = reg::kIdBlock0201, vidAt = 3, pidAt = 0;
    } else {
        return std::nullopt;
    }
    auto block = ReadBlock(h, address);
    if (!block) return std::nullopt;
    return VidPid{GetBe16(block->data() + vidAt), GetBe16(block->data() + pidAt)};
}

// A setting of 0 accepts any value: with checkVid 0x1234 and checkPid 0, just the VID has to
// match. A chip outside the four groups passes only when both settings are 0; a known chip whose
// IDs cannot be read is refused even then.
bool MatchVidPid(Handle h) {
    const auto& settings = KitSettings();
    const uint32_t chip = channel::Current().chipId;
    const bool known =
        IsVariant0801(chip) || IsVariant1109(chip) || IsFamily2806(chip) || IsFamily0201(chip);
    if (!known) return settings.checkVid == 0 && settings.checkPid == 0;
    auto ids = ReadVidPid(h);
    if (!ids) return false;
    return (settings.checkVid == 0 || settings.checkVid == ids->vid) &&
           (settings.checkPid == 0 || settings.checkPid == ids->pid);
}

void UpdateFlashLevelFlag(Handle h, FlagRule rule) {
    auto& current = channel::Current();
    auto block = ReadBlock(h, reg::kGeometryBlock);
    if (!block) {
        current.flashLevelFlag = 0;
        return;
    }
    const uint8_t g21 = (*block)[21];
    const bool correction = ((*block)[31] & 0x20) != 0;
    // With byte 21 at 3 and the correction bit set, PassThrough counts 2 and clears the flag,
    // while Aspi counts 3 and sets it.
    const uint8_t pages = rule == FlagRule::PassThrough ? static_cast<uint8_t>(g21 - 1) : g21;
    current.flashLevelFlag = (correction && pages >= 3) ? 1 : 0;
}

}  // namespace trennic::device
