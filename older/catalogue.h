// The flash-part catalogue: "FlashList\*.txt" below the current directory,
// its line rules, the quick index, the full load and the flash-ID match.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "older/state.h"

namespace trennic::older {

enum class Section {
    None,
    FlashList,
    SdCid,
    MmcCid,
    SdCsd,
    MmcCsd,
    SdCompParas,
    MmcCompParas,
    Version,
    MmcExtCsd,
    SdExtCsd,
    MulPageWrite,
    MulPageRead,
    MulPageCb,
    MulBlockErase,
    SdScr,
    SdProtectedArea,
};

// Parses one file's text. `current` is the section carried in from the
// previous file and left for the next. With `detail` null only part rows
// are kept (the quick index).
class CatalogueParser {
  public:
    CatalogueParser(PartRows& rows, FlashListDetail* detail) : rows_(rows), detail_(detail) {}
    void Parse(std::string_view text, Section& current);

  private:
    void Line(std::string_view line, Section& current);
    void PartRow(std::string_view line);
    void Values(std::string_view line, Section section);

    PartRows& rows_;
    FlashListDetail* detail_;
    size_t cmdSetRow_ = 0;
};

// A hexadecimal token ("1f", "0x1F"): the leading digits' value, 0 without
// any, 0xFFFFFFFF past 32 bits.
uint32_t HexValue(std::string_view token);

// True when at least one catalogue file exists (the index is then rebuilt);
// otherwise false with the last-error value set to TN_ERR_OLD_NO_CATALOGUE.
bool IndexFlashLists();
// True when at least one row of the index fits the flash ID.
bool MatchFlashId(const std::array<uint8_t, 5>& id, std::string_view partName);
void LoadFlashListDetails();

}  // namespace trennic::older
