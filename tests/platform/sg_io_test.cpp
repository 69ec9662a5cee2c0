/*
 * Follows a SCSI request through the Linux host: TranslateRequest turns the record into an
 * sg_io_hdr_t, the host passes that to the SG_IO ioctl, and the outcome comes back in the record,
 * the return value and the trace. The translation tests call TranslateRequest alone. The SgIoHost
 * fixture swaps the ioctl for a function that stores the header and answers with whatever the test
 * has set, so no real drive is needed. Tests therefore set the outcome first, then call Transfer
 * or Send, then inspect the stored calls or the trace file.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/linux/linux_host.h"
#include "tests/platform/fixtures.h"

namespace trennic::platform {
namespace {

using linuxhost::TranslateRequest;
using testing::TempDir;
using testing::WriteFile;

// Only the first command byte is set here; the expected trace lines count on the other nine being
// zero.
ScsiRequest MakeRequest(uint8_t dataIn, uint32_t length, void* data, uint8_t senseLength,
                        uint32_t timeoutSeconds) {
    ScsiRequest r;
    r.record.Length = 44;
    r.record.TargetId = 1;
    r.record.CdbLength = 10;
    r.record.SenseInfoLength = senseLength;
    r.record.DataIn = dataIn;
    r.record.DataTransferLength = length;
    r.record.TimeOutValue = timeoutSeconds;
    r.record.SenseInfoOffset = 48;
    r.record.Cdb[0] = 0xCA;
    r.data = data;
    return r;
}

TEST(SgIoTranslation, HeaderFieldsByDirectionLengthAndTimeOut) {
    uint8_t buffer[512];
    struct Case {
        const char* what;
        uint8_t dataIn;
        uint32_t length;
        bool withBuffer;
        uint8_t senseLength;
        uint32_t timeout;
        int direction;
        unsigned timeoutMs;
        unsigned char senseMax;
    };
    // A direction needs data: the data-in flag with length 0 gives SG_DXFER_NONE. Seconds become
    // milliseconds, so 2 gives 2000, and 0xFFFFFFFF seconds, too many for 32 bits once multiplied
    // by 1000, stops at UINT_MAX. A time-out of 0 stays 0, and 200 sense bytes are cut to 32.
    const Case cases[] = {
        {"read", 1, 512, true, 24, 2, SG_DXFER_FROM_DEV, 2000, 24},
        {"write", 0, 512, true, 24, 6, SG_DXFER_TO_DEV, 6000, 24},
        {"no data", 0, 0, false, 24, 5, SG_DXFER_NONE, 5000, 24},
        {"data-in flag without data", 1, 0, false, 24, 5, SG_DXFER_NONE, 5000, 24},
        {"no sense wanted", 1, 512, true, 0, 2, SG_DXFER_FROM_DEV, 2000, 0},
        {"sense longer than the area", 1, 16, true, 200, 2, SG_DXFER_FROM_DEV, 2000, 32},
        {"no time-out", 0, 0, false, 24, 0, SG_DXFER_NONE, 0, 24},
        {"huge time-out saturates", 0, 0, false, 24, 0xFFFFFFFFu, SG_DXFER_NONE, UINT_MAX, 24},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = MakeRequest(c.dataIn, c.length, c.withBuffer ? buffer : nullptr, c.senseLength,
                             c.timeout);
        const auto h = TranslateRequest(r);
        ASSERT_TRUE(h.has_value());
        EXPECT_EQ(h->interface_id, 'S');
        EXPECT_EQ(h->dxfer_direction, c.direction);
        EXPECT_EQ(h->dxfer_len, c.length);
        // The data moves to and from the caller's own buffer.
        EXPECT_EQ(h->dxferp, c.length ? static_cast<void*>(buffer) : nullptr);
        EXPECT_EQ(h->cmd_len, 10);
        // The header points into the record for both command and sense instead of holding copies,
        // so the request must stay alive and in place for as long as the header is used.
        EXPECT_EQ(h->cmdp, r.record.Cdb);
        EXPECT_EQ(h->sbp, r.record.Sense);
        EXPECT_EQ(h->mx_sb_len, c.senseMax);
        EXPECT_EQ(h->timeout, c.timeoutMs);
    }
}

TEST(SgIoTranslation, RefusesRecordsThatCannotBeSentSafely) {
    uint8_t buffer[16];
    auto noBuffer = MakeRequest(1, 512, nullptr, 24, 2);
    EXPECT_FALSE(TranslateRequest(noBuffer).has_value());
    auto noCdb = MakeRequest(1, 16, buffer, 24, 2);
    noCdb.record.CdbLength = 0;
    EXPECT_FALSE(TranslateRequest(noCdb).has_value());
    auto longCdb = MakeRequest(1, 16, buffer, 24, 2);
    longCdb.record.CdbLength = 17;
    EXPECT_FALSE(TranslateRequest(longCdb).has_value());
    // The same record passes once its length is 16, which shows that 17 was refused for its length
    // alone and that 16 is still allowed.
    longCdb.record.CdbLength = 16;
    EXPECT_TRUE(TranslateRequest(longCdb).has_value());
}

// A host whose only drive is a plain file named in the override, with the
// ioctl replaced by a recorder.
class SgIoHost : public ::testing::Test {
  protected:
    // The function put in place of the ioctl captures this and reads the outcome fields at each
    // call, so a test can change them between two requests on the same host.
    void SetUp() override {
        image_ = (dir_.path() / "image-e").string();
        WriteFile(image_, "");
        linuxhost::Options o;
        o.sysfsRoot = (dir_.path() / "sys").string();
        o.drives = "E=" + image_;
        o.ioctl = [this](int fd, sg_io_hdr_t& h) {
            // The command bytes are copied because h.cmdp points into the caller's request, which
            // may be gone when the test looks at the call.
            calls_.push_back({fd, h, std::vector<uint8_t>(h.cmdp, h.cmdp + h.cmd_len)});
            h.status = 0x02;  // check condition: still delivered
            h.host_status = hostStatus_;
            h.driver_status = driverStatus_;
            // Set last, just before returning, so that nothing in between can overwrite errno. As
            // with a real ioctl, it counts only together with a failing result.
            if (result_ != 0) errno = error_;
            return result_;
        };
        host_ = linuxhost::MakeHost(o);
    }

    struct Call {
        int fd;
        sg_io_hdr_t header;
        std::vector<uint8_t> cdb;
    };

    // Members are destroyed in reverse order: host_ goes first, while the directory and the fields
    // its ioctl function uses still exist.
    TempDir dir_;
    std::string image_;
    std::vector<Call> calls_;
    int result_ = 0;
    int error_ = EIO;
    uint16_t hostStatus_ = 0;
    uint16_t driverStatus_ = 0;
    std::unique_ptr<Host> host_;
};

// Transfer answers whether the command was delivered, not whether the drive liked it. Status 0x02
// therefore gives true and is left in the record for the caller to judge.
TEST_F(SgIoHost, DeliveryIsTheIoctlsSuccessWhateverTheScsiStatus) {
    const Handle h = host_->OpenDevice("\\\\.\\E:", kGenericRead | kGenericWrite, 3);
    ASSERT_NE(h, kInvalidHandle);
    uint8_t buffer[512];
    auto r = MakeRequest(1, sizeof buffer, buffer, 24, 2);
    r.record.Cdb[1] = 0x5A;
    EXPECT_TRUE(host_->Transfer(h, r));
    ASSERT_EQ(calls_.size(), 1u);
    EXPECT_GE(calls_[0].fd, 0);
    EXPECT_EQ(calls_[0].header.dxferp, buffer);
    EXPECT_EQ(calls_[0].header.dxfer_direction, SG_DXFER_FROM_DEV);
    EXPECT_EQ(calls_[0].cdb, (std::vector<uint8_t>{0xCA, 0x5A, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(r.record.ScsiStatus, 0x02);
    // The record keeps what the trace reads.
    EXPECT_EQ(r.record.DataTransferLength, 512u);

    result_ = -1;
    auto again = MakeRequest(0, 0, nullptr, 24, 2);
    EXPECT_FALSE(host_->Transfer(h, again));
    // The second call did reach the ioctl, so the false above comes from its result and not from
    // an earlier refusal.
    EXPECT_EQ(calls_.size(), 2u);
}

// What the adapter and the driver report decides delivery; the reason of a
// failure reaches the trace, and delivered lines keep their form.
TEST_F(SgIoHost, AdapterAndDriverFailuresAreNotDelivered) {
    // Driver status 0x08 only announces sense data and is taken out before judging; of the rest,
    // the low four bits decide. So 0x10 has low bits 0 and is delivered, while 0x1c without 0x08
    // leaves 0x14, whose low bits are 4: it fails, and the trace prints 0x14.
    struct Case {
        const char* what;
        int result;
        int error;
        uint16_t host, driver;
        bool delivered;
        const char* tail;
    } cases[] = {
        {"clean", 0, 0, 0x00, 0x00, true, " ok"},
        {"sense available", 0, 0, 0x00, 0x08, true, " ok"},
        {"suggestion bits alone", 0, 0, 0x00, 0x10, true, " ok"},
        {"adapter timed out", 0, 0, 0x03, 0x00, false, " fail host=0x03"},
        {"device gone", 0, 0, 0x01, 0x00, false, " fail host=0x01"},
        {"driver timed out", 0, 0, 0x00, 0x06, false, " fail driver=0x06"},
        {"driver error with sense", 0, 0, 0x00, 0x1c, false, " fail driver=0x14"},
        {"both", 0, 0, 0x07, 0x04, false, " fail host=0x07 driver=0x04"},
        {"ioctl failed", -1, ENODEV, 0x00, 0x00, false, " fail errno=19"},
    };
    const std::string trace = (dir_.path() / "trace.txt").string();
    const Handle h = host_->OpenDevice("\\\\.\\E:", kGenericRead | kGenericWrite, 3);
    ASSERT_NE(h, kInvalidHandle);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Trace lines are appended, so without this the getline below would read the first row's
        // line again.
        std::filesystem::remove(trace);
        SetTraceFile(trace);
        result_ = c.result;
        error_ = c.error;
        hostStatus_ = c.host;
        driverStatus_ = c.driver;
        uint8_t buffer[512];
        auto r = MakeRequest(1, sizeof buffer, buffer, 24, 2);
        EXPECT_EQ(host_->Send(h, r), c.delivered);
        // The recorder puts 0x02 in the header for every row, yet a request that was not delivered
        // must not show that status in its record.
        EXPECT_EQ(r.record.ScsiStatus, c.delivered ? 0x02 : 0x00);
        SetTraceFile("");
        std::ifstream file(trace);
        std::string line;
        std::getline(file, line);
        EXPECT_EQ(line, std::string("E: ca 00 00 00 00 00 00 00 00 00 in 512") + c.tail);
    }
}

// The request r is valid, so the handle alone can cause its refusals: one that was never opened,
// the invalid one and one already closed. The request without a buffer is the reverse, a bad
// record on a good handle. The empty call list proves that the ioctl was not reached.
TEST_F(SgIoHost, NothingIsSentOnUnknownHandlesOrUnsafeRecords) {
    auto r = MakeRequest(0, 0, nullptr, 24, 2);
    EXPECT_FALSE(host_->Transfer(0x1000, r));
    EXPECT_FALSE(host_->Transfer(kInvalidHandle, r));
    const Handle h = host_->OpenDevice("\\\\.\\e:", kGenericRead | kGenericWrite, 3);
    ASSERT_NE(h, kInvalidHandle);
    auto noBuffer = MakeRequest(1, 512, nullptr, 24, 2);
    EXPECT_FALSE(host_->Transfer(h, noBuffer));
    ASSERT_TRUE(host_->CloseDevice(h));
    EXPECT_FALSE(host_->Transfer(h, r));
    EXPECT_TRUE(calls_.empty());
}

TEST_F(SgIoHost, SendWritesOneTraceLinePerRequest) {
    const std::string trace = (dir_.path() / "trace.txt").string();
    SetTraceFile(trace);
    const Handle h = host_->OpenDevice("\\\\.\\E:", kGenericRead | kGenericWrite, 3);
    ASSERT_NE(h, kInvalidHandle);
    uint8_t buffer[512];
    auto in = MakeRequest(1, sizeof buffer, buffer, 24, 2);
    EXPECT_TRUE(host_->Send(h, in));
    result_ = -1;
    auto out = MakeRequest(0, 512, buffer, 24, 6);
    out.record.Cdb[0] = 0xD8;
    out.record.Cdb[9] = 0xFF;
    EXPECT_FALSE(host_->Send(h, out));
    // The name in a trace line follows how the handle was opened: the same file appears as E:
    // above and under its full path here. The result is still -1 with EIO, hence errno=5 in the
    // last line.
    const Handle native = host_->OpenDevice(image_, kGenericRead, 3);
    ASSERT_NE(native, kInvalidHandle);
    auto none = MakeRequest(0, 0, nullptr, 24, 2);
    EXPECT_FALSE(host_->Send(native, none));
    SetTraceFile("");

    std::ifstream file(trace);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    // Comparing the whole list also catches a missing, doubled or reordered line.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "E: ca 00 00 00 00 00 00 00 00 00 in 512 ok",
                         "E: d8 00 00 00 00 00 00 00 00 ff out 512 fail errno=5",
                         image_ + " ca 00 00 00 00 00 00 00 00 00 none 0 fail errno=5",
                     }));
}

}  // namespace
}  // namespace trennic::platform
