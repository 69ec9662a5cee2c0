// A base for small fake hosts: every part of the host a test does not care
// about answers "nothing here" (no legacy part, no named locks, a clock that
// stands still, an NT version record). A fake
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
    std::optional<platform::VersionRecord> QueryVersion(platform::VersionForm) override {
        return platform::VersionRecord{10, 0, 19045, 2};
    }
    std::unique_ptr<platform::NamedLock> CreateNamedLock(std::string_view, bool) override {
        return nullptr;
    }
    std::unique_ptr<platform::NamedLock> OpenNamedLock(std::string_view) override {
        return nullptr;
    }
    void Sleep(uint32_t) override {}
    uint64_t TickMilliseconds() override { return 0; }
    uint64_t TimeSeconds() override { return 0; }
    platform::LocalTime LocalNow() override { return {}; }
};

}  // namespace trennic::testing
