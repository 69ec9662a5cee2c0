// The kit settings a host program sets before it opens devices: process-wide,
// never saved.
#pragma once

#include <cstdint>

namespace trennic::device {

inline constexpr uint32_t kLabelLength = 11;
inline constexpr uint32_t kPathLength = 260;

// Controller-type mask bits.
inline constexpr uint8_t kMaskFamily0201 = 0x01;  // families 0x0201 and 0x0502
inline constexpr uint8_t kMaskVariant0801 = 0x02;
inline constexpr uint8_t kMaskVariant1109 = 0x04;
inline constexpr uint8_t kMaskFamily2806 = 0x08 | 0x10;  // either bit

struct Settings {
    uint8_t controllerMask = 0xFF;
    uint16_t checkVid = 0;
    uint16_t checkPid = 0;
    char defaultLabel[kLabelLength + 1] = "NONAME";
    char lun0Label[kLabelLength + 1] = "NONAME";
    char lun1Label[kLabelLength + 1] = "NONAME";
    char imagePath[kPathLength + 1] = {};
    char hiddenPath[kPathLength + 1] = {};
    char lun0Path[kPathLength + 1] = {};
    char lun1Path[kPathLength + 1] = {};
};

Settings& KitSettings();
void ResetSettingsForTesting();

// The copy rules of the label and path setters: the text is cut to the
// field's length and the field always stays terminated.
void StoreLabel(char (&label)[kLabelLength + 1], const char* text);
void StorePath(char (&path)[kPathLength + 1], const char* text);

}  // namespace trennic::device
