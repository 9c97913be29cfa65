// Building the machine's serial hardware from machine options: COM ports and their
// endpoints, and a QC tester's board with its plugs and faults.
#include "host/devices.h"

#include <gtest/gtest.h>

#include "hw/uart.h"
#include "tests/hw/hw_fixture.h"

namespace {

using hw::Uart;

// Sets only the UART list and leaves the other options at their defaults; a test that needs a
// certain chip sets `uart_type` on the result.
host::MachineOptions with_uarts(std::vector<host::UartOption> uarts) {
    host::MachineOptions o;
    o.uarts = std::move(uarts);
    return o;
}

// Four ports, each with another kind of endpoint. A UART's registers sit at its base plus an
// offset: MCR at +4 and MSR at +6, so COM1's outputs are driven at 3FC and its inputs read at 3FE.
// The 3E8 port is given as "none", which leaves it free to be the far end of the cable written at
// 2F8.
TEST(BuildDevices, PortsAndEndpointsByName) {
    hwtest::MachineFixture f;
    std::string error;
    auto o = with_uarts(
        {{0x3F8, 4, "loop"}, {0x2F8, 3, "cable:3E8"}, {0x3E8, 4, "none"}, {0x2E8, 3, "loop422"}});
    o.uart_type = "16450";
    ASSERT_TRUE(host::build_devices(f.m, o, error)) << error;
    f.m.out(0x3FC, Uart::kDtr);
    // The mask keeps the four input levels and drops the low half of MSR, whose delta bits depend
    // on what changed since the last read.
    EXPECT_EQ(f.m.in(0x3FE) & 0xF0, Uart::kDsr | Uart::kRi) << "the RS-232 plug on COM1";
    f.m.out(0x2FC, Uart::kRts);
    EXPECT_EQ(f.m.in(0x3EE) & 0xF0, Uart::kCts) << "the cable from 2F8 to 3E8";
    f.m.out(0x2EC, Uart::kRts);
    EXPECT_EQ(f.m.in(0x2EE) & 0xF0, Uart::kCts);
    // C1 asks for FIFOs. A chip that has them answers with the top two bits of IIR set; 01 means
    // none, and no interrupt pending.
    f.m.out(0x3FA, 0xC1);
    EXPECT_EQ(f.m.in(0x3FA), 0x01) << "--uart-type 16450: no FIFOs";

    // This write replaces the whole MCR, so DTR drops again. OUT2 has to be on for the request to
    // reach the interrupt controller, and an empty transmitter requests as soon as its enable bit
    // is set, so no byte need be sent.
    f.m.out(0x3FC, Uart::kOut2);
    f.m.out(0x3F9, Uart::kIerThre);
    EXPECT_TRUE(f.m.master().line(4)) << "COM1 on IRQ 4 through OUT2";
}

// Each end names the other, which must join the two ports once and not count as a far end already
// taken. The second address is in lower case, so the hex digits are accepted either way.
TEST(BuildDevices, CablesBothWaysAreOneCable) {
    hwtest::MachineFixture f;
    std::string error;
    ASSERT_TRUE(host::build_devices(
        f.m, with_uarts({{0x3F8, 4, "cable:2F8"}, {0x2F8, 3, "cable:3f8"}}), error))
        << error;
    f.m.out(0x3F8, 'c');
    // The byte takes machine time to cross the line; read at once, the far receiver would still be
    // empty.
    f.run_for(2000);
    EXPECT_EQ(f.m.in(0x2F8), 'c');
}

// A cable written at one end takes the far end's default with it, whichever of the two
// comes first; only what the user wrote there stands in its way.
TEST(BuildDevices, ACableTakesTheFarEndsDefaultButNotWhatWasWritten) {
    // The two trailing flags mark this entry as a default that may be displaced. The first refused
    // case below has the same port and endpoint without them, and there it counts as written by
    // the user.
    const host::UartOption demo{0x2F8, 3, "demo-dce", true, true};
    for (const auto& uarts : {std::vector<host::UartOption>{{0x3F8, 4, "cable:2F8"}, demo},
                              std::vector<host::UartOption>{demo, {0x3F8, 4, "cable:2F8"}}}) {
        hwtest::MachineFixture f;
        std::string error;
        ASSERT_TRUE(host::build_devices(f.m, with_uarts(uarts), error)) << error;
        f.m.out(0x3F8, 'c');
        f.run_for(2000);
        EXPECT_EQ(f.m.in(0x2F8), 'c');
    }
    // The messages are compared whole, advice included. In the third case the cable from 3F8 has
    // already taken the default at 2F8, so the second cable, from 3E8, is the one refused.
    const struct {
        std::vector<host::UartOption> uarts;
        std::string error;
    } refused[] = {
        {{{0x3F8, 4, "cable:2F8"}, {0x2F8, 3, "demo-dce"}},
         "endpoint 'cable:2F8' for the UART at 3F8: the far end already has 'demo-dce'; leave "
         "out --com2 demo-dce, or write --com2 cable:3F8 for the same cable"},
        {{{0x2F8, 3, "loop"}, {0x300, 5, "cable:2F8"}},
         "endpoint 'cable:2F8' for the UART at 300: the far end already has 'loop'; leave out "
         "--com2 loop, or write --com2 cable:300 for the same cable"},
        {{{0x3F8, 4, "cable:2F8"}, {0x3E8, 4, "cable:2F8"}, demo},
         "endpoint 'cable:2F8' for the UART at 3E8: the far end already has a cable from "
         "elsewhere"},
    };
    for (const auto& r : refused) {
        hwtest::MachineFixture f;
        std::string error;
        EXPECT_FALSE(host::build_devices(f.m, with_uarts(r.uarts), error));
        EXPECT_EQ(error, r.error);
    }
}

// Among the cases: a cable to an address with no UART, a cable to its own port, and two UARTs that
// overlap, since the one at 3F8 takes eight addresses up to 3FF and 3FC lies inside them. Only the
// offending name and the absence of a line break are checked, so the wording may change.
TEST(BuildDevices, BadNamesAndAddressesAreOneLineNamingThem) {
    struct Case {
        std::vector<host::UartOption> uarts;
        std::string named;
    } cases[] = {
        {{{0x3F8, 4, "loopy"}}, "loopy"},
        {{{0x3F8, 4, "cable:2F8"}}, "cable:2F8"},
        {{{0x3F8, 4, "cable:xyz"}}, "cable:xyz"},
        {{{0x3F8, 4, "cable:3F8"}}, "cable:3F8"},
        {{{0x3F8, 4, "cable:2F8"}, {0x2F8, 3, "loop"}}, "cable:2F8"},
        {{{0x3F8, 4, "none"}, {0x3FC, 4, "none"}}, "3FC"},
        {{{0x3F8, 4, "/dev/linetap-no-such-device"}}, "/dev/linetap-no-such-device"},
    };
    for (const auto& c : cases) {
        hwtest::MachineFixture f;
        std::string error;
        EXPECT_FALSE(host::build_devices(f.m, with_uarts(c.uarts), error)) << c.named;
        EXPECT_NE(error.find(c.named), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
}

// xios-host's way: two boards, a socket per port, a cable naming the far port by number.
TEST(BuildBoards, EveryPortGetsItsSocketAndTheOptionsUartType) {
    hwtest::MachineFixture f;
    // Sockets are numbered from 0 across both boards, eight to a board. Number 9 is thus the
    // second port of board 2, at 280 + 8 = 288, and number 15 its last, at 280 + 7 * 8 = 2B8.
    std::vector<host::Socket> sockets(16, host::Socket{"loop", "port"});
    sockets[1].endpoint = "cable:9";
    sockets[9].endpoint = "none";
    // Gets the text after "cable:" and returns the far socket's number, here "9" to 9.
    auto find_peer = [](const std::string& arg, std::string&) { return std::stoi(arg); };
    host::MachineOptions o;
    o.uart_type = "16450";
    std::vector<hw::Board*> built;
    std::string error;
    ASSERT_TRUE(host::build_boards(
        f.m, {{{0x180, 8, 5, 0x1C2}, "board 1"}, {{0x280, 8, 5, 0x2C2}, "board 2"}}, sockets,
        find_peer, o, built, error))
        << error;
    ASSERT_EQ(built.size(), 2u);
    f.m.out(0x188, 'c');
    f.run_for(2000);
    EXPECT_EQ(f.m.in(0x288), 'c') << "port 1 to port 9 by cable";
    f.m.out(0x2BC, Uart::kRts);
    EXPECT_EQ(f.m.in(0x2BE) & 0xF0, Uart::kCts | Uart::kDcd) << "port 15 on its loop plug";
    f.m.out(0x2BA, 0xC1);
    EXPECT_EQ(f.m.in(0x2BA), 0x01) << "--uart-type 16450 on the boards: no FIFOs";
}

// --uart-type picks the chip of every UART, the COM ports' and the boards' alike: FCR
// written with DLAB set shows in IIR what the chip has (FIFOs, the 16750's long FIFOs).
TEST(BuildDevices, UartTypeReachesComPortsAndBoards) {
    // The same FCR value, E1, goes to each chip. The 16750 shows all of it, the 16550 lacks bit 5
    // and shows C1, and the two without FIFOs show only 01, no interrupt pending.
    const struct {
        const char* type;
        std::uint8_t iir;
    } cases[] = {{"16550", 0xC1}, {"16450", 0x01}, {"8250", 0x01}, {"16750", 0xE1}};
    for (const auto& c : cases) {
        hwtest::MachineFixture f;
        auto o = with_uarts({{0x3F8, 4, "none"}});
        o.uart_type = c.type;
        std::vector<hw::Board*> built;
        std::string error;
        ASSERT_TRUE(host::build_devices(f.m, o, error)) << error;
        // No socket here names a cable, so there is no peer to look up and the lookup function can
        // be null.
        ASSERT_TRUE(host::build_boards(f.m, {{{0x180, 8, 5, 0x1C2}, "board 1"}},
                                       std::vector<host::Socket>(8, host::Socket{"none", "port"}),
                                       nullptr, o, built, error))
            << error;
        // The COM port, then the first and last ports of the board (180 + 7 * 8 = 1B8).
        for (std::uint16_t base : {0x3F8, 0x180, 0x1B8}) {
            f.m.out(base + Uart::kLcr, 0x80);
            f.m.out(base + Uart::kIirFcr, 0xE1);
            f.m.out(base + Uart::kLcr, 0x03);
            EXPECT_EQ(f.m.in(base + Uart::kIirFcr), c.iir) << c.type << " at " << std::hex << base;
        }
    }
}

// The two-group RS-422 board: ports 1-4 at 0x2A0 on IRQ 5, ports 5-8 at 0x1A0 on IRQ 7.
const std::vector<host::QcGroup> kTwoGroups = {{0x2A0, 4, 5, 0x2BF}, {0x1A0, 4, 7, 0x1BF}};

// Fault numbers run on from one group to the next: port 2 is at 2A8, port 5 is the first of the
// second group at 1A0, port 6 is at 1A8 and port 8 at 1B8. The faults are listed out of port order
// on purpose of coverage: each must find its port by number.
TEST(BuildQcBoard, PlugsEveryPortAndNumbersFaultsAcrossGroups) {
    hwtest::MachineFixture f;
    host::MachineOptions o;
    o.faults = {{5, "no-irq"}, {2, "rts-dead"}, {8, "vector-bit=0"}, {6, "irq=5"}};
    std::string error;
    ASSERT_TRUE(host::build_qc_board(f.m, kTwoGroups, "loop422", o, error)) << error;

    f.m.out(0x2A4, Uart::kRts);
    EXPECT_EQ(f.m.in(0x2A6) & 0xF0, Uart::kCts) << "port 1 plugged";
    f.m.out(0x2AC, Uart::kRts);
    EXPECT_EQ(f.m.in(0x2AE) & 0xF0, 0) << "port 2: RTS dead";

    auto request = [&](std::uint16_t base) {
        f.m.out(base + Uart::kIer, Uart::kIerThre);
        bool l5 = f.m.master().line(5), l7 = f.m.master().line(7);
        std::uint8_t v1 = f.m.in(0x2BF), v2 = f.m.in(0x1BF);
        f.m.out(base + Uart::kIer, 0);
        return std::tuple{l5, l7, v1, v2};
    };
    // The fault cuts only the IRQ line: bit 0 of the vector still falls, giving FE.
    EXPECT_EQ(request(0x1A0), std::tuple(false, false, std::uint8_t{0xFF}, std::uint8_t{0xFE}))
        << "port 5: no interrupt";
    EXPECT_EQ(request(0x1A8), std::tuple(true, false, std::uint8_t{0xFF}, std::uint8_t{0xFD}))
        << "port 6: on IRQ 5";
    // Port 8 is the fourth of its group and would clear bit 3, giving F7; the fault moves it to
    // bit 0, giving FE.
    EXPECT_EQ(request(0x1B8), std::tuple(false, true, std::uint8_t{0xFF}, std::uint8_t{0xFE}))
        << "port 8: at bit 0";
    // Port 3 has no fault and serves as the control: IRQ 5, and bit 2 low, giving FB.
    EXPECT_EQ(request(0x2B0), std::tuple(true, false, std::uint8_t{0xFB}, std::uint8_t{0xFF}));
}

TEST(BuildQcBoard, NoPlugAndBadFaults) {
    {
        hwtest::MachineFixture f;
        host::MachineOptions o;
        o.no_plug = true;
        std::string error;
        ASSERT_TRUE(host::build_qc_board(f.m, kTwoGroups, "loop", o, error));
        // Raises both outputs, which a "loop" plug would send back as inputs; `no_plug` wins over
        // the plug named in the call, so nothing returns.
        f.m.out(0x1A4, Uart::kDtr | Uart::kRts);
        EXPECT_EQ(f.m.in(0x1A6) & 0xF0, 0);
    }
    // An unknown kind, a port past the eighth, a vector bit past 7, a missing number and an IRQ
    // past 15. Each must be refused with the fault quoted as PORT:KIND.
    struct Case {
        int port;
        const char* kind;
        std::string named;
    } cases[] = {
        {3, "dtr-broken", "3:dtr-broken"},
        {9, "no-irq", "9:no-irq"},
        {1, "vector-bit=8", "1:vector-bit=8"},
        {1, "data-bit=", "1:data-bit="},
        {1, "irq=16", "1:irq=16"},
    };
    for (const auto& c : cases) {
        hwtest::MachineFixture f;
        host::MachineOptions o;
        o.faults = {host::FaultOption{c.port, c.kind}};
        std::string error;
        EXPECT_FALSE(host::build_qc_board(f.m, kTwoGroups, "loop", o, error)) << c.named;
        EXPECT_NE(error.find(c.named), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
}

}  // namespace
