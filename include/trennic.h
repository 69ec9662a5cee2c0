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
    TN_ERR_NO_MEMORY = 22,     /* the kit could not allocate what the call needs */

    /* USB topology match */
    TN_ERR_NO_POSITION = 1100, /* no hub port carries that position number */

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

    /* older family (TN_ functions): command, read, state and run failures */
    TN_ERR_OLD_RESET = 0x100,          /* register block or header read, or restart failed */
    TN_ERR_OLD_READ = 0x101,           /* a sector read failed */
    TN_ERR_OLD_WRITE = 0x102,          /* a sector write failed */
    TN_ERR_OLD_SETTINGS_WRITE = 0x104, /* writing the default settings sector failed */
    TN_ERR_OLD_FDM_WRITE = 0x106,      /* writing the FDM image failed */
    TN_ERR_OLD_SECTOR0_READ = 0x107,   /* reading system-area sector 0 failed */
    TN_ERR_OLD_SYSAREA_READ = 0x109,   /* reading a system-area sector failed */
    TN_ERR_OLD_FLASH_IDS = 0x10B,      /* flash IDs unreadable or zero */
    TN_ERR_OLD_GEOMETRY = 0x10C,       /* the geometry registers address no sector */
    TN_ERR_OLD_INFO_BLOCK_MISSING = 0x201,
    TN_ERR_OLD_NO_PART_ROW = 0x202,  /* no catalogue row chosen for the part number */
    TN_ERR_OLD_NO_INFO = 0x203,      /* TN_GET_Info has not succeeded */
    TN_ERR_OLD_SYSTEM_BLOCK = 0x301, /* target is a controller system block */
    TN_ERR_OLD_ARGUMENT = 0x302,     /* pattern above 7, null buffer, or out of reach */
    TN_ERR_OLD_ERASE_IMAGE = 0x401,
    TN_ERR_OLD_LLF_IMAGE = 0x402,
    TN_ERR_OLD_FDM_HEADER = 0x403,
    TN_ERR_OLD_FDM_CODE = 0x404,
    TN_ERR_OLD_NO_CATALOGUE = 0x405,
    TN_ERR_OLD_FORMAT_PARAMS = 0x500,
    TN_ERR_OLD_DOWNLOAD = 0x501,
    TN_ERR_OLD_DOWNLOAD_MODE = 0x502,
    TN_ERR_OLD_LLF_PASS1 = 0x503,
    TN_ERR_OLD_LLF_PASS2 = 0x504,
    TN_ERR_OLD_LLF_PASS3 = 0x505,
    TN_ERR_OLD_START_ERASE = 0x506,
    TN_ERR_OLD_BUSY_TIMEOUT = 0x507, /* the drive stayed busy past the wait bound */
    TN_ERR_OLD_INFO_SECTOR0 = 0x601, /* 0x601-0x604: error after information sector 0-3 */
    TN_ERR_OLD_INFO_SECTOR1 = 0x602,
    TN_ERR_OLD_INFO_SECTOR2 = 0x603,
    TN_ERR_OLD_INFO_SECTOR3 = 0x604,
    TN_ERR_OLD_FDM_SECTOR = 0x607, /* error after reading the FDM sector */
    /* partitioned keys: key format, password and private area, protection */
    TN_ERR_KEY_ENTRY_COUNT = 7,     /* 0 or more than 4 layout entries */
    TN_ERR_KEY_RESTART = 8,         /* the restart command failed */
    TN_ERR_KEY_SETTINGS_READ = 10,  /* reading the settings sector failed */
    TN_ERR_KEY_NO_ENTRY = 11,       /* no such LUN entry */
    TN_ERR_KEY_NOT_OPEN = 13,       /* the private area is not open */
    TN_ERR_KEY_ALREADY_OPEN = 16,   /* the private area is open already */
    TN_ERR_KEY_WRONG_PASSWORD = 17, /* wrong password */
    TN_ERR_KEY_PASSWORD_STORE = 18, /* storing the password failed */
    TN_ERR_KEY_WRITE_PROTECT = 19,  /* the write-protect switch failed */
    TN_ERR_KEY_PASSWORD_LONG = 20,  /* the new password does not fit its field */
    TN_ERR_KEY_NO_MEMORY = 22,      /* out of memory */
    TN_ERR_KEY_CAPACITY = 23,       /* the sizes exceed the device capacity */
    TN_ERR_KEY_SETTINGS_WRITE = 24, /* writing the settings sector failed */
    TN_ERR_KEY_NO_ACCESS_KEY = 25,  /* a hidden area with access key 0 */
    TN_ERR_KEY_SECOND_HIDDEN = 26,  /* a second hidden area */
    TN_ERR_KEY_SECOND_IMAGE = 27,   /* a second image LUN */
    TN_ERR_KEY_WRONG_ACCESS_KEY = 29,
    TN_ERR_KEY_NO_PASSWORD = 30, /* no password is registered */
    TN_ERR_KEY_SERIAL_READ = 32, /* reading the serial number failed */
    TN_ERR_KEY_READ = 33,        /* a read failed, or no layout */
    TN_ERR_KEY_WRITE = 34,       /* a write or its read-back failed */
    TN_ERR_KEY_IMAGE_MISSING = 36,
    TN_ERR_KEY_NO_LUN = 42,     /* no such data LUN */
    TN_ERR_KEY_IMAGE_OPEN = 43, /* the image file cannot be opened */
    TN_ERR_KEY_NO_IMAGE_LUN = 60,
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
    TN_ERR_JOURNAL_REMOVE = 0x70A,   /* the journal cannot be removed */
    TN_ERR_DRIVE_CHANGED = 0x70B,    /* the path now names another drive, or none */
    TN_ERR_REBOOT_AMBIGUOUS = 0x70C, /* more than one drive may be the rebooted one */
    TN_ERR_CLAIM_UNKNOWN = 0x70D,    /* not a claim this process holds */
    /* journals of look-alike drives */
    TN_ERR_JOURNAL_AMBIGUOUS = 0x710, /* more than one journal fits and nothing tells them apart */
    TN_ERR_JOURNAL_MISMATCH =
        0x711, /* the journal's chip or settings sector does not fit the drive */
    TN_ERR_DRIVE_READ_ONLY = 0x720, /* the drive is write-protected: nothing is written */
    TN_ERR_PARAM_READBACK = 0x721,  /* the parameter sector read back differs from the one sent */
    TN_ERR_HEADER_READBACK = 0x722, /* an FDM block header read back differs from the one sent */
    TN_ERR_READS_DIFFER = 0x723,    /* two reads of the drive's records gave different answers */
    TN_ERR_FDM_READBACK = 0x724,    /* an FDM copy read back differs from the one written */
    TN_ERR_FILE_TOO_LARGE = 0x725   /* a catalogue larger than its format allows: not read */
};

