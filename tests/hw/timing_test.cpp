// Frames take their real time: bytes per second on the wire and in loopback, in virtual
// time, for several divisors and character formats.
#include <gtest/gtest.h>

#include "hw/endpoints/script.h"
#include "hw/uart.h"
#include "hw_fixture.h"

namespace {

using hw::Uart;

// Nothing derives bits_per_char from lcr, so a new row must keep the two in step. The count
// includes the start bit, data bits, parity and stop bits: 0x1B is 1 + 8 + 1 + 1 = 11, and 0x04 is
// 1 + 5 + 1.5 = 7.5.
struct Rate {
    std::uint16_t divisor;
    std::uint8_t lcr;
    double bits_per_char;
};

constexpr Rate kRates[] = {
    {1, 0x03, 10},       // 115200 8N1
    {12, 0x1B, 11},      // 9600 8E1
    {0x30, 0x07, 11},    // 2400 8N2
    {0x180, 0x04, 7.5},  // 300 5N1.5
    {3, 0x0E, 11},       // 38400 7O2
};

// Bit 7 of LCR must be set first, because the divisor shares its two offsets with the data and
// interrupt enable registers. Writing r.lcr closes the latch again, since no row has bit 7 set.
// 0x07 then turns the FIFOs on and empties both.
void program(hw::Machine& m, std::uint16_t base, const Rate& r) {
    m.out(base + Uart::kLcr, 0x80);
    m.out(base + Uart::kRbrThr, static_cast<std::uint8_t>(r.divisor));
    m.out(base + Uart::kIer, static_cast<std::uint8_t>(r.divisor >> 8));
    m.out(base + Uart::kLcr, r.lcr);
    m.out(base + Uart::kIirFcr, 0x07);
}

// Characters per second: divisor 12 at 11 bits gives 115200 / 12 / 11, about 873.
double expected_rate(const Rate& r) {
    return 115200.0 / r.divisor / r.bits_per_char;
}

TEST(FrameTiming, TransmitterSendsAtTheProgrammedRate) {
    for (const auto& r : kRates) {
        hwtest::MachineFixture f;
        Uart u(f.m, 0x3F8);
        hw::ScriptEndpoint line(f.m);
        u.connect(&line);
        program(f.m, 0x3F8, r);
        constexpr int kBytes = 200;
        int written = 0;
        // Keep the FIFO topped up the way a driver does when THRE comes back.
        while (static_cast<int>(line.received().size()) < kBytes) {
            while (written < kBytes && (f.m.in(0x3F8 + Uart::kLsr) & Uart::kThre)) {
                for (int i = 0; i < 16 && written < kBytes; ++i, ++written) f.m.out(0x3F8, 'U');
            }
            // The step must stay shorter than one character, 87 us at the fastest rate, so the
            // refill arrives while the last byte is still shifting and the line never idles.
            f.run_for(20);
        }
        const auto& rx = line.received();
        double seconds = (rx.back().at - rx.front().at) / 1e6;
        // 200 time stamps span 199 frames.
        double rate = (kBytes - 1) / seconds;
        EXPECT_NEAR(rate / expected_rate(r), 1.0, 0.002) << "divisor " << r.divisor;
        EXPECT_EQ(rx.front().frame, line.format().frame_us());
    }
}

TEST(FrameTiming, ReceiverTakesBytesAtItsRateWithBackPressure) {
    for (const auto& r : kRates) {
        hwtest::MachineFixture f;
        Uart u(f.m, 0x2F8);
        hw::ScriptEndpoint line(f.m);
        u.connect(&line);
        program(f.m, 0x2F8, r);
        std::string data(100, '\x0A');
        hw::Micros start = f.m.now();
        line.send(data);
        f.run_for(1);
        // One microsecond is less than any frame, so the receiver holds nothing yet, but 16 of the
        // 100 bytes are already committed and 84 remain.
        EXPECT_EQ(line.unsent(), data.size() - 16) << "the line only takes what the receiver can";
        std::string got;
        while (got.size() < data.size()) {
            // The last byte may be noticed up to 50 us late. At 115200 bit/s the 100 bytes take
            // about 8681 us, so that is under 0.6 % and fits the 1 % tolerance.
            f.run_for(50);
            while (f.m.in(0x2F8 + Uart::kLsr) & Uart::kDr)
                got.push_back(static_cast<char>(f.m.in(0x2F8)));
        }
        double seconds = (f.m.now() - start) / 1e6;
        EXPECT_NEAR(data.size() / seconds / expected_rate(r), 1.0, 0.01) << "divisor " << r.divisor;
        EXPECT_EQ(got, data);
        EXPECT_EQ(f.m.in(0x2F8 + Uart::kLsr) & Uart::kOe, 0);
    }
}

TEST(FrameTiming, LoopbackTakesTheSameTime) {
    for (const auto& r : kRates) {
        hwtest::MachineFixture f;
        Uart u(f.m, 0x3F8);
        program(f.m, 0x3F8, r);
        f.m.out(0x3F8 + Uart::kMcr, Uart::kLoop);
        for (int i = 0; i < 16; ++i) f.m.out(0x3F8, static_cast<std::uint8_t>(i));
        hw::Micros sixteen = static_cast<hw::Micros>(16 * 1e6 / expected_rate(r));
        // The 3 us on either side of the computed end absorb rounding to whole microseconds.
        f.run_for(sixteen - 3);
        EXPECT_EQ(u.rx_level(), 15) << "divisor " << r.divisor;
        f.run_for(6);
        EXPECT_EQ(u.rx_level(), 16) << "divisor " << r.divisor;
    }
}

}  // namespace
