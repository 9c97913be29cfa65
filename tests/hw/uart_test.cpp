// The UART model at register level, through the machine's port bus.
#include "hw/uart.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "hw/endpoints/script.h"
#include "hw_fixture.h"
#include "platform/pc.h"

namespace {

using hw::Uart;
// Base address of the UART under test; a register's port is this plus its offset, so the line
// status at offset 5 is port 0x3FD.
constexpr std::uint16_t B = 0x3F8;

// A default-chip UART on the fixture's machine with a scripted far end. Time stands still until a
// test calls run_for or run_until, so a series of register accesses happens at one instant.
struct UartTest : hwtest::MachineFixture, ::testing::Test {
    Uart u{m, B};
    hw::ScriptEndpoint line{m};

    // Connected before the test body starts, so the endpoint can record the formats, outputs and
    // bytes that the test's own register writes produce.
    UartTest() { u.connect(&line); }
    std::uint8_t in(int off) { return m.in(static_cast<std::uint16_t>(B + off)); }
    void out(int off, std::uint8_t v) { m.out(static_cast<std::uint16_t>(B + off), v); }
    // Follows the format in force when it is called, so a value kept from before a divisor or LCR
    // write is stale. It is in whole microseconds: 10 bits at 115200 bit/s are 86.8 us, which is
    // why many waits below add a microsecond or two.
    hw::Micros frame() const { return u.format().frame_us(); }
    // 115200 bit/s 8N1 with the FIFOs on at the given trigger bits, looping internally.
    void fast_loop(std::uint8_t fcr = 0xC7) {
        // The latch has to be open for the next two writes: with DLAB clear they would send a byte
        // and set the interrupt enables. Divisor 1 gives 115200 bit/s, and LCR 0x03 then closes
        // the latch and selects 8N1.
        out(Uart::kLcr, 0x80);
        out(Uart::kRbrThr, 1);
        out(Uart::kIer, 0);
        out(Uart::kLcr, 0x03);
        out(Uart::kIirFcr, fcr);
        // The whole register is written, so DTR, RTS, OUT1 and OUT2 are off and the looped modem
        // status starts with its four line bits clear.
        out(Uart::kMcr, Uart::kLoop);
    }
};

TEST_F(UartTest, DivisorLatchSharesOffsetsZeroAndOne) {
    out(Uart::kIer, 0x05);
    // 0x83 is DLAB plus 8N1, so the character format stays the same and just the meaning of
    // offsets 0 and 1 changes.
    out(Uart::kLcr, 0x83);
    out(Uart::kRbrThr, 0x30);
    out(Uart::kIer, 0x01);
    EXPECT_EQ(in(Uart::kRbrThr), 0x30);
    EXPECT_EQ(in(Uart::kIer), 0x01);
    out(Uart::kLcr, 0x03);
    EXPECT_EQ(in(Uart::kIer), 0x05) << "the interrupt enable register is untouched";
    // The two latch bytes join as 0x01 * 256 + 0x30 = 0x130, or 304.
    EXPECT_EQ(u.format().divisor, 0x130);
    EXPECT_EQ(line.format().divisor, 0x130) << "the far end hears the new rate";
    EXPECT_TRUE(line.received().empty()) << "divisor writes send nothing";
}

// A program sets the rate as DOS programs do (DLAB with word length 0, divisor, format):
// the far end hears the one format it ends with, never five bits on the way.
TEST_F(UartTest, TheFarEndHearsTheFormatOnceTheDivisorLatchIsClosed) {
    out(Uart::kLcr, 0x03);
    // Counted after the first LCR write, so whatever that write reported is left out and the later
    // comparison covers the rate change alone.
    const std::size_t before = line.formats().size();
    out(Uart::kLcr, 0x80);
    out(Uart::kRbrThr, 6);
    out(Uart::kIer, 0);
    EXPECT_EQ(line.formats().size(), before) << "nothing while the latch is open";
    // 0x1B closes the latch and sets 8 data bits, even parity and one stop bit in the same write.
    // With divisor 6 that makes {6, 8, 'E', 2}, reported once.
    out(Uart::kLcr, 0x1B);
    ASSERT_EQ(line.formats().size(), before + 1);
    EXPECT_EQ(line.formats().back(), (hw::LineFormat{6, 8, 'E', 2}));
}

TEST_F(UartTest, LineControlGivesTheCharacterFormat) {
    // Stop bits are counted in halves: 2 is one stop bit, 3 is one and a half and 4 is two. LCR
    // bit 2 therefore gives 3 with five data bits (0x04) but 4 with eight (0x07).
    struct Case {
        std::uint8_t lcr;
        int bits;
        char parity;
        int stop_halves;
    } cases[] = {
        {0x00, 5, 'N', 2}, {0x04, 5, 'N', 3}, {0x03, 8, 'N', 2}, {0x07, 8, 'N', 4},
        {0x1B, 8, 'E', 2}, {0x0A, 7, 'O', 2}, {0x2B, 8, 'M', 2}, {0x3B, 8, 'S', 2},
    };
    for (const auto& c : cases) {
        out(Uart::kLcr, c.lcr);
        hw::LineFormat f = line.format();
        EXPECT_EQ(f.data_bits, c.bits) << std::hex << int{c.lcr};
        EXPECT_EQ(f.parity, c.parity) << std::hex << int{c.lcr};
        EXPECT_EQ(f.stop_halves, c.stop_halves) << std::hex << int{c.lcr};
        EXPECT_EQ(in(Uart::kLcr), c.lcr);
        // The way back is exact because no case sets the break or DLAB bits, which are not part of
        // a character format.
        EXPECT_EQ(hw::line_control_of(f), c.lcr) << "and back";
    }
}

// The trigger levels of FCR bits 7-6: a 16550's, and a 16750's in its 64-byte mode (FCR
// written with DLAB set), where IIR bit 5 shows the mode.
TEST(UartFifo, ReceiveTriggerLevelsRaiseReceivedData) {
    struct Case {
        const char* chip;
        bool dlab;
        std::uint8_t fcr;
        int level;
        std::uint8_t fifo_bits;  // IIR bits 7-5
    } cases[] = {
        {"16550", false, 0x07, 1, 0xC0},  {"16550", false, 0x47, 4, 0xC0},
        {"16550", false, 0x87, 8, 0xC0},  {"16550", false, 0xC7, 14, 0xC0},
        {"16750", true, 0x27, 1, 0xE0},   {"16750", true, 0x67, 16, 0xE0},
        {"16750", true, 0xA7, 32, 0xE0},  {"16750", true, 0xE7, 56, 0xE0},
        {"16750", false, 0xE7, 14, 0xC0},
    };
    // Each case gets a machine and chip of its own, so a 16750 left in its 64-byte mode can't
    // affect the next case.
    for (const auto& c : cases) {
        hwtest::MachineFixture f;
        Uart u(f.m, B, *hw::find_uart_chip(c.chip));
        auto out = [&](int off, std::uint8_t v) {
            f.m.out(static_cast<std::uint16_t>(B + off), v);
        };
        out(Uart::kLcr, 0x80);
        out(Uart::kRbrThr, 1);  // 115200 bit/s
        // This is the moment the 16750 accepts bit 5. The last case writes the same 0xE7 after the
        // latch is closed, so its trigger bits mean 14 instead of 56 and IIR bit 5 stays off.
        if (c.dlab) out(Uart::kIirFcr, c.fcr);
        out(Uart::kLcr, 0x03);
        if (!c.dlab) out(Uart::kIirFcr, c.fcr);
        out(Uart::kMcr, Uart::kLoop);
        out(Uart::kIer, Uart::kIerRx);
        const hw::Micros frame = u.format().frame_us();
        const std::string what = std::string(c.chip) + " trigger " + std::to_string(c.level);
        // One byte short of the trigger; level 1 sends nothing here and checks an empty FIFO.
        for (int i = 0; i < c.level - 1; ++i) out(Uart::kRbrThr, static_cast<std::uint8_t>(i));
        // The bytes need level - 1 frames, so this stops about one frame after the last one. It
        // must stay under four character times after it, or the time-out would raise an interrupt
        // below the trigger level.
        f.run_for(c.level * frame);
        EXPECT_EQ(f.m.in(B + Uart::kIirFcr), c.fifo_bits | Uart::kIirNone) << "below " << what;
        EXPECT_FALSE(u.interrupt());
        out(Uart::kRbrThr, 0x55);
        f.run_for(frame + 1);
        EXPECT_EQ(f.m.in(B + Uart::kIirFcr), c.fifo_bits | Uart::kIirRx) << "at " << what;
        EXPECT_TRUE(u.interrupt());
        EXPECT_EQ(u.rx_level(), c.level);
    }
}

// Bytes from the line at trigger level 8: at every frame end, and a microsecond before it,
// the FIFO level, LSR, IIR and the interrupt line are what one byte after another makes
// them; reads part-way take the bytes in order; the time-out counts from the last read.
TEST_F(UartTest, LineBytesShowAtTheirFrameEndsAtEveryRead) {
    out(Uart::kLcr, 0x80);
    out(Uart::kRbrThr, 1);
    out(Uart::kIer, 0);
    out(Uart::kLcr, 0x03);
    out(Uart::kIirFcr, 0x87);  // trigger 8
    out(Uart::kIer, Uart::kIerRx);
    // Every change of the interrupt line is kept with its time, so an extra or misplaced edge
    // between two checks would show up at the end.
    std::vector<std::pair<hw::Micros, bool>> edges;
    u.on_interrupt = [&](bool on) { edges.emplace_back(m.now(), on); };
    // Frame ends are summed from the exact 86.8 us and rounded one by one, so errors don't build
    // up: the third byte ends at 260 us from t0, where three rounded frames of 87 would give 261.
    const double frame_exact = 10 * 1e6 / 115200;
    const hw::Micros t0 = m.now();
    line.send("ABCDEFGHIJKL");
    std::vector<hw::Micros> ends;
    double e = static_cast<double>(t0);
    for (int k = 0; k < 12; ++k) ends.push_back(std::llround(e += frame_exact));

    std::string got;
    for (int k = 1; k <= 12; ++k) {
        // Bytes that ended before this one, less those already read. After the drain at byte 9 it
        // starts again from 0, so byte 10 finds an empty FIFO.
        const int before = k - 1 - static_cast<int>(got.size());
        run_until(ends[k - 1] - 1);
        EXPECT_EQ(u.rx_level(), before) << "before byte " << k;
        EXPECT_EQ(in(Uart::kLsr)&Uart::kDr, before ? Uart::kDr : 0) << "before byte " << k;
        run_until(ends[k - 1]);
        const int level = before + 1;
        EXPECT_EQ(u.rx_level(), level) << "at byte " << k;
        // 0xC4 is received data and 0xC1 nothing pending, both with the two FIFO bits on; a
        // time-out would read 0xCC.
        EXPECT_EQ(in(Uart::kIirFcr), level >= 8 ? 0xC4 : 0xC1) << "at byte " << k;
        EXPECT_EQ(u.interrupt(), level >= 8) << "at byte " << k;
        if (k == 9) {  // a driver's handler empties the FIFO at the trigger level and after
            while (in(Uart::kLsr)&Uart::kDr) got.push_back(static_cast<char>(in(Uart::kRbrThr)));
            EXPECT_EQ(in(Uart::kIirFcr), 0xC1);
        }
    }
    ASSERT_EQ(edges.size(), 2u);
    // The line rises when the eighth byte ends and falls during the drain at byte 9. The reads
    // take no time on the machine's clock, so the falling edge carries that byte's own end time.
    EXPECT_EQ(edges[0], std::make_pair(ends[7], true)) << "the trigger level at byte 8";
    EXPECT_EQ(edges[1], std::make_pair(ends[8], false));
    EXPECT_EQ(got, "ABCDEFGHI");
    EXPECT_EQ(in(Uart::kRbrThr), 'J');
    // Reading 'J' restarts the count with 'K' and 'L' still waiting. Four exact frames are 347.2
    // us, so the time-out is due 347 us after this read, not 4 * 87 = 348.
    const hw::Micros timeout_at = m.now() + std::llround(4 * frame_exact);
    run_until(timeout_at - 1);
    EXPECT_EQ(in(Uart::kIirFcr), 0xC1) << "four character times from the read";
    run_until(timeout_at);
    EXPECT_EQ(in(Uart::kIirFcr), 0xCC);
    EXPECT_EQ(in(Uart::kRbrThr), 'K');
    EXPECT_EQ(in(Uart::kRbrThr), 'L');
    EXPECT_EQ(in(Uart::kLsr) & (Uart::kDr | Uart::kOe), 0);
}

TEST_F(UartTest, CharacterTimeoutAfterFourCharacterTimes) {
    fast_loop(0xC7);
    // The trigger level is 14 and at most four bytes wait here, so any receive interrupt in this
    // test comes from the time-out.
    out(Uart::kIer, Uart::kIerRx);
    for (std::uint8_t b : {1, 2, 3, 4}) out(Uart::kRbrThr, b);
    run_for(4 * frame() + 1);
    ASSERT_EQ(u.rx_level(), 4);
    EXPECT_EQ(in(Uart::kRbrThr), 1);
    hw::Micros read_at = m.now();
    // Four rounded frames are 348 us, against 347.2 exact. Looking at 343 and then at 350 us
    // brackets the deadline without depending on the rounding.
    run_until(read_at + 4 * frame() - 5);
    EXPECT_EQ(in(Uart::kIirFcr), 0xC1) << "not yet four character times since the read";
    EXPECT_FALSE(u.interrupt());
    run_until(read_at + 4 * frame() + 2);
    EXPECT_EQ(in(Uart::kIirFcr), 0xCC);
    EXPECT_TRUE(u.interrupt());
    EXPECT_EQ(in(Uart::kRbrThr), 2);
    EXPECT_EQ(in(Uart::kIirFcr), 0xC1) << "a read clears the time-out";
    run_for(4 * frame() + 2);
    EXPECT_EQ(in(Uart::kIirFcr), 0xCC) << "and it comes back while data waits";
    // Bytes 3 and 4 are still unread, so this one makes the level 3.
    out(Uart::kRbrThr, 5);
    run_for(frame() + 1);
    ASSERT_EQ(u.rx_level(), 3);
    EXPECT_EQ(in(Uart::kIirFcr), 0xCC) << "a new byte leaves it: only a read clears it";
    EXPECT_EQ(in(Uart::kRbrThr), 3);
    EXPECT_EQ(in(Uart::kIirFcr), 0xC1);
    EXPECT_EQ(in(Uart::kRbrThr), 4);
    EXPECT_EQ(in(Uart::kRbrThr), 5);
    run_for(10 * frame());
    EXPECT_EQ(in(Uart::kIirFcr), 0xC1) << "an empty FIFO never times out";
}

TEST_F(UartTest, FifoHoldsSixteenAndTheNextOverruns) {
    fast_loop(0xC7);
    // All sixteen are written at one instant and leave the transmitter one frame after another.
    // They are the codes 0x40 to 0x4F, which read back as '@' to 'O'.
    for (int i = 0; i < 16; ++i) out(Uart::kRbrThr, static_cast<std::uint8_t>(0x40 + i));
    run_for(16 * frame() + 1);
    // With sixteen unread bytes in the receiver, this one has no place to go when its frame ends.
    out(Uart::kRbrThr, 0x99);
    run_for(frame() + 1);
    EXPECT_EQ(in(Uart::kLsr) & (Uart::kOe | Uart::kDr), Uart::kOe | Uart::kDr);
    // The read just above reported the overrun and cleared it, so the order of these two checks
    // matters.
    EXPECT_EQ(in(Uart::kLsr)&Uart::kOe, 0) << "reading the line status clears overrun";
    std::string got;
    while (in(Uart::kLsr)&Uart::kDr) got.push_back(static_cast<char>(in(Uart::kRbrThr)));
    EXPECT_EQ(got, "@ABCDEFGHIJKLMNO") << "the late byte is lost, the FIFO kept";
}

TEST_F(UartTest, FifoClearBitsEmptyTheFifos) {
    fast_loop(0xC7);
    // Leaving the loop keeps the divisor, format and FIFO settings of fast_loop.
    out(Uart::kMcr, 0);  // to the line, so bytes wait in the transmit FIFO
    for (int i = 0; i < 5; ++i) out(Uart::kRbrThr, 'x');
    line.send("abc");
    run_for(3 * frame() + 1);
    // After three frames three x's are gone, the fourth is in the shift register and the fifth
    // waits in the FIFO, so THRE is still clear.
    EXPECT_EQ(in(Uart::kLsr) & (Uart::kDr | Uart::kThre), Uart::kDr);
    out(Uart::kIirFcr, 0xC1 | Uart::kFcrClearRx);
    EXPECT_EQ(in(Uart::kLsr) & (Uart::kDr | Uart::kThre), 0);
    // Clearing the transmit FIFO drops the fifth x but not the fourth, which is already being
    // shifted out. That is why the far end gets four.
    out(Uart::kIirFcr, 0xC1 | Uart::kFcrClearTx);
    EXPECT_EQ(in(Uart::kLsr) & (Uart::kDr | Uart::kThre), Uart::kThre);
    run_for(10 * frame());
    EXPECT_EQ(line.received_bytes(), "xxxx") << "the cleared bytes were never sent";
}

TEST_F(UartTest, IdentificationInPriorityOrder) {
    fast_loop(0xC1);
    // All four interrupt sources are enabled. The transmitter is empty, so its interrupt is
    // asserted at once.
    out(Uart::kIer, 0x0F);
    EXPECT_EQ(in(Uart::kIirFcr), 0xC2) << "the empty transmitter asks first";
    EXPECT_EQ(in(Uart::kIirFcr), 0xC1) << "reading the identification acknowledged it";
    // Overrun the FIFO (line status), leave data (received data), set a modem change.
    for (int i = 0; i < 17; ++i) out(Uart::kRbrThr, static_cast<std::uint8_t>(i));
    // In the loop DTR feeds DSR, so this leaves a modem status change pending behind the other
    // causes.
    out(Uart::kMcr, Uart::kLoop | Uart::kDtr);
    run_for(17 * frame() + 1);
    // Each cause hides the ones below it until its own register access clears it: an LSR read for
    // line status, reading the data for received data, the IIR read itself for the transmitter,
    // and an MSR read for modem status.
    EXPECT_EQ(in(Uart::kIirFcr), 0xC6);
    in(Uart::kLsr);
    EXPECT_EQ(in(Uart::kIirFcr), 0xC4);
    while (in(Uart::kLsr)&Uart::kDr) in(Uart::kRbrThr);
    EXPECT_EQ(in(Uart::kIirFcr), 0xC2) << "the transmitter went empty meanwhile";
    EXPECT_EQ(in(Uart::kIirFcr), 0xC0);
    EXPECT_TRUE(u.interrupt());
    EXPECT_EQ(in(Uart::kMsr), Uart::kDdsr | Uart::kDsr);
    EXPECT_EQ(in(Uart::kIirFcr), 0xC1);
    EXPECT_FALSE(u.interrupt());
}

TEST_F(UartTest, LineStatusErrorsAndBreak) {
    // With the FIFOs on, each byte keeps its own error flags, so the parity error of 'A' doesn't
    // spill over to 'B'.
    out(Uart::kIirFcr, 0xC1);
    line.send("A", Uart::kPe);
    line.send("B");
    run_for(2 * frame() + 1);
    // Read once into a variable, because the read itself clears PE and a second one would see
    // different bits.
    std::uint8_t lsr = in(Uart::kLsr);
    EXPECT_EQ(lsr & (Uart::kPe | Uart::kDr | Uart::kFifoErr),
              Uart::kPe | Uart::kDr | Uart::kFifoErr);
    EXPECT_EQ(in(Uart::kRbrThr), 'A');
    EXPECT_EQ(in(Uart::kLsr) & (Uart::kPe | Uart::kFifoErr), Uart::kFifoErr)
        << "PE cleared by the read; bit 7 stays until a read finds no error in the FIFO";
    EXPECT_EQ(in(Uart::kLsr)&Uart::kFifoErr, 0) << "B is clean";
    EXPECT_EQ(in(Uart::kRbrThr), 'B');
    EXPECT_EQ(in(Uart::kLsr)&Uart::kDr, 0);

    // The break arrives like a character: after one frame time it is a zero byte with BI set, and
    // it has to be read out like any other.
    line.break_at(m.now(), true);
    run_for(frame() + 1);
    EXPECT_EQ(in(Uart::kLsr) & (Uart::kBi | Uart::kDr), Uart::kBi | Uart::kDr);
    EXPECT_EQ(in(Uart::kRbrThr), 0x00);
    EXPECT_EQ(in(Uart::kLsr) & (Uart::kBi | Uart::kDr), 0);
}

TEST_F(UartTest, ReceiveBufferReadTakesOneByteOnlyWithDataReady) {
    // No FCR write has been made, so the FIFOs are off and the receiver holds a single byte.
    line.send("QR");
    run_for(2 * frame() + 1);
    EXPECT_EQ(in(Uart::kRbrThr), 'R') << "no FIFO: the second byte overwrote the first";
    EXPECT_NE(in(Uart::kLsr)&Uart::kOe, 0);
    // The version stands for changes in the machine. A read that finds no data must leave it
    // alone, or a polling program would look busy.
    std::uint64_t v = m.version();
    EXPECT_EQ(in(Uart::kRbrThr), 'R') << "nothing ready: the same byte, nothing taken";
    EXPECT_EQ(m.version(), v);
}

TEST_F(UartTest, ModemStatusChangeBits) {
    // Each step starts from the lines of the one before, so the change bits depend on the order of
    // the table. The last step raises DCD and drops CTS and DSR, which sets three change bits at
    // once.
    struct Step {
        std::uint8_t lines;
        std::uint8_t msr;
    } steps[] = {
        {Uart::kCts, Uart::kCts | Uart::kDcts},
        {Uart::kCts | Uart::kDsr, Uart::kCts | Uart::kDsr | Uart::kDdsr},
        {Uart::kCts | Uart::kDsr | Uart::kRi, Uart::kCts | Uart::kDsr | Uart::kRi},  // leading edge
        {Uart::kCts | Uart::kDsr, Uart::kCts | Uart::kDsr | Uart::kTeri},  // trailing edge
        {Uart::kDcd, Uart::kDcd | Uart::kDdcd | Uart::kDcts | Uart::kDdsr},
    };
    for (const auto& s : steps) {
        line.lines_at(m.now(), s.lines);
        run_for(1);
        EXPECT_EQ(in(Uart::kMsr), s.msr) << std::hex << int{s.lines};
        // A second read has just the line levels left, which also gives the next step clean change
        // bits to start from.
        EXPECT_EQ(in(Uart::kMsr), s.lines) << "change bits cleared by the read";
    }
}

TEST_F(UartTest, LoopbackMapsModemControlOntoModemStatus) {
    struct Case {
        std::uint8_t mcr, lines;
    } cases[] = {
        {0x10, 0x00},      {0x11, Uart::kDsr}, {0x12, Uart::kCts}, {0x13, Uart::kCts | Uart::kDsr},
        {0x14, Uart::kRi}, {0x18, Uart::kDcd}, {0x1F, 0xF0},
    };
    // The wire's levels are set before the loop is closed. They must stay hidden during the cases
    // and be back once the loop opens, with no new change on the line.
    line.lines_at(0, Uart::kCts | Uart::kDcd);  // ignored while looping
    run_for(1);
    for (const auto& c : cases) {
        out(Uart::kMcr, c.mcr);
        EXPECT_EQ(in(Uart::kMsr)&0xF0, c.lines) << std::hex << int{c.mcr};
        EXPECT_FALSE(u.dtr_pin());
        EXPECT_FALSE(u.rts_pin());
        EXPECT_FALSE(u.out2_pin());
    }
    ASSERT_FALSE(line.outputs().empty());
    EXPECT_FALSE(line.outputs().back().dtr) << "the connector's outputs stay inactive";
    // 0x0B is DTR, RTS and OUT2 without the loop bit, so the pins follow the register again.
    out(Uart::kMcr, 0x0B);
    EXPECT_EQ(in(Uart::kMsr)&0xF0, Uart::kCts | Uart::kDcd) << "the wire again";
    EXPECT_TRUE(u.dtr_pin() && u.rts_pin() && u.out2_pin());
}

TEST_F(UartTest, LoopbackModemControlWritesSetChangeBitsAndInterrupt) {
    out(Uart::kMcr, Uart::kLoop);
    // Entering the loop can itself change the modem inputs. This read clears such change bits, so
    // the enable below finds nothing pending.
    in(Uart::kMsr);
    out(Uart::kIer, Uart::kIerModemStatus);
    EXPECT_FALSE(u.interrupt());
    // RTS raises CTS and sets its change bit. OUT1 raises RI, which sets none, because RI counts
    // on its falling edge.
    out(Uart::kMcr, Uart::kLoop | Uart::kRts | Uart::kOut1);
    EXPECT_TRUE(u.interrupt());
    // 0x00 is modem status with an interrupt pending: bit 0 is clear, and the FIFO bits are off
    // because no FCR was written.
    EXPECT_EQ(in(Uart::kIirFcr), 0x00);
    EXPECT_EQ(in(Uart::kMsr), Uart::kCts | Uart::kDcts | Uart::kRi);
    EXPECT_FALSE(u.interrupt());
    out(Uart::kMcr, Uart::kLoop | Uart::kRts);
    EXPECT_EQ(in(Uart::kMsr), Uart::kCts | Uart::kTeri) << "OUT1 falling is RI's trailing edge";
}

TEST_F(UartTest, LoopbackDataStaysInsideTheChipAndTakesFrameTime) {
    out(Uart::kMcr, Uart::kLoop);
    out(Uart::kRbrThr, 0x5A);
    // The byte moves to the shift register at once, so the holding register is already free (THRE)
    // while the transmitter as a whole is not (TEMT).
    EXPECT_EQ(in(Uart::kLsr) & (Uart::kThre | Uart::kTemt), Uart::kThre) << "shifting out";
    // Two microseconds short of the frame's end; the 3 us that follow end one past it.
    run_for(frame() - 2);
    EXPECT_EQ(in(Uart::kLsr)&Uart::kDr, 0);
    run_for(3);
    EXPECT_EQ(in(Uart::kLsr) & (Uart::kDr | Uart::kTemt), Uart::kDr | Uart::kTemt);
    EXPECT_EQ(in(Uart::kRbrThr), 0x5A);
    EXPECT_TRUE(line.received().empty());
}

TEST_F(UartTest, EnableBitsRaiseWhatIsAlreadyPending) {
    out(Uart::kIer, Uart::kIerThre);
    EXPECT_TRUE(u.interrupt()) << "THRE asserted as its enable goes on";
    EXPECT_EQ(in(Uart::kIirFcr), 0x02);
    EXPECT_FALSE(u.interrupt());
    out(Uart::kIer, Uart::kIerThre);
    EXPECT_FALSE(u.interrupt()) << "the same value again changes nothing";
    // The interrupt had been acknowledged by the IIR read, and it takes a fresh rise of the enable
    // bit to assert it again.
    out(Uart::kIer, 0);
    out(Uart::kIer, Uart::kIerThre);
    EXPECT_TRUE(u.interrupt()) << "off and on again re-asserts it";
    out(Uart::kIer, 0);

    line.send("z");
    run_for(frame() + 1);
    EXPECT_FALSE(u.interrupt());
    out(Uart::kIer, Uart::kIerRx);
    EXPECT_TRUE(u.interrupt()) << "data already waiting interrupts at once";
    EXPECT_EQ(in(Uart::kIirFcr), 0x04);
    // The received byte is still unread. Taking its enable away is enough to drop the line.
    out(Uart::kIer, 0);
    EXPECT_FALSE(u.interrupt());
    EXPECT_EQ(in(Uart::kIer), 0);
}

TEST_F(UartTest, UpperEnableBitsAreIgnored) {
    // 0x29 is bits 5, 3 and 0; the register keeps its low four bits, which leaves 0x09.
    out(Uart::kIer, 0x29);
    EXPECT_EQ(in(Uart::kIer), 0x09);
}

TEST_F(UartTest, PollingReadsThatFindNothingLetTheMachineSleep) {
    out(Uart::kScr, 0x42);
    // The first status reads may clear something and so count as a change. They are made before
    // the version is taken.
    in(Uart::kMsr);
    in(Uart::kLsr);
    std::uint64_t v = m.version();
    // From here each write repeats the value its register holds and each read finds nothing new,
    // so none of them may move the version.
    out(Uart::kScr, 0x42);
    out(Uart::kMcr, 0);
    out(Uart::kLcr, 0x03);
    out(Uart::kIer, 0);
    in(Uart::kMsr);
    in(Uart::kLsr);
    in(Uart::kIirFcr);
    in(Uart::kRbrThr);
    EXPECT_EQ(in(Uart::kScr), 0x42);
    EXPECT_EQ(m.version(), v);
    // A value that differs does count, which shows that the version was not simply standing still.
    out(Uart::kScr, 0x43);
    EXPECT_NE(m.version(), v);
}

TEST(UartVariants, WithoutFifoTheFifoControlIsIgnored) {
    struct Case {
        const char* chip;
        std::uint8_t iir;
        bool overrun_on_second;
    } cases[] = {
        {"16550", 0xC1, false},
        {"16450", 0x01, true},
        {"8250", 0x01, true},
        {"16750", 0xC1, false},
    };
    for (const auto& c : cases) {
        hwtest::MachineFixture f;
        const hw::UartChip* chip = hw::find_uart_chip(c.chip);
        ASSERT_NE(chip, nullptr) << c.chip;
        Uart u(f.m, B, *chip);
        // 0xC7 turns the FIFOs on where there are any; the others go on reading 0x01, with IIR
        // bits 7-6 clear.
        f.m.out(B + Uart::kIirFcr, 0xC7);
        EXPECT_EQ(f.m.in(B + Uart::kIirFcr), c.iir) << c.chip;
        f.m.out(B + Uart::kMcr, Uart::kLoop);
        f.m.out(B + Uart::kRbrThr, 1);
        // Both bytes arrive before any is read. Without a FIFO the second overwrites the first, so
        // the read gives 2 with an overrun; with one, both are kept and 1 comes first.
        f.m.out(B + Uart::kRbrThr, 2);
        f.run_for(3 * u.format().frame_us());
        EXPECT_EQ((f.m.in(B + Uart::kLsr) & Uart::kOe) != 0, c.overrun_on_second) << c.chip;
        EXPECT_EQ(f.m.in(B + Uart::kRbrThr), c.overrun_on_second ? 2 : 1) << c.chip;
    }
}

// The 8250 has no scratch register: offset 7 floats. The 16450 brought it.
TEST(UartVariants, ScratchRegisterOnlyWhereTheChipHasOne) {
    struct Case {
        const char* chip;
        std::uint8_t read_back;
    } cases[] = {{"16550", 0x42}, {"16450", 0x42}, {"8250", 0xFF}, {"16750", 0x42}};
    for (const auto& c : cases) {
        hwtest::MachineFixture f;
        Uart u(f.m, B, *hw::find_uart_chip(c.chip));
        f.m.out(B + Uart::kScr, 0x42);
        // 0xFF is also what a port with no device at all reads.
        EXPECT_EQ(f.m.in(B + Uart::kScr), c.read_back) << c.chip;
    }
}

// The 16750: 16-byte FIFOs as a 16550's until FCR bit 5 is written with DLAB set, then
// 64 bytes each way, trigger levels 1/16/32/56 and IIR bit 5 on.
struct Uart16750 : hwtest::MachineFixture, ::testing::Test {
    Uart u{m, B, *hw::find_uart_chip("16750")};
    std::uint8_t in(int off) { return m.in(static_cast<std::uint16_t>(B + off)); }
    void out(int off, std::uint8_t v) { m.out(static_cast<std::uint16_t>(B + off), v); }
    hw::Micros frame() const { return u.format().frame_us(); }
    // 115200 bit/s 8N1, looping internally, FCR written with DLAB set when `long_mode`.
    void fast_loop(std::uint8_t fcr, bool long_mode) {
        out(Uart::kLcr, 0x80);
        out(Uart::kRbrThr, 1);
        out(Uart::kIer, 0);
        // Bit 5 is taken only while the latch is open, so the place of this write between the LCR
        // writes decides the mode. The other branch writes the same value too late for it.
        if (long_mode) out(Uart::kIirFcr, fcr);
        out(Uart::kLcr, 0x03);
        if (!long_mode) out(Uart::kIirFcr, fcr);
        out(Uart::kMcr, Uart::kLoop);
    }
    // Bytes 0, 1, ... written at once into the transmitter, then everything read back;
    // `overrun` says whether the receiver lost some.
    bool overrun = false;
    // The bytes are written with no wait between them, so n may not exceed what both FIFOs hold if
    // everything is to come back.
    std::string loop_back(int n) {
        for (int i = 0; i < n; ++i) out(Uart::kRbrThr, static_cast<std::uint8_t>(i));
        // n bytes need n frames; the extra one leaves room for rounding.
        run_for((n + 1) * frame());
        // Taken before the drain, whose first line status read would clear the overrun flag.
        overrun = in(Uart::kLsr)&Uart::kOe;
        std::string got;
        while (in(Uart::kLsr)&Uart::kDr) got.push_back(static_cast<char>(in(Uart::kRbrThr)));
        return got;
    }
};

TEST_F(Uart16750, LongFifoModeOnlyWithTheDivisorLatchOpen) {
    // 0xE7 asks for the 64-byte mode, the top trigger level and cleared FIFOs; without DLAB
    // everything but the mode is taken.
    fast_loop(0xE7, false);
    EXPECT_EQ(in(Uart::kIirFcr), 0xC1) << "bit 5 without DLAB is not taken";
    EXPECT_EQ(loop_back(20).size(), 16u) << "16 bytes: the rest were lost";
    EXPECT_TRUE(overrun);

    fast_loop(0xE7, true);
    EXPECT_EQ(in(Uart::kIirFcr), 0xE1);
    std::string want;
    for (int i = 0; i < 64; ++i) want.push_back(static_cast<char>(i));
    EXPECT_EQ(loop_back(64), want) << "64 bytes each way";
    EXPECT_FALSE(overrun);
    EXPECT_EQ(loop_back(70).size(), 64u);
    EXPECT_TRUE(overrun);

    out(Uart::kIirFcr, 0x07);
    EXPECT_EQ(in(Uart::kIirFcr), 0xE1) << "a write without DLAB keeps the long mode";
    out(Uart::kLcr, 0x80);
    // Bit 0 keeps the FIFOs enabled, so IIR bits 7-6 stay on and just the mode bit goes.
    out(Uart::kIirFcr, 0x01);
    EXPECT_EQ(in(Uart::kIirFcr), 0xC1) << "bit 5 cleared with DLAB set";
    out(Uart::kLcr, 0x03);
    EXPECT_EQ(in(Uart::kIirFcr), 0xC1);
}

TEST_F(Uart16750, CharacterTimeoutShowsWithTheLongFifoBit) {
    fast_loop(0xE7, true);
    out(Uart::kIer, Uart::kIerRx);
    for (std::uint8_t b : {1, 2, 3}) out(Uart::kRbrThr, b);
    // Three frames for the bytes to arrive and four for the time-out. Three bytes are far below
    // the trigger level of 56, so received data can't be the cause.
    run_for(3 * frame() + 4 * frame() + 2);
    EXPECT_EQ(in(Uart::kIirFcr), 0xEC);
    EXPECT_TRUE(u.interrupt());
}

TEST(UartBus, AbsentAddressReadsAllOnes) {
    hwtest::MachineFixture f;
    {
        // The inner scope ends the UART's life before the machine's; its ports must be free again
        // afterwards.
        Uart u(f.m, 0x2F8);
        EXPECT_NE(f.m.in(0x2F8 + Uart::kLsr), 0xFF);
    }
    // The first three belonged to the UART that is gone, and 0x3F8 had no device on this machine.
    for (std::uint16_t port : {0x2F8, 0x2FD, 0x2FE, 0x3F8}) EXPECT_EQ(f.m.in(port), 0xFF);
}

}  // namespace

