// The Windows pass-through structure, built and read back on any host.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/scsi_pass_through.h"

namespace trennic::platform::passthrough {
namespace {

// The ten command bytes all differ, so a shifted or swapped copy shows up in the comparison. Tests
// that need an unusual length change the record afterwards.
ScsiRequest Request(uint8_t dataIn, uint32_t length, void* data) {
    ScsiRequest r;
    r.record.Length = 44;
    r.record.CdbLength = 10;
    r.record.SenseInfoLength = 24;
    r.record.DataIn = dataIn;
    r.record.DataTransferLength = length;
    r.record.TimeOutValue = 30;
    r.record.Lun = 1;
    const uint8_t cdb[10] = {0xca, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    std::memcpy(r.record.Cdb, cdb, sizeof cdb);
    r.data = data;
    return r;
}

// The direction comes from the flag and the length together: flag 0 means out with 512 bytes but
// unspecified with none, while flag 1 stays in either way.
TEST(PassThrough, FieldsForEachDirection) {
    uint8_t buffer[512]{};
    struct Case {
        const char* name;
        uint8_t recordDataIn;
        uint32_t length;
        uint8_t dataIn;
        void* dataBuffer;
    } cases[] = {
        {"in", 1, 512, kDataIn, buffer},
        {"out", 0, 512, kDataOut, buffer},
        {"no data", 0, 0, kDataUnspecified, nullptr},
        // A record asking for data in with no length moves nothing, but
        // keeps its direction for the driver.
        {"in without length", 1, 0, kDataIn, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto request = Request(c.recordDataIn, c.length, c.length ? buffer : nullptr);
        const auto w = Build(request, request.data);
        ASSERT_TRUE(w.has_value());
        EXPECT_EQ(w->sptd.Length, sizeof(Direct));
        EXPECT_EQ(w->sptd.DataIn, c.dataIn);
        EXPECT_EQ(w->sptd.DataTransferLength, c.length);
        EXPECT_EQ(w->sptd.DataBuffer, c.dataBuffer);
        EXPECT_EQ(w->sptd.TimeOutValue, 30u);
        EXPECT_EQ(w->sptd.CdbLength, 10);
        EXPECT_EQ(w->sptd.Lun, 1);
        EXPECT_EQ(w->sptd.SenseInfoLength, 24);
        // The offset is counted from the start of the outer structure, where the sense area is a
        // member of its own beside sptd.
        EXPECT_EQ(w->sptd.SenseInfoOffset, offsetof(DirectWithSense, sense));
        EXPECT_EQ(0, std::memcmp(w->sptd.Cdb, request.record.Cdb, 10));
        // The rest of the command block is zero, whatever the record held.
        for (int i = 10; i < 16; ++i) EXPECT_EQ(w->sptd.Cdb[i], 0) << i;
    }
}

// The 200 bytes asked for are cut to the size of the sense area, so offset plus length stays
// within the structure that is handed over.
TEST(PassThrough, SenseLengthNeverExceedsTheArea) {
    auto request = Request(0, 0, nullptr);
    request.record.SenseInfoLength = 200;
    const auto w = Build(request, nullptr);
    ASSERT_TRUE(w.has_value());
    EXPECT_EQ(w->sptd.SenseInfoLength, sizeof w->sense);
    EXPECT_LE(w->sptd.SenseInfoOffset + w->sptd.SenseInfoLength, sizeof(DirectWithSense));
}

// Build answers with an empty optional in two cases: data is to move but there is no buffer, or
// the command length is outside 1 to 16. The command block holds 16 bytes, which makes 17 the
// first length too long.
TEST(PassThrough, UnsafeRequestsAreRefused) {
    auto noBuffer = Request(1, 512, nullptr);
    EXPECT_FALSE(Build(noBuffer, nullptr).has_value());
    for (uint8_t length : {0, 17, 255}) {
        uint8_t buffer[8]{};
        auto request = Request(1, 8, buffer);
        request.record.CdbLength = length;
        EXPECT_FALSE(Build(request, buffer).has_value()) << int(length);
    }
}

// Finish wants both a succeeded call and status 0x00. The last row has status 0x00 and still
// fails, because the status of a failed call proves nothing.
TEST(PassThrough, OnlyAGoodAnswerOfASucceededCallSucceeds) {
    struct Case {
        const char* name;
        bool ioctl;
        uint8_t status;
        bool result;
    } cases[] = {
        {"good", true, 0x00, true},
        {"check condition", true, 0x02, false},
        {"busy", true, 0x08, false},
        {"call failed", false, 0x00, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto request = Request(0, 0, nullptr);
        auto w = *Build(request, nullptr);
        w.sptd.ScsiStatus = c.status;
        w.sense[0] = 0x70;
        w.sense[2] = 0x05;
        w.sense[12] = 0x24;
        EXPECT_EQ(Finish(c.ioctl, w, request), c.result);
        // Status and sense must reach the record even when Finish returns false, since they tell
        // the caller why. After a failed call their content is left open here.
        if (c.ioctl) {
            EXPECT_EQ(request.record.ScsiStatus, c.status);
            EXPECT_EQ(request.record.Sense[0], 0x70);
            EXPECT_EQ(request.record.Sense[12], 0x24);
        }
    }
}

// With 4 bytes asked for, Sense[0] to Sense[3] are overwritten with 0x11 and Sense[4] keeps its
// 0xEE filling.
TEST(PassThrough, SenseIsCopiedOnlyAsFarAsAsked) {
    auto request = Request(0, 0, nullptr);
    request.record.SenseInfoLength = 4;
    std::memset(request.record.Sense, 0xEE, sizeof request.record.Sense);
    auto w = *Build(request, nullptr);
    w.sptd.ScsiStatus = 0x02;
    std::memset(w.sense, 0x11, sizeof w.sense);
    EXPECT_FALSE(Finish(true, w, request));
    EXPECT_EQ(request.record.Sense[3], 0x11);
    EXPECT_EQ(request.record.Sense[4], 0xEE);
}

// The second argument is a mask of address bits that must be zero. The buffer starts on a multiple
// of 64, so offset 4 with mask 7 leaves 4 and needs a copy, offset 8 with mask 7 leaves 0 and does
// not, and mask 0 asks for nothing.
TEST(PassThrough, AlignedCopyOnlyWhereTheAdapterNeedsIt) {
    alignas(64) uint8_t buffer[128]{};
    EXPECT_FALSE(NeedsAlignedCopy(buffer, 0));
    EXPECT_FALSE(NeedsAlignedCopy(buffer, 63));
    EXPECT_TRUE(NeedsAlignedCopy(buffer + 1, 1));
    EXPECT_TRUE(NeedsAlignedCopy(buffer + 4, 7));
    EXPECT_FALSE(NeedsAlignedCopy(buffer + 8, 7));
}

}  // namespace
}  // namespace trennic::platform::passthrough
