// How a drive's state reaches its files: only what changed is written, yet
// every process sees one drive; a process killed at any moment leaves a
// host that loads; zero sectors are holes; the downloaded code has a file
// of its own; what is parsed from a description follows the description.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>

#include "sim/simulated_host.h"
#include "tests/sim/sim_test_util.h"
#include "tests/support/sim_fixture.h"

namespace trennic::testing {
namespace {

namespace fs = std::filesystem;

// Test data in which sectors differ. 7 * 512 is a multiple of 256, so i * 7 alone would repeat in
// every sector; i >> 9 adds the sector number. With seed 9, byte 0 is 9 and byte 512 is 10. Within
// a sector the bytes run through all 256 values, so no whole sector is zero.
std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> v(size);
    for (size_t i = 0; i < size; ++i) v[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 9));
    return v;
}

// Runs `body` in a forked child with a simulated host of its own on `dir`. The child exits with 0
// when body returns true and 1 otherwise; the parent gets the pid at once, or -1 when fork fails,
// and collects the result with Wait.
template <typename F>
pid_t Spawn(const std::string& dir, F&& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        platform::InstallHost(sim::MakeSimulatedHost(dir));
        const int status = body() ? 0 : 1;
        // _exit runs no static destructors or exit handlers, which keeps the child out of the test
        // runner's own shutdown, so the host has to be dropped by hand first.
        platform::ResetHost();
        ::_exit(status);
    }
    return pid;
}

// Gives -1 for a child ended by a signal, so a crash cannot pass for the exit status 0 that the
// tests expect.
int Wait(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A file that cannot be opened reads as empty text.
std::string FileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Counts allocated blocks, not file lengths, so holes in a sparse file cost nothing. st_blocks is
// in units of 512 bytes whatever the file system's own block size.
uint64_t DiskBytes(const fs::path& path) {
    uint64_t bytes = 0;
    auto add = [&](const fs::path& p) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) == 0) bytes += uint64_t(st.st_blocks) * 512;
    };
    add(path);
    // The iterator yields what is inside the folder but not the folder itself, which was added
    // above.
    if (fs::is_directory(path)) {
        for (const auto& entry : fs::recursive_directory_iterator(path)) add(entry.path());
    }
    return bytes;
}

// The address goes high byte first: 0x3456 is sent as 0x34, 0x56. The value travels in the
// command, so there is no data phase.
bool RegisterWrite(platform::Handle h, uint16_t a, uint8_t v) {
    return SendRaw(h, {0xC1, 0, uint8_t(a >> 8), uint8_t(a), v}, Direction::None, 0).delivered;
}
// Returns 512 bytes starting at the address, so register 0x3456 is byte 0x56 of the block at
// 0x3400.
std::vector<uint8_t> RegisterBlock(platform::Handle h, uint16_t a) {
    return SendRaw(h, {0xC0, 0, uint8_t(a >> 8), uint8_t(a)}, Direction::In, 512).data;
}
bool ReservedWrite(platform::Handle h, uint8_t index, const std::vector<uint8_t>& data) {
    return SendRaw(h, {0xD3, 0, 0, 0, 0, index}, Direction::Out, 512, data).delivered;
}
Sent ReservedRead(platform::Handle h, uint8_t index) {
    return SendRaw(h, {0xD4, 0, 0, 0, 0, index}, Direction::In, 512);
}
// The status is the third byte of the answer; the tests read bit 0x80 of it as write protection.
uint8_t StatusByte(platform::Handle h) {
    return SendRaw(h, {0xD8, 0x02}, Direction::In, 512).data[2];
}

// ---- Dirty-only saves across processes --------------------------------------

