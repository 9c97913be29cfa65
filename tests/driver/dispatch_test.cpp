// The operations the system calls through serial_dispatch.
#include <gtest/gtest.h>

#include "rig.h"

namespace {

using drvtest::kBufferSeg;
using drvtest::kTick;
using drvtest::Rig;

// Copies n bytes of the transfer segment, starting at off, into a string, so that a block transfer
// can be compared with plain text.
std::string buffer(Rig& r, std::uint16_t off, int n) {
    std::string s;
    for (int i = 0; i < n; ++i)
        s += static_cast<char>(r.m.peek({kBufferSeg, static_cast<std::uint16_t>(off + i)}));
    return s;
}

// Operations run from 0 to 10 and ports from 0 to one below the board's count; beyond either, AX
// comes back as 0xFFFF. For 6 and 7 the expected 0x5A06 and 0x5A07 are the AX value the call went
// in with, which shows that no result was set.
TEST(DriverOps, OutOfRangeCallsAreRefusedAndSixAndSevenDoNothing) {
    struct Case {
        int ports, op, port;
        std::uint16_t ax;
    } cases[] = {
        {16, 11, 0, 0xFFFF}, {16, 0xFF, 0, 0xFFFF}, {16, 1, 16, 0xFFFF}, {8, 1, 8, 0xFFFF},
        {16, 1, 15, 0x0000}, {8, 3, 7, 0x00FF},     {16, 6, 0, 0x5A06},  {16, 7, 3, 0x5A07},
        {16, 0, 16, 0xFFFF}, {8, 10, 8, 0xFFFF},
    };
    for (const auto& c : cases) {
        Rig r(c.ports, c.ports == 16);
        r.boot_running();
        // Port 0 is watched although most cases name another port: a refused number must not end
        // up changing the first port's line format.
        const hw::LineFormat before = r.uart(0).format();
        EXPECT_EQ(r.op(c.op, c.port).ax, c.ax) << c.ports << " op " << c.op << " port " << c.port;
        EXPECT_EQ(r.uart(0).format(), before);
    }
}

// The parameter block holds the buffer offset at byte 6, its segment at 8 and the count at 10. The
// driver moves the offset up and the count down by what it transferred, so each step checks the
// block as well as AX.
TEST(DriverOps, ReadBlockTakesWhatTheRingHoldsAndWaitsOnlyForTheFirstByte) {
    Rig r(16);
    r.boot_running();
    r.block_params(0x40, 10);
    // The block still says 10 while the count passed with the call is 0, and nothing is read: the
    // passed count decides.
    EXPECT_EQ(r.op(4, 2, 0).ax, 0) << "a count of 0 returns at once, even with an empty ring";
    EXPECT_EQ(r.m.peek16(r.param(6)), 0x40);
    EXPECT_EQ(r.m.peek16(r.param(10)), 10);

    r.dev[2]->send("abc");
    r.run_for(20 * hw::kMillisecond);
    // Three bytes are there and ten are wanted: AX is 3, the offset goes from 0x40 to 0x43 and the
    // count from 10 to 7.
    EXPECT_EQ(r.op(4, 2, 10).ax, 3);
    EXPECT_EQ(buffer(r, 0x40, 3), "abc");
    EXPECT_EQ(r.m.peek16(r.param(6)), 0x43);
    EXPECT_EQ(r.m.peek16(r.param(10)), 7);
    EXPECT_EQ(r.m.peek16(r.param(8)), kBufferSeg);

    r.dev[2]->send("wxyz");
    r.run_for(20 * hw::kMillisecond);
    r.block_params(0x80, 2);
    EXPECT_EQ(r.op(4, 2, 2).ax, 2) << "stops at the count";
    EXPECT_EQ(r.ring(2), "yz");
    // Takes the remaining "yz" out, since the next step needs an empty ring to make the call wait.
    r.op(4, 2, 2);

    // The byte is scheduled before the call because the call itself blocks; the clock having
    // reached t afterwards proves that it waited.
    const hw::Micros t = r.m.now() + 3 * hw::kSecond;
    r.dev[2]->send_at(t, "q");
    r.block_params(0x90, 10);
    EXPECT_EQ(r.op(4, 2, 10).ax, 1) << "an empty ring: waits for one byte, then returns";
    EXPECT_GE(r.m.now(), t);
    EXPECT_EQ(buffer(r, 0x90, 1), "q");
}

// The write counterpart of the block rules: five bytes move the offset from 0x10 to 0x15 and bring
// the count to 0. The device is checked only after more time has run, as the call can return with
// bytes still on their way out.
TEST(DriverOps, WriteBlockSendsAndCountsEveryByte) {
    Rig r(16);
    r.boot_running();
    const char* text = "hello";
    for (int i = 0; i < 5; ++i)
        r.m.poke({kBufferSeg, static_cast<std::uint16_t>(0x10 + i)}, text[i]);
    r.block_params(0x10, 5);
    EXPECT_EQ(r.op(5, 4, 5).ax, 5);
    EXPECT_EQ(r.m.peek16(r.param(6)), 0x15);
    EXPECT_EQ(r.m.peek16(r.param(10)), 0);
    r.run_for(20 * hw::kMillisecond);
    EXPECT_EQ(r.dev[4]->received_bytes(), "hello");
    EXPECT_EQ(r.op(2, 4, '!').ax, 0x5A02) << "output_char sets no result";
    r.run_for(5 * hw::kMillisecond);
    EXPECT_EQ(r.dev[4]->received_bytes(), "hello!");
}

TEST(DriverOps, WriteBlockStopsAfterTheByteThatFoundTheGateClosed) {
    Rig r(16);
    r.boot_running();
    r.dev[1]->lines_at(r.m.now(), 0x30);
    r.run_for(5 * hw::kMillisecond);
    std::string text(40, 'x');
    // A running alphabet rather than one repeated letter, so that a lost, doubled or swapped byte
    // shows in the comparison below.
    for (int i = 0; i < 40; ++i)
        r.m.poke({kBufferSeg, static_cast<std::uint16_t>(i)}, 'a' + i % 26);
    r.block_params(0, 40);
    r.dev[1]->lines_at(r.m.now() + 5 * hw::kMillisecond, 0x20);  // CTS drops after ~10 bytes
    std::uint16_t n = r.op(5, 1, 40).ax;
    // A range, as the exact number depends on timing: some bytes must have gone out before CTS
    // dropped, and the call must have given up well short of 40.
    EXPECT_GT(n, 3);
    EXPECT_LT(n, 20);
    EXPECT_EQ(r.m.peek16(r.param(6)), n);
    EXPECT_EQ(r.m.peek16(r.param(10)), 40 - n);
    r.run_for(20 * hw::kMillisecond);
    // The device must have exactly the n bytes reported. The byte that met the closed gate is thus
    // counted and still delivered, so a caller can go on from the updated offset without loss or
    // repetition.
    EXPECT_EQ(r.dev[1]->received_bytes(), buffer(r, 0, n));
    EXPECT_EQ(r.op(3, 1).ax & 0xFF, 0x00);
}

// Mode 1 closes the gate by a received XOFF (0x13) and mode 4 by CTS going off. In both, a
// one-byte write has to sleep until the matching release arrives.
TEST(DriverOps, BlockedWriterIsWokenByXonOrCts) {
    struct Case {
        std::uint8_t mode;
    } cases[] = {{1}, {4}};
    for (const auto& c : cases) {
        Rig r(16);
        r.boot_running();
        // The list fills parameter bytes 6 to 11, and 0xFF leaves a setting as it is, so only the
        // flow control mode changes.
        r.set_params({0xFF, c.mode, 0xFF, 0xFF, 0xFF, 0xFF});
        EXPECT_EQ(r.op(8, 5).ax, 0);
        if (c.mode == 1) {
            r.dev[5]->send("\x13");
        } else {
            r.dev[5]->lines_at(r.m.now(), 0x20);
        }
        r.run_for(20 * hw::kMillisecond);
        ASSERT_EQ(r.op(3, 5).ax & 0xFF, 0x00) << "gate closed, mode " << int(c.mode);
        // The release is set two seconds ahead, before the write is made; a write that ignored the
        // gate would return earlier than t.
        const hw::Micros t = r.m.now() + 2 * hw::kSecond;
        if (c.mode == 1) {
            r.dev[5]->send_at(t, "\x11");
        } else {
            r.dev[5]->lines_at(t, 0x30);
        }
        r.op(2, 5, 'Q');
        EXPECT_GE(r.m.now(), t) << "mode " << int(c.mode);
        r.run_for(5 * hw::kMillisecond);
        EXPECT_EQ(r.dev[5]->received_bytes(), "Q");
        EXPECT_EQ(r.get8(r.L.waiter + 11), 0);
        EXPECT_EQ(r.ring(5), "") << "XON is not stored";
    }
}

// The port starts in mode 4, so dropping CTS closes its gate. Changing to mode 0 or 3 must open
// it, or a writer would wait for a signal that no longer counts; modes 1 and 2 leave it closed.
TEST(DriverOps, TurningFlowControlOffOpensAStoppedGate) {
    struct Case {
        std::uint8_t mode;
        std::uint16_t gate;  // after the change, with CTS still off
    } cases[] = {{0, 0xFFFF}, {3, 0xFFFF}, {1, 0}, {2, 0}};
    for (const auto& c : cases) {
        Rig r(16);
        r.boot_running();
        r.dev[5]->lines_at(r.m.now(), 0x20);  // CTS off: the RTS/CTS gate closes
        r.run_for(5 * hw::kMillisecond);
        // The table has one 16-bit word per port, so port 5 is at byte offset 10.
        ASSERT_EQ(r.get16(r.L.tx_enabled + 10), 0);
        r.set_params({0xFF, c.mode, 0xFF, 0xFF, 0xFF, 0xFF});
        EXPECT_EQ(r.op(8, 5).ax, 0);
        EXPECT_EQ(r.get16(r.L.tx_enabled + 10), c.gate) << int(c.mode);
    }
}

// The read finds an empty ring and sleeps until "k" comes a second later. Three busy answers and
// the one that succeeds make four flag sets; giving up after a busy answer would leave the reader
// asleep.
TEST(DriverOps, FlagSetIsRepeatedWhileTheSystemAnswersBusy) {
    Rig r(16);
    r.boot_running();
    r.sys->settings().busy_sets = 3;
    r.dev[0]->send_at(r.m.now() + hw::kSecond, "k");
    EXPECT_EQ(r.op(0, 0).ax, 'k');
    EXPECT_EQ(r.sys->flag_sets(), 4);
}

TEST(DriverOps, GetParamsAfterLoadAndSetParamsCases) {
    Rig r(16);
    r.boot_running();
    r.dev[3]->lines_at(r.m.now(), 0x30);
    r.run_for(5 * hw::kMillisecond);
    EXPECT_EQ(r.op(9, 3).ax, 0);
    const std::uint8_t expect[] = {17, 4, 0, 3, 0x13, 0x11, 0x60};
    for (int i = 0; i < 7; ++i) {
        if (i == 2) continue;
        EXPECT_EQ(r.m.peek(r.param(6 + i)), expect[i]) << "byte " << 6 + i;
    }
    EXPECT_EQ(r.m.peek(r.param(8)) & 0x30, 0x30) << "byte 8 is the modem status";

    // Each case states the settings after the call, changed or not. In xoff_xon the low byte is
    // XOFF and the high byte XON, so 0x13 and 0x11 read as 0x1113, and setting XON to 0x41 gives
    // 0x4113. The four refused codes come with line control 0x07, which must not be applied
    // either.
    struct Case {
        std::vector<std::uint8_t> set;  // bytes 6..11
        std::uint16_t ax;
        std::uint16_t divisor;
        std::uint16_t xoff_xon;
        std::uint8_t line_control;
    } cases[] = {
        {{1, 0xFF, 0xFF, 0x07, 0xFF, 0xFF}, 0xFFFF, 6, 0x1113, 3},
        {{6, 0xFF, 0xFF, 0x07, 0xFF, 0xFF}, 0xFFFF, 6, 0x1113, 3},
        {{20, 0xFF, 0xFF, 0x07, 0xFF, 0xFF}, 0xFFFF, 6, 0x1113, 3},
        {{22, 0xFF, 0xFF, 0x07, 0xFF, 0xFF}, 0xFFFF, 6, 0x1113, 3},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x41}, 0, 6, 0x4113, 3},  // only XON
        {{0xFF, 0xFF, 0xFF, 0x83, 0x00, 0xFF}, 0, 6, 0x1100, 3},  // bit 7 cleared; XOFF NUL
        {{12, 0xFF, 0xFF, 0x1A, 0xFF, 0xFF}, 0, 48, 0x1113, 0x1A},
    };
    for (const auto& c : cases) {
        // A new rig for each case, so a refused call is compared with the settings after loading
        // and not with those of the case before.
        Rig s(16);
        s.boot_running();
        s.set_params({c.set[0], c.set[1], c.set[2], c.set[3], c.set[4], c.set[5]});
        EXPECT_EQ(s.op(8, 0).ax, c.ax) << int(c.set[0]) << " " << int(c.set[3]);
        EXPECT_EQ(s.uart(0).format().divisor, c.divisor) << int(c.set[0]);
        EXPECT_EQ(s.get16(s.L.xoff_xon), c.xoff_xon) << int(c.set[0]);
        EXPECT_EQ(s.get8(s.L.line_control), c.line_control) << int(c.set[0]);
        // Bit 7 of this register switches the first two UART addresses to the divisor, so it has
        // to be clear again once the rate is set; otherwise data and interrupt accesses would hit
        // the divisor.
        EXPECT_EQ(s.m.in(0x183), c.line_control) << "the line control register as written";
    }
}

