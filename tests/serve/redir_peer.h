// The machine's end of a usbredir connection, for the tests: a parser in
// the usb-guest role on a connected socket that records what the device
// side sends (connects, disconnects, transfer replies by id).
#pragma once

#include <usbredirparser.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace trennic::testing {

struct Reply {
    uint8_t status = 0;
    std::vector<uint8_t> data;
    uint32_t length = 0;  // the length in the header
};

class RedirPeer {
  public:
    explicit RedirPeer(int fd);
    ~RedirPeer();
    RedirPeer(const RedirPeer&) = delete;
    RedirPeer& operator=(const RedirPeer&) = delete;

    // Reads and writes until `done` holds; false after 10 s or a broken stream.
    bool PumpUntil(const std::function<bool()>& done);

    // Transfers; each gives its reply, none when none came.
    std::optional<Reply> Control(uint8_t requestType, uint8_t request, uint16_t value,
                                 uint16_t index, uint16_t length);
    std::optional<Reply> BulkOut(const std::vector<uint8_t>& data);
    std::optional<Reply> BulkIn(uint32_t length);

    int connects = 0;
    int disconnects = 0;
    usb_redir_device_connect_header connect{};
    usb_redir_ep_info_header endpoints{};
    usb_redir_interface_info_header interfaces{};
    bool closed = false;

  private:
    std::optional<Reply> Await(uint64_t id);

    int fd_;
    usbredirparser* parser_;
    uint64_t nextId_ = 1;
    std::map<uint64_t, Reply> replies_;
    friend struct PeerCallbacks;
};

// A bulk-only command: the command block wrapper, data, status.
struct BulkCommand {
    std::vector<uint8_t> cdb;
    uint32_t length = 0;
    bool in = true;
    uint8_t lun = 0;
    std::vector<uint8_t> dataOut;
};
struct BulkResult {
    bool delivered = false;     // wrapper, data and status all went through
    std::vector<uint8_t> data;  // the data-in stage
    uint8_t status = 0xFF;      // the status wrapper's status byte
    uint32_t residue = 0;
    uint32_t tag = 0;
};
BulkResult RunBulk(RedirPeer& peer, const BulkCommand& command, uint32_t tag = 0x1234);

}  // namespace trennic::testing