/* Older family: busy answers the format's 200 ms wait accepts (as long as the
 * recovery engine's wait), and the default vendor ID of the settings sector. */
#define TN_OLD_BUSY_POLLS_ALLOWED 3010u
#define TN_OLD_DEFAULT_VID 0x5E4Du

/* Trennic_FormatKey: an image LUN asked of a family with a single data LUN. */
#define TN_ERR_KEY_IMAGE_UNSUPPORTED 0xFFFFFFFFu

/* The value the kit's last-error number takes when a controller restart fails. */
#define TN_LAST_ERROR_RESET_FAILED 256u

/* A chip ID's high 16 bits name the controller family. */
#define TN_CHIP_FAMILY(chipId) ((uint16_t)((uint32_t)(chipId) >> 16))
#define TN_FAMILY_2806 0x2806u
#define TN_FAMILY_1603 0x1603u
#define TN_FAMILY_0201 0x0201u
#define TN_FAMILY_0502 0x0502u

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

/* DiskList.DriveKind */
#define TN_DRIVE_KIND_WRITE_PROTECTED 2u
#define TN_DRIVE_KIND_WRITABLE 3u
#define TN_DRIVE_KIND_IMAGE_LUN 4u

/* One entry of the disk scan. */
typedef struct DiskList {
    char DevicePath[260];
    unsigned char SerialNumber[26];
    unsigned char DriveKind; /* TN_DRIVE_KIND_* */
    unsigned char LunIndex;
} DiskList;

/* Device information of the older family, filled by TN_GET_Info. */
typedef struct sDeviceInfo2 {
    uint32_t dwDualChannel;
    unsigned char abFlashId[40];
    uint32_t dwChipCount;
    uint32_t dwCatalogueUnit;
    uint32_t dwBlockSectors;
    uint32_t dwFactor24;
    uint32_t dwBlockUnits;
    uint32_t dwCapacity;
    unsigned char abVid[10];
    unsigned char abPid[10];
    char szVendor[10];
    char szProduct[20];
    unsigned char abReserved1[10];
    char szSerial[25];
    unsigned char abFdmNumber[10];
    unsigned char abReserved2[10];
    unsigned char abReserved3[32];
    uint32_t dwChipId;
} sDeviceInfo2;
/* One hub position of TN_GetDiskList2; the caller passes 24 of them. */
#define TN_DISK_MAP2_ENTRIES 24
typedef struct SDiskMap2 {
    int32_t dwPresent;      /* 1: a supported drive sits at this position */
    char szDevicePath[260]; /* its device path, NUL-terminated; all zero when absent */
} SDiskMap2;

