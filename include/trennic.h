/*
 * Trennic controller kit: the one public interface.
 *
 * Every function here is a plain C function that returns a status (0 for
 * success) or a handle (TN_INVALID_HANDLE_VALUE on failure). No exception
 * ever leaves the kit. Records are byte-packed; numbers in them are in host
 * order unless a field says otherwise. Sectors are 512 bytes.
 */
#ifndef TRENNIC_H
#define TRENNIC_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#if defined(TRENNIC_BUILDING)
#define TRENNIC_API __declspec(dllexport)
#else
#define TRENNIC_API __declspec(dllimport)
#endif
#else
#define TRENNIC_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* A device handle: an open volume, or an ASPI pseudo-handle (1, 2, 3, ...). */
typedef void* TN_HANDLE;
#define TN_INVALID_HANDLE_VALUE ((TN_HANDLE)(intptr_t)-1)

/* Share flags for Trennic_OpenUSBDevice. */
#define TN_FILE_SHARE_READ 0x00000001u
#define TN_FILE_SHARE_WRITE 0x00000002u

/* ---- Status codes ------------------------------------------------------ */
enum {
    TN_OK = 0,

    /* scan, open-device family */
    TN_ERR_UNKNOWN_FAMILY = 3, /* chip of no known family */
    TN_ERR_NOT_OPEN = 6,       /* handle not in the open-device list */
    TN_ERR_SERIAL_READ = 10,   /* serial read failed */
    TN_ERR_NO_LUN_LETTER = 12, /* no drive letter shows the LUN */

    /* discovery */
    TN_ERR_NO_DRIVE = 66,     /* no supported drive found */
    TN_ERR_LOCK_VOLUME = 102, /* volume lock failed */

    /* recovery engine: parameters and code bank */
    TN_ERR_CHIP_UNSUPPORTED = 67,
    TN_ERR_UBLK_READ = 68,
    TN_ERR_UBLK_WRITE = 69,
    TN_ERR_UBLK_KIND = 70,
    TN_ERR_MEMORY_READ = 71,
    TN_ERR_SYSAREA_READ = 72,
    TN_ERR_SIGNATURE = 73,
    TN_ERR_PARAM_MARKERS = 74,
    TN_ERR_FLASH_IDS = 75,
    TN_ERR_FLASH_COUNT = 76,
    TN_ERR_CODEBANK_DIR = 77,
    TN_ERR_CODEBANK_INI = 78,
    TN_ERR_CODEBANK_NO_VERSION = 79,
    TN_ERR_CODEBANK_NO_FILES = 80,

    /* recovery engine: erase, LLF, FDM, reboot, validation, U-block */
    TN_ERR_REGISTER_WRITE = 81,
    TN_ERR_DOWNLOAD_MODE_ON = 82,
    TN_ERR_DOWNLOAD_MODE_OFF = 83,
    TN_ERR_ERASE_IMAGE = 84,
    TN_ERR_DOWNLOAD = 85,
    TN_ERR_CAPACITY = 86,
    TN_ERR_BUSY_TIMEOUT = 87,
    TN_ERR_RESULT_READ = 88,
    TN_ERR_LLF_RESULT = 89,
    TN_ERR_LLF_IMAGE = 90,
    TN_ERR_BLOCK_HEADER = 91,
    TN_ERR_FDM_WRITE = 92,
    TN_ERR_REBOOT = 94,
    TN_ERR_VALIDATION_PARAM = 95,
    TN_ERR_UBLK_STATE = 96,
    TN_ERR_CAPACITY_CHANGED = 97,
    TN_ERR_UBLK_COMPARE = 98,
    TN_ERR_FDM_HEADER = 1027,
    TN_ERR_FDM_IMAGE = 1028,
    TN_ERR_FORMAT_PARAMS = 1280,
    TN_ERR_START_ERASE = 1286,

