// A drive whose capacity ends inside a flash block (made before such sizes
// were refused) comes out of a recovery with the whole blocks its LLF laid
// out, and the verify agrees with it.
#include <gtest/gtest.h>

#include "engine_fixture.h"

namespace trennic::testing {
namespace {

class PartialBlockTest : public EngineTest {};

TEST_F(PartialBlockTest, RecoveryKeepsTheWholeBlocks) {
    for (uint32_t chip : {0x16030801u, 0x16031109u, 0x28060100u, 0x28060200u}) {
        SCOPED_TRACE(chip);
        Make(chip, nlohmann::json::object(), 2048000 + 100);  // 8000 blocks of 256 and 100
        UpToLlf();
        ASSERT_EQ(Trennic_DoLLF(rec_.hDevice, &rec_), 0u);
        ASSERT_EQ(Trennic_DoFDM(rec_.hDevice, &rec_), 0u);
        ASSERT_EQ(Trennic_Reboot_IF_Needed(rec_.hDevice, &rec_), 0u);
        // the verify compares the capacity the drive answers with the information block
        EXPECT_EQ(Trennic_ValidationAfterLLF(rec_.hDevice, &rec_), 0u);
        EXPECT_EQ(+rec_.LLFParam.dwCapacity, 2048000u);
        EXPECT_EQ(host_->State()->Description().luns[0].capacitySectors, 2048000u);
    }
}

}  // namespace
}  // namespace trennic::testing