/* Where a position of the last TN_GetDiskList2 call lies. */
typedef struct SPortInfo2 {
    int32_t dwPresent;     /* as in SDiskMap2 */
    uint32_t dwHubIndex;   /* the hub's place in discovery order, from 0 */
    uint32_t dwHubDepth;   /* 0 for a root hub */
    uint32_t dwPortNumber; /* the hub's port, from 1 */
    uint32_t dwPortState;  /* 0 nothing, 1 hub, 6 drive that did not open, 18 drive */
    uint32_t dwChipId;     /* what the drive answered; 0 when it was not asked */
    char szHubName[128];   /* the hub's name, cut to 127 characters */
} SPortInfo2;
/* One entry of a partitioned-key layout (Trennic_FormatKey,
 * Trennic_GetKeyLUNConfig); little-endian, 24 bytes. */
typedef struct usb_key_partition_info_t {
    uint32_t struct_size;
    uint32_t lun_type; /* 1 hidden area, 2 write-protected data LUN, 3 writable data LUN,
                          4 image LUN; other values: the entry is skipped */
    uint32_t public_sectors;
    uint32_t private_sectors;
    uint64_t access_key; /* hidden area only; not 0 */
} usb_key_partition_info_t;

#define TN_KEY_HIDDEN_AREA 1u
#define TN_KEY_PROTECTED_LUN 2u
#define TN_KEY_WRITABLE_LUN 3u
#define TN_KEY_IMAGE_LUN 4u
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
/* The virtual host and the command trace, named by the program instead of
 * the TRENNIC_SIM and TRENNIC_TRACE variables (a variable counts only while
 * its call has not been made). Trennic_SetVirtualHost makes the virtual host
 * in the folder the kit's host; call it before any call that looks for or
 * opens a drive. A folder without a usable virtual host gives a host with no
 * drives on it, never the real ones, and TN_ERR_NO_DRIVE. Once the kit has
 * chosen its host (at its first look for a drive, or by an earlier call) the
 * call changes nothing and returns TN_ERR_DRIVE_BUSY. NULL or "" changes
 * nothing. */
TRENNIC_API uint32_t Trennic_SetVirtualHost(const char* szHostDir);
/* Appends one line per command sent to the file from the next command on;
 * NULL or "" turns the trace off. TN_OK, or TN_ERR_NO_MEMORY. */
TRENNIC_API uint32_t Trennic_SetTraceFile(const char* szPath);
/* The operating system's own name of the disk a drive path ("\\.\E:")
 * shows, such as "/dev/sdb", for a person to recognise the drive by. TN_OK;
 * TN_ERR_NO_DRIVE when the host has no such name (a virtual drive, Windows)
 * or the path shows no disk; TN_ERR_BUFFER_TOO_SMALL when it does not fit
 * cbName bytes with its terminator. Sends nothing to the drive. */
TRENNIC_API uint32_t Trennic_GetNativeDiskName(const char* szDrvName, char* szName,
                                               uint32_t cbName);

/* ---- Disk and LUN scan ------------------------------------------------- */
TRENNIC_API uint32_t Trennic_ScanDiskInfo(DiskList* pList, uint32_t* pdwResult);
TRENNIC_API uint32_t Trennic_GetLUNDriveLetter(TN_HANDLE hDevice, uint32_t dwLun, char* pcLetter);
/* The serial the disk scan lists for the drive on hDevice (26 bytes,
 * NUL-padded), asking that drive alone. */
TRENNIC_API uint32_t Trennic_ReadDriveSerial(TN_HANDLE hDevice, unsigned char* pbSerial);

/* ---- USB topology match ---------------------------------------------- */
/* Positions by hub port, numbered so that they stay put while the hubs do
 * not change; 0 to 15 are filled, 16 to 23 always absent. Always 0. Not
 * guarded: one call at a time. */
TRENNIC_API uint32_t TN_GetDiskList2(SDiskMap2* pMap);
/* What the last TN_GetDiskList2 found at a position: 0, or
 * TN_ERR_NO_POSITION when no port carries that number (nothing stored). */
