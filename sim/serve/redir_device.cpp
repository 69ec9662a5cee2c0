/*
 * Offers a virtual mass storage device to a usbredir peer over a socket, playing the side that has
 * the USB device. The owner's event loop calls ReadReady and WriteReady; the parser then moves
 * bytes through Read and Write and calls the static handlers, which find their object through the
 * parser's priv pointer. Handlers pass requests to the MassStorageDevice and queue the replies,
 * which Flush sends. Plugging in and out goes through SetAttached, which waits for the peer's
 * hello and for the acknowledgement of an earlier disconnect. A failed socket sets broken_, and
 * ReadReady and WriteReady then return false.
 */
#include "sim/serve/redir_device.h"

#include <sys/socket.h>
#include <unistd.h>
#include <usbredirparser.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace trennic::sim {
namespace {

constexpr uint8_t kMassStorageClass = 0x08;
constexpr uint8_t kScsiSubclass = 0x06;
constexpr uint8_t kBulkOnlyProtocol = 0x50;
constexpr uint16_t kControlPacket = 64;

// usbredir numbers endpoints 0-15 for OUT and 16-31 for IN.
constexpr int EndpointIndex(uint8_t address) {
    // The direction bit 0x80 moves down to 16: address 0x81 gives 17, while 0x02 stays 2.
    return ((address & 0x80) >> 3) | (address & 0x0F);
}

// The length travels in two 16-bit halves: 66048 bytes are length 512 and length_high 1, as 1 *
// 65536 + 512.
uint32_t BulkLength(const usb_redir_bulk_packet_header& h) {
    return uint32_t{h.length} | uint32_t{h.length_high} << 16;
}

void SetBulkLength(usb_redir_bulk_packet_header& h, uint32_t length) {
    h.length = static_cast<uint16_t>(length);
    h.length_high = static_cast<uint16_t>(length >> 16);
}

}  // namespace

// Takes over the descriptor, which the destructor closes. The callbacks are set before
// usbredirparser_init, which queues our hello; the Flush at the end sends it.
RedirDevice::RedirDevice(int fd, MassStorageDevice& device, std::function<void()> afterStatus)
    : fd_(fd), device_(device), afterStatus_(std::move(afterStatus)) {
    parser_ = usbredirparser_create();
    parser_->priv = this;
    parser_->log_func = &Log;
    parser_->read_func = &Read;
    parser_->write_func = &Write;
    parser_->hello_func = &Hello;
    parser_->reset_func = &DeviceReset;
    parser_->set_configuration_func = &SetConfiguration;
    parser_->get_configuration_func = &GetConfiguration;
    parser_->set_alt_setting_func = &SetAltSetting;
    parser_->get_alt_setting_func = &GetAltSetting;
    parser_->cancel_data_packet_func = &CancelPacket;
    parser_->device_disconnect_ack_func = &DisconnectAck;
    parser_->control_packet_func = &ControlPacket;
    parser_->bulk_packet_func = &BulkPacket;
    // A capability takes effect only when both sides announce it. These cover the longer bulk
    // lengths, the packet sizes and device version that SendConnect fills in, and the
    // acknowledgement SetAttached waits for.
    uint32_t caps[USB_REDIR_CAPS_SIZE] = {};
    for (int cap : {usb_redir_cap_connect_device_version, usb_redir_cap_device_disconnect_ack,
                    usb_redir_cap_ep_info_max_packet_size, usb_redir_cap_64bits_ids,
                    usb_redir_cap_32bits_bulk_length}) {
        usbredirparser_caps_set_cap(caps, cap);
    }
    usbredirparser_init(parser_, "trennic sim serve", caps, USB_REDIR_CAPS_SIZE,
                        usbredirparser_fl_usb_host);
    Flush();
}

RedirDevice::~RedirDevice() {
    // The parser goes first, as its callbacks use the descriptor; output still queued in it is
    // dropped.
    usbredirparser_destroy(parser_);
    ::close(fd_);
}

int RedirDevice::Read(void* priv, uint8_t* data, int count) {
    RedirDevice& self = Of(priv);
    const ssize_t n = ::recv(self.fd_, data, static_cast<size_t>(count), 0);
    if (n > 0) return static_cast<int>(n);
    // To the parser 0 means "nothing now, try later". A recv result of 0 means the peer has closed
    // the stream, so it falls through to the broken case.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
    self.broken_ = true;
    return -1;
}

int RedirDevice::Write(void* priv, uint8_t* data, int count) {
    RedirDevice& self = Of(priv);
    // Without MSG_NOSIGNAL, writing to a closed connection would raise SIGPIPE and could end the
    // process. A short send is fine: the parser keeps the rest for the next write.
    const ssize_t n = ::send(self.fd_, data, static_cast<size_t>(count), MSG_NOSIGNAL);
    if (n >= 0) return static_cast<int>(n);
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
    self.broken_ = true;
    return -1;
}

