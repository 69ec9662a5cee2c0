// The older family's process-wide state: the catalogue tables, the match
// results, the caller's selections, the device-information values and flags.
// All of it lives in one record; the functions of this family take no lock
// and expect one caller at a time.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "trennic.h"

namespace trennic::older {

// Capacities of the catalogue tables. Past them: rows after the 256th, values
// after a row's 35th or a section's last slot, and command-set rows after the
// 16th are ignored; a part row whose name is longer than kPartNameMax is
// skipped whole (a cut name would select the wrong part).
inline constexpr size_t kMaxRows = 256;
inline constexpr size_t kRowValues = 35;
inline constexpr size_t kPartNameMax = 24;
inline constexpr size_t kCmdSetRows = 16;
inline constexpr size_t kCmdSetValues = 10;
// Candidate names kept by a match; later ones are not listed.
inline constexpr size_t kMatchedSlots = 16;
// The caller's selections, with their terminator.
inline constexpr size_t kSelectionText = 260;
inline constexpr size_t kSerialText = 25;

using Row = std::array<uint32_t, kRowValues>;
using CmdSet = std::array<std::array<uint32_t, kCmdSetValues>, kCmdSetRows>;

struct PartRows {
    int32_t rowCount = 0;
    std::vector<std::string> partNames;  // rowCount names
    std::vector<Row> rowValues;          // rowCount rows
    int32_t valueColumns = static_cast<int32_t>(kRowValues);
};

struct FlashListFile {
    bool opened = false;
    PartRows rows;
    std::string fileName;
    bool selected = false;
};

struct FlashListDetail {
    PartRows rows;
    std::array<uint32_t, 16> sdCid{}, mmcCid{}, sdCsd{}, mmcCsd{};
    std::array<uint32_t, 40> sdCompParas{}, mmcCompParas{};
    int32_t mmcCompParaCount = 0;
    std::array<uint32_t, 32> mmcExtCsd{}, sdExtCsd{};
    std::array<uint32_t, 8> sdScr{};
    std::array<uint32_t, 4> sdProtectedAreaSize{};
    CmdSet mulPageWriteCmdSet{}, mulPageReadCmdSet{}, mulPageCbCmdSet{}, mulBlockEraseCmdSet{};
    std::array<uint32_t, 2> version{};
    std::string fileName;
};

struct OlderState {
    std::vector<FlashListFile> files;
    std::vector<FlashListDetail> details;

    std::vector<std::string> matchedPartNames;  // at most kMatchedSlots
    int32_t matchedRow = -1;
    uint32_t blockCountBase = 0;
    uint32_t catalogueUnitSize = 0;

    std::string selectedCodeBank, selectedPartNumber, selectedSerial;

    // Device information as the last TN_GET_Info left it; the dual-channel
    // flag inside is also what a match tests and sets.
    sDeviceInfo2 info{};
    uint32_t infoBlockNumber = 0;
    bool infoValid = false;
    bool infoBlockMissing = false;
    int32_t chosenDetail = -1;

    uint16_t defaultVid = TN_OLD_DEFAULT_VID;
};

OlderState& Older();
void ResetOlderForTesting();

}  // namespace trennic::older
