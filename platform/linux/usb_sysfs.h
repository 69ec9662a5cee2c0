// The USB tree of a Linux host, read from sysfs.
//
// <root>/bus/usb/devices holds the root hubs (usbN, one per host controller,
// in bus order), the devices named by their port chain ("1-2.4": port 4 of
// the hub on port 2 of bus 1) and their interfaces ("1-2.4:1.0"). A hub has
// device class 09 and counts its ports in `maxchild`; a device names a
// serial string when it has a `serial` file; the logical units of a
// mass-storage interface (class 08) are the SCSI devices below it, with their
// `type`, `state` and block devices, whose paths are given under the device
// root ("/dev/sdb").
#pragma once

#include <memory>
#include <string>

#include "platform/usb_tree.h"

namespace trennic::platform::linuxhost {

UsbTreeSnapshot ReadSysfsUsbTree(const std::string& sysfsRoot, const std::string& devRoot);

// The port chain ("1-2.3") of the USB device that carries the block device
// `kernelName` ("sdb"): the deepest folder so named on the way from
// <root>/devices to the disk. Empty when the disk is not below a USB device.
std::string UsbPortPathOfDisk(const std::string& sysfsRoot, const std::string& kernelName);

std::unique_ptr<UsbTreeSource> MakeSysfsUsbTree(std::string sysfsRoot, std::string devRoot);

}  // namespace trennic::platform::linuxhost
