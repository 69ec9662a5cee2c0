// One served drive on one usbredir connection: the device side of the
// protocol (the side that owns the device), over a connected stream socket.
// The peer, a virtual machine's USB controller, sees the drive as a
// high-speed mass-storage device and sends it control and bulk transfers.
#pragma once

#include <functional>
#include <memory>

#include "sim/usb_storage.h"

#include <usbredirproto.h>

struct usbredirparser;

namespace trennic::sim {

class RedirDevice {
  public:
    // Takes `fd` (closed with the device). `afterStatus` is called each
    // time a command's status left, while the call that sent it still runs.
    RedirDevice(int fd, MassStorageDevice& device, std::function<void()> afterStatus);
    ~RedirDevice();
    RedirDevice(const RedirDevice&) = delete;
    RedirDevice& operator=(const RedirDevice&) = delete;

    int Fd() const { return fd_; }
    // Reads and handles what arrived; false once the peer closed or the
    // stream broke.
    bool ReadReady();
    bool WantsWrite();
    bool WriteReady();
    // Shows the device to the peer or takes it away (unplug, reboot). A
    // device asked to attach before the peer said hello attaches then.
    void SetAttached(bool attached);
    bool Attached() const { return attached_; }

  private:
    static RedirDevice& Of(void* priv) { return *static_cast<RedirDevice*>(priv); }
    static int Read(void* priv, uint8_t* data, int count);
    static int Write(void* priv, uint8_t* data, int count);
    static void Log(void* priv, int level, const char* message);
    static void Hello(void* priv, struct usb_redir_hello_header* hello);
    static void DeviceReset(void* priv);
    static void SetConfiguration(void* priv, uint64_t id,
                                 struct usb_redir_set_configuration_header* header);
    static void GetConfiguration(void* priv, uint64_t id);
    static void SetAltSetting(void* priv, uint64_t id,
                              struct usb_redir_set_alt_setting_header* header);
    static void GetAltSetting(void* priv, uint64_t id,
                              struct usb_redir_get_alt_setting_header* header);
    static void CancelPacket(void* priv, uint64_t id);
    static void DisconnectAck(void* priv);
    static void ControlPacket(void* priv, uint64_t id,
                              struct usb_redir_control_packet_header* header, uint8_t* data,
                              int length);
    static void BulkPacket(void* priv, uint64_t id, struct usb_redir_bulk_packet_header* header,
                           uint8_t* data, int length);

    void SendConnect();
    void Flush();

    int fd_;
    MassStorageDevice& device_;
    std::function<void()> afterStatus_;
    usbredirparser* parser_ = nullptr;
    bool broken_ = false;
    bool helloSeen_ = false;
    bool wanted_ = false;
    bool attached_ = false;
    bool awaitingAck_ = false;
    uint8_t configuration_ = 0;
};

}  // namespace trennic::sim
