// `sim serve` seen from the machine's end of the protocol: what a USB host
// learns of a served drive, the bulk-only transport, the SCSI answers with
// their sense, the state reaching the host folder, and the drive leaving
// and coming back (reboot, unplug).
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "platform/bytes.h"
#include "sim/serve/usb_serve.h"
#include "sim/usb_tree.h"
#include "tests/serve/redir_peer.h"
#include "tests/support/sim_fixture.h"

namespace trennic::testing {
namespace {

// Values of the status byte in the bulk-only status wrapper, not SCSI status codes: a check
// condition shows up here as 1.
constexpr uint8_t kGood = 0, kFailed = 1;

// `sim serve` on a host, in a thread of this process, until the end.
class Served {
  public:
    // The pipe and the output file must exist before the thread starts, as it uses them at once.
    // hostDir is captured by value because the thread outlives the argument.
    explicit Served(const std::string& hostDir) : socketDir_(hostDir + "-sockets") {
        ::mkdir(socketDir_.c_str(), 0755);
        EXPECT_EQ(::pipe(stop_), 0);
        out_ = std::tmpfile();
        thread_ = std::thread([this, hostDir] {
            // Read by Stop only after the join, so it needs no lock.
            status_ = sim::ServeDrives(sim::ServeOptions{hostDir, socketDir_, {}}, stop_[0], out_);
        });
    }
    // A test that has called Stop itself leaves nothing to join. The file and the pipe are closed
    // only after the thread has ended, since it works with both.
    ~Served() {
        if (thread_.joinable()) Stop();
        std::fclose(out_);
        ::close(stop_[0]);
        ::close(stop_[1]);
    }
    // One byte in the pipe tells ServeDrives to end; its return value is the result. To be called
    // once, as a second join would throw.
    int Stop() {
        EXPECT_EQ(::write(stop_[1], "x", 1), 1);
        thread_.join();
        return status_;
    }
    std::string SocketPath(const std::string& drive) const {
        return socketDir_ + "/" + drive + ".sock";
    }
    // A peer on the drive's socket, once the device is connected to it.
    std::unique_ptr<RedirPeer> Attach(const std::string& drive) const {
        // The serving thread may not have made the socket yet, so a refused connect is tried again
        // with a fresh descriptor: 500 tries, 10 ms apart, give it about 5 s.
        for (int tries = 0; tries < 500; ++tries) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            const std::string path = SocketPath(drive);
            std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
                // From here the peer owns the descriptor and closes it, also when the device does
                // not connect and nullptr is returned.
                auto peer = std::make_unique<RedirPeer>(fd);
                if (!peer->PumpUntil([&] { return peer->connects == 1; })) return nullptr;
                return peer;
            }
            ::close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return nullptr;
    }

  private:
    std::string socketDir_;
    int stop_[2] = {-1, -1};
    std::FILE* out_ = nullptr;
    std::thread thread_;
    int status_ = -1;
};

// The sector number goes big-endian into bytes 2 to 5, the count into bytes 7 and 8: Cdb10(0x2A,
// 100, 4) gives 2A 00 00 00 00 64 00 00 04 00.
std::vector<uint8_t> Cdb10(uint8_t opcode, uint32_t lba = 0, uint16_t count = 0) {
    std::vector<uint8_t> cdb(10, 0);
    cdb[0] = opcode;
    PutBe32(cdb.data() + 2, lba);
    PutBe16(cdb.data() + 7, count);
    return cdb;
}

struct SenseBytes {
    uint8_t key, asc;
    bool operator==(const SenseBytes&) const = default;
};

// Requests 18 bytes of sense: the key is the low half of byte 2, the additional code is byte 12. A
// request that fails gives 0xFF as the key, which no 4-bit key can equal. Reading the sense uses
// it up, so call this once for each failure.
SenseBytes SenseOf(RedirPeer& peer, uint8_t lun = 0) {
    auto r = RunBulk(peer, {{0x03, 0, 0, 0, 18, 0}, 18, true, lun});
    if (!r.delivered || r.data.size() < 14 || r.status != kGood) return SenseBytes{0xFF, 0xFF};
    return SenseBytes{static_cast<uint8_t>(r.data[2] & 0x0F), r.data[12]};
}

std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> v(size);
    // i * 13 alone repeats every 256 bytes and would make all sectors equal; i >> 9 adds the
    // sector number. With seed 7, sector 0 starts with 7 and sector 1 with 8, so swapped sectors
    // are noticed.
    for (size_t i = 0; i < size; ++i) v[i] = static_cast<uint8_t>(seed + i * 13 + (i >> 9));
    return v;
}

