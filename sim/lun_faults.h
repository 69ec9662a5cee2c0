// A LUN's logical sectors as a counterfeit or worn flash keeps them: the
// description's fakeCapacity and badSectors, applied on the controller's
// logical-sector path (internal to sim/).
#pragma once

#include <cstdint>

#include "sim/sim.h"

namespace trennic::sim {

// Reads `count` sectors from `sector` on: wrapped or dropped beyond the
// flash's real size, "wrong" bad sectors changed.
void ReadLogicalSectors(DriveState& state, uint32_t lun, const LunSpec& unit, uint64_t sector,
                        uint32_t count, uint8_t* out);
void WriteLogicalSectors(DriveState& state, uint32_t lun, const LunSpec& unit, uint64_t sector,
                         uint32_t count, const uint8_t* in);
// A read touching a "fail" bad range is not delivered.
bool ReadFails(const LunSpec& unit, uint64_t sector, uint32_t count);

// Keeps a LUN's faults inside its capacity after the capacity shrank (the
// LLF keeps whole flash blocks only): a description must stay loadable.
void FitLunFaults(LunSpec& unit);

// Paces transfers to `kibPerSecond`: owed time is kept across commands in
// exact units so that many small transfers add up to the right total.
class TransferPacer {
  public:
    // Whole milliseconds now due for `bytes` more at `kibPerSecond`.
    uint64_t Owe(uint64_t bytes, uint32_t kibPerSecond);

  private:
    uint64_t debt_ = 0;  // bytes x 1000 not yet paid in whole milliseconds
    uint32_t speed_ = 0;
};

}  // namespace trennic::sim
