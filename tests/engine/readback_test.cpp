// What steers the drive is read back: the parameter sector after the last LLF
// pass and in the validation, each FDM block header before its copy and each
// FDM copy before the next. A
// difference, from a write kept wrong or a read that came back wrong, fails
// the step with its status before the next command that would build on it.
#include <gmock/gmock.h>

#include "engine_fixture.h"

namespace trennic::testing {
namespace {

class ReadBackTest : public EngineTest {
  protected:
    void Corrupt(uint8_t opcode, uint32_t occurrence) {
        EditDrive([&](sim::DriveSpec& s) {
            sim::CommandFault f;
            f.opcode = opcode;
            f.occurrence = occurrence;
            f.corrupt = true;
            s.faults.push_back(f);
        });
    }
    // Opcodes of the trace from the first command on.
    std::vector<int> Opcodes() const {
        std::vector<int> out;
        for (const auto& l : Trace()) out.push_back(l.opcode());
        return out;
    }
};

TEST_F(ReadBackTest, BlockHeaderKeptOrReadWrongStopsBeforeItsCopy) {
    struct Case {
        const char* name;
        uint8_t opcode;
        uint32_t occurrence;
        size_t copiesWritten;  // FDM copies (0xC3) sent before the stop
    };
    const Case cases[] = {
        {"first header kept wrong", 0xD1, 1, 0},
        {"first header read back wrong", 0xCE, 1, 0},
        {"second header kept wrong", 0xD1, 2, 1},
        {"second header read back wrong", 0xCE, 2, 1},
    };
    for (const uint32_t chip : {0x28060100u, 0x16031109u}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << c.name << " " << std::hex << chip);
            Make(chip);
            UpToLlf();
            ASSERT_EQ(Trennic_DoLLF(rec_.hDevice, &rec_), 0u);
            Corrupt(c.opcode, c.occurrence);
            host_->ClearTrace();
            EXPECT_EQ(Trennic_DoFDM(rec_.hDevice, &rec_), uint32_t{TN_ERR_HEADER_READBACK});
            const auto ops = Opcodes();
            ASSERT_FALSE(ops.empty());
            EXPECT_EQ(ops.back(), 0xCE) << "the read-back is the last command";
            EXPECT_EQ(static_cast<size_t>(std::count(ops.begin(), ops.end(), 0xC3)),
                      c.copiesWritten);
            EXPECT_EQ(std::count(ops.begin(), ops.end(), 0xC7), 0) << "no restart";
        }
    }
}

TEST_F(ReadBackTest, FdmCopyKeptWrongStopsBeforeTheNext) {
    for (const uint32_t copy : {1u, 2u}) {
        SCOPED_TRACE(copy);
        Make(0x16030801);
        UpToLlf();
        ASSERT_EQ(Trennic_DoLLF(rec_.hDevice, &rec_), 0u);
        Corrupt(0xC3, copy);
        host_->ClearTrace();
        EXPECT_EQ(Trennic_DoFDM(rec_.hDevice, &rec_), uint32_t{TN_ERR_FDM_READBACK});
        const auto ops = Opcodes();
        EXPECT_EQ(ops.back(), 0xC4);
        EXPECT_EQ(static_cast<uint32_t>(std::count(ops.begin(), ops.end(), 0xC3)), copy);
        EXPECT_EQ(std::count(ops.begin(), ops.end(), 0xC7), 0) << "no restart";
    }
}

TEST_F(ReadBackTest, ParameterSectorKeptWrongByTheLastPassFailsTheLlf) {
    for (const uint32_t chip : {0x28060200u, 0x16030801u}) {
        SCOPED_TRACE(::testing::Message() << std::hex << chip);
        Make(chip);
        UpToLlf();
        const uint32_t passes = (chip >> 16) == 0x2806 ? 3 : 2;
        Corrupt(0xC2, passes);  // the last pass's parameter command
        host_->ClearTrace();
        EXPECT_EQ(Trennic_DoLLF(rec_.hDevice, &rec_), uint32_t{TN_ERR_PARAM_READBACK});
        EXPECT_EQ(Opcodes().back(), 0xC4) << "nothing after the read-back";
        // A pass whose sector was sent right passes the same check.
        Make(chip);
        UpToLlf();
        Corrupt(0xC2, 1);
        EXPECT_EQ(Trennic_DoLLF(rec_.hDevice, &rec_), 0u) << "an earlier pass's sector is not kept";
    }
}

TEST_F(ReadBackTest, ValidationComparesTheParameterSectorWithTheOneSent) {
    struct Case {
        const char* name;
        std::function<void()> fault;
        uint32_t status;
    };
    const Case cases[] = {
        {"the same sector", [] {}, 0},
        {"its read comes back wrong", [this] { Corrupt(0xC4, 3); }, TN_ERR_PARAM_READBACK},
        {"the drive holds another",
         [this] {
             auto state = host_->State();
             auto sector = SystemSector(rec_.LLFParam.dwParamSector);
             sector[0] ^= 0x01;
             state->WriteSystemSectors(rec_.LLFParam.dwParamSector, 1, sector.data());
             TempHost::SaveState(*state);
         },
         TN_ERR_PARAM_READBACK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Make(0x28060100);
        UpToLlf();
        ASSERT_EQ(Trennic_DoLLF(rec_.hDevice, &rec_), 0u);
        ASSERT_EQ(Trennic_DoFDM(rec_.hDevice, &rec_), 0u);
        c.fault();
        EXPECT_EQ(Trennic_ValidationAfterLLF(rec_.hDevice, &rec_), c.status);
    }
}

}  // namespace
}  // namespace trennic::testing
