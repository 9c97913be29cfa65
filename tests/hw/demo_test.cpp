// The built-in demo terminal and modem, in virtual time.
#include "hw/endpoints/demo.h"

#include <gtest/gtest.h>

#include "testing/harness.h"
#include "tests/host/endpoint_helpers.h"

namespace {

using endpoint_test::program_uart;
using endpoint_test::run_until;
using endpoint_test::send_bytes;
using endpoint_test::virtual_clock;
using hw::Uart;

struct ModemCase {
    std::string sent;
    std::uint16_t divisor;
    std::string answer;
};

TEST(DemoModem, AnswersCommandsAndEchoesTheRest) {
    const ModemCase cases[] = {
        {"AT\r", 12, "OK\r\n"},
        {"atz\r", 12, "OK\r\n"},
        {"ATDT5550142\r", 12, "CONNECT 9600\r\n"},
        {"ATD123\r", 48, "CONNECT 2400\r\n"},
        {"hello\r", 12, "hello\r"},
        {"ABBA\r\n", 12, "ABBA\r\n"},  // an A that does not start AT is echoed after all
        {"A\r", 12, "A\r"},
        {"say AT\r", 12, "say AT\r"},  // AT only counts at the start of a line
        {"x\rAT\r", 12, "x\rOK\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sent);
        hw::Machine m(virtual_clock());
        Uart u(m, 0x2F8);
        auto dce = hw::make_demo_dce(m);
        u.connect(dce.get());
        program_uart(u, c.divisor, 0x03);
        std::string rx;
        send_bytes(m, u, c.sent, rx);
        run_until(m, u, m.now() + 500 * hw::kMillisecond, rx);
        EXPECT_EQ(rx, c.answer);
    }
}

TEST(DemoModem, ReplyFollowsTheCommandAtTheLineRate) {
    hw::Machine m(virtual_clock());
    Uart u(m, 0x2F8);
    auto dce = hw::make_demo_dce(m);
    u.connect(dce.get());
    program_uart(u, 96, 0x03);  // 1200 bit/s, 10 bits a character: 8333 us each
    std::string rx;
    send_bytes(m, u, "AT\r", rx);
    hw::Micros cr_sent = m.now();  // the CR is on its way out now
    while (rx.size() < 4 && m.now() < cr_sent + hw::kSecond) run_until(m, u, m.now() + 100, rx);
    ASSERT_EQ(rx, "OK\r\n");
    // The CR's frame (perhaps behind the T still leaving), then four reply frames.
    EXPECT_GE(m.now() - cr_sent, 5 * 8333 - 200);
    EXPECT_LE(m.now() - cr_sent, 6 * 8333 + 2000);
}

TEST(DemoModem, RaisesItsLinesAndRingsNowAndThen) {
    hw::Machine m(virtual_clock());
    Uart u(m, 0x2F8);
    auto dce = hw::make_demo_dce(m);
    u.connect(dce.get());
    program_uart(u, 12, 0x03);
    std::uint8_t msr = u.read(Uart::kMsr);
    EXPECT_EQ(msr & 0xF0, Uart::kCts | Uart::kDsr | Uart::kDcd);

    std::string rx;
    int ri_rises = 0, trailing_edges = 0;
    bool ri = false;
    for (hw::Micros t = 0; t < 40 * hw::kSecond; t += 50 * hw::kMillisecond) {
        run_until(m, u, t, rx);
        msr = u.read(Uart::kMsr);
        EXPECT_EQ(msr & (Uart::kCts | Uart::kDsr | Uart::kDcd),
                  Uart::kCts | Uart::kDsr | Uart::kDcd);
        if ((msr & Uart::kRi) && !ri) ++ri_rises;
        if (msr & Uart::kTeri) ++trailing_edges;
        ri = msr & Uart::kRi;
    }
    EXPECT_GE(ri_rises, 2);
    EXPECT_EQ(trailing_edges, ri_rises);
    EXPECT_NE(rx.find("RING\r\n"), std::string::npos);
}

TEST(DemoTerminal, RaisesDtrAndRtsAndTypesLines) {
    hw::Machine m(virtual_clock());
    Uart u(m, 0x3F8);
    auto dte = hw::make_demo_dte(m);
    u.connect(dte.get());
    program_uart(u, 12, 0x03);
    // Through the null-modem wiring: its RTS is our CTS, its DTR our DSR and DCD.
    EXPECT_EQ(u.read(Uart::kMsr) & 0xF0, Uart::kCts | Uart::kDsr | Uart::kDcd);

    std::string rx;
    run_until(m, u, 20 * hw::kSecond, rx);
    ASSERT_GE(rx.size(), 20u);
    EXPECT_EQ(rx.substr(0, 15), "AT\rATDT5550142\r");
    std::size_t lines = std::count(rx.begin(), rx.end(), '\r');
    EXPECT_GE(lines, 4u);  // a line every few seconds
    EXPECT_LE(lines, 10u);
}

// The terminal on COM1 and the modem on COM2, both UARTs at 9600 8N1 with DTR and RTS on.
struct DemoPair {
    hw::Machine m{virtual_clock()};
    Uart port1{m, 0x3F8}, port2{m, 0x2F8};
    std::unique_ptr<hw::Endpoint> dte = hw::make_demo_dte(m), dce = hw::make_demo_dce(m);
    DemoPair() {
        port1.connect(dte.get());
        port2.connect(dce.get());
        program_uart(port1, 12, 0x03);
        program_uart(port2, 12, 0x03);
    }
};

// The devices keep quiet until the line is up from the PC's side (its DTR and RTS, as the
// monitor relays them), so nothing waits stale in a FIFO; each time it comes up the
// terminal begins again with the dial, and the modem rings only while its DTR is on.
TEST(DemoDevices, TalkOnlyWhileTheLineIsUpAndDialAgainEachTimeItComesUp) {
    DemoPair d;
    hw::Machine& m = d.m;
    Uart &port1 = d.port1, &port2 = d.port2;
    for (Uart* u : {&port1, &port2}) u->write(Uart::kMcr, 0);
    std::string rx1, rx2;
    run_until(m, port1, 40 * hw::kSecond, rx1);
    run_until(m, port2, 40 * hw::kSecond, rx2);
    EXPECT_EQ(rx1, "") << "the terminal waits for its DSR and CTS";
    EXPECT_EQ(port2.read(Uart::kMsr) & Uart::kTeri, 0) << "no ring without DTR";
    EXPECT_EQ(rx2, "");

    port1.write(Uart::kMcr, Uart::kDtr);
    run_until(m, port1, m.now() + 10 * hw::kSecond, rx1);
    EXPECT_EQ(rx1, "") << "DTR alone is not enough";
    const hw::Micros up = m.now();
    port1.write(Uart::kMcr, Uart::kDtr | Uart::kRts);
    run_until(m, port1, up + 4500 * hw::kMillisecond, rx1);
    EXPECT_EQ(rx1, "AT\rATDT5550142\r") << "within seconds of the line coming up";
    port1.write(Uart::kMcr, Uart::kDtr);
    run_until(m, port1, m.now() + 10 * hw::kSecond, rx1);
    EXPECT_EQ(rx1, "AT\rATDT5550142\r") << "quiet again while CTS is off";
    port1.write(Uart::kMcr, Uart::kDtr | Uart::kRts);
    rx1.clear();
    run_until(m, port1, m.now() + 2 * hw::kSecond, rx1);
    EXPECT_EQ(rx1, "AT\r") << "each time the line comes up, from the dial";

    port2.write(Uart::kMcr, Uart::kDtr);
    run_until(m, port2, m.now() + 15 * hw::kSecond, rx2);
    EXPECT_EQ(rx2, "RING\r\nRING\r\n") << "a ring: two pulses";
}

TEST(DemoDevices, TerminalAndModemTalkThroughACrossedLine) {
    // The terminal's lines reach the modem as they would through the monitor in between.
    DemoPair d;
    hw::Machine& m = d.m;
    Uart &port1 = d.port1, &port2 = d.port2;
    std::string from_dte, from_dce;
    for (hw::Micros t = 0; t < 8 * hw::kSecond; t += hw::kMillisecond) {
        std::string got;
        run_until(m, port1, t, got);
        for (char c : got) port2.write(Uart::kRbrThr, static_cast<std::uint8_t>(c));
        from_dte += got;
        run_until(m, port2, t, from_dce);
    }
    EXPECT_EQ(from_dte.substr(0, 15), "AT\rATDT5550142\r");
    EXPECT_EQ(from_dce.substr(0, 18), "OK\r\nCONNECT 9600\r\n");
}

TEST(DemoDevices, LetAnIdleProgramEnd) {
    // Their chatter is background: a program that waits for a key that never comes ends.
    testing_support::Harness h;
    Uart port1(h.machine(), 0x3F8), port2(h.machine(), 0x2F8);
    auto dte = hw::make_demo_dte(h.machine());
    auto dce = hw::make_demo_dce(h.machine());
    port1.connect(dte.get());
    port2.connect(dce.get());
    int rc = h.run([](plat::Pc& pc) {
        while (!pc.kbhit()) {
        }
    });
    EXPECT_EQ(rc, -1);
}

}  // namespace
