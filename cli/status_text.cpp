#include <map>

#include "cli/command.h"

namespace trennic::cli {

// Every status of the header has a line here (a test holds the two together).
std::string StatusMeaning(uint32_t status) {
    static const std::map<uint32_t, const char*> kMeanings = {
        {TN_OK, "success"},
        {TN_ERR_UNKNOWN_FAMILY, "chip of no known family"},
        {TN_ERR_NOT_OPEN, "handle not in the open-device list"},
        {TN_ERR_SERIAL_READ, "serial read failed"},
        {TN_ERR_NO_LUN_LETTER, "no drive letter shows the LUN"},
        {TN_ERR_NO_MEMORY, "out of memory"},
        {TN_ERR_NO_DRIVE, "no supported drive found"},
        {TN_ERR_CHIP_UNSUPPORTED, "chip ID not supported"},
        {TN_ERR_UBLK_READ, "reading the U-block failed"},
        {TN_ERR_UBLK_WRITE, "writing the U-block failed"},
        {TN_ERR_UBLK_KIND, "the U-block's kind code is wrong"},
        {TN_ERR_MEMORY_READ, "reading controller memory failed"},
        {TN_ERR_SYSAREA_READ, "reading a system-area sector failed"},
        {TN_ERR_SIGNATURE, "the information block lacks the maker's signature"},
        {TN_ERR_PARAM_MARKERS, "the LLF parameter sector lacks its markers"},
        {TN_ERR_FLASH_IDS, "reading the flash identification table failed"},
        {TN_ERR_FLASH_COUNT, "the flash chip count differs from the parameter sector"},
        {TN_ERR_CODEBANK_DIR, "the code-bank directory does not exist"},
        {TN_ERR_CODEBANK_INI, "the code-bank catalogue does not exist"},
        {TN_ERR_CODEBANK_NO_VERSION, "the code-bank catalogue lists no version"},
        {TN_ERR_CODEBANK_NO_FILES, "the code-bank version lists no files"},
        {TN_ERR_REGISTER_WRITE, "a register write failed"},
        {TN_ERR_DOWNLOAD_MODE_ON, "switching download mode on failed"},
        {TN_ERR_DOWNLOAD_MODE_OFF, "switching download mode off failed"},
        {TN_ERR_ERASE_IMAGE, "the erase image did not load"},
        {TN_ERR_DOWNLOAD, "the code download failed"},
        {TN_ERR_CAPACITY, "reading the capacity failed"},
        {TN_ERR_BUSY_TIMEOUT, "the controller stayed busy"},
        {TN_ERR_RESULT_READ, "reading the run result failed"},
        {TN_ERR_LLF_RESULT, "the LLF result reports failure"},
        {TN_ERR_LLF_IMAGE, "the LLF image did not load"},
        {TN_ERR_BLOCK_HEADER, "writing a block header failed"},
        {TN_ERR_FDM_WRITE, "writing an FDM copy failed"},
        {TN_ERR_REBOOT, "the reboot failed"},
        {TN_ERR_VALIDATION_PARAM, "reading the parameters after the LLF failed"},
        {TN_ERR_UBLK_STATE, "the U-block state is 0"},
        {TN_ERR_CAPACITY_CHANGED, "the capacity changed during the LLF"},
        {TN_ERR_UBLK_COMPARE, "the U-block read back differs"},
        {TN_ERR_FORMAT_NO_CAPACITY, "capacity is 0"},
        {TN_ERR_FORMAT_NO_LAYOUT, "no FAT layout for this size and choice"},
        {TN_ERR_FORMAT_WRITE, "writing or reading back the FAT image failed"},
        {TN_ERR_LOCK_VOLUME, "volume lock failed"},
        {TN_ERR_FDM_HEADER, "the FDM header file cannot be opened"},
        {TN_ERR_FDM_IMAGE, "the FDM code image did not load"},
        {TN_ERR_FORMAT_PARAMS, "the format-parameter command failed"},
        {TN_ERR_START_ERASE, "the start-erase command failed"},
    };
    auto it = kMeanings.find(status);
    return it == kMeanings.end() ? "unknown status" : it->second;
}

}  // namespace trennic::cli
