#include "older/catalogue.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "engine/last_error.h"
#include "platform/host.h"

namespace trennic::older {
namespace {

constexpr char kFolder[] = "FlashList";
constexpr size_t kPieceLength = 259;  // a line is read in pieces this long
// The count includes the line feed: "abc" plus LF is 4 and is skipped, "abcd" plus LF is 5 and is
// read.
constexpr size_t kShortLine = 5;

struct Header {
    const char* text;
    Section section;
};
// Tested in this order; the first one a line contains wins.
constexpr Header kHeaders[] = {
    {"[FLASH_LIST]", Section::FlashList},
    {"[SD_CID]", Section::SdCid},
    {"[MMC_CID]", Section::MmcCid},
    {"[SD_CSD]", Section::SdCsd},
    {"[MMC_CSD]", Section::MmcCsd},
    {"[SD_COMP_PARAS]", Section::SdCompParas},
    {"[MMC_COMP_PARAS]", Section::MmcCompParas},
    {"[VERSION]", Section::Version},
    {"[MMC_EXT_CSD]", Section::MmcExtCsd},
    {"[SD_EXT_CSD]", Section::SdExtCsd},
    {"[MULPAGE_WRITE_CMD_SET]", Section::MulPageWrite},
    {"[MULPAGE_READ_CMD_SET]", Section::MulPageRead},
    {"[MULPAGE_CB_CMD_SET]", Section::MulPageCb},
    {"[MULBLOCK_ERASE_CMD_SET]", Section::MulBlockErase},
    {"[SD_SCR]", Section::SdScr},
    {"[SD_SIZE_OF_PROTECTED_AREA]", Section::SdProtectedArea},
};

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The views point into the line, so they are good only as long as the text the caller holds.
std::vector<std::string_view> Tokens(std::string_view line) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && IsBlank(line[i])) ++i;
        const size_t start = i;
        while (i < line.size() && !IsBlank(line[i])) ++i;
        // Trailing blanks bring the outer loop here once more with start at the end of the line;
        // this test keeps an empty token out.
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Looks at the first digit only, because HexValue reads leading digits: "1g" passes and gives 1,
// "g1" fails.
bool HasHexDigits(std::string_view token) {
    if (token.size() > 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X')) {
        token.remove_prefix(2);
    }
    return !token.empty() && HexDigit(token[0]) >= 0;
}

// Fills from slot 0 and leaves the slots past the last token as they were, so a second line in the
// same section overwrites the first from the front. Tokens past N are dropped.
template <size_t N>
void Store(std::array<uint32_t, N>& slots, const std::vector<std::string_view>& tokens) {
    for (size_t i = 0; i < tokens.size() && i < N; ++i) slots[i] = HexValue(tokens[i]);
}

CmdSet* CmdSetOf(FlashListDetail& d, Section section) {
    switch (section) {
        case Section::MulPageWrite:
            return &d.mulPageWriteCmdSet;
        case Section::MulPageRead:
            return &d.mulPageReadCmdSet;
        case Section::MulPageCb:
            return &d.mulPageCbCmdSet;
        case Section::MulBlockErase:
            return &d.mulBlockEraseCmdSet;
        default:
            return nullptr;
    }
}

// Text mode: a CR before LF is not part of the line.
std::string TextMode(const std::vector<uint8_t>& bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Only the CR is dropped; the LF follows on the next turn. A CR on its own stays in the
        // text, where Tokens treats it as a blank.
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
        text += static_cast<char>(bytes[i]);
    }
    return text;
}

// A flash-part list of a few hundred rows takes some KiB; a larger file is no
// list and is taken as unreadable, never read whole.
constexpr size_t kMaxCatalogueBytes = size_t{4} << 20;

std::optional<std::string> ReadCatalogue(const std::string& name) {
    auto file =
        platform::files::ReadFileBounded(std::string(kFolder) + "\\" + name, kMaxCatalogueBytes);
    if (!file || file->truncated) return std::nullopt;
    return TextMode(file->bytes);
}

void FreshRows(PartRows& rows) {
    rows = PartRows{};
}

}  // namespace