    /* FAT format */
    TN_ERR_FORMAT_NO_CAPACITY = 99,
    TN_ERR_FORMAT_NO_LAYOUT = 100,
    TN_ERR_FORMAT_WRITE = 101,

    /* recovery safety: exclusive use, journal */
    TN_ERR_DRIVE_BUSY = 0x701,       /* another run holds the drive */
    TN_ERR_DRIVE_LOCK = 0x702,       /* the drive's lock cannot be made */
    TN_ERR_JOURNAL_DIR = 0x703,      /* no state folder, or it cannot be made */
    TN_ERR_JOURNAL_SPACE = 0x704,    /* too little free space for a journal */
    TN_ERR_JOURNAL_WRITE = 0x705,    /* the journal cannot be written */
    TN_ERR_JOURNAL_READ = 0x706,     /* missing or unreadable journal */
    TN_ERR_JOURNAL_BROKEN = 0x707,   /* not a journal, or its checksum is wrong */
    TN_ERR_JOURNAL_NONE = 0x708,     /* no journal matches the drive */
    TN_ERR_BUFFER_TOO_SMALL = 0x709, /* the caller's text buffer is too small */
    TN_ERR_JOURNAL_REMOVE = 0x70A    /* the journal cannot be removed */
};

/* The value the kit's last-error number takes when a controller restart fails. */
#define TN_LAST_ERROR_RESET_FAILED 256u

/* ---- Records ----------------------------------------------------------- */
#pragma pack(push, 1)

/* The U-block (settings sector): a 512-byte device-side sector image. */
typedef struct _SUBlkInfo {
    unsigned char abSector[512];
} _SUBlkInfo;

typedef struct _SDeviceInfo_LLF_Param {
    unsigned char abGeoFactor[5];
    uint32_t dwInfoBlk;
    uint32_t dwFdmBlk;
    uint32_t dwInfoFdmBlk;
    uint32_t dwFdmBakBlk;
    uint32_t dwInfoSector;
    uint32_t dwParamSector;
    uint32_t dwBlkSectors;
    uint32_t dwFdmSector;
    uint32_t dwFdmBcdNumber;
    uint32_t dwCapacity;
    uint32_t dwFdmAlt;
    uint32_t dwValid;
    unsigned char abParamSector[512];
} _SDeviceInfo_LLF_Param;

typedef struct _SDeviceInfo_4RecoveryAndUdate {
    TN_HANDLE hDevice;
    char szDrvName[10];
    uint32_t dwChipVer;
    unsigned char bUBlkIndex;
    unsigned char bUpdateCodeBank;
    uint32_t dwEnableFixups;
    uint32_t dwOldCodeBank;
    uint32_t dwCodeBankFileCount;
    char szCodeBankDir[260];
    char szCodeBankFile[20][100];
    _SDeviceInfo_LLF_Param LLFParam;
    unsigned char abFdmInfo[256];
    unsigned char bFdmInfoLen;
    char szFlashPartName[33];
    char szCodeBankVer[10];
    char szCodeBankDate[10];
    _SUBlkInfo UBlk;
    unsigned char bUBlkState;
} _SDeviceInfo_4RecoveryAndUdate;

/* One entry of the disk scan. */
typedef struct DiskList {
    char DevicePath[260];
    unsigned char SerialNumber[26];
    unsigned char DriveKind; /* 2 write-protected, 3 writable, 4 image LUN */
    unsigned char LunIndex;
} DiskList;

/* What identifies a drive even after its system area is gone: the chip ID,
 * the flash chips' ID bytes and the geometry page of controller memory. */
#define TN_FLASH_ID_BYTES 40
typedef struct TN_DRIVE_IDENTITY {
    uint32_t dwChipVer;
    unsigned char abFlashIds[TN_FLASH_ID_BYTES];
    unsigned char abGeoFactor[5];
    uint32_t dwBlkSectors;
} TN_DRIVE_IDENTITY;

