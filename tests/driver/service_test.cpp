// Interrupt service: what reaches the rings, flow control on both sides, the start-up period.
#include <gtest/gtest.h>

#include "rig.h"

namespace {

using drvtest::kTick;
using drvtest::Rig;

// Drives the loaded driver from outside: scripted devices send bytes or move their modem lines,
// virtual time runs on so that the interrupts are served, and the checks read the driver's own
// memory and the UART's pins. Each Rig is booted before its memory is touched, because the
// layout's offsets count from the segment that loading returns. Settings such as flow_mode or
// rx_head are poked after the boot and before the traffic they are meant to affect.
TEST(DriverService, StartupPeriodDropsDataAndWakesNobody) {
    Rig r(16);
    r.boot();
    r.dev[0]->send_at(r.m.now() + 10 * kTick, "early");
    r.dev[0]->send_at(r.m.now() + 210 * kTick, "Z");
    xios::Regs out = r.op(0, 0);  // input_char waits through the whole period
    EXPECT_EQ(out.ax, 'Z');
    EXPECT_GE(r.m.now(), 210 * kTick);
    EXPECT_EQ(r.get16(r.L.startup_ticks), 0);
    EXPECT_EQ(r.ring(0), "");
    EXPECT_EQ(out.ds, 0x1234) << "the caller's DS is kept";
}

TEST(DriverService, FewBytesArriveByTimeOutAndFillOnlyTheirPortsRing) {
    Rig r(16);
    r.boot_running();
    r.dev[0]->send("abc");  // under the FIFO's trigger level: served on the time-out (IIR 0xCC)
    r.dev[12]->send("board two");
    r.run_for(20 * hw::kMillisecond);
    EXPECT_EQ(r.ring(0), "abc");
    EXPECT_EQ(r.ring(12), "board two");
    for (int p : {1, 7, 8, 11, 15}) EXPECT_EQ(r.ring(p), "") << p;
    EXPECT_EQ(r.m.master().isr(), 0) << "the interrupt was ended";
}

TEST(DriverService, AnAbsentBoardReadsIdleAndIsNeverServed) {
    // With one board the Rig makes no devices for ports 8 to 15, so only dev[0] to dev[7] exist
    // here.
    Rig r(16, false);
    ASSERT_TRUE(r.boot().loaded);
    r.run_for(201 * kTick);
    r.dev[3]->send("still works");
    r.run_for(20 * hw::kMillisecond);
    EXPECT_EQ(r.ring(3), "still works");
}

TEST(DriverService, IrqOnTheSecondControllerEndsTheInterruptOnBoth) {
    // IRQ 11 reaches the CPU through the slave controller and the master's cascade input, so each
    // of the two holds an in-service bit that needs its own end of interrupt.
    Rig r(16, true, 11);
    r.boot_running("/I11");
    r.dev[9]->send("hi");
    r.run_for(20 * hw::kMillisecond);
    EXPECT_EQ(r.ring(9), "hi");
    EXPECT_EQ(r.m.slave().isr(), 0);
    EXPECT_EQ(r.m.master().isr(), 0);
}

TEST(DriverService, FullRingDropsTheNewByteAndKeepsWhatItHolds) {
    Rig r(16);
    r.boot_running();
    r.set8(r.L.flow_mode, 0);
    // Tail is still 0, so moving head alone makes slots 0 to 253 count as held. Head equal to tail
    // means empty, so 255 bytes is the limit: A moves head to 255, and B would bring it round onto
    // tail.
    r.set16(r.L.rx_head, 254);  // 254 bytes held
    r.dev[0]->send("AB");
    r.run_for(20 * hw::kMillisecond);
    EXPECT_EQ(r.get16(r.L.rx_head), 255) << "A fills the ring, B is dropped";
    EXPECT_EQ(r.get8(r.L.rx_ring + 254), 'A');
    EXPECT_EQ(r.ring(0).size(), 255u);
    EXPECT_EQ(r.op(0, 0).ax, 0) << "the oldest byte is still there";
    // The read above moved tail to 1, so C fits in slot 255 and head wraps to 0.
    r.dev[0]->send("C");
    r.run_for(20 * hw::kMillisecond);
    EXPECT_EQ(r.get16(r.L.rx_head), 0);
    EXPECT_EQ(r.get8(r.L.rx_ring + 255), 'C');
}

TEST(DriverService, HardwareFlowHoldsThePeerAt33FreeBytes) {
    struct Case {
        std::uint8_t mode;
        std::uint16_t held;  // bytes in the ring before one more arrives
        bool dtr, rts;       // after it
    } cases[] = {
        {4, 220, true, true},                          // 34 free: RTS stays on
        {4, 221, true, false},                         // 33 free: RTS off
        {2, 220, true, true},  {2, 221, false, true},  // DTR/DSR mode drops DTR
        {1, 240, true, true},                          // XON/XOFF mode never touches the lines
        {0, 240, true, true},
    };
    for (const auto& c : cases) {
        Rig r(16);
        r.boot_running();
        r.set8(r.L.flow_mode, c.mode);
        // The free count is 255 less the bytes held once x is in: 220 + 1 leaves 34, 221 + 1
        // leaves 33.
        r.set16(r.L.rx_head, c.held);
        r.dev[0]->send("x");
        r.run_for(20 * hw::kMillisecond);
        EXPECT_EQ(r.uart(0).dtr_pin(), c.dtr) << int(c.mode) << " " << c.held;
        EXPECT_EQ(r.uart(0).rts_pin(), c.rts) << int(c.mode) << " " << c.held;
    }
}

TEST(DriverService, XonXoffCharactersGateSendingAndAreNeverStored) {
    struct Case {
        // The high byte is XON and the low byte XOFF: 0x1113 means XON 0x11 and XOFF 0x13. Zero
        // turns the check off, so even NUL is stored.
        std::uint16_t xoff_xon;
        std::string bytes;
        std::string ring;
        std::uint16_t gate;
    } cases[] = {
        {0x1113,
         "a\x13"
         "b",
         "ab", 0},
        {0x1113,
         "a\x13"
         "b\x11"
         "c",
         "abc", 0xFFFF},
        {0x0000, std::string("\0\x13\x11", 3), std::string("\0\x13\x11", 3), 0xFFFF},
        {0x1313, "\x13x", "x", 0},                    // equal characters act as XOFF
        {0x1300, std::string("\x13\0k", 3), "k", 0},  // XON 0x13, XOFF NUL
    };
    for (const auto& c : cases) {
        Rig r(16);
        r.boot_running();
        r.set8(r.L.flow_mode, 1);
        r.set16(r.L.xoff_xon, c.xoff_xon);
        r.dev[0]->send(c.bytes);
        r.run_for(20 * hw::kMillisecond);
        EXPECT_EQ(r.ring(0), c.ring) << c.xoff_xon;
        EXPECT_EQ(r.get16(r.L.tx_enabled), c.gate) << c.xoff_xon;
    }
}

TEST(DriverService, ModemStatusGatesSendingByMode) {
    struct Case {
        std::uint8_t mode;
        std::uint8_t lines;  // CTS 0x10, DSR 0x20
        std::uint16_t gate;
    } cases[] = {
        {4, 0x20, 0},      {4, 0x10, 0xFFFF}, {2, 0x10, 0},
        {2, 0x20, 0xFFFF}, {1, 0x00, 0xFFFF},  // XON/XOFF: only last_msr changes
        {0, 0x00, 0xFFFF},
    };
    for (const auto& c : cases) {
        Rig r(16);
        r.boot_running();
        r.set8(r.L.flow_mode, c.mode);
        // Both lines go up first, so the second call is a real fall of the lines missing from
        // c.lines. Mode 4 follows CTS alone and mode 2 DSR alone.
        r.dev[0]->lines_at(r.m.now(), 0x30);
        r.run_for(5 * hw::kMillisecond);
        r.dev[0]->lines_at(r.m.now(), c.lines);
        r.run_for(5 * hw::kMillisecond);
        EXPECT_EQ(r.get16(r.L.tx_enabled), c.gate) << int(c.mode) << " " << int(c.lines);
        EXPECT_EQ(r.get8(r.L.last_msr) & 0x30, c.lines) << int(c.mode);
    }
}

}  // namespace