TRENNIC_API uint32_t TN_GetPortInfo2(uint32_t dwPosition, SPortInfo2* pInfo);
/* TN_PORT_MOVES: the position's hub numbers its ports only while a drive is
 * plugged in (a root hub, or a hub that carries a hub), so the number may
 * go to another drive after a drive is plugged in or out elsewhere. 0 for
 * the ports of a hub without a hub below it, whose numbers stay put. Of the
 * last TN_GetDiskList2 call; TN_ERR_NO_POSITION as TN_GetPortInfo2. */
#define TN_PORT_MOVES 0x1u
TRENNIC_API uint32_t TN_GetPortFlags2(uint32_t dwPosition, uint32_t* pdwFlags);

/* ---- Opening and closing devices --------------------------------------- */
TRENNIC_API uint32_t TN_GetDiskList(char* szLetters);
TRENNIC_API TN_HANDLE TN_OpenUSBDevice(char cLetter);
TRENNIC_API TN_HANDLE TN_OpenUSBDevice2(const char* szPath);
TRENNIC_API int TN_CloseUSBDevice(TN_HANDLE hDevice);
TRENNIC_API TN_HANDLE Trennic_OpenUSBDevice(const char* szPath, uint32_t dwShareMode);
TRENNIC_API int Trennic_CloseUSBDevice(TN_HANDLE hDevice);
TRENNIC_API uint32_t Trennic_GetMemoryCapacity(TN_HANDLE hDevice);
TRENNIC_API uint32_t Trennic_GetReadOnly(TN_HANDLE hDevice, int* pnReadOnly);
/* The write protection of the handle's LUN, read the way chip dwChipVer keeps
 * it, on any open handle (the recovery's volume handle is in no list):
 * TN_ERR_MEMORY_READ when it cannot be read. */
TRENNIC_API uint32_t Trennic_GetDriveReadOnly(TN_HANDLE hDevice, uint32_t dwChipVer,
                                              int* pnReadOnly);
/* Sectors the handle's own logical unit reports; TN_ERR_CAPACITY when it
 * does not answer. */
TRENNIC_API uint32_t Trennic_GetLunCapacity(TN_HANDLE hDevice, uint32_t* pdwSectors);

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
 * TN_ERR_DRIVE_BUSY while another run holds it. The claim is the physical
 * drive's, whichever of its letters names it. Releasing a handle that is not
 * a claim held here gives TN_ERR_CLAIM_UNKNOWN. */
TRENNIC_API uint32_t Trennic_ClaimDrive(const char* szDrvName, TN_HANDLE* phClaim);
TRENNIC_API uint32_t Trennic_ReleaseDrive(TN_HANDLE hClaim);
/* Where a drive sits, by what survives its reboot: the USB port chain
 * ("1-2.3", bus then ports), the disk (its native path) and a name of the
 * physical device; empty texts where the host cannot tell. */
typedef struct TN_DRIVE_PLACE {
    char szPortPath[64];
    char szDiskPath[260];
    char szDevice[260];
} TN_DRIVE_PLACE;
/* TN_OK, TN_ERR_NO_DRIVE (nothing present there), TN_ERR_BUFFER_TOO_SMALL. */
TRENNIC_API uint32_t Trennic_LocateDrive(const char* szDrvName, TN_DRIVE_PLACE* pPlace);
/* TN_OK when the drive on szDrvName is the one pPlace was taken of (by port
 * path, else device, else disk), else TN_ERR_DRIVE_CHANGED. A place with
 * none of them (a host that cannot place drives) matches whatever is there. */
TRENNIC_API uint32_t Trennic_IsSameDrive(const char* szDrvName, const TN_DRIVE_PLACE* pPlace);
/* The same with the drive's place: a journal keeps where its drive sat.
 * Trennic_LoadJournal2 gives an empty place for a journal that kept none. */
TRENNIC_API uint32_t Trennic_SaveJournal2(const TN_JOURNAL* pJournal, const TN_DRIVE_PLACE* pPlace,
                                          char* szPath, uint32_t cbPath);
TRENNIC_API uint32_t Trennic_LoadJournal2(const char* szPath, TN_JOURNAL* pJournal,
                                          TN_DRIVE_PLACE* pPlace);
/* TN_OK when the journal may finish the drive whose identity was read live:
 * the same identity, the record's chip ID that chip, and a settings sector
 * of the kind that chip keeps. Else TN_ERR_JOURNAL_MISMATCH. */