TEST(DirtySaves, AProcessThatLoadedEarlierSeesEachKindOfChange) {
    // `change` runs in the child on a handle opened there; `check` runs in this process on the
    // handle it opened before the change.
    struct Case {
        const char* what;
        std::function<bool(platform::Handle)> change;
        std::function<void(platform::Handle)> check;
    };
    const auto data = Pattern(512, 9);
    const Case cases[] = {
        {"register byte", [](platform::Handle h) { return RegisterWrite(h, 0x3456, 0xA7); },
         [](platform::Handle h) { EXPECT_EQ(RegisterBlock(h, 0x3400)[0x56], 0xA7); }},
        {"reserved sector", [&](platform::Handle h) { return ReservedWrite(h, 200, data); },
         [&](platform::Handle h) { EXPECT_EQ(ReservedRead(h, 200).data, data); }},
        {"description (write protection)",
         [](platform::Handle h) {
             return SendRaw(h, {0xD8, 0x0D, 1}, Direction::None, 0).delivered;
         },
         [](platform::Handle h) { EXPECT_EQ(StatusByte(h) & 0x80, 0x80); }},
        {"controller state (reboot)",
         [](platform::Handle h) {
             return SendRaw(h, {0xD8, 0x10}, Direction::None, 0).delivered;
         },
         [](platform::Handle h) {
             EXPECT_FALSE(SendRaw(h, {0xCA}, Direction::In, 512).delivered);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A drive that never comes back: the other process ends after its
        // reboot, and a drive nobody waits for would be back at once.
        auto drive = Drive('E');
        drive.rebootAbsentMs = sim::kRebootNever;
        TempHost host({drive});
        const auto h = OpenLetter('E');
        // This process has the drive loaded before the other one changes it.
        ASSERT_TRUE(SendRaw(h, {0xCA}, Direction::In, 512).delivered);
        // The child opens the letter again because h came from the parent's host, which Spawn has
        // replaced in the child.
        const pid_t child = Spawn(host.Dir(), [&] { return c.change(OpenLetter('E')); });
        // The child must be done before the check: this test is about stale loaded state, not
        // about commands that overlap.
        ASSERT_EQ(Wait(child), 0);
        c.check(h);
    }
}

// Sectors 100 to 139 and 150 to 189 do not overlap, so any loss comes from one process saving a
// stale copy over the other's work. The seeds differ too, 0x40 to 0x67 against 0x80 to 0xA7, so a
// sector that holds the wrong writer's data is noticed.
TEST(DirtySaves, InterleavedReservedSectorWritesAreAllKept) {
    TempHost host({Drive('E')});
    // Each process writes its own sectors, one command at a time, both at once.
    auto writer = [](uint8_t first, uint8_t seed) {
        // Captures by copy, since the returned function outlives first and seed.
        return [=] {
            const auto h = OpenLetter('E');
            for (uint8_t i = 0; i < 40; ++i) {
                if (!ReservedWrite(h, static_cast<uint8_t>(first + i), Pattern(512, seed + i))) {
                    return false;
                }
            }
            return true;
        };
    };
    const pid_t child = Spawn(host.Dir(), writer(100, 0x40));
    ASSERT_GT(child, 0);
    // The child is already running, so the parent's 40 writes compete with it. Waiting for the
    // child first would remove the overlap.
    EXPECT_TRUE(writer(150, 0x80)());
    ASSERT_EQ(Wait(child), 0);
    // Opened after both writers have finished, to compare what reached the files.
    auto state = host.State("drive-E");
    for (uint8_t i = 0; i < 40; ++i) {
        const auto& a = state->ReservedSector(static_cast<uint8_t>(100 + i));
        const auto& b = state->ReservedSector(static_cast<uint8_t>(150 + i));
        ASSERT_EQ(std::vector<uint8_t>(a.begin(), a.end()), Pattern(512, 0x40 + i)) << int(i);
        ASSERT_EQ(std::vector<uint8_t>(b.begin(), b.end()), Pattern(512, 0x80 + i)) << int(i);
    }
}

TEST(DirtySaves, AStateOpenedBeforeOthersChangedWritesItsWholeView) {
    // Outside the command path an object's own view wins for what it
    // changed, as a state object always did.
    TempHost host({Drive('E')});
    auto early = host.State("drive-E");
    const auto h = OpenLetter('E');
    ASSERT_TRUE(RegisterWrite(h, 0x1001, 0x11));
    // `early` was loaded before the command above, so its copy still has 0 at 0x1001.
    early->Registers()[0x1000] = 0x22;
    TempHost::SaveState(*early);
    auto now = host.State("drive-E");
    EXPECT_EQ(now->Registers()[0x1000], 0x22);
    // The registers were saved as one whole view, so the 0x11 written by command is replaced by
    // the older 0.
    EXPECT_EQ(now->Registers()[0x1001], 0x00);
    // The command path reloads before it runs: nothing of the object is lost.
    ASSERT_TRUE(RegisterWrite(h, 0x1002, 0x33));
    EXPECT_EQ(RegisterBlock(h, 0x1000)[0], 0x22);
    EXPECT_EQ(RegisterBlock(h, 0x1000)[2], 0x33);
}

// ---- A process killed at any moment ------------------------------------------

TEST(CrashSafety, KilledWhileSavingLeavesAHostThatLoadsAndOneView) {
    TempHost host({Drive('E')});
    const auto h = OpenLetter('E');
    ASSERT_TRUE(SendRaw(h, {0xCA}, Direction::In, 512).delivered);
    // A fixed seed gives the same row of delays in each run, from 1 to just under 13 ms, though
    // where the child stands when it is killed still varies.
    std::mt19937 random(20091);
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        // The child changes every kind of state, command after command.
        const pid_t child = Spawn(host.Dir(), [] {
            const auto ch = OpenLetter('E');
            // Has no end condition: the child runs until SIGKILL. The return after the loop is not
            // reached, but it gives the lambda the bool result that Spawn tests.
            for (uint32_t i = 0;; ++i) {
                const auto v = static_cast<uint8_t>(i);
                // Cycles through 0x1000 to 0x103F, the 64 registers compared below; with i = 70,
                // register 0x1006 gets 70.
                RegisterWrite(ch, static_cast<uint16_t>(0x1000 + i % 64), v);
                ReservedWrite(ch, static_cast<uint8_t>(i % 8), Pattern(512, v));
                // The last byte switches download mode, so the code that follows is sent with the
                // mode off and on by turns.
                SendRaw(ch, {0xDF, 0, 0, 0, 0, uint8_t(i & 1)}, Direction::None, 0);
                SendRaw(ch, {0xDE}, Direction::Out, 7168, Pattern(7168, v));
                SendRaw(ch, {0xD8, 0x0D, uint8_t(i & 1)}, Direction::None, 0);
            }
            return true;
        });
        // Must stop the test when fork failed: kill with a pid of -1 would signal every process
        // this user may signal.
        ASSERT_GT(child, 0);
        ::usleep(1000 + random() % 12000);
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);

        // Loads from the files the killed child left, while h still belongs to the host loaded
        // before the first round.
        auto fresh = host.State("drive-E");
        ASSERT_NE(fresh, nullptr);
        // This process, loaded long before, sees what a fresh load sees.
        const auto block = RegisterBlock(h, 0x1000);
        for (int i = 0; i < 64; ++i) ASSERT_EQ(block[i], fresh->Registers()[0x1000 + i]) << i;
        for (uint8_t i = 0; i < 8; ++i) {
            const auto& sector = fresh->ReservedSector(i);
            ASSERT_EQ(ReservedRead(h, i).data, std::vector<uint8_t>(sector.begin(), sector.end()));
        }
        EXPECT_EQ(StatusByte(h), fresh->Description().luns[0].statusByte);
        // The code file the firmware file names is there, whole.
        const std::string stateDir = host.Dir() + "/drive-E/state/";
        // An empty or cut-off file makes parse throw, which fails the test, so this line also
        // checks that the JSON is whole.
        const auto firmware = nlohmann::json::parse(FileText(stateDir + "firmware.json"));
        // A child killed early may not have stored any code yet, so a missing name is no failure.
        if (firmware.contains("core") && firmware["core"].contains("codeFile")) {
            const std::string named = firmware["core"]["codeFile"];
            // Has to stop here when the file is absent, because file_size throws on a missing
            // path.
            ASSERT_TRUE(fs::exists(stateDir + named)) << named;
            EXPECT_EQ(fs::file_size(stateDir + named), 7168u);
        }
    }
    // A program started now finds the drive on its letter and talks to it.
    const pid_t next = Spawn(host.Dir(), [] {
        const auto ch = OpenLetter('E');
        return ch != platform::kInvalidHandle && SendRaw(ch, {0xCA}, Direction::In, 512).delivered;
    });
    EXPECT_EQ(Wait(next), 0);
}

