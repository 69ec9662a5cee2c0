/*
 * Turns each controller command into a ten-byte command block and submits it as one SCSI
 * pass-through request. A builder starts from Block, fills in its argument bytes, picks direction,
 * buffer and timeout through In, Out or None, and Send merges both into the record. Multi-sector
 * transfers go through SendChunked, which repeats that path per chunk. CmdReadLba, CmdWriteLba and
 * CmdPatchAndReboot also look at the chip ID in Current(), so the device's state must be loaded
 * before they are called.
 */
#include "channel/commands.h"

#include <array>
#include <cstring>

#include "channel/channel.h"
#include "channel/chip.h"
#include "channel/current_device.h"
#include "channel/opcodes.h"
#include "platform/bytes.h"

namespace trennic::channel {
namespace {

using Cdb = std::array<uint8_t, 10>;

constexpr uint8_t kTargetDefault = 1;
constexpr uint8_t kSenseDefault = 24;
// Sense data starts past the 44 bytes that the record's Length declares.
constexpr uint32_t kSenseOffset = 48;
constexpr uint16_t kHeaderLength = 44;
constexpr uint8_t kCdbLength = 10;

// Everything a builder decides about one request.
struct Shape {
    Direction direction = Direction::None;
    void* buffer = nullptr;
    uint32_t length = 0;
    uint32_t timeoutSeconds = 2;
    uint8_t target = kTargetDefault;
    uint8_t senseLength = kSenseDefault;
};

// Submits one request and reports delivery only. Direction::None overrides the shape: buffer and
// length go out as null and 0 whatever it holds.
bool Send(Handle h, const Cdb& cdb, const Shape& shape) {
    ScsiRequest request{};
    std::memset(static_cast<void*>(&request.record), 0, sizeof request.record);
    ScsiRecord& r = request.record;
    r.Length = kHeaderLength;
    r.PathId = 0;
    r.TargetId = shape.target;
    r.Lun = 0;
    r.CdbLength = kCdbLength;
    r.SenseInfoLength = shape.senseLength;
    r.DataIn = shape.direction == Direction::In ? 1 : 0;
    r.DataTransferLength = shape.direction == Direction::None ? 0 : shape.length;
    r.TimeOutValue = shape.timeoutSeconds;
    // On a 64-bit host the buffer address travels beside the record in
    // `data`; the record's 4-byte field keeps only its low half.
    void* buffer = shape.direction == Direction::None ? nullptr : shape.buffer;
    r.DataBuffer32 = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(buffer));
    r.SenseInfoOffset = kSenseOffset;
    std::memcpy(r.Cdb, cdb.data(), cdb.size());
    request.data = buffer;
    return SubmitRequest(h, request);
}

// Target and sense length keep the Shape defaults; a caller that needs others changes the returned
// shape, as CmdReboot does.
Shape In(void* buffer, uint32_t length, uint32_t timeout) {
    return Shape{Direction::In, buffer, length, timeout};
}
Shape Out(const void* buffer, uint32_t length, uint32_t timeout) {
    // Data out: the backend only reads the caller's buffer.
    return Shape{Direction::Out, const_cast<void*>(buffer), length, timeout};
}
Shape None(uint32_t timeout) {
    return Shape{Direction::None, nullptr, 0, timeout};
}

// Bytes a builder leaves alone go out as zero. b1 is the sub-operation for kVendor, but the unit
// number for kEraseBlock.
Cdb Block(uint8_t opcode, uint8_t b1 = 0) {
    Cdb cdb{};
    cdb[0] = opcode;
    cdb[1] = b1;
    return cdb;
}

// Splits a sector transfer into requests of at most `largest` sectors at
// rising addresses; the first request not delivered ends it.
template <typename MakeCdb>
bool SendChunked(Handle h, const uint8_t* buffer, uint32_t sector, uint32_t count, uint32_t largest,
                 Shape shape, MakeCdb makeCdb) {
    // With largest = 128, 300 sectors from 1000 go out as 128 at 1000, 128 at 1128 and 44 at 1256.
    // A count of 0 sends nothing and succeeds.
    while (count > 0) {
        const uint32_t chunk = count < largest ? count : largest;
        Cdb cdb = makeCdb();
        PutBe32(&cdb[2], sector);
        // Only byte 8 carries the count, since byte 7 stays zero, so a chunk must not exceed 255
        // sectors.
        cdb[8] = static_cast<uint8_t>(chunk);
        shape.buffer = const_cast<uint8_t*>(buffer);
        shape.length = chunk * kSectorSize;
        // Chunks delivered earlier stay in effect, and the caller is not told how many there were.
        if (!Send(h, cdb, shape)) return false;
        sector += chunk;
        buffer += static_cast<size_t>(chunk) * kSectorSize;
        count -= chunk;
    }
    return true;
}

bool UsesStandardBlocks() {
    // The qualifier is needed: a bare name would find only this function, which takes no argument.
    return channel::UsesStandardBlocks(Current().chipId);
}

}  // namespace

