/*
 * Turns a status number into a short English phrase by looking it up in one fixed table. A number
 * the table lacks gives a general phrase instead of an error, so any value may be passed.
 * ReportFailure prints the number beside the phrase, which keeps an unlisted status identifiable.
 */
#include <map>

#include "cli/command.h"

namespace trennic::cli {

std::string StatusMeaning(uint32_t status) {
    // Built on the first call and kept for the rest of the run; C++ runs this initialisation once
    // even if several threads arrive together. Keys have to be unique: a second entry with the
    // same number still compiles, but the map keeps only one of the two. The TN_ERR_ names share
    // the table with the plain numbers, so a new entry must differ from both kinds.
    static const std::map<uint32_t, const char*> kMeanings = {
        {0, "success"},
        {3, "chip of no known family"},
        {6, "handle not in the open-device list"},
        {10, "serial read failed"},
        {12, "no drive letter shows the LUN"},
        {66, "no supported drive found"},
        {67, "chip ID not supported"},
        {68, "reading the U-block failed"},
        {69, "writing the U-block failed"},
        {70, "the U-block's kind code is wrong"},
        {71, "reading controller memory failed"},
        {72, "reading a system-area sector failed"},
        {73, "the information block lacks the maker's signature"},
        {74, "the LLF parameter sector lacks its markers"},
        {75, "reading the flash identification table failed"},
        {76, "the flash chip count differs from the parameter sector"},
        {77, "the code-bank directory does not exist"},
        {78, "the code-bank catalogue does not exist"},
        {79, "the code-bank catalogue lists no version"},
        {80, "the code-bank version lists no files"},
        {81, "a register write failed"},
        {82, "switching download mode on failed"},
        {83, "switching download mode off failed"},
        {84, "the erase image did not load"},
        {85, "the code download failed"},
        {86, "reading the capacity failed"},
        {87, "the controller stayed busy"},
        {88, "reading the run result failed"},
        {89, "the LLF result reports failure"},
        {90, "the LLF image did not load"},
        {91, "writing a block header failed"},
        {92, "writing an FDM copy failed"},
        {94, "the reboot failed"},
        {95, "reading the parameters after the LLF failed"},
        {96, "the U-block state is 0"},
        {97, "the capacity changed during the LLF"},
        {98, "the U-block read back differs"},
        {99, "capacity is 0"},
        {100, "no FAT layout for this size and choice"},
        {101, "writing or reading back the FAT image failed"},
        {102, "volume lock failed"},
        {1027, "the FDM header file cannot be opened"},
        {1028, "the FDM code image did not load"},
        {1280, "the format-parameter command failed"},
        {1286, "the start-erase command failed"},
        {TN_ERR_DRIVE_BUSY, "another recovery or format is using the drive"},
        {TN_ERR_DRIVE_LOCK, "the drive's lock file cannot be made"},
        {TN_ERR_JOURNAL_DIR, "the journal folder cannot be made"},
        {TN_ERR_JOURNAL_SPACE, "too little free space for a journal"},
        {TN_ERR_JOURNAL_WRITE, "the journal cannot be written"},
        {TN_ERR_JOURNAL_READ, "the journal is missing or unreadable"},
        {TN_ERR_JOURNAL_BROKEN, "not a journal, or its checksum is wrong"},
        {TN_ERR_JOURNAL_NONE, "no journal matches the drive"},
        {TN_ERR_BUFFER_TOO_SMALL, "the text buffer is too small"},
        {TN_ERR_JOURNAL_REMOVE, "the journal cannot be removed"},
    };
    // find leaves the table as it is; operator[] would add missing keys and does not compile on a
    // const map.
    auto it = kMeanings.find(status);
    // The chosen literal is copied into the returned string, so the caller owns its text. Status
    // 87 gives "the controller stayed busy", while 93 has no entry and gives "unknown status".
    return it == kMeanings.end() ? "unknown status" : it->second;
}

}  // namespace trennic::cli