// ---- Zero sectors are holes ----------------------------------------------------

TEST(ZeroSectors, ReadBackAsWrittenOverHolesAndOverData) {
    TempHost host({Drive('E', 0x28060100, 1 << 16)});
    auto state = host.State("drive-E");
    ASSERT_NE(state, nullptr);
    // 32-sector writes: runs of zero sectors long and short, at either end.
    struct Case {
        const char* what;
        // Runs must stay within the 32 sectors of one write; {8, 16} clears bytes 4096 up to
        // 12288.
        std::vector<std::pair<uint32_t, uint32_t>> zeroRuns;  // first sector, count
    };
    const Case cases[] = {
        {"all zero", {{0, 32}}},
        {"no zero", {}},
        {"zero middle", {{8, 16}}},
        {"short zero run", {{5, 3}}},
        {"zero head", {{0, 8}}},
        {"short zero head", {{0, 3}}},
        {"zero tail", {{20, 12}}},
        {"one zero sector", {{31, 1}}},
        {"zero head and tail", {{0, 10}, {22, 10}}},
    };
    // Moves on 64 sectors after each 32-sector write, so every case starts on sectors not written
    // before. Without that, "over a hole" would run over data left by an earlier case.
    uint64_t at = 0;
    for (const auto& c : cases) {
        for (const bool overData : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (overData ? " over data" : " over a hole"));
            // This pattern has no zero sector, so a zero run that merely skipped its write would
            // read back as old data.
            if (overData) state->WriteLun(0, at, 32, Pattern(32 * 512, 0xE1).data());
            auto written = Pattern(32 * 512, 0x31);
            for (const auto& [first, count] : c.zeroRuns) {
                std::fill_n(written.begin() + first * 512, count * 512, 0);
            }
            state->WriteLun(0, at, 32, written.data());
            std::vector<uint8_t> read(32 * 512);
            state->ReadLun(0, at, 32, read.data());
            EXPECT_EQ(read, written);
            at += 64;
        }
    }
}