/* A recovery journal: what a run read from the drive before the erase, so
 * that a later run can finish an interrupted one. */
typedef struct TN_JOURNAL {
    TN_DRIVE_IDENTITY Identity;
    uint64_t qwSavedAt;                  /* seconds since 1970, host clock */
    _SDeviceInfo_4RecoveryAndUdate Info; /* hDevice is not kept */
} TN_JOURNAL;

#pragma pack(pop)

/* ---- Command channel --------------------------------------------------- */
TRENNIC_API int LoadWin98(void);
TRENNIC_API int UnloadWin98(void);

/* ---- Drive discovery and recovery handles ------------------------------ */
TRENNIC_API uint32_t Trennic_GetDrvName(_SDeviceInfo_4RecoveryAndUdate* pInfo);
TRENNIC_API TN_HANDLE Trennic_OpenUsbHandle(TN_HANDLE hDevice, const char* szDrvName);
TRENNIC_API uint32_t Trennic_LockVolume(TN_HANDLE hDevice);

/* ---- Kit settings ------------------------------------------------------ */
TRENNIC_API void gSetControllerType(unsigned char bMask);
TRENNIC_API void gGetControllerType(unsigned char* pbMask);
TRENNIC_API void gSetCheckVidPid(unsigned short wVid, unsigned short wPid);
TRENNIC_API void gGetCheckVidPid(unsigned short* pwVid, unsigned short* pwPid);
TRENNIC_API void gSetDefaultLabel(const char* szLabel);
TRENNIC_API void gSetLUN0Label(const char* szLabel);
TRENNIC_API void gSetLUN1Label(const char* szLabel);
TRENNIC_API void gSetImagePath(const char* szPath);
TRENNIC_API void gSetHiddenPath(const char* szPath);
TRENNIC_API void gSetLUN0Path(const char* szPath);
TRENNIC_API void gSetLUN1Path(const char* szPath);

/* ---- Disk and LUN scan ------------------------------------------------- */
TRENNIC_API uint32_t Trennic_ScanDiskInfo(DiskList* pList, uint32_t* pdwResult);
TRENNIC_API uint32_t Trennic_GetLUNDriveLetter(TN_HANDLE hDevice, uint32_t dwLun, char* pcLetter);

/* ---- Opening and closing devices --------------------------------------- */
TRENNIC_API uint32_t TN_GetDiskList(char* szLetters);
TRENNIC_API TN_HANDLE TN_OpenUSBDevice(char cLetter);
TRENNIC_API TN_HANDLE TN_OpenUSBDevice2(const char* szPath);
TRENNIC_API int TN_CloseUSBDevice(TN_HANDLE hDevice);
TRENNIC_API TN_HANDLE Trennic_OpenUSBDevice(const char* szPath, uint32_t dwShareMode);
TRENNIC_API int Trennic_CloseUSBDevice(TN_HANDLE hDevice);
TRENNIC_API uint32_t Trennic_GetMemoryCapacity(TN_HANDLE hDevice);
TRENNIC_API uint32_t Trennic_GetReadOnly(TN_HANDLE hDevice, int* pnReadOnly);

/* ---- Recovery engine --------------------------------------------------- */
TRENNIC_API uint32_t Trennic_GetLLFParam(TN_HANDLE hDevice, _SDeviceInfo_LLF_Param* pParam,
                                         uint32_t* pdwChipVer);
TRENNIC_API uint32_t Trennic_GetCodeBankVer(TN_HANDLE hDevice,
                                            _SDeviceInfo_4RecoveryAndUdate* pInfo);
TRENNIC_API uint32_t Trennic_GetUBlkParam(TN_HANDLE hDevice, _SDeviceInfo_4RecoveryAndUdate* pInfo);
TRENNIC_API uint32_t Trennic_GetCodeBankFiles(_SDeviceInfo_4RecoveryAndUdate* pInfo,
                                              const char* szCodeBankDir);
