// A host with one disk kept in memory: sectors written by the logical write
// commands, read back by the logical read commands. Records every request and
// can spoil what a read returns.
#pragma once

#include <array>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "platform/bytes.h"
#include "platform/host.h"
#include "tests/support/inert_host.h"

namespace trennic::format::testing {

// Stands in for a disk: Transfer decodes each command block, moves sectors between the caller's
// buffer and a map, and logs the request for the tests to inspect. The map is sparse, so a sector
// that is absent reads as zeros. Tests set failRequest or spoilRead beforehand to make a step
// fail, and clear requests to start counting anew.
struct SentRequest {
    std::array<uint8_t, 10> cdb{};
    Direction direction = Direction::None;
    uint32_t length = 0;
};

class FakeDiskHost : public trennic::testing::InertHost {
  public:
    static constexpr platform::Handle kHandle = 0x5000;

    std::map<uint32_t, std::array<uint8_t, 512>> sectors;  // only sectors with content
    std::vector<SentRequest> requests;
    // Called on the data of every read before it is returned.
    std::function<void(uint32_t lba, uint8_t* data, uint32_t count)> spoilRead;
    // The n-th request (1-based) is not delivered; 0: all are.
    size_t failRequest = 0;

    platform::Handle OpenDevice(std::string_view, uint32_t, uint32_t) override { return kHandle; }
    bool CloseDevice(platform::Handle) override { return true; }
    bool Transfer(platform::Handle h, ScsiRequest& r) override {
        SentRequest sent;
        std::memcpy(sent.cdb.data(), r.record.Cdb, 10);
        sent.direction = DirectionOf(r.record);
        sent.length = r.record.DataTransferLength;
        // Logged before any check, so a refused request counts too. The size of the list is then
        // the 1-based number that failRequest is compared with.
        requests.push_back(sent);
        if (h != kHandle) return false;
        if (failRequest != 0 && requests.size() == failRequest) return false;
        const uint8_t* cdb = r.record.Cdb;
        // Both the standard and the vendor commands carry the sector address big-endian in bytes 2
        // to 5. The count comes from byte 8 alone, so 255 sectors is the most one request can move
        // here.
        const uint32_t lba = GetBe32(cdb + 2);
        const uint32_t count = cdb[8];
        auto* data = static_cast<uint8_t*>(r.data);
        // 0x2A and 0x28 are the standard WRITE(10) and READ(10). The vendor opcode 0xD8 tells its
        // direction by byte 1.
        const bool write = cdb[0] == 0x2A || (cdb[0] == 0xD8 && cdb[1] == 0x08);
        const bool read = cdb[0] == 0x28 || (cdb[0] == 0xD8 && cdb[1] == 0x07);
        if (write) {
            for (uint32_t i = 0; i < count; ++i) {
                const uint8_t* s = data + size_t{i} * 512;
                bool zero = true;
                for (size_t k = 0; k < 512 && zero; ++k) zero = s[k] == 0;
                if (zero) {
                    // Writing zeros removes the entry, even one that had content. The size of the
                    // map is thus the number of sectors that are not all zero.
                    sectors.erase(lba + i);
                } else {
                    std::memcpy(sectors[lba + i].data(), s, 512);
                }
            }
            return true;
        }
        if (read) {
            for (uint32_t i = 0; i < count; ++i) {
                auto it = sectors.find(lba + i);
                uint8_t* d = data + size_t{i} * 512;
                if (it == sectors.end()) {
                    std::memset(d, 0, 512);
                } else {
                    std::memcpy(d, it->second.data(), 512);
                }
            }
            // Alters the caller's buffer after the copy; the stored sectors keep their content.
            if (spoilRead) spoilRead(lba, data, count);
            return true;
        }
        return false;
    }
    bool LockVolume(platform::Handle) override { return true; }
    platform::DriveType DriveTypeOf(std::string_view) override {
        return platform::DriveType::Removable;
    }
    std::string TraceName(platform::Handle) override { return "E:"; }
    platform::LocalTime LocalNow() override { return now; }

    // A fixed time makes the stamps in a directory entry predictable. It is public, so a test can
    // set another.
    platform::LocalTime now{2026, 12, 18, 13, 45, 31};
};

}  // namespace trennic::format::testing