// The index goes out as given, 0 included; replacing 0 by the device's default is the work of
// ReadReservedSector.
bool CmdReadReservedSector(Handle h, uint8_t* buffer512, uint8_t index) {
    Cdb cdb = Block(op::kReadReservedSector);
    cdb[5] = index;
    return Send(h, cdb, In(buffer512, kSectorSize, 2));
}

bool CmdWriteReservedSector(Handle h, const uint8_t* buffer512, uint8_t index) {
    Cdb cdb = Block(op::kWriteReservedSector);
    cdb[5] = index;
    return Send(h, cdb, Out(buffer512, kSectorSize, 2));
}

bool CmdReadSysSectors(Handle h, uint8_t* buffer, uint32_t sector, uint32_t count) {
    return SendChunked(h, buffer, sector, count, kMaxChunkSectors, In(nullptr, 0, 5),
                       [] { return Block(op::kReadSysSectors); });
}

bool CmdWriteSysSectors(Handle h, const uint8_t* buffer, uint32_t sector, uint32_t count) {
    return SendChunked(h, buffer, sector, count, kMaxChunkSectors, Out(nullptr, 0, 5), [] {
        Cdb cdb = Block(op::kWriteSysSectors);
        // Survives in each chunk because SendChunked fills only bytes 2 to 5 and byte 8.
        cdb[6] = 0x07;
        return cdb;
    });
}

// The reserved-sector store passes a page number as `block`: with 64 pages per block, page 3 of
// block 2 is 2 * 64 + 3 = 131. It takes 0xFF in byte 2 of the reply as a blank page.
bool CmdReadBlockHeader(Handle h, uint32_t block, uint8_t* buffer512) {
    Cdb cdb = Block(op::kReadBlockHeader);
    PutBe32(&cdb[2], block);
    return Send(h, cdb, In(buffer512, kSectorSize, 6));
}

bool CmdWriteBlockHeader(Handle h, uint32_t block, const uint8_t* buffer512) {
    Cdb cdb = Block(op::kWriteBlockHeader);
    PutBe32(&cdb[2], block);
    return Send(h, cdb, Out(buffer512, kSectorSize, 6));
}

// Erases one unit, u, of a block; a whole block takes one call per erase unit, as the store's
// EraseBlock does.
bool CmdEraseBlock(Handle h, uint16_t block, uint8_t v, uint8_t u) {
    Cdb cdb = Block(op::kEraseBlock, u);
    PutBe16(&cdb[4], block);
    cdb[6] = v;
    return Send(h, cdb, None(2));
}

bool CmdStartErase(Handle h) {
    return Send(h, Block(op::kStartErase), None(2));
}

bool CmdReadRegisters(Handle h, uint16_t address, uint8_t* buffer512) {
    Cdb cdb = Block(op::kReadRegisters);
    PutBe16(&cdb[2], address);
    return Send(h, cdb, In(buffer512, kSectorSize, 6));
}

// Sets a single byte, carried in the command block with no data phase. A wider value takes one
// call per address and can end up half written.
bool CmdWriteRegister(Handle h, uint16_t address, uint8_t value) {
    Cdb cdb = Block(op::kWriteRegister);
    PutBe16(&cdb[2], address);
    cdb[4] = value;
    return Send(h, cdb, None(2));
}

bool CmdWriteFormatParams(Handle h, uint32_t argument, const uint8_t* buffer512) {
    Cdb cdb = Block(op::kWriteFormatParams);
    PutBe32(&cdb[2], argument);
    return Send(h, cdb, Out(buffer512, kSectorSize, 2));
}

bool CmdResetController(Handle h) {
    return Send(h, Block(op::kResetController), None(2));
}

bool CmdReadFlashIds(Handle h, uint8_t* buffer512) {
    return Send(h, Block(op::kReadFlashIds), In(buffer512, kSectorSize, 6));
}

bool CmdReadResult(Handle h, uint8_t* buffer512) {
    return Send(h, Block(op::kReadResult), In(buffer512, kSectorSize, 6));
}

// The length travels only in the request record, not in the command block, and the code goes out
// as one request, never split.
bool CmdDownloadCode(Handle h, const uint8_t* buffer, uint32_t length) {
    return Send(h, Block(op::kDownloadCode), Out(buffer, length, 5));
}

bool CmdSetDownloadMode(Handle h, uint8_t flag) {
    Cdb cdb = Block(op::kSetDownloadMode);
    cdb[5] = flag;
    cdb[8] = 0x01;
    return Send(h, cdb, None(6));
}

bool CmdReadLba(Handle h, uint8_t* buffer, uint32_t lba, uint32_t count) {
    // Read once, so that every chunk of a transfer uses the same form. Chip 0x16030801 gets the
    // standard one, 0x16031109 and unknown chips the vendor one.
    const bool standard = UsesStandardBlocks();
    return SendChunked(h, buffer, lba, count, kMaxChunkSectors, In(nullptr, 0, 5), [standard] {
        return standard ? Block(op::kRead10) : Block(op::kVendor, op::kVendorReadLba);
    });
}

