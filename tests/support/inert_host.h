// A base for small fake hosts: every part of the host a test does not care
// about answers "nothing here" (no ASPI manager, no events, no named locks,
// no registry, a clock that stands still, an NT version record). A fake
// supplies its devices and overrides whatever else it wants to observe.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host.h"

namespace trennic::testing {

class InertHost : public platform::Host {
  public:
    std::optional<platform::VersionRecord> GetVersion(uint32_t) override {
        return platform::VersionRecord{10, 0, 19045, 2};
    }
    platform::AspiManager* LoadAspiManager() override { return nullptr; }
    void UnloadAspiManager() override {}
    platform::EventHandle CreateEvent(bool, bool) override { return platform::kNoEvent; }
    void SetEvent(platform::EventHandle) override {}
    void ResetEvent(platform::EventHandle) override {}
    bool WaitEvent(platform::EventHandle, uint32_t) override { return false; }
    void CloseEvent(platform::EventHandle) override {}
    std::unique_ptr<platform::NamedLock> CreateNamedLock(std::string_view, bool) override {
        return nullptr;
    }
    std::unique_ptr<platform::NamedLock> OpenNamedLock(std::string_view) override {
        return nullptr;
    }
    void Sleep(uint32_t) override {}
    uint64_t TickMilliseconds() override { return 0; }
    uint64_t TimeSeconds() override { return 0; }
    platform::LocalTime Now() override { return {}; }
    std::optional<std::vector<platform::ClassDevice>> EnumerateClassDevices(
        std::string_view) override {
        return std::nullopt;
    }
    std::optional<std::string> ReadRegistryValue(std::string_view, std::string_view) override {
        return std::nullopt;
    }
    std::optional<std::vector<std::string>> EnumerateRegistrySubkeys(std::string_view) override {
        return std::nullopt;
    }
};

}  // namespace trennic::testing