// Skips the length and type bytes of a string descriptor, then keeps the low byte of each UTF-16
// unit, which is enough for ASCII text.
std::string Utf16ToAscii(const std::vector<uint8_t>& descriptor) {
    std::string text;
    for (size_t i = 2; i + 1 < descriptor.size(); i += 2) {
        text.push_back(static_cast<char>(descriptor[i]));
    }
    return text;
}

TEST(Serve, DeviceShowsTheDrivesIdentifiersAndLuns) {
    auto drive = Drive('E', 0x16031109, 8192);
    drive.serial = "SERVE0001";
    drive.luns.push_back(drive.luns[0]);
    drive.luns[1].letter = 'F';
    drive.device = {{"vid", "0x1234"}, {"pid", "0x5678"}};
    TempHost host({drive});
    // Declared after the host in each test, so it is destroyed first and the serving thread ends
    // while the host still exists.
    Served served(host.Dir());
    auto peer = served.Attach("drive-E");
    ASSERT_TRUE(peer);
    // usbredir sends the interface and endpoint details ahead of the connect packet, so all three
    // headers are filled once Attach returns.
    EXPECT_EQ(peer->connect.speed, usb_redir_speed_high);
    EXPECT_EQ(peer->connect.vendor_id, 0x1234);
    EXPECT_EQ(peer->connect.product_id, 0x5678);
    EXPECT_EQ(peer->interfaces.interface_count, 1u);
    EXPECT_EQ(peer->interfaces.interface_class[0], 0x08);
    EXPECT_EQ(peer->interfaces.interface_subclass[0], 0x06);
    EXPECT_EQ(peer->interfaces.interface_protocol[0], 0x50);
    // The 32 entries hold the OUT endpoints first and the IN endpoints from 16 on: 0x81 is 16 + 1
    // = 17, 0x02 is 2.
    EXPECT_EQ(peer->endpoints.type[17], usb_redir_type_bulk);  // 0x81
    EXPECT_EQ(peer->endpoints.type[2], usb_redir_type_bulk);   // 0x02
    EXPECT_EQ(peer->endpoints.max_packet_size[17], 512);

    // Request 6 reads a descriptor, with its type in the high byte of the value and its index in
    // the low byte. 64 bytes are asked for, but a device descriptor ends at 18.
    auto device = peer->Control(0x80, 6, 0x0100, 0, 64);
    ASSERT_TRUE(device);
    ASSERT_EQ(device->data.size(), 18u);
    EXPECT_EQ(device->data[8] | device->data[9] << 8, 0x1234);
    EXPECT_EQ(device->data[16], 3);  // a serial string
    auto serial = peer->Control(0x80, 6, 0x0303, 0x0409, 255);
    ASSERT_TRUE(serial);
    EXPECT_EQ(Utf16ToAscii(serial->data), "SERVE0001");
    auto config = peer->Control(0x80, 6, 0x0200, 0, 9);  // the first 9 bytes only
    ASSERT_TRUE(config);
    EXPECT_EQ(config->data.size(), 9u);
    // The whole set is configuration 9, interface 9 and two endpoints of 7 each, 32 bytes; the
    // total is given even when only the first 9 are read.
    EXPECT_EQ(config->data[2], 32);  // total length
    auto maxLun = peer->Control(0xA1, 0xFE, 0, 0, 1);
    ASSERT_TRUE(maxLun);
    // The answer is the highest LUN number, not the count: two LUNs give 1.
    EXPECT_EQ(maxLun->data, std::vector<uint8_t>{1});
    auto unknown = peer->Control(0x80, 6, 0x0700, 0, 64);
    ASSERT_TRUE(unknown);
    // A refused request still gets a reply, with the stall as its status, so the optional is
    // filled here too.
    EXPECT_EQ(unknown->status, usb_redir_stall);
}