TEST(ZeroSectors, ZerosTakeNoSpaceAndClearDataAway) {
    TempHost host({Drive('E', 0x28060100, 1 << 20)});
    auto state = host.State("drive-E");
    ASSERT_NE(state, nullptr);
    const std::string image = state->LunImagePath(0);
    // Taken before the first write, so the limits below measure growth and not what a new image
    // already occupies.
    const uint64_t empty = DiskBytes(image);
    const std::vector<uint8_t> zeros(32 * 512, 0);
    for (uint64_t s = 0; s < 16384; s += 32) state->WriteLun(0, s, 32, zeros.data());
    EXPECT_EQ(DiskBytes(image), empty) << "8 MiB of zeros took space";

    const auto data = Pattern(32 * 512, 0x77);
    // 4096 sectors are 2 MiB, the least growth expected below. This also proves that DiskBytes
    // notices real data, without which the zero checks would mean little.
    for (uint64_t s = 0; s < 4096; s += 32) state->WriteLun(0, s, 32, data.data());
    EXPECT_GE(DiskBytes(image), empty + 2048 * 1024);
    for (uint64_t s = 0; s < 4096; s += 32) state->WriteLun(0, s, 32, zeros.data());
    // Leaves 64 KiB for the file system's own bookkeeping; keeping the 2 MiB would go far beyond
    // it.
    EXPECT_LE(DiskBytes(image), empty + 64 * 1024) << "zeros over data kept its space";
    // Filled with 0xAA so that the zeros compared below must come from ReadLun and not from a
    // fresh buffer.
    std::vector<uint8_t> read(32 * 512, 0xAA);
    // Samples 8 of the 128 writes, one every 512 sectors.
    for (uint64_t s = 0; s < 4096; s += 512) {
        state->ReadLun(0, s, 32, read.data());
        ASSERT_EQ(read, zeros) << s;
    }
}