TEST(DriverOps, SetParamsWithNothingChangedReprogramsAndDrainsButKeepsTheRing) {
    Rig r(16);
    r.boot_running();
    r.dev[0]->send("kept");
    r.run_for(20 * hw::kMillisecond);
    r.m.out(0x181, 0x20);  // the port's interrupts off: the next bytes stay in the UART
    r.dev[0]->send("dropped");
    r.run_for(20 * hw::kMillisecond);
    r.m.out(0x181, 0x29);  // (the UART would interrupt now; the handler is to be ahead of it)
    r.set_params({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    EXPECT_EQ(r.op(8, 0).ax, 0);
    EXPECT_EQ(r.m.in(0x185) & 0x01, 0) << "nothing waits in the UART";
    // Just the first four characters are compared; what may follow them in the ring is left open.
    EXPECT_EQ(r.ring(0).substr(0, 4), "kept");
    EXPECT_EQ(r.uart(0).format(), (hw::LineFormat{6, 8, 'N', 2}));
    EXPECT_TRUE(r.uart(0).rts_pin());
}

// The limit is checked from both sides. With 222 bytes held, one read leaves 221 and RTS comes on;
// with 223 it leaves 222 and RTS stays off. DTR must stay on in both cases.
TEST(DriverOps, ReadingTurnsRtsBackOnAt34FreeBytes) {
    struct Case {
        std::uint16_t held;  // bytes in the ring before one is read
        bool rts;
    } cases[] = {{222, true}, {223, false}};
    for (const auto& c : cases) {
        Rig r(16);
        r.boot_running();
        r.set_params({0xFF, 0xFF, 0x01, 0xFF, 0xFF, 0xFF});  // DTR only: RTS off
        r.op(8, 0);
        ASSERT_FALSE(r.uart(0).rts_pin());
        // Moving the head makes the ring count as this full without sending anything; the contents
        // do not matter here.
        r.set16(r.L.rx_head, c.held);
        r.op(0, 0);
        EXPECT_EQ(r.uart(0).rts_pin(), c.rts) << c.held;
        EXPECT_TRUE(r.uart(0).dtr_pin());
    }
}

TEST(DriverOps, LineHoldSetsLineControlBit4WithThePortsInterruptsOff) {
    Rig r(16);
    r.boot_running();
    std::uint8_t ier = 0, lcr = 0;
    const hw::Micros start = r.m.now();
    // The hold blocks the caller for five ticks, so the registers are sampled by a callback at
    // tick 2, in the middle of it.
    r.m.at(start + 2 * kTick, [&] {
        ier = r.m.in(0x181);
        lcr = r.m.in(0x183);
    });
    r.dev[0]->send_at(start + kTick, "in");
    EXPECT_EQ(r.op(10, 0, 5).ax, 0);
    EXPECT_GE(r.m.now(), start + 5 * kTick);
    EXPECT_EQ(ier & 0x0F, 0x00) << "received-data and modem-status interrupts off";
    // The normal 0x03 with bit 4 (0x10) added; the other line control bits must survive the hold,
    // and 0x03 must be back after it.
    EXPECT_EQ(lcr, 0x13);
    EXPECT_EQ(r.ring(0), "") << "bytes wait in the UART during the hold";
    EXPECT_EQ(r.m.in(0x183), 0x03);
    r.run_for(5 * hw::kMillisecond);
    EXPECT_EQ(r.m.in(0x181) & 0x0F, 0x09) << "and on again";
    EXPECT_EQ(r.ring(0), "in");
}

TEST(DriverOps, AReaderAndAWriterProcessShareThePort) {
    Rig r(16);
    r.boot_running();
    for (int i = 0; i < 4; ++i)
        r.m.poke({kBufferSeg, static_cast<std::uint16_t>(0x200 + i)}, "ping"[i]);
    std::uint16_t got = 0, sent = 0;
    // Builds the registers and a parameter block for a call on port 6. Each process passes its own
    // block offset, 0x300 or 0x400, because the driver updates the block and a shared one would
    // mix the two transfers. Data is read to 0x240 and written from 0x200, so the buffers stay
    // apart as well.
    auto block = [&](int op, std::uint16_t off, std::uint16_t n) {
        xios::Regs in;
        in.ax = static_cast<std::uint16_t>(op);
        in.dx = 6;
        in.cx = n;
        in.ss = drvtest::kParamsSeg;
        in.bp = off;
        r.m.poke16({in.ss, static_cast<std::uint16_t>(off + 6)},
                   static_cast<std::uint16_t>(0x200 + 0x40 * (op == 4)));
        r.m.poke16({in.ss, static_cast<std::uint16_t>(off + 8)}, kBufferSeg);
        r.m.poke16({in.ss, static_cast<std::uint16_t>(off + 10)}, n);
        return r.sys->dispatch(in).ax;
    };
    // The reader starts first and sleeps on an empty ring; the writer must still get through on
    // the same port. The reader asks for 8 bytes but 4 are sent, so it has to return short.
    int reader = r.sys->processes().spawn([&] { got = block(4, 0x300, 8); });
    int writer = r.sys->processes().spawn([&] { sent = block(5, 0x400, 4); });
    r.dev[6]->send_at(r.m.now() + hw::kSecond, "pong");
    r.run_until(
        [&] { return r.sys->processes().finished(reader) && r.sys->processes().finished(writer); });
    EXPECT_EQ(sent, 4);
    EXPECT_EQ(got, 4);
    EXPECT_EQ(buffer(r, 0x240, 4), "pong");
    r.run_for(5 * hw::kMillisecond);
    EXPECT_EQ(r.dev[6]->received_bytes(), "ping");
}

}  // namespace