TRENNIC_API uint32_t Trennic_LLF_Prepare(TN_HANDLE hDevice, uint32_t dwChipVer);
TRENNIC_API uint32_t Trennic_DoErase(TN_HANDLE hDevice, _SDeviceInfo_4RecoveryAndUdate* pInfo);
TRENNIC_API uint32_t Trennic_DoLLF(TN_HANDLE hDevice, _SDeviceInfo_4RecoveryAndUdate* pInfo);
TRENNIC_API uint32_t Trennic_DoFDM(TN_HANDLE hDevice, _SDeviceInfo_4RecoveryAndUdate* pInfo);
TRENNIC_API uint32_t Trennic_Reboot_IF_Needed(TN_HANDLE hDevice,
                                              _SDeviceInfo_4RecoveryAndUdate* pInfo);
TRENNIC_API uint32_t Trennic_ValidationAfterLLF(TN_HANDLE hDevice,
                                                _SDeviceInfo_4RecoveryAndUdate* pInfo);
TRENNIC_API uint32_t Trennic_WriteUBlk(TN_HANDLE hDevice, _SUBlkInfo* pUBlk, uint32_t dwChipVer,
                                       unsigned char* pbIndex);

/* ---- Recovery safety: preflight, journal, exclusive use ---------------- */
/* Trennic_GetLLFParam that also fills the drive's identity (same commands). */
TRENNIC_API uint32_t Trennic_GetLLFParamAndIdentity(TN_HANDLE hDevice,
                                                    _SDeviceInfo_LLF_Param* pParam,
                                                    uint32_t* pdwChipVer,
                                                    TN_DRIVE_IDENTITY* pIdentity);
/* Reads only what survives an erase: chip ID, geometry page, flash IDs. */
TRENNIC_API uint32_t Trennic_ReadDriveIdentity(TN_HANDLE hDevice, TN_DRIVE_IDENTITY* pIdentity);
/* Loads and checks every code-bank file the record's run will use, writing
 * nothing. On failure szFile names the file (or slot) and the status is the
 * one the step using it would return (84, 90, 1027, 1028). */
TRENNIC_API uint32_t Trennic_CheckCodeBankFiles(const _SDeviceInfo_4RecoveryAndUdate* pInfo,
                                                char* szFile, uint32_t cbFile);
/* The folder journals are kept in (made when missing). */
TRENNIC_API uint32_t Trennic_GetJournalDir(char* szDir, uint32_t cbDir);
/* Saves atomically, replacing the drive's previous journal; szPath gets the file. */
TRENNIC_API uint32_t Trennic_SaveJournal(const TN_JOURNAL* pJournal, char* szPath, uint32_t cbPath);
TRENNIC_API uint32_t Trennic_LoadJournal(const char* szPath, TN_JOURNAL* pJournal);
/* The newest sound journal whose identity is the drive's; *pdwMatches counts them all. */
TRENNIC_API uint32_t Trennic_FindJournal(const TN_DRIVE_IDENTITY* pIdentity, char* szPath,
                                         uint32_t cbPath, uint32_t* pdwMatches);
/* Every journal file of the folder: NUL-terminated paths one after another. */
TRENNIC_API uint32_t Trennic_ListJournals(char* szPaths, uint32_t cbPaths, uint32_t* pdwCount);
/* Removes a file only when it is a journal. */
TRENNIC_API uint32_t Trennic_RemoveJournal(const char* szPath);
/* Exclusive use of a drive across threads and processes until released;
 * TN_ERR_DRIVE_BUSY while another run holds it. */
TRENNIC_API uint32_t Trennic_ClaimDrive(const char* szDrvName, TN_HANDLE* phClaim);
TRENNIC_API uint32_t Trennic_ReleaseDrive(TN_HANDLE hClaim);

