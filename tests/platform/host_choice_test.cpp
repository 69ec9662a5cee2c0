// How a process gets its host: the choice of a program without the kit's
// chooser (this one), the kit's chooser that the shared library names, and
// the calls by which a program names its virtual host and its trace file.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "backends/choose.h"
#include "platform/backends.h"
#include "platform/host.h"
#include "sim/sim.h"
#include "tests/platform/fixtures.h"
#include "tests/support/sim_fixture.h"
#include "trennic.h"

namespace trennic::platform {
namespace {

using testing::TempDir;
using testing::WriteFile;

// Sets (or, with nullopt, unsets) a variable for the test's length.
class ScopedVariable {
  public:
    ScopedVariable(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        Set(value);
    }
    ~ScopedVariable() { Set(old_); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

  private:
    void Set(const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name_, value->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    const char* name_;
    std::optional<std::string> old_;
};

// Virtual host folders, made but not installed: the choice under test does
// that. "E" and "F" hold one drive on that letter; the others hold no host
// that loads.
class HostChoice : public ::testing::Test {
  protected:
    void SetUp() override {
        MakeHost(e_, 'E');
        MakeHost(f_, 'F');
        std::filesystem::create_directories(empty_);
        WriteFile(broken_ / "host.json", "{\"letters\": ");
        WriteFile(file_, "not a folder\n");
        ResetHost();
    }
    void TearDown() override {
        ResetHost();
        SetTraceFile("");
    }

    static void MakeHost(const std::string& dir, char letter) {
        auto made = sim::CreateHost(dir, {});
        ASSERT_TRUE(made) << made.error->Describe();
        auto added = sim::AddDrive(dir, trennic::testing::Drive(letter));
        ASSERT_TRUE(added) << added.error->Describe();
    }
    std::string Path(const char* name) const { return (temp_.path() / name).string(); }

    TempDir temp_;
    const std::string e_ = Path("host-e");
    const std::string f_ = Path("host-f");
    const std::filesystem::path empty_ = temp_.path() / "empty";
    const std::filesystem::path broken_ = temp_.path() / "broken";
    const std::string file_ = Path("plain-file");
};

// The letters of the supported drives the kit sees (it sends each a command).
std::string KitLetters() {
    char letters[32] = {};
    TN_GetDiskList(letters);
    return letters;
}

std::vector<std::string> Lines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST_F(HostChoice, WithoutTheKitsChooserAVirtualHostRequestGetsTheNullHost) {
    ASSERT_EQ(ProgramHostChooser(), nullptr) << "this test program names no chooser";
    struct Case {
        const char* name;
        std::optional<std::string> variable;
        bool nullHost;
    };
    const Case cases[] = {
        {"unset", std::nullopt, false},
        {"empty", "", false},
        {"a loadable virtual host", e_, true},
        {"no such folder", "/nonexistent-trennic-host", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedVariable sim("TRENNIC_SIM", c.variable);
        ResetHost();
        const std::string problem = HostProblem();
        if (!c.nullHost) {
            EXPECT_EQ(problem, "");
            continue;
        }
        EXPECT_NE(problem.find("TRENNIC_SIM=" + *c.variable), std::string::npos) << problem;
        EXPECT_EQ(ActiveHost().OpenDevice("\\\\.\\E:", kGenericRead, kShareRead), kInvalidHandle);
    }
}

TEST_F(HostChoice, TheKitsChooserTakesTheVariablesHostOrTheNullHost) {
    struct Case {
        const char* name;
        std::string variable;
        bool usable;
    };
    const Case cases[] = {
        {"a loadable virtual host", e_, true},
        {"no such folder", "/nonexistent-trennic-host", false},
        {"a folder without a host", empty_.string(), false},
        {"a host description that does not parse", broken_.string(), false},
        {"a plain file", file_, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedVariable sim("TRENNIC_SIM", c.variable);
        auto host = backends::ChooseHost();
        ASSERT_NE(host, nullptr);
        const std::string problem = NullHostProblem(*host);
        if (c.usable) {
            EXPECT_EQ(problem, "");
            EXPECT_EQ(host->DriveTypeOf("E:\\"), DriveType::Removable);
        } else {
            EXPECT_EQ(problem.rfind("TRENNIC_SIM=" + c.variable + ": ", 0), 0u) << problem;
            EXPECT_EQ(host->DriveTypeOf("E:\\"), DriveType::NoRootDir);
        }
    }
    ScopedVariable unset("TRENNIC_SIM", std::nullopt);
    EXPECT_EQ(NullHostProblem(*backends::ChooseHost()), "") << "the native host";
}

// The variable names another loadable host throughout: the call wins, and a
// folder the call cannot use falls back neither to it nor to real drives.
TEST_F(HostChoice, SetVirtualHostChoosesTheFolderOrTheNullHost) {
    ScopedVariable sim("TRENNIC_SIM", f_);
    struct Case {
        const char* name;
        std::string dir;
        uint32_t status;
        const char* letters;
    };
    const Case cases[] = {
        {"a loadable virtual host", e_, TN_OK, "E"},
        {"no such folder", "/nonexistent-trennic-host", TN_ERR_NO_DRIVE, ""},
        {"a folder without a host", empty_.string(), TN_ERR_NO_DRIVE, ""},
        {"a host description that does not parse", broken_.string(), TN_ERR_NO_DRIVE, ""},
        {"a plain file", file_, TN_ERR_NO_DRIVE, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ResetHost();
        EXPECT_EQ(Trennic_SetVirtualHost(c.dir.c_str()), c.status);
        EXPECT_EQ(KitLetters(), c.letters);
        EXPECT_EQ(HostProblem().empty(), c.status == TN_OK) << HostProblem();
    }
}

TEST_F(HostChoice, SetVirtualHostWithoutAFolderLeavesTheChoiceOpen) {
    EXPECT_EQ(Trennic_SetVirtualHost(nullptr), TN_OK);
    EXPECT_EQ(Trennic_SetVirtualHost(""), TN_OK);
    EXPECT_EQ(Trennic_SetVirtualHost(e_.c_str()), TN_OK);
    EXPECT_EQ(KitLetters(), "E");
}

// Once the kit has a host it may hold handles of it: a later call keeps it.
TEST_F(HostChoice, SetVirtualHostAfterTheKitChoseItsHostChangesNothing) {
    struct Case {
        const char* name;
        std::optional<std::string> firstCall;  // none: the kit's first use chooses
        const char* letters;
    };
    const Case cases[] = {
        {"an earlier call", e_, "E"},
        {"an earlier call that failed", "/nonexistent-trennic-host", ""},
        {"the kit's first use", std::nullopt, ""},
    };
    // At first use this program sends the variable's request to the null host.
    ScopedVariable sim("TRENNIC_SIM", "/nonexistent-trennic-host");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ResetHost();
        if (c.firstCall) {
            Trennic_SetVirtualHost(c.firstCall->c_str());
        } else {
            KitLetters();
        }
        EXPECT_EQ(Trennic_SetVirtualHost(f_.c_str()), TN_ERR_DRIVE_BUSY);
        EXPECT_EQ(KitLetters(), c.letters);
    }
}

TEST_F(HostChoice, SetTraceFileTakesTheLinesInsteadOfTheVariable) {
    const std::string variables = Path("variable.trace");
    const std::string first = Path("first.trace");
    const std::string second = Path("second.trace");
    ScopedVariable trace("TRENNIC_TRACE", variables);
    ASSERT_EQ(Trennic_SetVirtualHost(e_.c_str()), TN_OK);

    ASSERT_EQ(Trennic_SetTraceFile(first.c_str()), TN_OK);
    ASSERT_EQ(KitLetters(), "E");
    const auto lines = trennic::testing::ParseTrace(Lines(first));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front().drive, "E:");
    EXPECT_EQ(lines.front().opcode(), 0xCA) << "the chip ID request";

    ASSERT_EQ(Trennic_SetTraceFile(second.c_str()), TN_OK);
    KitLetters();
    EXPECT_EQ(Lines(second).size(), lines.size()) << "the same requests, in the new file";
    ASSERT_EQ(Trennic_SetTraceFile(nullptr), TN_OK);
    KitLetters();
    EXPECT_EQ(Lines(first).size(), lines.size());
    EXPECT_EQ(Lines(second).size(), lines.size()) << "the trace is off";
    EXPECT_FALSE(std::filesystem::exists(variables));
}

}  // namespace
}  // namespace trennic::platform
