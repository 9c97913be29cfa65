// How UARTs reach the interrupt controller: COM ports through OUT2, board groups on one
// shared line with their interrupt vector register, and the board faults.
#include "hw/board.h"

#include <gtest/gtest.h>

#include "hw/comport.h"
#include "hw/endpoints/plugs.h"
#include "hw_fixture.h"

namespace {

using hw::Uart;

// Makes UART u request service: a byte received in internal loopback with the received-data
// interrupt on, MCR given (OUT2 off unless asked for).
void request(hwtest::MachineFixture& f, Uart& u, std::uint8_t mcr = Uart::kLoop) {
    // Loopback must be on before the byte is written, so that the byte comes back to this UART's
    // own receiver.
    f.m.out(u.base() + Uart::kIer, Uart::kIerRx);
    f.m.out(u.base() + Uart::kMcr, mcr);
    f.m.out(u.base() + Uart::kRbrThr, 0x41);
    // One frame time plus 1 us is enough for the looped byte to arrive in full.
    f.run_for(u.format().frame_us() + 1);
    // A failed ASSERT returns from this helper only; the calling test carries on.
    ASSERT_TRUE(u.interrupt());
}
// Reading the receive buffer takes the one waiting byte, which ends the received-data request that
// request() set up.
void serve(hwtest::MachineFixture& f, Uart& u) {
    f.m.in(u.base() + Uart::kRbrThr);
}

TEST(ComPort, InterruptReachesItsIrqOnlyThroughOut2) {
    hwtest::MachineFixture f;
    hw::ComPort com(f.m, 0x3F8, 4);
    Uart& u = com.uart();
    u.connect(f.m.own(hw::make_no_endpoint()));
    request(f, u, Uart::kLoop | Uart::kOut2);
    EXPECT_FALSE(f.m.master().line(4)) << "OUT2 is inactive at the pin while looping";
    // Loopback ends here but the byte stays unread, so the UART still requests service and OUT2
    // alone now decides whether the line rises.
    f.m.out(0x3FC, 0x00);
    EXPECT_FALSE(f.m.master().line(4));
    f.m.out(0x3FC, Uart::kOut2);
    EXPECT_TRUE(f.m.master().line(4));
    serve(f, u);
    EXPECT_FALSE(f.m.master().line(4));
}

TEST(ComPort, PortsSharingAnIrqDoNotPullEachOtherDown) {
    hwtest::MachineFixture f;
    hw::ComPort com1(f.m, 0x3F8, 4), com3(f.m, 0x3E8, 4);
    f.m.out(0x3FC, Uart::kOut2);
    // The transmitter is empty, so enabling its interrupt raises a request at once, without a byte
    // being sent.
    f.m.out(0x3F9, Uart::kIerThre);
    EXPECT_TRUE(f.m.master().line(4));
    // COM3 has no request of its own. Opening and closing its OUT2 gate must take away only its
    // own share of the line, not write a low level over COM1's.
    f.m.out(0x3EC, Uart::kOut2);
    f.m.out(0x3EC, 0);
    EXPECT_TRUE(f.m.master().line(4)) << "COM3 going quiet leaves COM1's request up";
    f.m.in(0x3FA);  // acknowledges THRE
    EXPECT_FALSE(f.m.master().line(4));
}

// MachineFixture is a base, so m is built before the board that uses it and destroyed after it.
struct BoardTest : hwtest::MachineFixture, ::testing::Test {
    // As the four-port RS-232 board: 0x2A0-0x2BF, IRQ 5, vector register in the last
    // UART's scratch register.
    hw::Board board{m, hw::BoardLayout{0x2A0, 4, 5, 0x2BF}};
};

TEST_F(BoardTest, VectorRegisterShowsEachRequestingUartAsAZeroBit) {
    EXPECT_EQ(m.in(0x2BF), 0xFF);
    m.out(0x2BF, 0x80);
    EXPECT_TRUE(board.enabled());
    EXPECT_EQ(m.in(0x2BF), 0xFF) << "the enable write changes nothing that reads back";
    struct Case {
        int port;
        std::uint8_t vect;
    } cases[] = {{0, 0xFE}, {1, 0xFD}, {2, 0xFB}, {3, 0xF7}};
    // A request clears bit number port in 0xFF: port 2 gives 0xFF - 0x04 = 0xFB. Each case is
    // served before the next, so a single bit is low at a time.
    for (const auto& c : cases) {
        request(*this, board.uart(c.port));
        EXPECT_EQ(m.in(0x2BF), c.vect) << "port " << c.port;
        EXPECT_TRUE(m.master().line(5)) << "no OUT2 gate on the board";
        serve(*this, board.uart(c.port));
        EXPECT_EQ(m.in(0x2BF), 0xFF);
        EXPECT_FALSE(m.master().line(5));
    }
}

TEST_F(BoardTest, VectorRegisterWinsOverTheScratchRegisterItOverlaps) {
    // 0x2BF is also register 7 of the UART at 0x2B8. A scratch register would give 0x5A back; the
    // 0xFF shows that the vector register answered.
    m.out(0x2BF, 0x5A);
    EXPECT_EQ(m.in(0x2BF), 0xFF);
    m.out(0x2B8 + Uart::kLcr, 0x1B);
    EXPECT_EQ(m.in(0x2B8 + Uart::kLcr), 0x1B) << "the UART's other registers still answer";
}

TEST_F(BoardTest, SharedLineIsTheOrOfTheGroupsRequests) {
    request(*this, board.uart(0));
    // Sampled before the second request, so the IRQ 5 bit (0x20) checked at the end can only come
    // from the first UART.
    std::uint8_t irr_after_first = m.master().irr();
    request(*this, board.uart(2));
    // Ports 0 and 2 are both low: 0xFF - 0x01 - 0x04 = 0xFA. Serving port 0 gives its bit back,
    // which leaves 0xFB.
    EXPECT_EQ(m.in(0x2BF), 0xFA);
    serve(*this, board.uart(0));
    EXPECT_TRUE(m.master().line(5)) << "UART 3 still holds the line";
    EXPECT_EQ(m.in(0x2BF), 0xFB);
    serve(*this, board.uart(2));
    EXPECT_FALSE(m.master().line(5));
    EXPECT_NE(irr_after_first & 0x20, 0);
}

// Port 1 normally clears bit 1 (0xFD) and raises IRQ 5. The rows show the two paths failing
// separately: no_irq keeps the vector bit but raises no line, vector_bit = 3 moves the bit (0xF7)
// but not the line, and irq = 7 moves the line but not the bit.
TEST_F(BoardTest, PortFaultsMoveOrLoseTheRequest) {
    struct Case {
        hw::BoardPortFaults faults;
        std::uint8_t vect;
        bool irq5, irq7;
    } cases[] = {
        {{}, 0xFD, true, false},
        {{.no_irq = true}, 0xFD, false, false},
        {{.vector_bit = 3}, 0xF7, true, false},
        {{.irq = 7}, 0xFD, false, true},
    };
    for (const auto& c : cases) {
        board.set_port_faults(1, c.faults);
        request(*this, board.uart(1));
        EXPECT_EQ(m.in(0x2BF), c.vect);
        EXPECT_EQ(m.master().line(5), c.irq5);
        EXPECT_EQ(m.master().line(7), c.irq7);
        // The request is served before the next row changes the faults, so no row starts with a
        // line still held by the last one.
        serve(*this, board.uart(1));
        EXPECT_FALSE(m.master().line(5) || m.master().line(7));
    }
}

TEST(Board, EightPortGroupUsesEveryBitAndItsOwnPort) {
    hwtest::MachineFixture f;
    // Eight UARTs of eight ports each fill 0x280-0x2BF, so the vector register at 0x2C2 lies
    // outside them and overlaps no scratch register.
    hw::Board board(f.m, hw::BoardLayout{0x280, 8, 4, 0x2C2});
    request(f, board.uart(7));
    EXPECT_EQ(f.m.in(0x2C2), 0x7F);
    EXPECT_TRUE(f.m.master().line(4));
    EXPECT_EQ(f.m.in(0x2BF), 0x00) << "the last UART's scratch register is its own here";
}

// Another board type is a row: its UARTs lie where the row says and its vector register
// answers as the row says, with the same model.
TEST(Board, TypeRowSetsSpacingPolarityAndEnableValue) {
    constexpr hw::BoardType kHighActive{16, 8, true, 0x01};
    hwtest::MachineFixture f;
    // The row is passed by address; being declared first, it outlives the board.
    hw::Board board(f.m, hw::BoardLayout{0x300, 4, 5, 0x3F0, &kHighActive});
    // Spacing 16 puts port 3 at 0x300 + 3 * 16 = 0x330.
    EXPECT_EQ(board.uart(3).base(), 0x330);
    EXPECT_EQ(f.m.in(0x3F0), 0x00) << "no request: every bit at the idle level";
    request(f, board.uart(2));
    // With high-active bits the idle value is 0, and port 2 sets bit 2, 0x04.
    EXPECT_EQ(f.m.in(0x3F0), 0x04);
    // 0x80 enables the board in BoardTest, but this row's enable value is 0x01, so here it must
    // have no effect.
    f.m.out(0x3F0, 0x80);
    EXPECT_FALSE(board.enabled());
    f.m.out(0x3F0, 0x01);
    EXPECT_TRUE(board.enabled());
}

// Connector faults: the plug no longer brings a line or a bit back, while the chip's own
// loopback still does.
TEST(ConnectorFaults, DeadLinesAndStuckBitsAtTheConnectorOnly) {
    // The plug feeds DTR back to DSR and RI, and RTS back to CTS and DCD. A dead output therefore
    // loses two inputs, a dead input just itself. Bit 6 stuck turns 0xFF into 0xBF.
    struct Case {
        hw::ConnectorFaults faults;
        std::uint8_t msr_with_dtr_rts;  // through the RS-232 plug
        std::uint8_t byte_back;         // 0xFF sent
    } cases[] = {
        {{}, 0xF0, 0xFF},
        {{.dtr_dead = true}, Uart::kCts | Uart::kDcd, 0xFF},
        {{.rts_dead = true}, Uart::kDsr | Uart::kRi, 0xFF},
        {{.cts_dead = true}, Uart::kDsr | Uart::kRi | Uart::kDcd, 0xFF},
        {{.dsr_dead = true}, Uart::kCts | Uart::kRi | Uart::kDcd, 0xFF},
        {{.ri_dead = true}, Uart::kCts | Uart::kDsr | Uart::kDcd, 0xFF},
        {{.dcd_dead = true}, Uart::kCts | Uart::kDsr | Uart::kRi, 0xFF},
        {{.stuck_data_bit = 6}, 0xF0, 0xBF},
    };
    for (const auto& c : cases) {
        hwtest::MachineFixture f;
        Uart u(f.m, 0x2A0);
        u.connect(f.m.own(hw::make_loop_plug(hw::PlugKind::kRs232)));
        u.faults() = c.faults;
        // The faults were changed in place through a reference, so the UART is told before the
        // lines are read.
        u.faults_changed();
        f.m.out(0x2A4, Uart::kDtr | Uart::kRts);
        // The mask keeps the four line levels and drops the change bits below them.
        EXPECT_EQ(f.m.in(0x2A6) & 0xF0, c.msr_with_dtr_rts);
        f.m.out(0x2A0, 0xFF);
        f.run_for(2 * u.format().frame_us());
        EXPECT_EQ(f.m.in(0x2A0), c.byte_back);

        // In loopback RI and DCD follow OUT1 and OUT2, which are off here, so only CTS and DSR
        // read as on, whatever the connector fault.
        f.m.out(0x2A4, Uart::kLoop | Uart::kDtr | Uart::kRts);
        EXPECT_EQ(f.m.in(0x2A6) & 0xF0, Uart::kCts | Uart::kDsr) << "internal loopback unharmed";
        f.m.out(0x2A0, 0xFF);
        f.run_for(2 * u.format().frame_us());
        EXPECT_EQ(f.m.in(0x2A0), 0xFF);
    }
}

}  // namespace