/* ---- FAT volume format ------------------------------------------------- */
TRENNIC_API uint32_t Trennic_DoFormat(TN_HANDLE hDevice, const char* szLabel, int nFsChoice,
                                      uint32_t dwFirstSector, uint32_t dwTotalSectors,
                                      _SDeviceInfo_4RecoveryAndUdate* pInfo);

#ifdef __cplusplus
}
#endif

#if defined(__cplusplus)
#define TRENNIC_STATIC_ASSERT static_assert
#else
#define TRENNIC_STATIC_ASSERT _Static_assert
#endif

TRENNIC_STATIC_ASSERT(sizeof(_SUBlkInfo) == 512, "U-block is one sector");
TRENNIC_STATIC_ASSERT(offsetof(_SDeviceInfo_LLF_Param, dwInfoBlk) == 5, "LLF param layout");
TRENNIC_STATIC_ASSERT(offsetof(_SDeviceInfo_LLF_Param, dwValid) == 49, "LLF param layout");
TRENNIC_STATIC_ASSERT(offsetof(_SDeviceInfo_LLF_Param, abParamSector) == 53, "LLF param layout");
TRENNIC_STATIC_ASSERT(sizeof(_SDeviceInfo_LLF_Param) == 565, "LLF param layout");
TRENNIC_STATIC_ASSERT(offsetof(_SDeviceInfo_4RecoveryAndUdate, szDrvName) == sizeof(TN_HANDLE),
                      "record layout");
#define TN_REC_OFF(f) (offsetof(_SDeviceInfo_4RecoveryAndUdate, f) - sizeof(TN_HANDLE))
TRENNIC_STATIC_ASSERT(TN_REC_OFF(dwChipVer) == 10, "record layout");
TRENNIC_STATIC_ASSERT(TN_REC_OFF(bUBlkIndex) == 14, "record layout");
TRENNIC_STATIC_ASSERT(TN_REC_OFF(dwEnableFixups) == 16, "record layout");
TRENNIC_STATIC_ASSERT(TN_REC_OFF(szCodeBankDir) == 28, "record layout");
TRENNIC_STATIC_ASSERT(TN_REC_OFF(szCodeBankFile) == 288, "record layout");
TRENNIC_STATIC_ASSERT(TN_REC_OFF(LLFParam) == 2288, "record layout");
TRENNIC_STATIC_ASSERT(TN_REC_OFF(abFdmInfo) == 2853, "record layout");
TRENNIC_STATIC_ASSERT(TN_REC_OFF(bFdmInfoLen) == 3109, "record layout");
TRENNIC_STATIC_ASSERT(TN_REC_OFF(szFlashPartName) == 3110, "record layout");
TRENNIC_STATIC_ASSERT(TN_REC_OFF(szCodeBankVer) == 3143, "record layout");
TRENNIC_STATIC_ASSERT(TN_REC_OFF(szCodeBankDate) == 3153, "record layout");
TRENNIC_STATIC_ASSERT(TN_REC_OFF(UBlk) == 3163, "record layout");
TRENNIC_STATIC_ASSERT(TN_REC_OFF(bUBlkState) == 3675, "record layout");
#undef TN_REC_OFF
TRENNIC_STATIC_ASSERT(offsetof(DiskList, SerialNumber) == 260, "DiskList layout");
TRENNIC_STATIC_ASSERT(offsetof(DiskList, DriveKind) == 286, "DiskList layout");
TRENNIC_STATIC_ASSERT(sizeof(DiskList) == 288, "DiskList layout");
TRENNIC_STATIC_ASSERT(offsetof(TN_DRIVE_IDENTITY, abGeoFactor) == 44, "identity layout");
TRENNIC_STATIC_ASSERT(sizeof(TN_DRIVE_IDENTITY) == 53, "identity layout");
TRENNIC_STATIC_ASSERT(offsetof(TN_JOURNAL, Info) == 61, "journal layout");

#endif /* TRENNIC_H */