TRENNIC_API uint32_t Trennic_CheckJournal(const TN_JOURNAL* pJournal,
                                          const TN_DRIVE_IDENTITY* pLive);
/* The one journal that fits the drive (Trennic_CheckJournal) and its place:
 * among several, the one kept at its port path, else at its disk path, else
 * none. TN_ERR_JOURNAL_AMBIGUOUS when more than one fits and nothing tells
 * them apart: szPaths then holds every one, NUL-terminated paths one after
 * another. *pdwMatches counts those that fit. pPlace may be NULL. */
TRENNIC_API uint32_t Trennic_FindJournal2(const TN_DRIVE_IDENTITY* pIdentity,
                                          const TN_DRIVE_PLACE* pPlace, char* szPaths,
                                          uint32_t cbPaths, uint32_t* pdwMatches);

/* ---- FAT volume format ------------------------------------------------- */
/* nFsChoice: FAT32; FAT12/16; FAT32 where it fits, else FAT12/16. */
#define TN_FS_CHOICE_FAT32 0
#define TN_FS_CHOICE_FAT1X 1
#define TN_FS_CHOICE_FAT32_ELSE_FAT1X 2
TRENNIC_API uint32_t Trennic_DoFormat(TN_HANDLE hDevice, const char* szLabel, int nFsChoice,
                                      uint32_t dwFirstSector, uint32_t dwTotalSectors,
                                      _SDeviceInfo_4RecoveryAndUdate* pInfo);

/* ---- Older kit family ------------------------------------------------- */
/* Parts that fit the attached flash, as ":NAME:NAME..." in a 260-byte buffer. */
TRENNIC_API uint32_t TN_GET_PartNumber(TN_HANDLE hDevice, char* szPartNumbers);
TRENNIC_API uint32_t TN_SET_PartNumber(const char* szPartNumber);
/* Code-bank folders, as ":NAME:NAME..." in a 260-byte buffer. */
TRENNIC_API uint32_t TN_GET_CodeBank(char* szCodeBanks);
TRENNIC_API uint32_t TN_SET_CodeBank(const char* szCodeBank);
TRENNIC_API uint32_t TN_SET_SerialNumber(const char* szSerial);
TRENNIC_API uint32_t TN_GET_Info(TN_HANDLE hDevice, sDeviceInfo2* pInfo);
/* Blocks until the controller has finished; the busy wait gives up with
 * TN_ERR_OLD_BUSY_TIMEOUT after TN_OLD_BUSY_POLLS_ALLOWED busy answers. */
TRENNIC_API uint32_t TN_LowLevelFormat(TN_HANDLE hDevice);
TRENNIC_API uint32_t TN_READ_LBA(TN_HANDLE hDevice, unsigned char* pBuffer, uint32_t dwLba,
                                 uint32_t dwCount);
TRENNIC_API uint32_t TN_WRITE_LBA(TN_HANDLE hDevice, const unsigned char* pBuffer, uint32_t dwLba,
                                  uint32_t dwCount, unsigned char bPattern);
TRENNIC_API uint32_t TN_LBA2PBA(TN_HANDLE hDevice, uint32_t dwLba, uint32_t* pdwBlock,
                                uint32_t* pdwUnit, uint32_t* pdwSector);
TRENNIC_API uint32_t TN_READ_PBA(TN_HANDLE hDevice, unsigned char* pBuffer, uint32_t dwBlock,
                                 uint32_t dwUnit, uint32_t dwSector, uint32_t dwCount);
TRENNIC_API uint32_t TN_WRITE_PBA(TN_HANDLE hDevice, const unsigned char* pBuffer, uint32_t dwBlock,
                                  uint32_t dwUnit, uint32_t dwSector, uint32_t dwCount,
                                  unsigned char bPattern);
TRENNIC_API uint32_t TN_ERASE_PBA(TN_HANDLE hDevice, uint32_t dwBlock);
/* The USB vendor ID the older format writes into the default settings
 * sector; TN_OLD_DEFAULT_VID until changed. */
TRENNIC_API void gSetOlderDefaultVid(unsigned short wVid);
TRENNIC_API void gGetOlderDefaultVid(unsigned short* pwVid);
/* ---- Partitioned keys -------------------------------------------------- */
/* All of these take the kit lock and work on a handle of Trennic_OpenUSBDevice. */
TRENNIC_API uint32_t Trennic_FormatKey(TN_HANDLE hDevice, const usb_key_partition_info_t* pEntries,
                                       uint32_t dwCount);
