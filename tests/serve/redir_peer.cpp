/*
 * Plays the guest end of a usbredir stream on one socket. The parser turns received bytes into
 * callbacks, these record into the RedirPeer, and the transfer methods wait until a reply with
 * their id is there. No thread runs here: packets are only queued by a send and move while
 * PumpUntil runs, so recorded state stands still between calls. RunBulk puts the three stages of a
 * bulk-only command on top of BulkOut and BulkIn.
 */
#include "tests/serve/redir_peer.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace trennic::testing {

struct PeerCallbacks {
    static RedirPeer& Of(void* priv) { return *static_cast<RedirPeer*>(priv); }
    // The parser takes 0 as "nothing now, try again later" and a negative value as a broken
    // stream. A recv of 0 bytes means the other side has closed, so it must not be passed on as 0:
    // it sets `closed` and gives -1.
    static int Read(void* priv, uint8_t* data, int count) {
        const ssize_t n = ::recv(Of(priv).fd_, data, static_cast<size_t>(count), MSG_DONTWAIT);
        if (n > 0) return static_cast<int>(n);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
        Of(priv).closed = true;
        return -1;
    }
    // A 0 keeps the unsent rest queued in the parser for the next write. MSG_NOSIGNAL turns a
    // write to a closed socket into an error instead of a SIGPIPE that would end the test process.
    static int Write(void* priv, uint8_t* data, int count) {
        const ssize_t n =
            ::send(Of(priv).fd_, data, static_cast<size_t>(count), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n >= 0) return static_cast<int>(n);
        return errno == EAGAIN || errno == EINTR ? 0 : -1;
    }
    static void Log(void*, int, const char*) {}
    static void Connect(void* priv, usb_redir_device_connect_header* h) {
        Of(priv).connects++;
        Of(priv).connect = *h;
    }
    static void Disconnect(void* priv) {
        RedirPeer& peer = Of(priv);
        peer.disconnects++;
    }
    static void Interfaces(void* priv, usb_redir_interface_info_header* h) {
        Of(priv).interfaces = *h;
    }
    static void Endpoints(void* priv, usb_redir_ep_info_header* h) { Of(priv).endpoints = *h; }
    // The parser hands the data buffer over to the callback, so it is copied into the reply first
    // and then freed here.
    static void Control(void* priv, uint64_t id, usb_redir_control_packet_header* h, uint8_t* data,
                        int length) {
        RedirPeer& peer = Of(priv);
        peer.replies_[id] = Reply{h->status, std::vector<uint8_t>(data, data + length), h->length};
        usbredirparser_free_packet_data(peer.parser_, data);
    }
    static void Bulk(void* priv, uint64_t id, usb_redir_bulk_packet_header* h, uint8_t* data,
                     int length) {
        RedirPeer& peer = Of(priv);
        // The header splits the length into two 16-bit halves: 0x12000 arrives as length 0x2000
        // and length_high 1.
        peer.replies_[id] = Reply{h->status, std::vector<uint8_t>(data, data + length),
                                  uint32_t{h->length} | uint32_t{h->length_high} << 16};
        usbredirparser_free_packet_data(peer.parser_, data);
    }
};

// Takes over the descriptor, which the destructor closes. The callbacks have to be set before
// usbredirparser_init, and flags of 0 choose the guest role.
RedirPeer::RedirPeer(int fd) : fd_(fd), parser_(usbredirparser_create()) {
    parser_->priv = this;
    parser_->log_func = &PeerCallbacks::Log;
    parser_->read_func = &PeerCallbacks::Read;
    parser_->write_func = &PeerCallbacks::Write;
    parser_->device_connect_func = &PeerCallbacks::Connect;
    parser_->device_disconnect_func = &PeerCallbacks::Disconnect;
    parser_->interface_info_func = &PeerCallbacks::Interfaces;
    parser_->ep_info_func = &PeerCallbacks::Endpoints;
    parser_->control_packet_func = &PeerCallbacks::Control;
    parser_->bulk_packet_func = &PeerCallbacks::Bulk;
    uint32_t caps[USB_REDIR_CAPS_SIZE] = {};
    for (int cap : {usb_redir_cap_connect_device_version, usb_redir_cap_device_disconnect_ack,
                    usb_redir_cap_ep_info_max_packet_size, usb_redir_cap_64bits_ids,
                    usb_redir_cap_32bits_bulk_length}) {
        usbredirparser_caps_set_cap(caps, cap);
    }
    usbredirparser_init(parser_, "test peer", caps, USB_REDIR_CAPS_SIZE, 0);
}

RedirPeer::~RedirPeer() {
    usbredirparser_destroy(parser_);
    ::close(fd_);
}

