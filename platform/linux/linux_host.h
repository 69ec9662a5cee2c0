// The Linux host: drive letters for the USB disks, SG_IO pass-through, the
// volume lock as an exclusive claim on the disk, named locks as lock files.
//
// The pieces are visible here so that tests can run them against a fake
// sysfs tree and a recorded ioctl.
#pragma once

#include <scsi/sg.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host.h"

namespace trennic::platform::linuxhost {

// ---- Pass-through ----------------------------------------------------------

// The sg_io_hdr for one request: direction from DataIn and the length, the
// caller's buffer and the record's own command block and sense area (no
// copies), the time-out in milliseconds. Null when the record cannot be
// sent safely (a data phase without a buffer, a command-block length of 0
// or above 16).
std::optional<sg_io_hdr_t> TranslateRequest(ScsiRequest& request);

// Whether the adapter (host_status) or the driver (driver_status, apart from
// "sense available") reports a failure, a time-out among them; fills `out`.
inline constexpr unsigned kDriverSense = 0x08;
inline constexpr unsigned kDriverByteMask = 0x0F;
bool TransportFailed(const sg_io_hdr_t& header, TransportStatus& out);

// The SG_IO call; tests replace it. Returns the ioctl's result.
using SgIoctl = std::function<int(int fd, sg_io_hdr_t& header)>;
int RealSgIoctl(int fd, sg_io_hdr_t& header);

// ---- Drive letters ---------------------------------------------------------

struct DriveEntry {
    char letter = 0;         // 'D'..'Z'
    std::string devicePath;  // "/dev/sdb"
    std::string kernelName;  // "sdb"; empty when unknown (an override path)
    DriveType type = DriveType::Removable;
    bool overridden = false;  // named in TRENNIC_DRIVES
};

// Orders kernel names the way the kernel hands them out: sda..sdz, sdaa..,
// then sr0, sr1, .. sr10 (digits by value).
bool KernelNameLess(std::string_view a, std::string_view b);

// The whole-disk block devices of `sysfsRoot`/block on the USB bus, lettered
// from D on in kernel-name order; at most 23.
std::vector<DriveEntry> DiscoverUsbDisks(const std::string& sysfsRoot,
                                         const std::string& devRoot = "/dev");

// Where a disk sits: its USB interface and LUN ("" when unknown), the same
// when the device comes back after a reboot or a replug on the same port.
std::string UsbPlaceOf(const std::string& sysfsRoot, const std::string& kernelName);

// Letters of the disks found (`places` beside them) kept to those each place
// had before in `remembered`; a new place gets the first letter no place had
// and is remembered. Sorted by letter.
std::vector<DriveEntry> KeepLetters(std::vector<DriveEntry> found,
                                    const std::vector<std::string>& places,
                                    std::map<std::string, char>& remembered);

// "E=/dev/sdb,F=/dev/sr0". Malformed entries and repeated letters (after the
// first) are left out. Types: "sr*" CD-ROM, else from sysfs `removable`,
// else Removable.
std::vector<DriveEntry> ParseDriveOverride(std::string_view text, const std::string& sysfsRoot);

// ---- The host --------------------------------------------------------------

struct Options {
    std::string sysfsRoot = "/sys";
    std::string devRoot = "/dev";
    std::string mountInfoPath = "/proc/self/mountinfo";
    std::optional<std::string> drives;  // TRENNIC_DRIVES
    SgIoctl ioctl;                      // empty: the real SG_IO
};

// Options from the environment: TRENNIC_SYSFS_ROOT, TRENNIC_DRIVES.
Options OptionsFromEnvironment();

std::unique_ptr<Host> MakeHost(Options options);

}  // namespace trennic::platform::linuxhost
