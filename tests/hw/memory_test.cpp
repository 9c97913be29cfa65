// Real-mode memory as the programs and the driver address it.
#include <gtest/gtest.h>

#include "hw/machine.h"

namespace {

TEST(Memory, EveryAddressOfTheFirstMegabyteIsItsOwnAndOnlyTheEndWraps) {
    hw::Machine m;
    m.poke(hw::FarPtr{0x1234, 0x0005}, 0x11);  // 0x12345
    m.poke(hw::FarPtr{0x9FFF, 0x000F}, 0x22);  // 0x9FFFF
    EXPECT_EQ(m.peek(hw::FarPtr{0x0234, 0x0005}), 0x00) << "0x12345 is not 0x02345";
    EXPECT_EQ(m.peek(hw::FarPtr{0x1000, 0x2345}), 0x11) << "same linear address, other segment";
    EXPECT_EQ(m.peek(hw::FarPtr{0x9000, 0xFFFF}), 0x22);
    m.poke(hw::FarPtr{0xFFFF, 0x0010}, 0x33);  // 0x100000 wraps to 0
    EXPECT_EQ(m.peek(hw::FarPtr{0, 0}), 0x33);
}

}  // namespace
