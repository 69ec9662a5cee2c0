// The simulated host's two parts (internal to the simulated backend): what
// both use (HostCore), and the legacy part old hosts on the ASPI path have:
// completion events, the ASPI manager, the registry and device classes.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host.h"
#include "sim/internal.h"

namespace trennic::sim {

// The host folder's description, clock and drives, under the host's one lock.
struct HostCore {
    HostCore(std::string dirIn, HostSpec descIn)
        : dir(std::move(dirIn)), desc(std::move(descIn)), clock(dir) {}

    // Opens the drives added to the folder since (by this or another process).
    void RefreshDrives();

    std::recursive_mutex mutex;
    std::string dir;
    HostSpec desc;
    HostClock clock;
    std::map<std::string, std::unique_ptr<VirtualDrive>> drives;
};

class SimAspiManager;

class SimulatedLegacyHost final : public platform::LegacyHost {
  public:
    explicit SimulatedLegacyHost(HostCore& core);
    ~SimulatedLegacyHost() override;

    platform::AspiManager* LoadAspiManager() override;
    void UnloadAspiManager() override;
    platform::EventHandle CreateEvent(bool manualReset, bool initiallySet) override;
    void SignalEvent(platform::EventHandle e) override;
    void ResetEvent(platform::EventHandle e) override;
    bool WaitEvent(platform::EventHandle e, uint32_t milliseconds) override;
    void CloseEvent(platform::EventHandle e) override;
    std::optional<std::vector<platform::ClassDevice>> EnumerateClassDevices(
        std::string_view classGuid) override;
    std::optional<std::string> ReadRegistryValue(std::string_view keyPath,
                                                 std::string_view name) override;
    std::optional<std::vector<std::string>> EnumerateRegistrySubkeys(
        std::string_view keyPath) override;

    // The host's time, with the ASPI requests that fall due on the way: the
    // clock moves to `target` completing them in order; or only those due now.
    void AdvanceClockTo(uint64_t target);
    void CompleteDue();

    // For the ASPI manager.
    const AspiSpec& Aspi() const { return core_.desc.aspi; }
    uint32_t AspiSend(void* block);

  private:
    struct Event {
        bool manual = false;
        bool set = false;
    };
    struct Pending {
        platform::AspiExecBlock* block;
        uint64_t due;
    };

    const nlohmann::json* FindKey(std::string_view keyPath) const;
    const AspiAdapterSpec* Adapter(uint8_t index) const;
    void Complete(platform::AspiExecBlock* block);
    void Signal(platform::AspiExecBlock* block);
    uint32_t AspiExecute(platform::AspiExecBlock* block);
    uint32_t AspiAbort(platform::AspiAbortBlock* abort);
    std::string AspiTraceName(const platform::AspiExecBlock* block);
    uint64_t NextDue() const;

    HostCore& core_;
    std::map<platform::EventHandle, Event> events_;
    platform::EventHandle nextEvent_ = 0x7000;
    std::unique_ptr<SimAspiManager> aspi_;
    std::vector<Pending> pending_;
};

}  // namespace trennic::sim
