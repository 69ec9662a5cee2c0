// The virtual drive's state files as it finds them in its folder: the
// input, cut at its first two zero bytes, becomes drive.json, the firmware
// state and the core state of one drive; the drive is then loaded and asked
// the commands whose answers come from those files. Bad files are refused
// with a message; nothing may crash.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "sim/internal.h"
#include "sim/sim.h"
#include "sim/simulated_host.h"
#include "tests/sim/sim_test_util.h"

namespace {

using namespace trennic;

const std::string& HostDir() {
    static const std::string dir = [] {
        const std::string root = "/tmp/trennic-fuzz-sim-" + std::to_string(::getpid());
        sim::CreateHost(root, sim::HostSpec{});
        sim::DriveSpec drive;
        drive.name = "drive-E";
        drive.chipId = 0x28060100;
        sim::LunSpec lun;
        lun.capacitySectors = 4096;
        lun.letter = 'E';
        drive.luns.push_back(lun);
        sim::AddDrive(root, drive);
        return root;
    }();
    return dir;
}

void Put(const std::string& path, std::string_view text) {
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        if (!text.empty()) (void)std::fwrite(text.data(), 1, text.size(), f);
        (void)std::fclose(f);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t first = input.find('\0');
    const size_t second = first == std::string_view::npos ? first : input.find('\0', first + 1);
    const auto part = [&](size_t from, size_t to) {
        if (from == std::string_view::npos || from > input.size()) return std::string_view();
        return input.substr(from, to == std::string_view::npos ? to : to - from);
    };
    const std::string drive = HostDir() + "/drive-E";
    Put(drive + "/drive.json", part(0, first));
    Put(drive + "/state/firmware.json",
        first == std::string_view::npos ? "{}" : part(first + 1, second));
    Put(drive + "/state/core.json",
        second == std::string_view::npos ? "{}" : part(second + 1, std::string_view::npos));

    auto state = sim::DriveState::Open(HostDir(), "drive-E");
    if (!state && !state.error) __builtin_trap();  // a refusal always says why
    if (state) state.value->reset();
    sim::DescribeHost(HostDir());
    if (auto host = sim::MakeSimulatedHost(HostDir())) {
        platform::InstallHost(std::move(host));
        const auto h = testing::OpenLetter('E');
        if (h != platform::kInvalidHandle) {
            testing::SendRaw(h, {0xCA}, Direction::In, 512);
            testing::SendRaw(h, {0x25}, Direction::In, 8);
            testing::SendRaw(h, {0xD0}, Direction::In, 512);
            testing::SendRaw(h, {0xC0, 0, 0x70, 0x00}, Direction::In, 512);
            testing::SendRaw(h, {0xD4, 0, 0, 0, 0, 0x01}, Direction::In, 512);
            testing::SendRaw(h, {0x28, 0, 0, 0, 0, 0, 0, 0, 1}, Direction::In, 512);
            platform::ActiveHost().CloseDevice(h);
        }
        platform::ResetHost();
    }
    return 0;
}