void RedirDevice::Log(void* /*priv*/, int level, const char* message) {
    // Lower levels are more severe, so warnings and chatter are dropped.
    if (level <= usbredirparser_error) std::fprintf(stderr, "trennic: sim serve: %s\n", message);
}

bool RedirDevice::ReadReady() {
    // A parse error skips the bad packet; only a broken stream ends us.
    const int rc = usbredirparser_do_read(parser_);
    // The handlers that ran during the read only queued their replies; this sends them without
    // waiting for the next writable event.
    Flush();
    // The flag is tested as well because the Flush above may have broken the stream even when the
    // read went well.
    return !broken_ && rc != usbredirparser_read_io_error;
}

bool RedirDevice::WantsWrite() {
    return usbredirparser_has_data_to_write(parser_) != 0;
}

bool RedirDevice::WriteReady() {
    Flush();
    return !broken_;
}

void RedirDevice::Flush() {
    if (usbredirparser_has_data_to_write(parser_) != 0) usbredirparser_do_write(parser_);
}

void RedirDevice::SetAttached(bool attached) {
    // Remembered even when nothing can be done yet: Hello and DisconnectAck look at it later. If
    // the device is taken away and wanted again before the acknowledgement, this call returns
    // early and DisconnectAck connects it.
    wanted_ = attached;
    if (!helloSeen_ || attached == attached_ || awaitingAck_) return;
    if (attached) {
        SendConnect();
    } else {
        usbredirparser_send_device_disconnect(parser_);
        attached_ = false;
        // Waits only for a peer that can acknowledge; with any other, the flag would stay set and
        // block every later attach.
        awaitingAck_ =
            usbredirparser_peer_has_cap(parser_, usb_redir_cap_device_disconnect_ack) != 0;
    }
    Flush();
}

void RedirDevice::SendConnect() {
    // Each connection starts like a freshly plugged device: reset and not configured.
    device_.Reset();
    configuration_ = 0;
    usb_redir_interface_info_header interfaces{};
    interfaces.interface_count = 1;
    interfaces.interface_class[0] = kMassStorageClass;
    interfaces.interface_subclass[0] = kScsiSubclass;
    interfaces.interface_protocol[0] = kBulkOnlyProtocol;
    // The protocol wants the interface and endpoint descriptions before the connect message, so
    // that the peer knows them when the device appears.
    usbredirparser_send_interface_info(parser_, &interfaces);

    usb_redir_ep_info_header endpoints{};
    // Unused endpoints must be marked, since the zero left by the initializer means a control
    // endpoint.
    std::memset(endpoints.type, usb_redir_type_invalid, sizeof endpoints.type);
    // Endpoint 0 takes both directions, which are the indexes 0 and 16.
    for (int control : {0, 16}) {
        endpoints.type[control] = usb_redir_type_control;
        endpoints.max_packet_size[control] = kControlPacket;
    }
    for (uint8_t bulk : {MassStorageDevice::kBulkIn, MassStorageDevice::kBulkOut}) {
        endpoints.type[EndpointIndex(bulk)] = usb_redir_type_bulk;
        endpoints.max_packet_size[EndpointIndex(bulk)] = MassStorageDevice::kMaxPacket;
    }
    usbredirparser_send_ep_info(parser_, &endpoints);

    usb_redir_device_connect_header connect{};
    connect.speed = usb_redir_speed_high;
    connect.vendor_id = device_.Identity().vendorId;
    connect.product_id = device_.Identity().productId;
    connect.device_version_bcd = 0x0100;
    usbredirparser_send_device_connect(parser_, &connect);
    attached_ = true;
}

void RedirDevice::Hello(void* priv, usb_redir_hello_header* /*hello*/) {
    RedirDevice& self = Of(priv);
    self.helloSeen_ = true;
    // Carries out an attach that was asked for before the peer had said hello.
    if (self.wanted_) self.SetAttached(true);
}

void RedirDevice::DeviceReset(void* priv) {
    Of(priv).device_.Reset();
}

void RedirDevice::SetConfiguration(void* priv, uint64_t id,
                                   usb_redir_set_configuration_header* header) {
    RedirDevice& self = Of(priv);
    usb_redir_configuration_status_header status{};
    // Configuration 1 is the only real one and 0 means unconfigured. Any other is stalled, and the
    // reply then reports the configuration still in force.
    status.status = header->configuration <= 1 ? usb_redir_success : usb_redir_stall;
    if (status.status == usb_redir_success) self.configuration_ = header->configuration;
    status.configuration = self.configuration_;
    usbredirparser_send_configuration_status(self.parser_, id, &status);
}

