#include "device/topology.h"

#include <algorithm>
#include <cstring>

#include "channel/chip.h"
#include "channel/commands.h"
#include "platform/boundary.h"
#include "platform/host.h"
#include "trennic.h"

namespace trennic::device {
namespace {

constexpr uint32_t kOpenAccess = platform::kGenericRead | platform::kGenericWrite;
constexpr uint32_t kOpenShare = platform::kShareRead | platform::kShareWrite;

// Closes what the walk opened on every path out.
class OpenedPort {
  public:
    explicit OpenedPort(const std::string& path)
        : handle_(platform::ActiveHost().OpenDevice(path, kOpenAccess, kOpenShare)) {}
    ~OpenedPort() {
        if (handle_ != platform::kInvalidHandle) platform::ActiveHost().CloseDevice(handle_);
    }
    OpenedPort(const OpenedPort&) = delete;
    OpenedPort& operator=(const OpenedPort&) = delete;
    platform::Handle Get() const { return handle_; }

  private:
    platform::Handle handle_;
};

// The test for an empty path list also protects ExaminePort, which calls back() on the list of the
// first unit.
bool IsUsableUnit(const platform::UsbStorageUnit& unit) {
    return unit.ready && unit.kind != platform::UsbUnitKind::Other && !unit.interfacePaths.empty();
}

bool IsOurDrive(uint32_t chipId, const uint8_t* markerBlock) {
    if (chipId == channel::kChip16031109 || chipId == channel::kChip28060100 ||
        chipId == channel::kChip28060200) {
        return true;
    }
    return chipId == channel::kChip16030801 && markerBlock[kPortMarkerAt] == 0x55 &&
           markerBlock[kPortMarkerAt + 1] == 0x66;
}

// Returns an index instead of a reference because a later push_back may move the whole table.
size_t AppendHub(TopologyTables& t, const platform::UsbHub& hub, uint32_t depth) {
    HubEntry entry;
    entry.name = hub.name;
    entry.depth = depth;
    t.hubs.push_back(std::move(entry));
    t.greatestDepth = std::max(t.greatestDepth, depth);
    return t.hubs.size() - 1;
}

// Hubs whose ports are numbered by drive only: those with a downstream hub,
// and every root hub.
bool NumbersDrivesOnly(const HubEntry& hub) {
    return hub.hasHub || hub.depth == 0;
}

// The previous numbers hold only for the same hubs in the same places: a
// hub swapped for another (its name or its port count changed) would give
// its ports numbers that belong to the old one. A hub that stays dead keeps
// its count of 0 and changes nothing.
bool SameHub(const HubEntry& now, const HubEntry& before) {
    return now.name == before.name && now.portCount == before.portCount &&
           now.depth == before.depth;
}

bool MustStartOver(const TopologyTables& t) {
    if (t.hubs.size() != t.previousHubs.size()) return true;
    if (t.greatestDepth != t.previousGreatestDepth) return true;
    return !std::equal(t.hubs.begin(), t.hubs.end(), t.previousHubs.begin(), SameHub);
}

// Calls `visit(hub)` for the hubs at each depth from the greatest down to
// `lowest`, in table order within a depth.
template <typename F>
void ByFallingDepth(TopologyTables& t, uint32_t lowest, F&& visit) {
    // The test comes before the decrement, so greatestDepth 2 and lowest 0 visit 2, 1 and 0, and
    // the body never sees a wrapped value.
    for (uint32_t d = t.greatestDepth + 1; d-- > lowest;) {
        for (auto& hub : t.hubs) {
            if (hub.depth == d) visit(hub);
        }
    }
}

// Numbers every port of the deeper hubs that have no hub below them, empty ports included, then
// just the drives on the remaining hubs. Example: a root hub carries a 4-port hub and one drive.
// The 4-port hub gets 0 to 3, the drive on the root gets 4, and 5 is returned as the next free
// number.
uint32_t StartNumberingOver(TopologyTables& t) {
    uint32_t n = 0;
    ByFallingDepth(t, 1, [&](HubEntry& hub) {
        if (hub.hasHub) return;
        for (auto& port : hub.ports) port.number = n++;
    });
    ByFallingDepth(t, 0, [&](HubEntry& hub) {
        if (!NumbersDrivesOnly(hub)) return;
        for (auto& port : hub.ports) {
            if (HoldsDrive(port.state)) port.number = n++;
        }
    });
    // The stored positions refer to numbers that have just been given out anew, so none of them
    // may survive.
    t.positions.fill(Position{});
    return n;
}

// A hub or port the previous walk did not have counts as empty, so a drive there is treated as
// newly plugged in.
PortState PreviousState(const TopologyTables& t, size_t hub, size_t port) {
    if (hub >= t.previousHubs.size() || port >= t.previousHubs[hub].ports.size()) {
        return PortState::Nothing;
    }
    return t.previousHubs[hub].ports[port].state;
}

// Copies each port's number from the previous walk and gives fresh ones only to drives newly seen
// on unnumbered ports. If 5 was the next number, such a drive gets 5 and 6 is returned. A port
// keeps its number after its drive is removed, so a drive plugged in there later gets the same
// position.
uint32_t ContinueNumbering(TopologyTables& t) {
    uint32_t n = t.previousNextNumber;
    for (size_t i = 0; i < t.hubs.size(); ++i) {
        // Indexing by i is valid because MustStartOver has already ruled out a different number of
        // hubs.
        const auto& before = t.previousHubs[i].ports;
        auto& ports = t.hubs[i].ports;
        for (size_t p = 0; p < ports.size(); ++p) {
            ports[p].number = p < before.size() ? before[p].number : kNoNumber;
        }
    }
    ByFallingDepth(t, 0, [&](HubEntry& hub) {
        if (!NumbersDrivesOnly(hub)) return;
        // Recovers the table index from the reference, which works because `hub` is an element of
        // t.hubs and the table does not change during the visit.
        const auto i = static_cast<size_t>(&hub - t.hubs.data());
        for (size_t p = 0; p < hub.ports.size(); ++p) {
            auto& port = hub.ports[p];
            if (port.number == kNoNumber && HoldsDrive(port.state) &&
                PreviousState(t, i, p) == PortState::Nothing) {
                port.number = n++;
            }
        }
    });
    return n;
}

// After a fresh start each numbered port within range gets its position, with or without a drive.
// Otherwise only changes count: a removed drive clears `present` but keeps hub and port, so
// TN_GetPortInfo2 can still describe the place, and an arriving drive fills the position again.
void UpdatePositions(TopologyTables& t, bool startedOver) {
    for (uint32_t h = 0; h < t.hubs.size(); ++h) {
        const auto& ports = t.hubs[h].ports;
        for (uint32_t p = 0; p < ports.size(); ++p) {
            const uint32_t c = ports[p].number;
            if (c >= kFilledPositions) continue;
            Position& pos = t.positions[c];
            const bool drive = HoldsDrive(ports[p].state);
            if (startedOver) {
                pos = Position{true, drive, h, p};
            } else if (pos.present && !drive) {
                pos.present = false;
            } else if (!pos.present && drive) {
                pos = Position{true, true, h, p};
            }
        }
    }
}

void WriteMap(const TopologyTables& t, SDiskMap2* map) {
    for (uint32_t i = 0; i < kPositionCount; ++i) {
        SDiskMap2& entry = map[i];
        std::memset(&entry, 0, sizeof entry);
        const Position& pos = t.positions[i];
        // The position may date from an earlier walk, so its indexes are checked against the
        // present table before use.
        if (!pos.present || pos.hub >= t.hubs.size() || pos.port >= t.hubs[pos.hub].ports.size()) {
            continue;
        }
        const std::string& path = t.hubs[pos.hub].ports[pos.port].path;
        entry.dwPresent = 1;
        std::memcpy(entry.szDevicePath, path.data(), std::min(path.size(), kMaxPortPath));
    }
}

}  // namespace

TopologyTables& Topology() {
    static TopologyTables tables;
    return tables;
}

void ResetTopologyForTesting() {
    Topology() = TopologyTables{};
}

// Decides whether a port holds one of the supported drives. The tests on the USB description come
// first, so a device is opened only when all its units are usable and its path fits. `path` may be
// filled even when the answer is NotOurs; `chipId` is set only after a successful open.
PortOutcome ExaminePort(const platform::UsbDevice& device, std::string& path, uint32_t& chipId) {
    if (!device.usbDeviceNode || !device.ready || device.units.empty()) {
        return PortOutcome::NotOurs;
    }
    const auto& first = device.units.front();
    if (!IsUsableUnit(first)) return PortOutcome::NotOurs;
    path = first.interfacePaths.back();
    // The drive's further logical units must all be there too.
    if (!std::all_of(device.units.begin() + 1, device.units.end(), IsUsableUnit)) {
        return PortOutcome::NotOurs;
    }
    // A path the caller's record cannot hold whole is never reported.
    if (path.empty() || path.size() > kMaxPortPath) return PortOutcome::NotOurs;

    OpenedPort port(path);
    if (port.Get() == platform::kInvalidHandle) return PortOutcome::OpenFailed;
    chipId = channel::CmdGetChipId(port.Get());
    uint8_t block[512] = {};
    if (!channel::CmdReadRegisters(port.Get(), kPortMarkerBlock, block)) {
        // A failed read must not leave marker bytes behind. Zeros rule out chip 0x16030801, while
        // the other three IDs are still accepted.
        std::memset(block, 0, sizeof block);
    }
    return IsOurDrive(chipId, block) ? PortOutcome::Found : PortOutcome::NotOurs;
}

// Goes depth first: a hub found on a port is added and explored completely before the next port is
// looked at. Entries are addressed as t.hubs[hubIndex] each time because AppendHub may move the
// table. A port with neither a hub nor a device with a serial string keeps its default entry.
void ExploreHub(const platform::UsbHub& hub, size_t hubIndex) {
    auto& t = Topology();
    if (!hub.answers) return;  // no ports: port count stays 0
    const auto portCount = static_cast<uint32_t>(hub.ports.size());
    t.hubs[hubIndex].portCount = portCount;
    t.hubs[hubIndex].ports.assign(portCount, PortEntry{});
    for (uint32_t p = 0; p < portCount; ++p) {
        const platform::UsbPort& port = hub.ports[p];
        if (port.content == platform::UsbPortContent::Hub && port.hub) {
            t.hubs[hubIndex].hasHub = true;
            t.hubs[hubIndex].ports[p].state = PortState::Hub;
            const size_t child = AppendHub(t, *port.hub, t.hubs[hubIndex].depth + 1);
            ExploreHub(*port.hub, child);
        } else if (port.content == platform::UsbPortContent::Device &&
                   port.device.hasSerialString) {
            std::string path;
            uint32_t chipId = 0;
            const PortOutcome outcome = ExaminePort(port.device, path, chipId);
            // The entry is looked up again: the walk below may have grown the table.
            PortEntry& entry = t.hubs[hubIndex].ports[p];
            entry.path = std::move(path);
            entry.chipId = chipId;
            if (outcome == PortOutcome::Found) entry.state = PortState::Found;
            if (outcome == PortOutcome::OpenFailed) entry.state = PortState::OpenFailed;
        }
    }
}

// Rebuilds the hub table but leaves the previous walk and the positions in place, since the
// numbering needs them. Without a tree source, or with no controller that opens, the table simply
// stays empty.
void WalkUsbTopology() {
    auto& t = Topology();
    t.hubs.clear();
    t.greatestDepth = 0;
    t.nextNumber = 0;

    if (platform::UsbTreeSource* source = platform::ActiveHost().UsbTree()) {
        const platform::UsbTreeSnapshot tree = source->ReadTree();
        for (const auto& controller : tree.controllers) {
            if (!controller.opens || !controller.rootHub) continue;
            const size_t root = AppendHub(t, *controller.rootHub, 0);
            ExploreHub(*controller.rootHub, root);
        }
    }

    // The order matters here: the decision and the numbering compare with the previous walk, so
    // the copies are made only afterwards, and UpdatePositions needs the final numbers.
    const bool startOver = MustStartOver(t);
    t.nextNumber = startOver ? StartNumberingOver(t) : ContinueNumbering(t);
    t.previousHubs = t.hubs;
    t.previousGreatestDepth = t.greatestDepth;
    t.previousNextNumber = t.nextNumber;
    UpdatePositions(t, startOver);
}

}  // namespace trennic::device

