// What is plugged into the connector: loopback plugs, the null-modem cable, nothing.
#include <gtest/gtest.h>

#include "hw/endpoints/plugs.h"
#include "hw/endpoints/script.h"
#include "hw/uart.h"
#include "hw_fixture.h"

namespace {

using hw::Uart;

// Drives UARTs through their registers, lets virtual time pass by whole frames, and checks what
// the endpoint brought to the receiver and the modem status lines. Strings are written without
// waiting and later drained until LSR shows no more data, so the multi-byte tests using these
// helpers turn the FIFOs on first. Between writing and reading the clock has to be run, since no
// byte arrives until its frame has passed.
std::string read_all(hw::Machine& m, std::uint16_t base) {
    std::string s;
    while (m.in(base + Uart::kLsr) & Uart::kDr) s.push_back(static_cast<char>(m.in(base)));
    return s;
}

// Doesn't poll for transmitter space, so a string must fit in the transmit FIFO; without FIFOs it
// suits a single byte.
void send(hw::Machine& m, std::uint16_t base, const std::string& s) {
    for (char c : s) m.out(base, static_cast<std::uint8_t>(c));
}

TEST(LoopPlugs, BringDataAndTheirLinesBack) {
    // The array index is the MCR value itself. For the RS-232 plug, DTR (1) gives DSR + RI = 0x60
    // and RTS (2) gives CTS + DCD = 0x90, so both give 0xF0.
    struct Case {
        hw::PlugKind kind;
        std::uint8_t msr[4];  // MSR bits 4-7 for MCR DTR/RTS = 0, 1, 2, 3
    } cases[] = {
        {hw::PlugKind::kRs232, {0x00, 0x60, 0x90, 0xF0}},
        {hw::PlugKind::kRs422, {0x00, 0x00, 0x10, 0x10}},
        {hw::PlugKind::kRs423, {0x00, 0x20, 0x00, 0x20}},
    };
    for (const auto& c : cases) {
        hwtest::MachineFixture f;
        Uart u(f.m, 0x2A0);
        f.m.out(0x2A2, 0x07);  // FIFOs on
        u.connect(f.m.own(hw::make_loop_plug(c.kind)));
        for (std::uint8_t step = 0; step < 4; ++step) {
            f.m.out(0x2A4, step);
            EXPECT_EQ(f.m.in(0x2A6) & 0xF0, c.msr[step]) << "MCR " << int{step};
        }
        send(f.m, 0x2A0, "plug");
        // Four bytes need four frames; the fifth is slack.
        f.run_for(5 * u.format().frame_us());
        EXPECT_EQ(read_all(f.m, 0x2A0), "plug");
    }
}

TEST(LoopPlugs, BreakComesBack) {
    hwtest::MachineFixture f;
    Uart u(f.m, 0x2A0);
    u.connect(f.m.own(hw::make_loop_plug(hw::PlugKind::kRs232)));
    // LCR 0x43 is 8 data bits, no parity, plus bit 6, which holds the line in break. It must last
    // a full frame for the receiver to report it.
    f.m.out(0x2A3, 0x43);
    f.run_for(2 * u.format().frame_us());
    // A break arrives as a zero byte flagged BI, so DR is set as well and the data read that
    // follows gives 0.
    EXPECT_EQ(f.m.in(0x2A5) & (Uart::kBi | Uart::kDr), Uart::kBi | Uart::kDr);
    EXPECT_EQ(f.m.in(0x2A0), 0);
}

TEST(NoEndpoint, SentBytesAreLostAndInputsStayInactive) {
    hwtest::MachineFixture f;
    Uart u(f.m, 0x3F8);
    u.connect(f.m.own(hw::make_no_endpoint()));
    f.m.out(0x3FC, 0x03);
    send(f.m, 0x3F8, "x");
    f.run_for(2 * u.format().frame_us());
    // TEMT shows that the byte really left the transmitter; DR clear shows that nothing came back.
    EXPECT_EQ(f.m.in(0x3FD) & (Uart::kDr | Uart::kTemt), Uart::kTemt);
    EXPECT_EQ(f.m.in(0x3FE), 0x00);
}

struct CableTest : hwtest::MachineFixture, ::testing::Test {
    // Both UARTs are built on the base class's machine, which is constructed before them.
    Uart a{m, 0x3F8}, b{m, 0x2F8};
    CableTest() {
        auto ends = hw::make_null_modem_cable();
        a.connect(m.own(std::move(ends.a)));
        b.connect(m.own(std::move(ends.b)));
        for (std::uint16_t base : {0x3F8, 0x2F8}) m.out(base + Uart::kIirFcr, 0x07);
    }
};

TEST_F(CableTest, DataCrossesBothWays) {
    send(m, 0x3F8, "ping");
    send(m, 0x2F8, "pong!");
    // The longer string is five bytes. Both directions run at the same time, so six frames are
    // enough for both.
    run_for(6 * a.format().frame_us());
    EXPECT_EQ(read_all(m, 0x2F8), "ping");
    EXPECT_EQ(read_all(m, 0x3F8), "pong!");
}

TEST_F(CableTest, HandshakeLinesCrossBothWays) {
    struct Case {
        std::uint8_t mcr;
        std::uint8_t far_msr;
    } cases[] = {
        {0x00, 0x00},
        {Uart::kRts, Uart::kCts},
        {Uart::kDtr, Uart::kDsr | Uart::kDcd},
        {Uart::kDtr | Uart::kRts | Uart::kOut1 | Uart::kOut2, Uart::kCts | Uart::kDsr | Uart::kDcd},
        {Uart::kLoop | Uart::kDtr | Uart::kRts, 0x00},  // looping: the outputs go inactive
    };
    for (const auto& c : cases) {
        m.out(0x3FC, c.mcr);
        EXPECT_EQ(m.in(0x2FE) & 0xF0, c.far_msr) << "A's MCR " << int{c.mcr};
        // A has to be cleared before its inputs are read: left in loop mode by the last case, it
        // would show its own outputs instead of B's.
        m.out(0x3FC, 0);
        m.out(0x2FC, c.mcr);
        EXPECT_EQ(m.in(0x3FE) & 0xF0, c.far_msr) << "B's MCR " << int{c.mcr};
        m.out(0x2FC, 0);
    }
}

TEST_F(CableTest, MismatchedFormatsArriveWithErrors) {
    // Divisor 12 is 115200 / 12 = 9600 baud and 6 is 19200. LCR 0x03 is 8N1, 0x02 is 7N1, 0x1B is
    // 8E1 and 0x0B is 8O1. In the 19200 case B looks for its stop bit during A's fourth data bit,
    // which is 0 in 'a', hence the framing error.
    struct Case {
        std::uint16_t divisor_b;
        std::uint8_t lcr_a, lcr_b;
        char byte;
        std::uint8_t errors;
    } cases[] = {
        {12, 0x03, 0x03, 'a', 0},          // the same format
        {6, 0x03, 0x03, 'a', Uart::kFe},   // B at 19200, A at 9600
        {12, 0x03, 0x02, 'a', Uart::kFe},  // 8 against 7 data bits
        {12, 0x1B, 0x1B, 'a', 0},          // both even
        {12, 0x1B, 0x0B, 'a', Uart::kPe},  // even against odd
        {12, 0x03, 0x1B, 'a', 0},  // 'a' has three ones: even parity wants a 1, the stop bit
        {12, 0x03, 0x1B, 'c', Uart::kPe},  // 'c' has four: even parity wants a 0
        {12, 0x1B, 0x03, 'a', 0},          // the parity bit of 'a' is 1: a good stop bit
        {12, 0x1B, 0x03, 'c', Uart::kFe},  // that of 'c' is 0: no stop bit
    };
    for (const auto& c : cases) {
        // With DLAB set, base + 0 is the low divisor byte; writing lcr_b then clears DLAB, so that
        // the port carries data again.
        m.out(0x2FB, 0x80);
        m.out(0x2F8, static_cast<std::uint8_t>(c.divisor_b));
        m.out(0x2FB, c.lcr_b);
        m.out(0x3FB, c.lcr_a);
        send(m, 0x3F8, std::string(1, c.byte));
        run_for(2 * a.format().frame_us());
        EXPECT_EQ(m.in(0x2FD) & (Uart::kFe | Uart::kPe), c.errors)
            << c.byte << " " << int{c.lcr_a} << " to " << int{c.lcr_b} << " at " << c.divisor_b;
        // LSR reports the errors of the byte at the head of the FIFO, so this one is taken out
        // before the next case sends.
        m.in(0x2F8);
    }
}

TEST(ScriptEndpoint, RecordsWhatWasSentWithTimesAndTheOutputs) {
    hwtest::MachineFixture f;
    Uart u(f.m, 0x3F8);
    hw::ScriptEndpoint line(f.m);
    u.connect(&line);
    f.m.out(0x3FC, Uart::kDtr);
    f.m.out(0x3F8, 'a');
    // No FIFO is needed for two bytes: the first moves on to the shift register and the second
    // waits in the holding register.
    f.m.out(0x3F8, 'b');
    f.run_for(3 * u.format().frame_us());
    ASSERT_EQ(line.received_bytes(), "ab");
    // The second byte follows without a gap, so the two times differ by exactly one frame.
    EXPECT_EQ(line.received()[1].at - line.received()[0].at, u.format().frame_us());
    ASSERT_FALSE(line.outputs().empty());
    EXPECT_TRUE(line.outputs().back().dtr);
    EXPECT_FALSE(line.outputs().back().rts);
}

}  // namespace