uint32_t HexValue(std::string_view token) {
    if (token.size() > 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X')) {
        token.remove_prefix(2);
    }
    uint64_t value = 0;
    for (char c : token) {
        const int d = HexDigit(c);
        if (d < 0) break;
        value = value * 16 + static_cast<uint64_t>(d);
        // Tested after each digit, so value stays below 2^36 and the 64-bit sum cannot wrap.
        if (value > 0xFFFFFFFFu) return 0xFFFFFFFFu;
    }
    return static_cast<uint32_t>(value);
}

// Cuts after a LF or after 259 characters, and Line treats each piece as a line of its own. 300
// characters plus LF arrive as 259 and then 42, and the second piece is tested for headers and
// split into tokens from its own start.
void CatalogueParser::Parse(std::string_view text, Section& current) {
    size_t at = 0;
    while (at < text.size()) {
        size_t end = at;
        while (end < text.size() && end - at < kPieceLength && text[end] != '\n') ++end;
        // A full piece leaves the LF for the next turn, where it arrives alone and Line drops it
        // as too short.
        if (end < text.size() && text[end] == '\n' && end - at < kPieceLength) ++end;
        Line(text.substr(at, end - at), current);
        at = end;
    }
}

void CatalogueParser::Line(std::string_view line, Section& current) {
    if (line.size() < kShortLine || line[0] == '/') return;
    for (const auto& header : kHeaders) {
        // A header counts anywhere in the line, and the rest of that line is not read as values.
        if (line.find(header.text) != std::string_view::npos) {
            current = header.section;
            // Command-set rows are counted from the header, so a section that appears twice fills
            // its table again from row 0.
            cmdSetRow_ = 0;
            return;
        }
    }
    if (current == Section::FlashList) {
        PartRow(line);
    } else if (current != Section::None && detail_ != nullptr) {
        Values(line, current);
    }
}

// The first token is the part name and the rest are hexadecimal columns, so column n is token n +
// 1; missing columns stay 0. Names, values and rowCount grow together, which lets one row number
// index both vectors.
void CatalogueParser::PartRow(std::string_view line) {
    if (rows_.rowCount >= static_cast<int32_t>(kMaxRows)) return;
    const auto tokens = Tokens(line);
    // A name that is too long drops the whole row instead of being cut, so it uses up no row
    // number.
    if (tokens.empty() || tokens[0].size() > kPartNameMax) return;
    Row row{};
    const size_t values = tokens.size() - 1;
    for (size_t i = 0; i < values && i < kRowValues; ++i) row[i] = HexValue(tokens[i + 1]);
    rows_.valueColumns = std::max(rows_.valueColumns, static_cast<int32_t>(values));
    rows_.partNames.emplace_back(tokens[0]);
    rows_.rowValues.push_back(row);
    ++rows_.rowCount;
}

void CatalogueParser::Values(std::string_view line, Section section) {
    FlashListDetail& d = *detail_;
    const auto tokens = Tokens(line);
    switch (section) {
        case Section::SdCid:
            return Store(d.sdCid, tokens);
        case Section::MmcCid:
            return Store(d.mmcCid, tokens);
        case Section::SdCsd:
            return Store(d.sdCsd, tokens);
        case Section::MmcCsd:
            return Store(d.mmcCsd, tokens);
        case Section::SdCompParas:
            return Store(d.sdCompParas, tokens);
        case Section::MmcCompParas:
            Store(d.mmcCompParas, tokens);
            d.mmcCompParaCount = static_cast<int32_t>(tokens.size());
            return;
        case Section::Version:
            // "%x %x" from the start of the line: stops at the first non-number.
            for (size_t i = 0; i < tokens.size() && i < d.version.size(); ++i) {
                if (!HasHexDigits(tokens[i])) break;
                d.version[i] = HexValue(tokens[i]);
            }
            return;
        case Section::MmcExtCsd:
            return Store(d.mmcExtCsd, tokens);
        case Section::SdExtCsd:
            return Store(d.sdExtCsd, tokens);
        case Section::SdScr:
            return Store(d.sdScr, tokens);
        case Section::SdProtectedArea:
            return Store(d.sdProtectedAreaSize, tokens);
        default:
            break;
    }
    if (CmdSet* set = CmdSetOf(d, section)) {
        if (cmdSetRow_ < kCmdSetRows) Store((*set)[cmdSetRow_], tokens);
        ++cmdSetRow_;
    }
}

