// One line that tells a person which physical drive a command is about to
// erase: the letter alone means little to someone who knows a size, a
// serial on a label, or which socket the stick sits in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace mendal {

struct DriveFacts {
    char letter = 0;                   // 'E'
    std::optional<uint64_t> sectors;   // none: the drive did not say
    std::string serial;                // printable; empty when unknown
    std::string node;                  // "/dev/sdb"; empty where the host has none
    std::optional<uint32_t> position;  // hub position of the topology match
    uint32_t hubIndex = 0;
    uint32_t portNumber = 0;
};

// How far the look may reach. The serial and the USB position come from
// the scan and the topology walk, which send identification commands to
// every drive; a scripted run (one worker of several, say) must not disturb
// drives that other runs are rewriting, so it asks the drive itself only.
enum class DriveLook { ThisDriveOnly, AllDrives };

// What the kit can tell of the drive on `letter`, each fact on its own:
// one that cannot be read is left out rather than failing the rest.
// `sectors`: the size when the caller already knows it (a drive it holds
// locked may not open a second time).
DriveFacts ReadDriveFacts(char letter, DriveLook look, std::optional<uint64_t> sectors = {});

// "E: (\\.\E:) 1.9 GiB, serial 0001, /dev/sdb, USB position 3 (hub 0 port 2)"
std::string DriveLine(const DriveFacts& facts);

// ReadDriveFacts and DriveLine together; a path "\\.\E:" or a letter.
std::string DescribeDrive(const std::string& pathOrLetter, DriveLook look,
                          std::optional<uint64_t> sectors = {});

}  // namespace mendal