// Drives the command line tool from creation to recovery. It needs TRENNIC_SOURCE_DIR in the
// environment, because the recovery takes its code bank from the data folder there.
TEST(ZeroSectors, AWholeRecoveryOfTheLargestDriveStaysSparse) {
    const char* source = std::getenv("TRENNIC_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    const fs::path base =
        fs::temp_directory_path() / ("trennic-sparse-" + std::to_string(::getpid()));
    fs::remove_all(base);
    fs::create_directories(base);
    const std::string dir = (base / "host").string();
    const std::string tool = TRENNIC_CLI_PATH;
    // 2 TiB less one flash block of 256 sectors.
    ASSERT_EQ(
        std::system((tool + " sim create " + dir + " --capacity 4294967040 >/dev/null").c_str()),
        0);
    const uint64_t before = DiskBytes(dir);
    // The output goes beside the host folder, not into it, so it does not count in the measured
    // growth.
    const int status = std::system((tool + " --sim " + dir + " recover --yes --codebank " + source +
                                    "/data >" + (base / "out").string() + " 2>&1")
                                       .c_str());
    // Only an expectation, so the growth is still measured and the folder still removed after a
    // failed recovery.
    EXPECT_EQ(status, 0) << FileText((base / "out").string());
    // Allows 1 MiB of growth on a drive of nearly 2 TiB; even a tiny share of the sectors written
    // as real zeros would exceed it.
    EXPECT_LT(DiskBytes(dir), before + (1u << 20));
    fs::remove_all(base);
}

// ---- The downloaded code -----------------------------------------------------------

class DownloadedCode : public ::testing::Test {
  protected:
    std::string StateFile(const std::string& name) const {
        return host.Dir() + "/drive-E/state/" + name;
    }
    // The code file firmware.json names, and every code file there is.
    std::string NamedCodeFile() const {
        // The firmware file must have a core section. A core that names no code file gives an
        // empty string.
        const auto j = nlohmann::json::parse(FileText(StateFile("firmware.json")));
        return j["core"].value("codeFile", std::string());
    }
    // Lists by prefix rather than by the name in firmware.json, so a file left over from an
    // earlier download shows up.
    std::vector<std::string> CodeFiles() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(host.Dir() + "/drive-E/state")) {
            const std::string name = e.path().filename();
            if (name.rfind("code-", 0) == 0) names.push_back(name);
        }
        return names;
    }
    // Two lower-case digits a byte, high half first, so 0x2C becomes "2c"; this must match the
    // form in which a loaded state gives the code.
    static std::string Hex(const std::vector<uint8_t>& bytes) {
        static const char* digits = "0123456789abcdef";
        std::string s;
        for (uint8_t b : bytes) s += {digits[b >> 4], digits[b & 15]};
        return s;
    }
    // Puts a hand-made firmware file in place, then reinstalls the host so that it starts from
    // that file. The handle is opened again, as the old one was obtained before the reinstall.
    void WriteFirmwareFile(const nlohmann::json& j) {
        std::ofstream(StateFile("firmware.json"), std::ios::trunc) << j.dump();
        host.Reinstall();
        h = OpenLetter('E');
    }
    // Must stay above h: members are initialised in order of declaration, and opening the letter
    // needs the host.
    TempHost host{{Drive('E')}};
    platform::Handle h = OpenLetter('E');
};

TEST_F(DownloadedCode, IsWrittenOncePerDownloadAndLoadsBack) {
    const auto code = Pattern(7168, 0x2C);
    ASSERT_TRUE(SendRaw(h, {0xDF, 0, 0, 0, 0, 1}, Direction::None, 0).delivered);
    ASSERT_TRUE(SendRaw(h, {0xDE}, Direction::Out, 7168, code).delivered);
    const std::string file = NamedCodeFile();
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(FileText(StateFile(file)), std::string(code.begin(), code.end()));
    // The first 64 digits, 32 bytes of code, are enough to tell whether the hex is still embedded
    // in the JSON.
    EXPECT_EQ(FileText(StateFile("firmware.json")).find(Hex(code).substr(0, 64)),
              std::string::npos);
    struct stat first {};
    ASSERT_EQ(::stat(StateFile(file).c_str(), &first), 0);
    // Other firmware changes leave the code's file alone.
    ASSERT_TRUE(SendRaw(h, {0xDF, 0, 0, 0, 0, 0}, Direction::None, 0).delivered);
    ASSERT_TRUE(SendRaw(h, {0xC7}, Direction::None, 0).delivered);
    EXPECT_EQ(NamedCodeFile(), file);
    struct stat later {};
    ASSERT_EQ(::stat(StateFile(file).c_str(), &later), 0);
    // A copy renamed over the file would keep its name but have another inode.
    EXPECT_EQ(later.st_ino, first.st_ino);
    auto state = host.State("drive-E");
    // firmware.json only names the file, yet a loaded state shows the code as hex under core, just
    // as if it were stored there.
    EXPECT_EQ(state->Firmware()["core"]["code"], Hex(code));
    EXPECT_EQ(state->Firmware()["core"]["downloadMode"], 0);
    // The next download replaces the file; the old one goes.
    const auto next = Pattern(512, 0x71);
    ASSERT_TRUE(SendRaw(h, {0xDF, 0, 0, 0, 0, 1}, Direction::None, 0).delivered);
    ASSERT_TRUE(SendRaw(h, {0xDE}, Direction::Out, 512, next).delivered);
    // Exactly one file may remain, and it must be the one now named; this catches both a leftover
    // and a name without a file.
    EXPECT_EQ(CodeFiles(), std::vector<std::string>{NamedCodeFile()});
    EXPECT_EQ(host.State("drive-E")->Firmware()["core"]["code"], Hex(next));
}