void RedirDevice::GetConfiguration(void* priv, uint64_t id) {
    RedirDevice& self = Of(priv);
    usb_redir_configuration_status_header status{};
    status.status = usb_redir_success;
    status.configuration = self.configuration_;
    usbredirparser_send_configuration_status(self.parser_, id, &status);
}

void RedirDevice::SetAltSetting(void* priv, uint64_t id, usb_redir_set_alt_setting_header* header) {
    usb_redir_alt_setting_status_header status{};
    // There is one interface, 0, with the one setting 0, so selecting that pair succeeds without
    // changing anything.
    status.status =
        header->interface == 0 && header->alt == 0 ? usb_redir_success : usb_redir_stall;
    status.interface = header->interface;
    status.alt = 0;
    usbredirparser_send_alt_setting_status(Of(priv).parser_, id, &status);
}

void RedirDevice::GetAltSetting(void* priv, uint64_t id, usb_redir_get_alt_setting_header* header) {
    usb_redir_alt_setting_status_header status{};
    status.status = header->interface == 0 ? usb_redir_success : usb_redir_inval;
    status.interface = header->interface;
    status.alt = 0;
    usbredirparser_send_alt_setting_status(Of(priv).parser_, id, &status);
}

// Every transfer is answered as it arrives: nothing is left to cancel.
void RedirDevice::CancelPacket(void* /*priv*/, uint64_t /*id*/) {}

void RedirDevice::DisconnectAck(void* priv) {
    RedirDevice& self = Of(priv);
    self.awaitingAck_ = false;
    // Only an attach can be pending here, as the device was already marked detached when the
    // disconnect was sent.
    if (self.wanted_) self.SetAttached(true);
}

void RedirDevice::ControlPacket(void* priv, uint64_t id, usb_redir_control_packet_header* header,
                                uint8_t* data, int length) {
    RedirDevice& self = Of(priv);
    usb_redir_control_packet_header reply = *header;
    std::optional<std::vector<uint8_t>> answer;
    if (self.attached_) {
        answer = self.device_.Control(SetupPacket{header->requesttype, header->request,
                                                  header->value, header->index, header->length});
    }
    const bool in = (header->endpoint & 0x80) != 0;
    // A stall means that the device turned the request down; an I/O error means that no device is
    // attached.
    reply.status =
        answer ? usb_redir_success : (self.attached_ ? usb_redir_stall : usb_redir_ioerror);
    // For IN the length is what the device returned, for OUT what the peer sent.
    reply.length = answer ? static_cast<uint16_t>(in ? answer->size() : length) : 0;
    const bool withData = answer && in && !answer->empty();
    usbredirparser_send_control_packet(self.parser_, id, &reply,
                                       withData ? answer->data() : nullptr,
                                       withData ? static_cast<int>(answer->size()) : 0);
    // The parser hands the packet's data over to the callback, which has to free it on every path.
    usbredirparser_free_packet_data(self.parser_, data);
}

void RedirDevice::BulkPacket(void* priv, uint64_t id, usb_redir_bulk_packet_header* header,
                             uint8_t* data, int length) {
    RedirDevice& self = Of(priv);
    usb_redir_bulk_packet_header reply = *header;
    std::optional<std::vector<uint8_t>> answer;
    // Failure is the starting point, and only a transfer the device accepts overwrites it. An
    // endpoint other than the two bulk ones therefore stalls.
    reply.status = self.attached_ ? usb_redir_stall : usb_redir_ioerror;
    SetBulkLength(reply, 0);
    if (self.attached_ && header->endpoint == MassStorageDevice::kBulkIn) {
        answer = self.device_.BulkIn(BulkLength(*header));
        if (answer) {
            reply.status = usb_redir_success;
            SetBulkLength(reply, static_cast<uint32_t>(answer->size()));
        }
    } else if (self.attached_ && header->endpoint == MassStorageDevice::kBulkOut) {
        // A packet without data may come with a null pointer, which gives an empty vector here.
        const std::vector<uint8_t> out(data, data + (data != nullptr ? length : 0));
        if (self.device_.BulkOut(out)) {
            reply.status = usb_redir_success;
            SetBulkLength(reply, static_cast<uint32_t>(out.size()));
        }
    }
    const bool withData = answer && !answer->empty();
    usbredirparser_send_bulk_packet(self.parser_, id, &reply, withData ? answer->data() : nullptr,
                                    withData ? static_cast<int>(answer->size()) : 0);
    usbredirparser_free_packet_data(self.parser_, data);
    // Runs last, when the status reply is already queued: if the callback detaches the device, the
    // disconnect message follows the status instead of overtaking it. Only IN transfers set
    // answer, so an OUT never triggers it.
    if (answer && self.device_.StatusJustSent() && self.afterStatus_) self.afterStatus_();
}

}  // namespace trennic::sim