bool CmdWriteLba(Handle h, const uint8_t* buffer, uint32_t lba, uint32_t count) {
    const bool standard = UsesStandardBlocks();
    return SendChunked(h, buffer, lba, count, kMaxChunkSectors, Out(nullptr, 0, 5), [standard] {
        return standard ? Block(op::kWrite10) : Block(op::kVendor, op::kVendorWriteLba);
    });
}

// Uses the vendor write on every chip, unlike CmdWriteLba, with a shorter timeout per chunk and no
// sense data.
bool CmdWriteLbaChunked(Handle h, const uint8_t* buffer, uint32_t lba, uint32_t count,
                        uint32_t largestChunk) {
    // Tested before the chunk size, so an empty write succeeds even with a largestChunk of 0.
    if (count == 0) return true;
    // A chunk of 0 would never finish, and one above 128 sectors would not
    // fit the count byte: neither is sent.
    if (largestChunk == 0) return false;
    if (largestChunk > kMaxChunkSectors) largestChunk = kMaxChunkSectors;
    Shape shape = Out(nullptr, 0, 2);
    shape.senseLength = 0;
    return SendChunked(h, buffer, lba, count, largestChunk, shape,
                       [] { return Block(op::kVendor, op::kVendorWriteLba); });
}

uint32_t CmdGetChipId(Handle h) {
    std::array<uint8_t, kSectorSize> reply{};
    if (!Send(h, Block(op::kGetChipId), In(reply.data(), kSectorSize, 2))) return 0;
    // The reply is big-endian: 16 03 08 01 gives 0x16030801. Current() is not updated here.
    return GetBe32(reply.data());
}

bool CmdReadStatusPage(Handle h, uint8_t* buffer512) {
    return Send(h, Block(op::kVendor, op::kVendorStatusPage), In(buffer512, kSectorSize, 2));
}

bool CmdReboot(Handle h, int flag) {
    Cdb cdb = Block(op::kVendor, op::kVendorReboot);
    cdb[2] = flag == 0 ? 0x60 : 0xA0;
    // Marked data-in although no bytes move, which None would not do.
    Shape shape = In(nullptr, 0, 6);
    shape.target = 0;
    shape.senseLength = 0;
    return Send(h, cdb, shape);
}

bool CmdRemountMedia(Handle h) {
    return Send(h, Block(op::kVendor, op::kVendorRemountMedia), None(2));
}

bool CmdPatchAndReboot(Handle h) {
    // Other families skip the patch and go straight to the reboot.
    if (IsFamily2806(Current().chipId)) {
        static constexpr uint8_t kPatch[] = {0x90, 0x00, 0x60, 0x74, 0x00, 0xF0, 0x90, 0xA0, 0x08,
                                             0xE0, 0x44, 0x01, 0xF0, 0x90, 0x40, 0x2E, 0x74, 0x01,
                                             0xF0, 0x12, 0x0E, 0xA6, 0x02, 0x05, 0x5C};
        // The loop clears 80 registers and stops just below kPatchAreaRegister.
        static_assert(sizeof kPatch == 25);
        // The results are not looked at: the reboot below is what counts.
        for (uint16_t a = 0x9000; a <= 0x904F; ++a) CmdWriteRegister(h, a, 0x00);
        CmdWriteRegister(h, kPatchAreaRegister, kPatchAreaOpen);
        // The 25 bytes land at 0xFF50 to 0xFF68, between the open and close writes.
        for (size_t i = 0; i < sizeof kPatch; ++i) {
            CmdWriteRegister(h, static_cast<uint16_t>(0xFF50 + i), kPatch[i]);
        }
        CmdWriteRegister(h, kPatchAreaRegister, kPatchAreaClose);
        // These four registers lie in the range cleared above, so they must be set after that
        // loop.
        CmdWriteRegister(h, 0x9003, 0x50);
        CmdWriteRegister(h, 0x9002, 0xFF);
        CmdWriteRegister(h, 0x9001, 0xBC);
        CmdWriteRegister(h, 0x9000, 0x3F);
    }
    // The return value covers this request alone, not the 111 register writes before it.
    return Send(h, Block(op::kVendor, op::kVendorReboot), None(2));
}

uint32_t CmdReadCapacity(Handle h) {
    std::array<uint8_t, 8> reply{};
    if (!Send(h, Block(op::kReadCapacity),
              In(reply.data(), static_cast<uint32_t>(reply.size()), 2)))
        return 0;
    // A reply of 0x55555555 becomes kBusyCapacity, so callers compare after the increment. A last
    // address of 0xFFFFFFFF wraps to 0.
    return GetBe32(reply.data()) + 1;
}

bool CmdSetWriteProtect(Handle h, uint8_t w) {
    Cdb cdb = Block(op::kVendor, op::kVendorWriteProtect);
    cdb[2] = w;
    return Send(h, cdb, None(2));
}

}  // namespace trennic::channel