TRENNIC_API uint32_t Trennic_IsPasswordRegistered(TN_HANDLE hDevice);
TRENNIC_API uint32_t Trennic_ChangePassword(TN_HANDLE hDevice, const char* szOldPassword,
                                            const char* szNewPassword, const char* szHint);
TRENNIC_API uint32_t Trennic_LoginPrivateArea(TN_HANDLE hDevice, const char* szPassword);
TRENNIC_API uint32_t Trennic_LogoutPrivateArea(TN_HANDLE hDevice);
TRENNIC_API uint32_t Trennic_SetReadOnly(TN_HANDLE hDevice, unsigned char bFlag);
TRENNIC_API uint32_t Trennic_ModifyAccessKey(TN_HANDLE hDevice, uint64_t qwOldKey,
                                             uint64_t qwNewKey);
/* dwKind 0 hidden area (needs the key), 1..3 data LUN 0..2; address and count
 * in sectors; pData receives dwCount x 512 bytes. */
TRENNIC_API uint32_t Trennic_ReadMemory(TN_HANDLE hDevice, uint32_t dwKind, uint32_t dwAddress,
                                        unsigned char* pData, uint32_t dwCount, uint64_t qwKey);
/* dwIndex 0 hidden area, 1..3 data LUN 0..2. */
TRENNIC_API uint32_t Trennic_GetKeyLUNConfig(TN_HANDLE hDevice, uint32_t dwIndex,
                                             usb_key_partition_info_t* pInfo);
TRENNIC_API uint32_t Trennic_ResetKey(TN_HANDLE hDevice);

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
TRENNIC_STATIC_ASSERT(offsetof(sDeviceInfo2, abFlashId) == 4, "sDeviceInfo2 layout");
TRENNIC_STATIC_ASSERT(offsetof(sDeviceInfo2, dwChipCount) == 44, "sDeviceInfo2 layout");
TRENNIC_STATIC_ASSERT(offsetof(sDeviceInfo2, dwCapacity) == 64, "sDeviceInfo2 layout");
TRENNIC_STATIC_ASSERT(offsetof(sDeviceInfo2, abVid) == 68, "sDeviceInfo2 layout");
TRENNIC_STATIC_ASSERT(offsetof(sDeviceInfo2, szVendor) == 88, "sDeviceInfo2 layout");
TRENNIC_STATIC_ASSERT(offsetof(sDeviceInfo2, szProduct) == 98, "sDeviceInfo2 layout");
TRENNIC_STATIC_ASSERT(offsetof(sDeviceInfo2, szSerial) == 128, "sDeviceInfo2 layout");
TRENNIC_STATIC_ASSERT(offsetof(sDeviceInfo2, abFdmNumber) == 153, "sDeviceInfo2 layout");
TRENNIC_STATIC_ASSERT(offsetof(sDeviceInfo2, abReserved3) == 173, "sDeviceInfo2 layout");
TRENNIC_STATIC_ASSERT(offsetof(sDeviceInfo2, dwChipId) == 205, "sDeviceInfo2 layout");
TRENNIC_STATIC_ASSERT(sizeof(sDeviceInfo2) == 209, "sDeviceInfo2 layout");
TRENNIC_STATIC_ASSERT(offsetof(SDiskMap2, szDevicePath) == 4, "SDiskMap2 layout");
TRENNIC_STATIC_ASSERT(sizeof(SDiskMap2) == 264, "SDiskMap2 layout");
TRENNIC_STATIC_ASSERT(offsetof(SPortInfo2, szHubName) == 24, "SPortInfo2 layout");
TRENNIC_STATIC_ASSERT(sizeof(SPortInfo2) == 152, "SPortInfo2 layout");
TRENNIC_STATIC_ASSERT(offsetof(usb_key_partition_info_t, public_sectors) == 8, "key entry layout");
TRENNIC_STATIC_ASSERT(offsetof(usb_key_partition_info_t, access_key) == 16, "key entry layout");
TRENNIC_STATIC_ASSERT(sizeof(usb_key_partition_info_t) == 24, "key entry layout");
TRENNIC_STATIC_ASSERT(offsetof(TN_DRIVE_IDENTITY, abGeoFactor) == 44, "identity layout");
TRENNIC_STATIC_ASSERT(sizeof(TN_DRIVE_IDENTITY) == 53, "identity layout");
TRENNIC_STATIC_ASSERT(offsetof(TN_JOURNAL, Info) == 61, "journal layout");

#endif /* TRENNIC_H */