uint32_t TN_GetPortInfo2(uint32_t dwPosition, SPortInfo2* pInfo) {
    using namespace trennic::device;
    return trennic::GuardStatus(TN_ERR_NO_POSITION, [&]() -> uint32_t {
        if (pInfo == nullptr) return TN_ERR_NO_POSITION;
        std::memset(pInfo, 0, sizeof *pInfo);
        const TopologyTables& t = Topology();
        if (dwPosition >= kPositionCount) return TN_ERR_NO_POSITION;
        const Position& pos = t.positions[dwPosition];
        if (!pos.reached || pos.hub >= t.hubs.size() || pos.port >= t.hubs[pos.hub].ports.size()) {
            return TN_ERR_NO_POSITION;
        }
        const HubEntry& hub = t.hubs[pos.hub];
        const PortEntry& port = hub.ports[pos.port];
        pInfo->dwPresent = pos.present ? 1 : 0;
        pInfo->dwHubIndex = pos.hub;
        pInfo->dwHubDepth = hub.depth;
        pInfo->dwPortNumber = pos.port + 1;
        pInfo->dwPortState = static_cast<uint32_t>(port.state);
        pInfo->dwChipId = port.chipId;
        std::memcpy(pInfo->szHubName, hub.name.data(),
                    std::min(hub.name.size(), sizeof pInfo->szHubName - 1));
        return TN_OK;
    });
}

uint32_t TN_GetPortFlags2(uint32_t dwPosition, uint32_t* pdwFlags) {
    using namespace trennic::device;
    return trennic::GuardStatus(TN_ERR_NO_POSITION, [&]() -> uint32_t {
        if (pdwFlags == nullptr) return TN_ERR_NO_POSITION;
        *pdwFlags = 0;
        const TopologyTables& t = Topology();
        if (dwPosition >= kPositionCount) return TN_ERR_NO_POSITION;
        const Position& pos = t.positions[dwPosition];
        if (!pos.reached || pos.hub >= t.hubs.size()) return TN_ERR_NO_POSITION;
        if (NumbersDrivesOnly(t.hubs[pos.hub])) *pdwFlags |= TN_PORT_MOVES;
        return TN_OK;
    });
}

uint32_t TN_GetDiskList2(SDiskMap2* pMap) {
    using namespace trennic::device;
    return trennic::GuardValue<uint32_t>(TN_OK, [&] {
        // Whatever the walk could not finish reports nothing.
        if (pMap != nullptr) std::memset(pMap, 0, sizeof(SDiskMap2) * kPositionCount);
        WalkUsbTopology();
        if (pMap != nullptr) WriteMap(Topology(), pMap);
    });
}