TEST_F(DownloadedCode, AFirmwareFileThatHoldsTheCodeKeepsIt) {
    // The layout of older hosts: the code as hex inside firmware.json.
    const auto code = Pattern(600, 0x5E);
    // 600 bytes is no whole number of sectors, so padding or cutting to 512 would show in the
    // comparisons below.
    WriteFirmwareFile({{"core", {{"downloadMode", 1}, {"code", Hex(code)}}}});
    EXPECT_EQ(host.State("drive-E")->Firmware()["core"]["code"], Hex(code));
    // The first rewrite of the firmware file moves the code to a file of its own.
    ASSERT_TRUE(SendRaw(h, {0xDF, 0, 0, 0, 0, 0}, Direction::None, 0).delivered);
    ASSERT_FALSE(NamedCodeFile().empty());
    EXPECT_EQ(FileText(StateFile(NamedCodeFile())), std::string(code.begin(), code.end()));
    auto state = host.State("drive-E");
    EXPECT_EQ(state->Firmware()["core"]["code"], Hex(code));
    EXPECT_EQ(state->Firmware()["core"]["downloadMode"], 0);
}

TEST_F(DownloadedCode, AFirmwareFileNamesNoOtherPath) {
    // One name climbs out, one is absolute, and the last starts like a real code file, so checking
    // the prefix alone would let it through.
    for (const char* name : {"../drive.json", "/etc/hostname", "code-1.bin/../../drive.json"}) {
        SCOPED_TRACE(name);
        WriteFirmwareFile({{"core", {{"downloadMode", 1}, {"codeFile", name}}}});
        auto state = host.State("drive-E");
        ASSERT_NE(state, nullptr);
        // A refused name costs only the code: the state still loads and, as the next line checks,
        // the drive still answers.
        EXPECT_FALSE(state->Firmware()["core"].contains("code"));
        EXPECT_TRUE(SendRaw(h, {0xCA}, Direction::In, 512).delivered);
    }
}

// ---- Parsed sections follow the description ---------------------------------

TEST(ParsedSections, FollowEachDrivesDescriptionAsItChanges) {
    TempHost host({Drive('E'), Drive('F')});
    const auto e = OpenLetter('E'), f = OpenLetter('F');
    auto flashIds = [](platform::Handle h) {
        // Each chip takes five bytes in the answer and starts with 0x9B, so the count stops at the
        // first entry without it. With two chips, bytes 0 and 5 match and byte 10 does not.
        auto ids = SendRaw(h, {0xC8}, Direction::In, 512).data;
        int chips = 0;
        while (chips < 8 && ids[5 * chips] == 0x9B) ++chips;
        return chips;
    };
    auto setE = [&](bool reservedCommands, int chips) {
        // Changes only the first drive's description, while both handles stay open.
        host.EditSpec("drive-E", [&](sim::DriveSpec& d) {
            d.device["reservedCommands"] = reservedCommands;
            d.recovery["chips"] = chips;
        });
    };
    ASSERT_TRUE(ReservedRead(e, 1).delivered);
    ASSERT_EQ(flashIds(e), 2);
    setE(false, 3);
    // The second pass asks E again after F was used, so parsed settings shared between the two
    // drives, or refreshed just once, would give a wrong answer.
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(ReservedRead(e, 1).delivered);
        EXPECT_EQ(flashIds(e), 3);
        EXPECT_TRUE(ReservedRead(f, 1).delivered);
        EXPECT_EQ(flashIds(f), 2);
    }
    // Switches the commands back on and lowers the count, since following a change in one
    // direction would not prove the other.
    setE(true, 1);
    EXPECT_TRUE(ReservedRead(e, 1).delivered);
    EXPECT_EQ(flashIds(e), 1);
}

}  // namespace
}  // namespace trennic::testing