TEST(Serve, ABlankSerialGivesNoSerialString) {
    auto drive = Drive('E', 0x28060100, 8192);
    drive.device = {{"blankSerial", true}};
    TempHost host({drive});
    Served served(host.Dir());
    auto peer = served.Attach("drive-E");
    ASSERT_TRUE(peer);
    auto device = peer->Control(0x80, 6, 0x0100, 0, 18);
    ASSERT_TRUE(device);
    ASSERT_EQ(device->data.size(), 18u);
    EXPECT_EQ(device->data[16], 0);
    EXPECT_EQ(peer->Control(0x80, 6, 0x0303, 0x0409, 255)->status, usb_redir_stall);
    // Nor a serial page in the inquiry data.
    auto pages = RunBulk(*peer, {{0x12, 1, 0x00, 0, 255, 0}, 255, true});
    // The list of pages has length 1 and names only page 0 itself; a serial page would add 0x80.
    EXPECT_EQ(pages.data, (std::vector<uint8_t>{0, 0, 0, 1, 0}));
}

TEST(Serve, SectorsTheHostWritesAreTheDrivesSectors) {
    TempHost host({Drive('E', 0x28060100, 4096)});
    Served served(host.Dir());
    auto peer = served.Attach("drive-E");
    ASSERT_TRUE(peer);
    const auto data = Pattern(4 * 512, 7);
    auto written = RunBulk(*peer, {Cdb10(0x2A, 100, 4), 4 * 512, false, 0, data});
    ASSERT_TRUE(written.delivered);
    EXPECT_EQ(written.status, kGood);
    EXPECT_EQ(written.tag, 0x1234u);

    std::vector<uint8_t> onDisk(4 * 512);
    // Looks at the stored sectors before reading them back through the protocol, so a mistake made
    // the same way in both directions cannot hide.
    host.State("drive-E")->ReadLun(0, 100, 4, onDisk.data());
    EXPECT_EQ(onDisk, data);
    auto read = RunBulk(*peer, {Cdb10(0x28, 100, 4), 4 * 512, true});
    EXPECT_EQ(read.status, kGood);
    EXPECT_EQ(read.data, data);
    EXPECT_EQ(read.residue, 0u);

    auto capacity = RunBulk(*peer, {Cdb10(0x25), 8, true});
    ASSERT_EQ(capacity.data.size(), 8u);
    // The drive reports the number of its last sector, not the count: 4096 sectors give 4095.
    EXPECT_EQ(GetBe32(capacity.data.data()), 4095u);
    EXPECT_EQ(GetBe32(capacity.data.data() + 4), 512u);
    std::vector<uint8_t> cdb16(16, 0);
    cdb16[0] = 0x9E;
    cdb16[1] = 0x10;
    cdb16[13] = 32;
    auto capacity16 = RunBulk(*peer, {cdb16, 32, true});
    ASSERT_EQ(capacity16.data.size(), 32u);
    // The sector number has 8 bytes in this form; bytes 4 to 7 are its low half.
    EXPECT_EQ(GetBe32(capacity16.data.data() + 4), 4095u);
}

