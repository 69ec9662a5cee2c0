/*
 * Sends one command block to a simulated drive through its letter, then checks the four big-endian
 * id bytes in the answer and the single trace line it leaves.
 */
#include <gtest/gtest.h>

#include "platform/bytes.h"
#include "tests/sim/sim_test_util.h"
#include "tests/support/sim_fixture.h"

namespace trennic::testing {

TEST(SimSmoke, ChipIdOnTheLetterIsTraced) {
    TempHost host({Drive('E', 0x28060100)});
    const auto h = OpenLetter('E');
    ASSERT_NE(h, platform::kInvalidHandle);
    auto sent = SendRaw(h, {0xCA}, Direction::In, 512);
    ASSERT_TRUE(sent.delivered);
    EXPECT_EQ(GetBe32(sent.data.data()), 0x28060100u);
    auto trace = host.TraceLines();
    ASSERT_EQ(trace.size(), 1u);
    // All ten command bytes are traced, including the nine that SendRaw filled with zeros.
    EXPECT_EQ(trace[0], "E: ca 00 00 00 00 00 00 00 00 00 in 512 ok");
}

}  // namespace trennic::testing
