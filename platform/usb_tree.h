// The USB tree as the host reports it: host controllers, their root hubs,
// hubs and their ports, and what sits on each port. The kit's topology walk
// reads one snapshot per call and never learns which backend answered.
//
// A snapshot is what the operating system would have answered to each query
// of a walk, taken at one moment: a hub that did not open or answer is
// marked so rather than left out, because the walk numbers hubs by their
// place in discovery order.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace trennic::platform {

enum class UsbUnitKind : uint8_t {
    Disk,   // served by the disk interface class
    CdRom,  // served by the CD-ROM interface class
    Other,  // any other kind of logical unit (tape, enclosure, ...)
};

// One logical unit of a storage device.
struct UsbStorageUnit {
    UsbUnitKind kind = UsbUnitKind::Disk;
    bool ready = true;  // started, with no problem reported
    // Device paths of the unit's present interfaces, in enumeration order;
    // the walk takes the last one. Empty: the unit has no present interface.
    std::vector<std::string> interfacePaths;
};

// A device that is not a hub.
struct UsbDevice {
    bool hasSerialString = false;  // its device descriptor names a serial-number string
    bool usbDeviceNode = true;     // its driver node is of the USB device class and is listed
    bool ready = true;             // the USB device node is started, with no problem reported
    // The storage function's logical units in order (the first child of the
    // device node and its siblings); empty: no storage function.
    std::vector<UsbStorageUnit> units;
};

struct UsbHub;

enum class UsbPortContent : uint8_t { Empty, Hub, Device };

struct UsbPort {
    UsbPortContent content = UsbPortContent::Empty;
    std::shared_ptr<const UsbHub> hub;  // for Hub
    UsbDevice device;                   // for Device
};

struct UsbHub {
    std::string name;     // the hub's device name, as the USB stack reports it
    bool answers = true;  // false: it did not open or answer its node query (no ports)
    // Its downstream ports, port 1 first; the size is the port count.
    std::vector<UsbPort> ports;
};

struct UsbHostController {
    bool opens = true;                      // false: its device path did not open
    std::shared_ptr<const UsbHub> rootHub;  // null: the root hub's name could not be read
};

// Present host controllers in enumeration order.
struct UsbTreeSnapshot {
    std::vector<UsbHostController> controllers;
};

// Reads the tree. Every call takes a fresh snapshot (drives come and go);
// a host whose tree cannot be read at all answers an empty snapshot.
class UsbTreeSource {
  public:
    virtual ~UsbTreeSource() = default;
    virtual UsbTreeSnapshot ReadTree() = 0;
};

}  // namespace trennic::platform