TEST(Serve, StandardAnswersAreShortWithTheirResidue) {
    auto drive = Drive('E', 0x28060100, 4096);
    drive.luns[0].statusByte = 0x80;
    TempHost host({drive});
    Served served(host.Dir());
    auto peer = served.Attach("drive-E");
    ASSERT_TRUE(peer);
    auto inquiry = RunBulk(*peer, {{0x12, 0, 0, 0, 255, 0}, 255, true});
    ASSERT_EQ(inquiry.data.size(), 36u);
    // The residue is what was asked for less what came: 255 - 36 = 219.
    EXPECT_EQ(inquiry.residue, 255u - 36u);
    EXPECT_EQ(inquiry.data[1], 0x80);  // removable
    EXPECT_EQ(std::string(inquiry.data.begin() + 8, inquiry.data.begin() + 16), "Trennic ");
    struct Case {
        std::vector<uint8_t> cdb;
        uint32_t length;
        std::vector<uint8_t> expected;
    };
    // The mode answers are headers without pages. Their first field counts the bytes after it, 3
    // of 4 in the short form and 6 of 8 in the long one, and 0x80 is the write-protect bit set
    // through statusByte.
    const Case cases[] = {
        {{0x1A, 0, 0x3F, 0, 192, 0}, 192, {3, 0, 0x80, 0}},  // write-protected
        {{0x5A, 0, 0x3F, 0, 0, 0, 0, 0, 192, 0}, 192, {0, 6, 0, 0x80, 0, 0, 0, 0}},
        {{0x00, 0, 0, 0, 0, 0}, 0, {}},              // unit ready
        {{0x1E, 0, 0, 0, 1, 0}, 0, {}},              // medium removal
        {{0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, {}},  // cache
    };
    for (const auto& c : cases) {
        auto r = RunBulk(*peer, {c.cdb, c.length, true});
        EXPECT_TRUE(r.delivered);
        EXPECT_EQ(r.status, kGood) << int(c.cdb[0]);
        EXPECT_EQ(r.data, c.expected) << int(c.cdb[0]);
        EXPECT_EQ(r.residue, c.length - c.expected.size());
    }
}

TEST(Serve, FailuresAreCheckConditionsWithTheirSense) {
    auto drive = Drive('E', 0x28060100, 4096);
    drive.luns.push_back(drive.luns[0]);
    drive.luns[1].letter = 'F';
    drive.luns[1].statusByte = 0x80;
    // Only sector 50 fails; the read below starts at 49, so it meets the bad sector as its second.
    drive.luns[0].badSectors.push_back(sim::BadSectorRange{50, 1, true});
    drive.faults.push_back(sim::CommandFault{0xCA, std::nullopt, 1, false, false});
    TempHost host({drive});
    Served served(host.Dir());
    auto peer = served.Attach("drive-E");
    ASSERT_TRUE(peer);
    struct Case {
        const char* what;
        BulkCommand command;
        SenseBytes sense;
    };
    // Sense key and additional code per failure: 05/21 address out of range, 03/11 unrecovered
    // read error, 07/27 write-protected, 05/24 invalid field in the command. The first case asks
    // for sectors 4095 and 4096, one beyond the last.
    const Case cases[] = {
        {"read past the end", {Cdb10(0x28, 4095, 2), 1024, true}, {0x05, 0x21}},
        {"read of a failing sector", {Cdb10(0x28, 49, 2), 1024, true}, {0x03, 0x11}},
        {"write on a protected LUN",
         {Cdb10(0x2A, 0, 1), 512, false, 1, Pattern(512, 1)},
         {0x07, 0x27}},
        {"vendor command with a fault", {Cdb10(0xCA), 4, true}, {0x05, 0x24}},
        {"command no firmware knows", {Cdb10(0xE7), 0, false}, {0x05, 0x24}},
    };
    // A failed command still passes through all its stages, so `delivered` stays true and only the
    // status byte tells. The sense is fetched right after it, before another command runs.
    for (const auto& c : cases) {
        auto r = RunBulk(*peer, c.command);
        EXPECT_TRUE(r.delivered) << c.what;
        EXPECT_EQ(r.status, kFailed) << c.what;
        EXPECT_EQ(SenseOf(*peer, c.command.lun), c.sense) << c.what;
        EXPECT_EQ(SenseOf(*peer, c.command.lun), (SenseBytes{0, 0}))
            << c.what << ": sense is read once";
    }
    // The fault hit the first chip-ID command only; the next is the model's answer.
    auto chip = RunBulk(*peer, {Cdb10(0xCA), 4, true});
    EXPECT_EQ(chip.status, kGood);
    ASSERT_EQ(chip.data.size(), 4u);
    EXPECT_EQ(GetBe32(chip.data.data()), 0x28060100u);
}

TEST(Serve, VendorDataStagesKeepTheirLength) {
    TempHost host({Drive('E', 0x28060100, 4096)});
    Served served(host.Dir());
    auto peer = served.Attach("drive-E");
    ASSERT_TRUE(peer);
    // A reserved sector written and read back through the controller model.
    const auto sector = Pattern(512, 3);
    // Byte 5 carries the sector number, 7, for the write and for the read.
    std::vector<uint8_t> write{0xD3, 0, 0, 0, 0, 7, 0, 0, 0, 0};
    EXPECT_EQ(RunBulk(*peer, {write, 512, false, 0, sector}).status, kGood);
    std::vector<uint8_t> read{0xD4, 0, 0, 0, 0, 7, 0, 0, 0, 0};
    auto back = RunBulk(*peer, {read, 512, true});
    EXPECT_EQ(back.data, sector);
    EXPECT_EQ(host.State("drive-E")->ReservedSector(7)[0], sector[0]);
}

TEST(Serve, ARebootedDriveLeavesAndComesBack) {
    auto drive = Drive('E', 0x28060100, 4096);
    drive.rebootAbsentMs = 200;
    TempHost host({drive});
    Served served(host.Dir());
    auto peer = served.Attach("drive-E");
    ASSERT_TRUE(peer);
    std::vector<uint8_t> reboot{0xD8, 0x10, 0, 0, 0, 0, 0, 0, 0, 0};
    auto r = RunBulk(*peer, {reboot, 0, false});
    EXPECT_TRUE(r.delivered);
    EXPECT_EQ(r.status, kGood);  // the status goes out before the drive leaves
    // The same connection lives through the reboot. Attach has already counted the first connect,
    // so the return is the second; both counters only grow, so the two waits hold even if both
    // packets arrive in one read.
    EXPECT_TRUE(peer->PumpUntil([&] { return peer->disconnects == 1; }));
    EXPECT_TRUE(peer->PumpUntil([&] { return peer->connects == 2; }));
    auto chip = RunBulk(*peer, {Cdb10(0xCA), 4, true});
    EXPECT_EQ(chip.status, kGood);
}

TEST(Serve, UnpluggingFromTheTreeDisconnects) {
    TempHost host({Drive('E', 0x28060100, 4096)});
    sim::UsbHubSpec root;
    root.name = "root";
    ASSERT_TRUE(sim::AddHub(host.Dir(), root));
    // The drive is in the tree before serving starts, so that Attach finds it connected and the
    // later unplug is a change.
    ASSERT_TRUE(sim::PlugDrive(host.Dir(), 'E', "root", 1));
    Served served(host.Dir());
    auto peer = served.Attach("drive-E");
    ASSERT_TRUE(peer);
    ASSERT_TRUE(sim::UnplugDrive(host.Dir(), 'E'));
    EXPECT_TRUE(peer->PumpUntil([&] { return peer->disconnects == 1; }));
    // Another port of the same hub brings the drive back to the peer that is still attached.
    ASSERT_TRUE(sim::PlugDrive(host.Dir(), 'E', "root", 2));
    EXPECT_TRUE(peer->PumpUntil([&] { return peer->connects == 2; }));
}

TEST(Serve, StoppingClosesAndRemovesTheSockets) {
    TempHost host({Drive('E', 0x28060100, 4096), Drive('G', 0x16030801, 4096)});
    Served served(host.Dir());
    auto peer = served.Attach("drive-G");
    ASSERT_TRUE(peer);
    // Stop returns after the thread has ended, so the sockets must be gone by now, the one with a
    // peer and the one nobody connected to.
    EXPECT_EQ(served.Stop(), 0);
    struct stat st {};
    EXPECT_NE(::lstat(served.SocketPath("drive-E").c_str(), &st), 0);
    EXPECT_NE(::lstat(served.SocketPath("drive-G").c_str(), &st), 0);
    // The peer learns of the closing only by reading, hence the pumping.
    EXPECT_TRUE(peer->PumpUntil([&] { return peer->closed; }));
}

}  // namespace
}  // namespace trennic::testing
