#include <string>
#include <utility>

#include "platform/backends.h"

namespace trennic::platform {
namespace {

class NullHost final : public Host {
  public:
    explicit NullHost(std::string problem) : problem_(std::move(problem)) {}

    Handle OpenDevice(std::string_view, uint32_t, uint32_t) override { return kInvalidHandle; }
    bool CloseDevice(Handle) override { return false; }
    bool Transfer(Handle, ScsiRequest&) override { return false; }
    bool LockVolume(Handle) override { return false; }
    DriveType DriveTypeOf(std::string_view) override { return DriveType::NoRootDir; }
    std::string TraceName(Handle) override { return "?"; }
    // The pass-through answer, so that no caller takes the ASPI path.
    std::optional<VersionRecord> QueryVersion(VersionForm) override {
        return VersionRecord{10, 0, 0, 2};
    }
    std::unique_ptr<NamedLock> CreateNamedLock(std::string_view, bool) override { return nullptr; }
    std::unique_ptr<NamedLock> OpenNamedLock(std::string_view) override { return nullptr; }
    void Sleep(uint32_t) override {}
    uint64_t TickMilliseconds() override { return 0; }
    uint64_t TimeSeconds() override { return 0; }
    LocalTime LocalNow() override { return {}; }

    const std::string& Problem() const { return problem_; }

  private:
    std::string problem_;
};

}  // namespace

std::unique_ptr<Host> MakeNullHost(std::string problem) {
    return std::make_unique<NullHost>(std::move(problem));
}

std::string NullHostProblem(Host& host) {
    auto* null = dynamic_cast<NullHost*>(&host);
    return null != nullptr ? null->Problem() : std::string();
}

}  // namespace trennic::platform
