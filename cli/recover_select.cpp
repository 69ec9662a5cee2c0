#include "cli/recover_select.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "trennic.h"

namespace trennic::cli {
namespace {

template <size_t N>
std::string Text(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

// One letter of the disk scan and where the host says it sits.
struct Letter {
    char letter = 0;
    bool imageLun = false;
    uint32_t lun = 0;
    std::string device;  // the physical device (or its port path); empty: not placed
    std::string disk;    // the unit's own disk path
};

std::vector<Letter> ScanLetters() {
    std::vector<DiskList> list(TN_DISK_MAP2_ENTRIES + 8);
    uint32_t ignored = 0;
    const uint32_t n = std::min<uint32_t>(Trennic_ScanDiskInfo(list.data(), &ignored),
                                          static_cast<uint32_t>(list.size()));
    std::vector<Letter> letters;
    for (uint32_t i = 0; i < n; ++i) {
        const DiskList& e = list[i];
        Letter l;
        l.letter = e.DevicePath[4];
        l.imageLun = e.DriveKind == TN_DRIVE_KIND_IMAGE_LUN;
        l.lun = e.LunIndex;
        TN_DRIVE_PLACE place{};
        if (Trennic_LocateDrive(e.DevicePath, &place) == TN_OK) {
            l.device = Text(place.szDevice);
            if (l.device.empty()) l.device = Text(place.szPortPath);
            l.disk = Text(place.szDiskPath);
        }
        letters.push_back(std::move(l));
    }
    std::sort(letters.begin(), letters.end(),
              [](const Letter& a, const Letter& b) { return a.letter < b.letter; });
    return letters;
}

// The letters of one physical drive, in letter order.
struct Drive {
    std::vector<Letter> letters;

    // The one letter the drive is recovered on: its first that is not an
    // image LUN (an image LUN is read-only, whatever the drive), else its first.
    char RecoveryLetter() const {
        for (const auto& l : letters) {
            if (!l.imageLun) return l.letter;
        }
        return letters.front().letter;
    }
    bool Shows(const std::string& disk) const {
        return std::any_of(letters.begin(), letters.end(),
                           [&](const Letter& l) { return !l.disk.empty() && l.disk == disk; });
    }
};

// Letters of one device are one drive. Where the host cannot place a
// letter, only a LUN 0 letter stands for a drive: a further LUN cannot be
// told apart from a look-alike's, and recovering it would run a second
// recovery of some drive.
std::vector<Drive> GroupDrives(const std::vector<Letter>& letters) {
    std::vector<Drive> drives;
    std::map<std::string, size_t> byDevice;
    for (const auto& l : letters) {
        if (l.device.empty()) {
            if (l.lun == 0) drives.push_back(Drive{{l}});
            continue;
        }
        const auto [it, fresh] = byDevice.emplace(l.device, drives.size());
        if (fresh) drives.emplace_back();
        drives[it->second].letters.push_back(l);
    }
    return drives;
}

// A present position of the topology match.
struct Place {
    uint32_t position = 0;
    std::string disk;
    std::string where;
    bool moves = false;
};

std::vector<Place> ScanPositions() {
    std::vector<SDiskMap2> map(TN_DISK_MAP2_ENTRIES);
    TN_GetDiskList2(map.data());
    std::vector<Place> places;
    for (uint32_t i = 0; i < map.size(); ++i) {
        if (map[i].dwPresent != 1) continue;
        Place p;
        p.position = i;
        p.disk = Text(map[i].szDevicePath);
        SPortInfo2 info{};
        if (TN_GetPortInfo2(i, &info) == TN_OK) {
            p.where = "hub " + Text(info.szHubName) + " port " + std::to_string(info.dwPortNumber);
        }
        uint32_t flags = 0;
        p.moves = TN_GetPortFlags2(i, &flags) == TN_OK && (flags & TN_PORT_MOVES) != 0;
        places.push_back(std::move(p));
    }
    return places;
}

void SetPlace(Target& t, const Place& p) {
    t.position = p.position;
    t.moves = p.moves;
    t.where = p.where;
}

}  // namespace

std::string Target::Name() const {
    if (letter != 0) return std::string(1, letter) + ":";
    return "position " + std::to_string(position);
}

std::optional<std::set<uint32_t>> ParsePositions(const std::string& text) {
    std::set<uint32_t> positions;
    size_t at = 0;
    while (at <= text.size()) {
        const size_t comma = std::min(text.find(',', at), text.size());
        const std::string item = text.substr(at, comma - at);
        const size_t dash = item.find('-');
        auto number = [](const std::string& t) -> std::optional<uint32_t> {
            if (t.empty() || t.size() > 2 || !std::all_of(t.begin(), t.end(), [](unsigned char c) {
                    return c >= '0' && c <= '9';
                })) {
                return std::nullopt;
            }
            const auto v = static_cast<uint32_t>(std::stoul(t));
            if (v >= TN_DISK_MAP2_ENTRIES) return std::nullopt;
            return v;
        };
        const auto first = number(item.substr(0, dash));
        const auto last = dash == std::string::npos ? first : number(item.substr(dash + 1));
        if (!first || !last || *last < *first) return std::nullopt;
        for (uint32_t p = *first; p <= *last; ++p) positions.insert(p);
        at = comma + 1;
    }
    return positions;
}

std::vector<Target> EveryDrive() {
    const auto drives = GroupDrives(ScanLetters());
    const auto places = ScanPositions();
    std::vector<Target> targets;
    for (const auto& d : drives) {
        Target t;
        t.letter = d.RecoveryLetter();
        const auto at = std::find_if(places.begin(), places.end(),
                                     [&](const Place& p) { return d.Shows(p.disk); });
        if (at != places.end()) SetPlace(t, *at);
        targets.push_back(std::move(t));
    }
    return targets;
}

std::vector<Target> DrivesAtPositions(const std::set<uint32_t>& positions) {
    const auto drives = GroupDrives(ScanLetters());
    std::vector<Target> targets;
    std::set<char> taken;
    for (const auto& p : ScanPositions()) {
        if (!positions.count(p.position)) continue;
        Target t;
        SetPlace(t, p);
        std::vector<const Drive*> showing;
        for (const auto& d : drives) {
            if (d.Shows(p.disk)) showing.push_back(&d);
        }
        if (showing.empty()) {
            t.refusal = "no drive letter shows the drive there (" + p.disk + ")";
        } else if (showing.size() > 1) {
            t.refusal = "its disk " + p.disk + " shows on letters of more than one drive";
        } else if (!taken.insert(showing.front()->RecoveryLetter()).second) {
            continue;  // the same drive through another of its positions
        } else {
            t.letter = showing.front()->RecoveryLetter();
        }
        targets.push_back(std::move(t));
    }
    return targets;
}

}  // namespace trennic::cli
