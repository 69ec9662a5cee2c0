#include "platform/host.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/backends.h"
#include "platform/posix_io.h"

namespace trennic::platform {
namespace {

struct HostSlot {
    std::mutex mutex;
    std::unique_ptr<Host> host;
};

HostSlot& Slot() {
    static HostSlot slot;
    return slot;
}

struct TraceState {
    std::mutex mutex;
    bool configured = false;
    std::string path;
};

TraceState& Trace() {
    static TraceState state;
    return state;
}

// A program without virtual drives still keeps a request for one away from
// the real drives.
std::unique_ptr<Host> HostLayerChoice() {
    const std::string dir = VirtualHostVariable();
    if (dir.empty()) return MakeNativeHost();
    return MakeNullHost("TRENNIC_SIM=" + dir + ": this program has no virtual drives");
}

std::unique_ptr<Host> ChooseHost() {
    const HostChooser chooser = ProgramHostChooser();
    if (chooser == nullptr) return HostLayerChoice();
    if (auto host = chooser()) return host;
    return MakeNullHost("the chosen host could not be made");
}

// Register writes into the data-key registers carry a byte of the key (or of
// its load) in their value field: the trace shows where they went, not what.
constexpr uint8_t kWriteRegisterOpcode = 0xC1;
constexpr size_t kRegisterValueByte = 4;
constexpr uint16_t kDataKeyFirst = 0x8010;
constexpr uint16_t kDataKeyLast = 0x802F;
constexpr uint16_t kDataKeyLoad = 0x01DB;

bool IsSecretByte(const uint8_t* cdb10, size_t i) {
    if (cdb10[0] != kWriteRegisterOpcode || i != kRegisterValueByte) return false;
    const auto address = static_cast<uint16_t>(cdb10[2] << 8 | cdb10[3]);
    return (address >= kDataKeyFirst && address <= kDataKeyLast) || address == kDataKeyLoad;
}

}  // namespace

Host& ActiveHost() {
    auto& slot = Slot();
    std::lock_guard lock(slot.mutex);
    if (!slot.host) slot.host = ChooseHost();
    return *slot.host;
}

bool InstallFirstHost(std::unique_ptr<Host> host) {
    auto& slot = Slot();
    std::lock_guard lock(slot.mutex);
    if (slot.host) return false;
    slot.host = std::move(host);
    return true;
}

std::string VirtualHostVariable() {
    const char* dir = std::getenv("TRENNIC_SIM");
    return dir != nullptr ? dir : "";
}

std::unique_ptr<Host> MakeNativeHost() {
#ifdef _WIN32
    return MakeWindowsHost();
#else
    return MakeLinuxHost();
#endif
}

std::string HostProblem() {
    return NullHostProblem(ActiveHost());
}

void InstallHost(std::unique_ptr<Host> host) {
    auto& slot = Slot();
    std::lock_guard lock(slot.mutex);
    slot.host = std::move(host);
}

void ResetHost() {
    auto& slot = Slot();
    std::lock_guard lock(slot.mutex);
    slot.host.reset();
}

bool Host::Send(Handle h, ScsiRequest& request) {
    const bool delivered = Transfer(h, request);
    // Traced after the transfer, since the line reports its result.
    TraceRequest(TraceName(h), request.record.Cdb, DirectionOf(request.record),
                 request.record.DataTransferLength, delivered, request.transport);
    return delivered;
}

std::string FormatTraceLine(std::string_view drive, const uint8_t* cdb10, Direction direction,
                            uint32_t length, bool delivered, const TransportStatus& transport) {
    std::string line(drive);
    char byte[4];
    for (size_t i = 0; i < 10; ++i) {
        if (IsSecretByte(cdb10, i)) {
            line += " " + std::string(kTraceMask);
            continue;
        }
        std::snprintf(byte, sizeof byte, " %02x", cdb10[i]);
        line += byte;
    }
    line += direction == Direction::In ? " in " : direction == Direction::Out ? " out " : " none ";
    line += std::to_string(length);
    line += delivered ? " ok" : " fail";
    if (delivered) return line;
    char field[32];
    if (transport.hostStatus != 0) {
        std::snprintf(field, sizeof field, " host=0x%02x", unsigned{transport.hostStatus});
        line += field;
    }
    if (transport.driverStatus != 0) {
        std::snprintf(field, sizeof field, " driver=0x%02x", unsigned{transport.driverStatus});
        line += field;
    }
    if (transport.error != 0) line += " errno=" + std::to_string(transport.error);
    return line;
}

void SetTraceFile(const std::string& path) {
    auto& t = Trace();
    std::lock_guard lock(t.mutex);
    t.configured = true;
    t.path = path;
}

void TraceRequest(std::string_view drive, const uint8_t* cdb10, Direction direction,
                  uint32_t length, bool delivered, const TransportStatus& transport) {
    auto& t = Trace();
    std::lock_guard lock(t.mutex);
    // The environment is read once, at the first request, and not at all if SetTraceFile ran
    // earlier; an empty path turns tracing off.
    if (!t.configured) {
        const char* env = std::getenv("TRENNIC_TRACE");
        t.path = env != nullptr ? env : "";
        t.configured = true;
    }
    if (t.path.empty()) return;
    // One append-mode write per line, opened and closed each time, so that
    // several processes can share one trace without tearing lines.
    const int fd = ::open(t.path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const std::string line =
        FormatTraceLine(drive, cdb10, direction, length, delivered, transport) + "\n";
    size_t done = 0;
    // A short write resumes at the first unwritten byte; an error other than an interruption drops
    // the rest of the line silently.
    while (done < line.size()) {
        const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
}

}  // namespace trennic::platform
