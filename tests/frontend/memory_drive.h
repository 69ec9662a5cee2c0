// A drive held in memory for the surface checks, with the ways real drives
// go wrong: less flash than claimed (wrapping or losing writes past it),
// sectors that read back wrong or fail, failing writes, and a drive that goes
// away.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>

#include "frontend/sector_device.h"

namespace mendal::testing {

using Sector = std::array<uint8_t, 512>;

// What a sector held before anything was written: different everywhere.
inline Sector Original(uint64_t physical) {
    Sector s;
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<uint8_t>(physical * 131 + i * 7 + 1);
    return s;
}

class MemoryDrive final : public SectorDevice {
  public:
    enum class Past { Wrap, Drop };

    explicit MemoryDrive(uint64_t claimed) : claimed_(claimed) {}

    // Flash for only `real` sectors.
    MemoryDrive& Real(uint64_t real, Past past = Past::Wrap) {
        real_ = real;
        past_ = past;
        return *this;
    }
    MemoryDrive& ReadsWrong(uint64_t first, uint64_t count) {
        for (uint64_t s = first; s < first + count; ++s) wrong_.insert(s);
        return *this;
    }
    MemoryDrive& ReadsFail(uint64_t first, uint64_t count) {
        for (uint64_t s = first; s < first + count; ++s) readFails_.insert(s);
        return *this;
    }
    MemoryDrive& WritesFail(uint64_t first, uint64_t count) {
        for (uint64_t s = first; s < first + count; ++s) writeFails_.insert(s);
        return *this;
    }
    // Every write from the n-th call on fails (a drive turned read-only).
    MemoryDrive& WritesFailFrom(uint64_t call) {
        writesFailFrom_ = call;
        return *this;
    }
    // Every call from the n-th on fails (unplugged).
    MemoryDrive& GoneAfter(uint64_t count) {
        goneAfter_ = count;
        return *this;
    }
    // Plugged in again.
    MemoryDrive& Back() {
        goneAfter_.reset();
        return *this;
    }

    uint64_t Sectors() const override { return claimed_; }

    uint32_t Read(uint64_t first, uint32_t count, uint8_t* out) override {
        if (!Call(first, count)) return TN_ERR_OLD_READ;
        for (uint32_t i = 0; i < count; ++i) {
            if (readFails_.count(first + i)) return TN_ERR_OLD_READ;
        }
        for (uint32_t i = 0; i < count; ++i) {
            uint8_t* to = out + size_t{i} * 512;
            const auto place = Place(first + i);
            const Sector s = !place ? Sector{} : Stored(*place);
            std::memcpy(to, s.data(), s.size());
            if (wrong_.count(first + i)) to[100] ^= 0x10;
        }
        sectorsRead += count;
        return TN_OK;
    }

    uint32_t Write(uint64_t first, uint32_t count, const uint8_t* in) override {
        if (!Call(first, count)) return TN_ERR_OLD_WRITE;
        ++writeCalls;
        if (writesFailFrom_ && writeCalls >= *writesFailFrom_) return TN_ERR_OLD_WRITE;
        for (uint32_t i = 0; i < count; ++i) {
            if (writeFails_.count(first + i)) return TN_ERR_OLD_WRITE;
        }
        for (uint32_t i = 0; i < count; ++i) {
            const auto place = Place(first + i);
            if (!place) continue;
            Sector& s = flash_[*place];
            std::memcpy(s.data(), in + size_t{i} * 512, s.size());
        }
        sectorsWritten += count;
        return TN_OK;
    }

    // Physical sectors whose content differs from what they held at first.
    std::set<uint64_t> Changed() const {
        std::set<uint64_t> out;
        for (const auto& [place, s] : flash_) {
            if (s != Original(place)) out.insert(place);
        }
        return out;
    }

    uint64_t calls = 0, writeCalls = 0, sectorsRead = 0, sectorsWritten = 0;

  private:
    bool Call(uint64_t first, uint32_t count) {
        ++calls;
        if (goneAfter_ && calls > *goneAfter_) return false;
        return first + count <= claimed_;
    }
    std::optional<uint64_t> Place(uint64_t address) const {
        if (!real_ || address < *real_) return address;
        if (past_ == Past::Drop) return std::nullopt;
        return address % *real_;
    }
    Sector Stored(uint64_t place) const {
        const auto it = flash_.find(place);
        return it != flash_.end() ? it->second : Original(place);
    }

    uint64_t claimed_;
    std::optional<uint64_t> real_;
    Past past_ = Past::Wrap;
    std::set<uint64_t> wrong_, readFails_, writeFails_;
    std::optional<uint64_t> writesFailFrom_, goneAfter_;
    std::unordered_map<uint64_t, Sector> flash_;
};

}  // namespace mendal::testing