// `done` is tested before `closed`, so a wait for the closing itself, or for something already
// recorded, still ends with true.
bool RedirPeer::PumpUntil(const std::function<bool()>& done) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (closed || std::chrono::steady_clock::now() > giveUp) return false;
        // Queued requests go out before the wait, or their replies could never come. The 20 ms
        // limit of the poll brings the loop back to the deadline and to unsent data even when the
        // other side is silent.
        if (usbredirparser_has_data_to_write(parser_)) usbredirparser_do_write(parser_);
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 20) > 0 &&
            usbredirparser_do_read(parser_) == usbredirparser_read_io_error) {
            closed = true;
        }
    }
    return true;
}

// Replies to other ids stay in the map until they are asked for; the one returned is removed.
std::optional<Reply> RedirPeer::Await(uint64_t id) {
    if (!PumpUntil([&] { return replies_.count(id) > 0; })) return std::nullopt;
    Reply reply = replies_[id];
    replies_.erase(id);
    return reply;
}

std::optional<Reply> RedirPeer::Control(uint8_t requestType, uint8_t request, uint16_t value,
                                        uint16_t index, uint16_t length) {
    usb_redir_control_packet_header h{};
    // Only the direction bit is kept, giving endpoint 0x80 or 0x00. No data is sent along, so a
    // host-to-device request fits here only with length 0.
    h.endpoint = requestType & 0x80;
    h.requesttype = requestType;
    h.request = request;
    h.value = value;
    h.index = index;
    h.length = length;
    const uint64_t id = nextId_++;
    usbredirparser_send_control_packet(parser_, id, &h, nullptr, 0);
    return Await(id);
}

std::optional<Reply> RedirPeer::BulkOut(const std::vector<uint8_t>& data) {
    usb_redir_bulk_packet_header h{};
    h.endpoint = 0x02;
    h.length = static_cast<uint16_t>(data.size());
    h.length_high = static_cast<uint16_t>(data.size() >> 16);
    const uint64_t id = nextId_++;
    // The cast is needed because the parser's signature takes a non-const pointer; it only copies
    // the bytes into its queue.
    usbredirparser_send_bulk_packet(parser_, id, &h, const_cast<uint8_t*>(data.data()),
                                    static_cast<int>(data.size()));
    return Await(id);
}

std::optional<Reply> RedirPeer::BulkIn(uint32_t length) {
    usb_redir_bulk_packet_header h{};
    h.endpoint = 0x81;
    h.length = static_cast<uint16_t>(length);
    h.length_high = static_cast<uint16_t>(length >> 16);
    const uint64_t id = nextId_++;
    usbredirparser_send_bulk_packet(parser_, id, &h, nullptr, 0);
    return Await(id);
}

// A stage that fails returns at once, leaving `delivered` false and the status at 0xFF, which is
// neither passed nor failed.
BulkResult RunBulk(RedirPeer& peer, const BulkCommand& command, uint32_t tag) {
    BulkResult result;
    std::vector<uint8_t> wrapper(31, 0);
    // Copied as it lies in memory, which on a little-endian machine gives the bytes 55 53 42 43,
    // "USBC". The tag and the length rely on the same byte order.
    const uint32_t signature = 0x43425355;
    std::memcpy(wrapper.data(), &signature, 4);
    std::memcpy(wrapper.data() + 4, &tag, 4);
    std::memcpy(wrapper.data() + 8, &command.length, 4);
    wrapper[12] = command.in ? 0x80 : 0x00;
    wrapper[13] = command.lun;
    // The wrapper has room for 16 command bytes, 15 + 16 = 31, so a longer cdb must not be passed.
    // A shorter one leaves zeros behind it.
    wrapper[14] = static_cast<uint8_t>(command.cdb.size());
    std::copy(command.cdb.begin(), command.cdb.end(), wrapper.begin() + 15);
    auto sent = peer.BulkOut(wrapper);
    if (!sent || sent->status != usb_redir_success) return result;
    if (command.length > 0 && command.in) {
        auto data = peer.BulkIn(command.length);
        if (!data || data->status != usb_redir_success) return result;
        result.data = data->data;
    } else if (command.length > 0) {
        // What goes out is the size of dataOut, while the wrapper announced command.length;
        // callers keep the two equal.
        auto out = peer.BulkOut(command.dataOut);
        if (!out || out->status != usb_redir_success) return result;
    }
    auto status = peer.BulkIn(13);
    if (!status || status->status != usb_redir_success || status->data.size() != 13) return result;
    std::memcpy(&result.tag, status->data.data() + 4, 4);
    std::memcpy(&result.residue, status->data.data() + 8, 4);
    result.status = status->data[12];
    result.delivered = true;
    return result;
}

}  // namespace trennic::testing