namespace {

// What a wire trace is told: connector traffic only, never the internal loop.
struct Recorder : hw::UartTap {
    // One token per call, in call order, so a single string comparison checks both what the tap
    // was told and in which sequence.
    std::string log;
    void sent(Uart&, std::uint8_t b, hw::Micros end, hw::Micros) override {
        log += "s" + std::string(1, static_cast<char>(b)) + "@" + std::to_string(end) + " ";
    }
    // An exclamation mark stands for any error flag and "lost" for a byte that overran the
    // receiver.
    void received(Uart&, std::uint8_t b, std::uint8_t errors, bool lost, hw::Micros end) override {
        log += "r" + std::string(1, static_cast<char>(b)) + (errors ? "!" : "") +
               (lost ? "lost" : "") + "@" + std::to_string(end) + " ";
    }
    void lines(Uart& u) override {
        // The shift brings modem status bits 7-4 down to 0-15, so CTS alone is logged as 1. D and
        // R are the output pins, not the MCR bits, and therefore go away in the loop.
        log += "l" + std::to_string(u.connector_inputs() >> 4) + (u.dtr_pin() ? "D" : "") +
               (u.rts_pin() ? "R" : "") + " ";
    }
    void format(Uart& u) override { log += "f" + std::to_string(u.format().divisor) + " "; }
    void break_sent(Uart&, bool on) override { log += on ? "b+ " : "b- "; }
};

TEST_F(UartTest, TapSeesWhatCrossesTheConnector) {
    Recorder rec;
    u.set_tap(&rec);
    out(Uart::kLcr, 0x83);
    // Divisor 6 makes a frame 520.8 us, so three frames in a row end at 521, 1042 and 1563.
    out(Uart::kRbrThr, 6);
    out(Uart::kLcr, 0x03);
    out(Uart::kMcr, Uart::kDtr);
    // The log has this byte before the CTS change, although its end is at 521: the tap is told of
    // a sent byte ahead of its stop bit.
    out(Uart::kRbrThr, 'a');
    line.lines_at(m.now(), Uart::kCts);
    line.send("x", Uart::kPe);
    // With no FIFO and nobody reading, x is still in the receiver when y ends and y when z ends,
    // so both are logged as lost.
    line.send("yz");
    run_for(4 * frame());
    out(Uart::kMcr, Uart::kLoop | Uart::kDtr);
    out(Uart::kRbrThr, 'q');
    // 0x43 sets the break bit with 8N1. In the loop it doesn't reach the connector, so no "b+" may
    // appear.
    out(Uart::kLcr, 0x43);
    run_for(2 * frame());
    EXPECT_EQ(rec.log, "f6 l0D sa@521 l1D rx!@521 rylost@1042 rzlost@1563 l1 ")
        << "DTR goes inactive at the connector, received bytes carry their stop bits' ends, "
           "and the looped byte and break stay inside";
}

// A tap attached while bytes wait in the FIFO changes nothing the program reads: every
// byte that has come in is there, in order; the tap hears only what comes after.
TEST_F(UartTest, TapAttachedMidRunHidesNothingTheReceiverHas) {
    fast_loop(0xC7);
    // Opens the loop so that the receiver listens to the line; the FIFOs stay on and can hold the
    // three bytes.
    out(Uart::kMcr, 0);
    line.send("abc");
    run_for(3 * frame() + 1);
    Recorder rec;
    u.set_tap(&rec);
    std::string got;
    while (in(Uart::kLsr)&Uart::kDr) got.push_back(static_cast<char>(in(Uart::kRbrThr)));
    EXPECT_EQ(got, "abc");
    line.send("d");
    run_for(frame() + 1);
    EXPECT_EQ(in(Uart::kRbrThr), 'd');
    // The log starts with 'd', so the three bytes received earlier were not reported late.
    EXPECT_EQ(rec.log.substr(0, 2), "rd") << rec.log;
}

}  // namespace

namespace {

// A program polling the line status for the end of a slow frame lets the machine sleep to
// the frame's end instead of spinning (on the virtual clock, spinning would never end).
TEST(UartPolling, StatusPollsSleepUntilTheFrameEnds) {
    hwtest::MachineFixture f;
    Uart u(f.m, B);
    plat::Pc pc(f.m);
    pc.outb(B + Uart::kLcr, 0x80);
    // 0x80 is 128, and 115200 / 128 = 900. Ten bits then take about 11,111 us, far longer than a
    // few polls.
    pc.outb(B + Uart::kRbrThr, 0x80);  // 900 bit/s
    pc.outb(B + Uart::kLcr, 0x03);
    pc.outb(B + Uart::kRbrThr, 'x');
    // Nothing in the loop but the port read can move the clock. The limit turns an endless spin
    // into a failure.
    int polls = 0;
    while (!(pc.inb(B + Uart::kLsr) & Uart::kTemt)) ASSERT_LT(++polls, 1000);
    EXPECT_GE(f.m.now(), u.format().frame_us());
}

}  // namespace