bool IndexFlashLists() {
    std::vector<std::string> names;
    for (auto& name : platform::files::FindFiles(std::string(kFolder) + "\\*.txt")) {
        if (platform::files::FileExists(std::string(kFolder) + "\\" + name)) {
            names.push_back(std::move(name));
        }
    }
    if (names.empty()) {
        engine::SetLastError(TN_ERR_OLD_NO_CATALOGUE);
        return false;
    }
    // The list is cleared only past the test above, so the old index survives when no file is
    // found.
    OlderState& s = Older();
    s.files.clear();
    Section current = Section::None;
    for (auto& name : names) {
        FlashListFile file;
        file.fileName = name;
        FreshRows(file.rows);
        if (auto text = ReadCatalogue(name)) {
            file.opened = true;
            CatalogueParser(file.rows, nullptr).Parse(*text, current);
        }
        // A file that could not be read is listed too, without opened being set here; MatchFlashId
        // goes by that flag.
        s.files.push_back(std::move(file));
    }
    return true;
}

// Columns 0 to 4 are compared with the ID, and 0xFF in column 1 or 3 fits any byte: row 0A FF 0C
// 0D 0E fits 0A 55 0C 0D 0E but not 0A 55 1C 0D 0E. Every fitting row selects its file; matchedRow
// also needs the part name to be equal, ignoring case.
bool MatchFlashId(const std::array<uint8_t, 5>& id, std::string_view partName) {
    OlderState& s = Older();
    s.matchedRow = -1;
    s.matchedPartNames.clear();
    for (auto& file : s.files) file.selected = false;

    bool any = false;
    for (auto& file : s.files) {
        if (!file.opened) continue;
        for (int32_t r = 0; r < file.rows.rowCount; ++r) {
            const Row& v = file.rows.rowValues[static_cast<size_t>(r)];
            const bool fits = v[0] == id[0] && (v[1] == id[1] || v[1] == 0xFF) && v[2] == id[2] &&
                              (v[3] == id[3] || v[3] == 0xFF) && v[4] == id[4];
            if (!fits) continue;
            const std::string& name = file.rows.partNames[static_cast<size_t>(r)];
            const bool named =
                name.size() == partName.size() &&
                std::equal(name.begin(), name.end(), partName.begin(), [](char a, char b) {
                    return std::tolower(static_cast<unsigned char>(a)) ==
                           std::tolower(static_cast<unsigned char>(b));
                });
            if (named) {
                if (s.info.dwDualChannel == 0) s.info.dwDualChannel = v[14] & 0x40;
                s.blockCountBase = v[6] * 256 + 256;
                // A shift by 32 or more is undefined in C++, so such a column gives 0; 3 gives 8.
                s.catalogueUnitSize = v[26] < 32 ? (1u << v[26]) : 0;
                // The last fitting row with this name wins. Only its number is kept, not its file;
                // ChooseDetail finds the file by looking for the name at that row.
                s.matchedRow = r;
            }
            file.selected = true;
            // Once the slots are full further names are dropped, but their files stay selected and
            // get loaded.
            if (s.matchedPartNames.size() < kMatchedSlots) s.matchedPartNames.push_back(name);
            any = true;
        }
    }
    LoadFlashListDetails();
    for (auto& file : s.files) file.selected = false;
    return any;
}

void LoadFlashListDetails() {
    OlderState& s = Older();
    s.details.clear();
    Section current = Section::None;
    for (auto& file : s.files) {
        if (!file.selected) continue;
        FlashListDetail detail;
        detail.fileName = file.fileName;
        if (auto text = ReadCatalogue(file.fileName)) {
            CatalogueParser(detail.rows, &detail).Parse(*text, current);
        } else {
            file.opened = false;
        }
        // A file that can no longer be read still gets an entry, but nothing is parsed into its
        // rows, and MatchFlashId passes over it until the next index.
        s.details.push_back(std::move(detail));
    }
}

}  // namespace trennic::older
