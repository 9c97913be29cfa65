// The three live modes on the emulated machine: what the devices receive, the lines the
// PC drives, the data windows and signal panels, and the interrupt system afterwards.
#include <gtest/gtest.h>

#include <vector>

#include "host/devices.h"
#include "linetap/capture/capture.h"
#include "tests/linetap/capture_rig.h"

namespace {

using namespace capture_test;
using linetap::main_1;
using linetap::main_host;

// Each byte shows up in two counters, one for the sending side and one for the side it is relayed
// to: the five bytes of "hello" count 5 on rows 6 and 17, and the three of "ok!" count 3 on rows
// 18 and 5.
TEST(Monitor, RelaysDataBothWaysShowsAndCountsIt) {
    Rig r;
    r.dte1->send_at(5 * kMs, "hello");
    r.dte2->send_at(5 * kMs, "ok!");
    r.h.key('q');
    ASSERT_EQ(r.run(main_1), 0);

    EXPECT_EQ(r.dte2->received_bytes(), "hello");
    EXPECT_EQ(r.dte1->received_bytes(), "ok!");
    EXPECT_EQ(r.text(32, 1, 13), "<< Monitor >>");
    // Six cells are read for a five-letter word, so the blank at the end proves that nothing was
    // shown after it.
    EXPECT_EQ(r.text(2, 3, 6), "hello ");
    EXPECT_EQ(r.h.attr(2, 3), 0x1F);
    EXPECT_EQ(r.text(2, 15, 4), "ok! ");
    EXPECT_EQ(r.count_at(6), counter(5));   // TXD of DTE1
    EXPECT_EQ(r.count_at(17), counter(5));  // RXD of DTE2/DCE2
    EXPECT_EQ(r.count_at(18), counter(3));
    EXPECT_EQ(r.count_at(5), counter(3));
    for (int row : {5, 6, 17, 18}) EXPECT_EQ(r.light_at(row), kYellow) << row;
    // Showing a byte takes it off the count but does not wipe it: the text is still at the start
    // of the buffer while both counts are back at 0.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(r.lt.buffer_start_com1), 5), "hello");
    EXPECT_EQ(r.lt.count_com1, 0);
    EXPECT_EQ(r.lt.count_com2, 0);
}

// Bytes that reached port 1's FIFO before the mode (a device already talking since the
// setup's probe, or since the last mode, which leaves the receive interrupt and OUT2 on)
// are cleared with the FIFOs at the start, before any could be counted as relayed: what the
// DTE1 window shows and counts is what DTE2 got.
TEST(Monitor, BytesWaitingBeforeTheStartAreClearedNotHalfRelayed) {
    for (bool after_a_mode : {false, true}) {
        SCOPED_TRACE(after_a_mode ? "after a mode" : "after the setup");
        Rig r;
        hw::Machine& m = r.h.machine();
        // Bit 7 of the line control register opens the divisor latch, so the next two writes set
        // divisor 12, and 115200 / 12 = 9600. Writing 03 closes the latch again, which the writes
        // to offsets 0 and 1 need before they mean data and interrupt enable.
        m.out(0x3F8 + 3, 0x80);  // 9600 8N1 with FIFOs, as the setup's probe leaves it
        m.out(0x3F8 + 0, 12);
        m.out(0x3F8 + 1, 0);
        m.out(0x3F8 + 3, 0x03);
        m.out(0x3F8 + 2, 0xC7);
        if (after_a_mode) {
            m.out(0x3F8 + 1, 0x01);
            m.out(0x3F8 + 4, 0x08);
        }
        // A 9600 8N1 frame lasts about 1.04 ms, so the five stale bytes are in by about 6.2 ms.
        // The mode starts after a 20 ms delay and "hello" comes at 40 ms, well clear of the
        // clearing on both sides.
        r.dte1->send_at(1 * kMs, "stale");
        r.dte1->send_at(40 * kMs, "hello");
        r.h.key('q');
        auto late_start = [&](plat::Pc& pc) {
            pc.delay(20);
            main_1(r.lt);
        };
        ASSERT_EQ(r.h.run(late_start), 0);
        EXPECT_EQ(r.dte2->received_bytes(), "hello");
        EXPECT_EQ(r.text(2, 3, 6), "hello ");
        EXPECT_EQ(r.count_at(6), counter(5));
    }
}

TEST(Monitor, RelayedByteLeavesWithinOneCharacterTime) {
    Rig r;
    r.dte1->send_at(5 * kMs, "Z");
    r.h.key('q');
    ASSERT_EQ(r.run(main_1), 0);
    ASSERT_EQ(r.dte2->received().size(), 1u);
    // The frame time is taken from the received byte itself, so the bound below follows the line
    // rate in use rather than a fixed number of microseconds.
    const hw::Micros frame = r.dte2->received()[0].frame;
    // The byte is complete on port 1 one frame after its start bit; the relay starts then.
    EXPECT_LE(r.dte2->received()[0].at, 5 * kMs + 2 * frame);
}

// One modem input of one port: the rows that show it, and the output of the other port
// it is relayed to in monitor mode.
struct LineCase {
    const char* name;
    // The port whose input changes. The device on it is driven by the script, and the device on
    // the other port is where a relayed output is looked for.
    int port;
    // The input as the port sees it, while the name gives the signal as the device sends it. The
    // two differ because the cable crosses them: the device's RTS arrives as CTS, its DTR as DSR.
    std::uint8_t line;
    // The input's own row comes first, then the row of the other port's output if the line is
    // relayed. RTS of DTE1 lights row 9 and, passed on by port 2, row 22; RI and DCD are not
    // relayed and have one row.
    std::vector<int> rows;
    // Expected state of the other port's outputs while the input is on: CTS is passed on as RTS,
    // DSR as DTR, and both are false for RI and DCD.
    bool relay_dtr, relay_rts;
};

const LineCase kLineCases[] = {
    {"rts1", 1, kCts, {9, 22}, false, true},  {"dtr1", 1, kDsr, {7, 20}, true, false},
    {"ri1", 1, kRi, {11}, false, false},      {"dcd1", 1, kDcd, {4}, false, false},
    {"rts2", 2, kCts, {21, 10}, false, true}, {"dtr2", 2, kDsr, {19, 8}, true, false},
    {"ri2", 2, kRi, {23}, false, false},      {"dcd2", 2, kDcd, {16}, false, false},
};

class MonitorLines : public ::testing::TestWithParam<LineCase> {};

// The line goes on at 5 ms and off at 15 ms, and the checks at 10 and 20 ms fall in the middle of
// each state. The count is 1 both times, since going off changes the light and the relayed output
// but is not an event to count.
TEST_P(MonitorLines, OnCountsAndRelaysOffOnlyRelays) {
    const LineCase& c = GetParam();
    Rig r;
    hw::ScriptEndpoint* dev = c.port == 1 ? r.dte1 : r.dte2;
    hw::ScriptEndpoint* other = c.port == 1 ? r.dte2 : r.dte1;
    dev->lines_at(5 * kMs, c.line);
    dev->lines_at(15 * kMs, 0);
    // An empty history means the outputs have not changed since the start, which counts as both
    // off. The RI and DCD cases depend on this, and back() on an empty vector would be undefined.
    auto relayed = [&] {
        if (other->outputs().empty()) return std::pair{false, false};
        return std::pair{other->outputs().back().dtr, other->outputs().back().rts};
    };
    hw::Machine& m = r.h.machine();
    m.at(10 * kMs, [&] {
        for (int row : c.rows) {
            EXPECT_EQ(r.light_at(row), kRed) << row;
            EXPECT_EQ(r.count_at(row), counter(1)) << row;
        }
        EXPECT_EQ(relayed(), std::pair(c.relay_dtr, c.relay_rts));
    });
    m.at(20 * kMs, [&] {
        for (int row : c.rows) {
            EXPECT_EQ(r.light_at(row), kYellow) << row;
            EXPECT_EQ(r.count_at(row), counter(1)) << row;
        }
        EXPECT_EQ(relayed(), std::pair(false, false));
    });
    r.h.key('q');
    ASSERT_EQ(r.run(main_1), 0);
    // The checks above run from the machine's clock. If the mode ended before 20 ms they would not
    // run and the test would pass without having looked, so the end time is checked too.
    EXPECT_GE(m.now(), 20 * kMs);
}

INSTANTIATE_TEST_SUITE_P(EachInput, MonitorLines, ::testing::ValuesIn(kLineCases),
                         [](const auto& p) { return std::string(p.param.name); });

// CTS is on from 5 to 50 ms while bytes from the other port keep the mode busy. Counting the level
// on each pass would run the counter up; counting the change gives 1 at 40 ms, and 2 after the
// second rise at 60 ms. Row 22, the relayed RTS, keeps step.
TEST(Monitor, LineThatStaysOnIsCountedOnceUntilItComesAgain) {
    Rig r;
    r.dte1->lines_at(5 * kMs, kCts);
    r.dte2->send_at(6 * kMs, std::string(30, 'x'));  // many passes while CTS stays on
    r.dte1->lines_at(50 * kMs, 0);
    r.dte1->lines_at(60 * kMs, kCts);
    r.h.machine().at(40 * kMs, [&] { EXPECT_EQ(r.count_at(9), counter(1)); });
    r.h.key('q');
    ASSERT_EQ(r.run(main_1), 0);
    EXPECT_EQ(r.count_at(9), counter(2));
    EXPECT_EQ(r.count_at(22), counter(2));
}

TEST(Monitor, EachRingCountsOnceAndEndsLit) {
    // RI counts the start of each ring, however short the pulse between two polls.
    Rig r;
    // Three rings of 10 ms each: on at 10, 30 and 50 ms, off at 20, 40 and 60 ms.
    for (int i = 0; i < 3; ++i) {
        r.dte2->lines_at((10 + 20 * i) * kMs, kRi);
        r.dte2->lines_at((20 + 20 * i) * kMs, 0);
    }
    r.h.key('q');
    ASSERT_EQ(r.run(main_1), 0);
    EXPECT_EQ(r.count_at(23), counter(3));
    EXPECT_EQ(r.light_at(23), kYellow);
}

// An extended key arrives as two bytes, 0 and then the scan code. The mode ends on the 0 and reads
// no further, so the caller's next getch gets 72. Code that runs after a mode has to expect that
// second byte.
TEST(Monitor, ArrowKeyEndsTheModeAndLeavesItsSecondByte) {
    Rig r;
    r.h.ext(72);
    int after = -1;
    ASSERT_EQ(r.h.run([&](plat::Pc& pc) {
        main_1(r.lt);
        after = pc.getch();
    }),
              0);
    EXPECT_EQ(after, 72);
}

TEST(Monitor, StartsWithEmptyRingsWhateverThePreviousModeLeft) {
    Rig r;
    // Had these counts survived the start, seven old cells of the buffer would be shown before the
    // "Z" and three in the lower window. The checks want "Z" in the first cell, a blank below and
    // a count of 1.
    r.lt.count_com1 = 7;  // bytes a previous mode never showed
    r.lt.count_com2 = 3;
    r.dte1->send_at(5 * kMs, "Z");
    r.h.key('q');
    ASSERT_EQ(r.run(main_1), 0);
    EXPECT_EQ(r.text(2, 3, 2), "Z ");
    EXPECT_EQ(r.text(2, 15, 1), " ");
    EXPECT_EQ(r.count_at(6), counter(1));
}

// Rows fill to column 61 exactly; the entry after a full row starts the next one.
struct LayoutCase {
    // Display format of the data: 0 shows characters, 1 binary, 2 hexadecimal.
    int type_y;
    // The row runs from column 2 to 61, 60 cells, and each format divides it evenly: 60 entries of
    // one cell, 6 of ten ("01000001" and two blanks) or 20 of three ("41" and a blank).
    int per_row;
    std::string last_of_row;  // the cells that end row 1
};

class MonitorLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(MonitorLayout, FullRowThenNextRow) {
    const LayoutCase& c = GetParam();
    Rig r;
    r.lt.type_y = static_cast<std::int16_t>(c.type_y);
    // One row of "A" and a single "B". The "B" must open row 4, which shows both that row 3 was
    // filled to its end and that no entry was split or dropped at the turn.
    r.dte1->send_at(5 * kMs, std::string(c.per_row, 'A') + "B");
    r.h.key('q');
    ASSERT_EQ(r.run(main_1), 0);
    const int len = static_cast<int>(c.last_of_row.size());
    // Starting at 62 - len makes the compared text end at column 61: for "41 " it covers columns
    // 59 to 61.
    EXPECT_EQ(r.text(62 - len, 3, len), c.last_of_row) << r.h.dump();
    EXPECT_EQ(r.h.ch(2, 4), c.type_y == 2 ? '4' : c.type_y == 1 ? '0' : 'B');
    EXPECT_EQ(r.text(2, 4,
                     c.type_y == 2   ? 3
                     : c.type_y == 1 ? 10
                                     : 1),
              c.type_y == 2   ? "42 "
              : c.type_y == 1 ? "01000010  "
                              : "B");
}

INSTANTIATE_TEST_SUITE_P(Formats, MonitorLayout,
                         ::testing::Values(LayoutCase{0, 60, "AA"}, LayoutCase{1, 6, "01000001  "},
                                           LayoutCase{2, 20, "41 "}));

TEST(Monitor, FullWindowScrollsAndTheLastRowStartsAgain) {
    Rig r;
    // The high rate keeps the run short: 541 ten-bit frames take about 47 ms here, against more
    // than half a second at 9600.
    r.set_rate(18, 115200.0f);
    std::string bytes;
    // The window has nine rows, 3 to 11, so byte 541 forces one scroll. Row 3 then shows bytes 60
    // to 119, row 10 bytes 480 to 539, and row 11 the last byte alone. Rows can be told apart
    // because 60 is not a multiple of 26.
    for (int i = 0; i < 60 * 9 + 1; ++i) bytes += static_cast<char>('a' + i % 26);
    r.dte1->send_at(5 * kMs, bytes);
    r.h.key('q');
    ASSERT_EQ(r.run(main_1), 0);
    EXPECT_EQ(r.text(2, 3, 60), bytes.substr(60, 60));  // the first row scrolled away
    EXPECT_EQ(r.text(2, 10, 60), bytes.substr(480, 60));
    EXPECT_EQ(r.text(2, 11, 2), bytes.substr(540, 1) + " ");
}

// Written as plain console output, bell, backspace, line feed and carriage return would beep or
// move the cursor. Each must take one cell with its own colour instead, leaving "y" in the next
// cell in the normal colour and no tone sounded.
TEST(Monitor, ControlBytesShowAsColouredBlocksInOneCell) {
    const std::pair<char, std::uint8_t> cases[] = {{7, 0x04}, {8, 0x02}, {10, 0x01}, {13, 0x05}};
    for (auto [b, attr] : cases) {
        Rig r;
        r.dte1->send_at(5 * kMs, std::string{'x', b, 'y'});
        r.h.key('q');
        ASSERT_EQ(r.run(main_1), 0);
        EXPECT_EQ(r.text(2, 3, 3), "x\xB0y") << int(b);
        EXPECT_EQ(r.h.attr(3, 3), attr) << int(b);
        EXPECT_EQ(r.h.attr(4, 3), 0x1F) << int(b);
        EXPECT_TRUE(r.h.machine().tones.empty());
    }
}

// Masks and vectors are as before the mode, whatever controllers the IRQs are on.
struct IrqCase {
    int irq1, irq2;
    // Which controller the mode is expected to note for each line: 1 for IRQ 0 to 7 on the master,
    // 2 for IRQ 8 to 15 on the slave.
    std::int16_t dis1, dis2;
};

class Restoration : public ::testing::TestWithParam<IrqCase> {};

TEST_P(Restoration, MasksAndVectorsComeBack) {
    const IrqCase& c = GetParam();
    Rig r(c.irq1, c.irq2);
    hw::Machine& m = r.h.machine();
    // The PC maps IRQ 0 to 7 to vectors 08h to 0Fh and IRQ 8 to 15 to 70h to 77h, so IRQ 4 gives
    // 0Ch and IRQ 10 gives 72h.
    auto vec = [](int irq) { return irq < 8 ? irq + 8 : irq - 8 + 0x70; };
    const hw::FarPtr v1 = m.get_vector(vec(c.irq1)), v2 = m.get_vector(vec(c.irq2));
    const std::uint8_t master = m.master().imr(), slave = m.slave().imr();
    r.dte1->send_at(5 * kMs, "ab");
    r.dte2->send_at(5 * kMs, "cd");
    // Both vectors must differ while the mode runs. Without this look, a mode that installed no
    // handlers would pass the comparison afterwards.
    r.h.pause(10 * kMs).then([&] {
        EXPECT_NE(m.get_vector(vec(c.irq1)), v1);
        EXPECT_NE(m.get_vector(vec(c.irq2)), v2);
    });
    r.h.key('q');
    ASSERT_EQ(r.run(main_1), 0);
    EXPECT_EQ(r.count_at(6), counter(2)) << "interrupts reached both handlers";
    EXPECT_EQ(r.count_at(18), counter(2));
    EXPECT_EQ(m.master().imr(), master);
    EXPECT_EQ(m.slave().imr(), slave);
    // A bit left in service would mean an interrupt that was not ended, and it would hold back
    // lines of equal or lower priority. An IRQ on the slave needs this on both controllers, as its
    // request passes through the master.
    EXPECT_EQ(m.master().isr(), 0);
    EXPECT_EQ(m.slave().isr(), 0);
    EXPECT_EQ(m.get_vector(vec(c.irq1)), v1);
    EXPECT_EQ(m.get_vector(vec(c.irq2)), v2);
    EXPECT_EQ(r.lt.irq1_dis, c.dis1);
    EXPECT_EQ(r.lt.irq2_dis, c.dis2);
}

INSTANTIATE_TEST_SUITE_P(Controllers, Restoration,
                         ::testing::Values(IrqCase{4, 3, 1, 1}, IrqCase{4, 10, 1, 2},
                                           IrqCase{11, 10, 2, 2}, IrqCase{10, 5, 2, 1}));

// 115200 / 134.5 is 856.5, programmed as 857. Parity enabled with parity bit 0 means even, and the
// 2.0 stop bits read back as 4. The registers are read after the mode has ended, so the receive
// interrupt and OUT2 are still on then, with DTR and RTS off.
TEST(Monitor, ProgramsBothUartsForTheLineSettings) {
    Rig r;
    r.set_rate(3, 134.5f);
    r.lt.wordlength = 7;
    r.lt.stopbit = 2.0f;
    r.lt.parenable = 'Y';
    r.lt.paritybit = 0;
    r.h.key('q');
    ASSERT_EQ(r.run(main_1), 0);
    for (hw::Uart* u : {r.uart1, r.uart2}) {
        EXPECT_EQ(u->format(), (hw::LineFormat{857, 7, 'E', 4}));
        EXPECT_EQ(u->read(hw::Uart::kIer), 0x01);
        EXPECT_EQ(u->read(hw::Uart::kMcr), 0x08);
    }
}

// Null-modem cables to two UARTs the test drives as the devices.
TEST(Monitor, BetweenTwoCabledDevices) {
    testing_support::Harness h;
    host::MachineOptions opts;
    // The first two UARTs are linetap's ports, cabled to the last two, which the test drives
    // through their registers: 3E8 acts as DTE1 and 2E8 as DTE2.
    opts.uarts = {
        {0x3F8, 4, "cable:3E8"}, {0x2F8, 3, "cable:2E8"}, {0x3E8, 5, "none"}, {0x2E8, 7, "none"}};
    std::string error;
    ASSERT_TRUE(host::build_devices(h.machine(), opts, error)) << error;
    hw::Machine& m = h.machine();
    for (std::uint16_t dev : {0x3E8, 0x2E8}) {  // 9600 8N1, FIFOs on
        m.out(dev + 3, 0x80);
        m.out(dev + 0, 12);
        m.out(dev + 1, 0);
        m.out(dev + 3, 0x03);
        m.out(dev + 2, 0x07);
    }
    ScratchDir dir;
    linetap::Linetap lt{h.pc()};
    linetap::take_blocks(lt);
    lt.port1_addr = 0x3F8, lt.port2_addr = 0x2F8, lt.irq1 = 4, lt.irq2 = 3;
    lt.rating = 14, lt.bauding = 9600, lt.wordlength = 8, lt.stopbit = 1, lt.parenable = 'N';
    lt.fyl_ok = 2;

    std::string at_dte2;
    h.pause(5 * kMs).then([&] {
        m.out(0x3E8 + 4, 0x03);  // DTE1 raises DTR and RTS
        m.out(0x3E8, 'Q');
        m.out(0x2E8, 'R');
    });
    h.pause(20 * kMs).then([&] {
        // B0 is CTS (10), DSR (20) and DCD (80). Only DTE1 raised its lines, so these reach DTE2
        // by way of the mode: port 2 repeats them as RTS and DTR, and the cable turns DTR into
        // both DSR and DCD.
        EXPECT_EQ(m.in(0x2E8 + 6) & 0xB0, 0xB0) << "DTE2 sees CTS, DSR and DCD";
        while (m.in(0x2E8 + 5) & 0x01) at_dte2 += static_cast<char>(m.in(0x2E8));
        EXPECT_EQ(m.in(0x3E8 + 5) & 0x01, 0x01);
        EXPECT_EQ(m.in(0x3E8), 'R');
    });
    h.key('q');
    ASSERT_EQ(h.run([&](plat::Pc&) { main_1(lt); }), 0);
    EXPECT_EQ(at_dte2, "Q");
    EXPECT_EQ(h.text(2, 3, 1), "Q");
    EXPECT_EQ(h.text(2, 15, 1), "R");
    for (int row : {9, 7, 4, 22, 20}) EXPECT_EQ(h.attr(69, row), kRed) << row;
}

// --------------------------------------------------------------- host mode

struct HostRig : Rig {
    // main_host serves two modes and picks by this field: 1 is host, 2 is transparent.
    HostRig() { lt.host = 1; }
};

// The three texts are padded to the same 33 cells, so a shorter one wipes out what a longer one
// left. The third F1 comes back to DTE1, where the mode started.
TEST(Host, F1CyclesTheTargetOfTypedBytes) {
    HostRig r;
    auto target = [&] { return r.text(46, 1, 33); };
    r.h.pause(1 * kMs).then([&] { EXPECT_EQ(target(), "              Send data to DTE1  "); });
    r.h.ext(59).then([&] { EXPECT_EQ(target(), "              Send data to DTE2  "); });
    r.h.ext(59).then([&] { EXPECT_EQ(target(), "       Send data to both device  "); });
    r.h.ext(59).then([&] { EXPECT_EQ(target(), "              Send data to DTE1  "); });
    r.h.key(27);
    ASSERT_EQ(r.run(main_host), 0);
    // Most checks sit inside the script, so a mode that ended early would skip them; this makes
    // sure the script ran to its end.
    EXPECT_TRUE(r.h.script_done());
    EXPECT_EQ(r.text(32, 1, 10), "<< Host >>");
    // Line-drawing characters for a divider at column 16, joined to the frame at rows 2 and 24.
    // Typed bytes appear to its left and device bytes to its right.
    EXPECT_EQ(r.h.ch(16, 2), 0xD1);
    EXPECT_EQ(r.h.ch(16, 7), 0xB3);
    EXPECT_EQ(r.h.ch(16, 24), 0xCF);
}

TEST(Host, F2SwitchesDtrOfPort1AndCountsOnlyTheRise) {
    HostRig r;
    r.h.pause(1 * kMs).then([&] {
        EXPECT_EQ(r.light_at(8), kYellow);
        EXPECT_EQ(r.count_at(8), counter(0));
    });
    // Extended code 60 is F2. The panel and the pin are checked together on each press: on gives
    // red, count 1 and DTR high; off gives yellow, DTR low and the count still 1.
    r.h.ext(60).pause(1 * kMs).then([&] {
        EXPECT_EQ(r.light_at(8), kRed);
        EXPECT_EQ(r.count_at(8), counter(1));
        EXPECT_TRUE(r.uart1->dtr_pin());
        EXPECT_FALSE(r.uart1->rts_pin());
    });
    r.h.ext(60).pause(1 * kMs).then([&] {
        EXPECT_EQ(r.light_at(8), kYellow);
        EXPECT_EQ(r.count_at(8), counter(1));
        EXPECT_FALSE(r.uart1->dtr_pin());
    });
    r.h.ext(63).key(27);  // F5: RTS of port 2, kept after the mode
    ASSERT_EQ(r.run(main_host), 0);
    EXPECT_TRUE(r.uart2->rts_pin());
    EXPECT_FALSE(r.uart2->dtr_pin());
    EXPECT_EQ(r.count_at(22), counter(1));
}

TEST(Host, TypedToBothGoesOnceToEachPortAndBothPanes) {
    HostRig r;
    // Two presses of F1 move the target from DTE1 past DTE2 to both. The pause gives the byte time
    // to leave the ports before Esc ends the mode.
    r.h.ext(59).ext(59).keys("k").pause(10 * kMs).key(27);
    ASSERT_EQ(r.run(main_host), 0);
    EXPECT_EQ(r.dte1->received_bytes(), "k");
    EXPECT_EQ(r.dte2->received_bytes(), "k");
    EXPECT_EQ(r.text(2, 3, 2), "k ");
    EXPECT_EQ(r.text(2, 15, 2), "k ");
    EXPECT_EQ(r.count_at(5), counter(1));
    EXPECT_EQ(r.count_at(17), counter(1));
}

// The keys come without pauses, while a ten-bit frame at 2400 baud takes about 4.2 ms, or 417 ms
// for all hundred. Writing to the UART without waiting for room would lose some of them.
TEST(Host, TypedFasterThanTheLineNothingIsLost) {
    HostRig r;
    r.set_rate(10, 2400.0f);
    std::string typed;
    for (int i = 0; i < 100; ++i) typed += static_cast<char>('a' + i % 26);
    r.h.keys(typed).pause(100 * kMs).key(27);
    ASSERT_EQ(r.run(main_host), 0);
    EXPECT_EQ(r.dte1->received_bytes(), typed);
    EXPECT_EQ(r.count_at(5), counter(100));
}

TEST(Host, DeviceBytesFillTheRightPane) {
    // The right pane is columns 17 to 61, 45 cells. Binary entries have one blank here, not the
    // two of monitor mode, so five entries of nine cells fill the row exactly. One extra byte is
    // sent to show the move to row 4.
    const std::pair<int, int> cases[] = {{0, 45}, {1, 5}, {2, 15}};  // format, entries a row
    for (auto [type, per_row] : cases) {
        HostRig r;
        r.lt.type_y = static_cast<std::int16_t>(type);
        r.dte1->send_at(5 * kMs, std::string(per_row + 1, 'A'));
        r.h.key(27);
        ASSERT_EQ(r.run(main_host), 0);
        const std::string entry = type == 0 ? "A" : type == 1 ? "01000001 " : "41 ";
        const int w = static_cast<int>(entry.size());
        EXPECT_EQ(r.text(17, 3, w), entry) << type;
        EXPECT_EQ(r.text(62 - w, 3, w), entry) << type;
        EXPECT_EQ(r.text(17, 4, w), entry) << type;
        EXPECT_EQ(r.count_at(6), counter(per_row + 1));
        EXPECT_EQ(r.count_at(17), counter(0)) << "the RXD row belongs to the typing";
        EXPECT_EQ(r.lt.cnt_rxd2, static_cast<std::uint64_t>(per_row + 1)) << "still counted";
        EXPECT_EQ(r.dte2->received_bytes(), "");
    }
}

// In monitor mode the same CTS would also light row 22 and raise RTS on port 2. Host mode does not
// relay, so that row and that pin stay as they were.
TEST(Host, ModemChangeCountsOnlyTheDevicesOwnRow) {
    HostRig r;
    r.dte1->lines_at(5 * kMs, kCts);
    r.h.pause(10 * kMs).key(27);
    ASSERT_EQ(r.run(main_host), 0);
    EXPECT_EQ(r.light_at(9), kRed);
    EXPECT_EQ(r.count_at(9), counter(1));
    EXPECT_EQ(r.light_at(22), kYellow);
    EXPECT_EQ(r.count_at(22), counter(0));
    EXPECT_FALSE(r.uart2->rts_pin());
}

// --------------------------------------------------------------- transparent mode

TEST(Transparent, ListensOnlyAndShowsThePanelAsMonitorDoes) {
    Rig r;
    r.lt.host = 2;
    r.dte1->send_at(5 * kMs, "abc");
    r.dte2->send_at(5 * kMs, "xy");
    r.dte1->lines_at(5 * kMs, kCts | kDsr);
    r.h.pause(20 * kMs).key('q');
    ASSERT_EQ(r.run(main_host), 0);
    EXPECT_EQ(r.text(32, 1, 17), "<< Transparent >>");
    EXPECT_EQ(r.dte1->received_bytes(), "");
    EXPECT_EQ(r.dte2->received_bytes(), "");
    EXPECT_EQ(r.text(2, 3, 4), "abc ");
    EXPECT_EQ(r.text(2, 15, 3), "xy ");
    EXPECT_EQ(r.count_at(6), counter(3));
    // The panel counts the bytes on the other side's row as if they had been relayed, although
    // neither device received any. Rows 20 and 22 below light up in the same way while the DTR and
    // RTS pins stay low.
    EXPECT_EQ(r.count_at(17), counter(3));
    EXPECT_EQ(r.count_at(18), counter(2));
    EXPECT_EQ(r.count_at(5), counter(2));
    for (int row : {9, 22, 7, 20}) {
        EXPECT_EQ(r.light_at(row), kRed) << row;
        EXPECT_EQ(r.count_at(row), counter(1)) << row;
    }
    for (hw::Uart* u : {r.uart1, r.uart2}) {
        EXPECT_FALSE(u->dtr_pin());
        EXPECT_FALSE(u->rts_pin());
    }
}

TEST(Transparent, AnyKeyEndsTheMode) {
    // The second key is F1, bytes 0 and ";". Its length is given because the string starts with a
    // zero byte. The mode takes one byte of a key, so ";" is left for the caller, while Esc and
    // "x" leave nothing.
    for (std::string key : {std::string("\x1b"), std::string("\0;", 2), std::string("x")}) {
        Rig r;
        r.lt.host = 2;
        const hw::FarPtr before = r.h.machine().get_vector(0x0C);
        r.h.keys(key + "!");  // the mark after the key tells where the keyboard ends
        std::string rest;
        ASSERT_EQ(r.h.run([&](plat::Pc& pc) {
            main_host(r.lt);
            for (int c; (c = pc.getch()) != '!';) rest += static_cast<char>(c);
        }),
                  0);
        EXPECT_EQ(rest, key.substr(1));
        EXPECT_EQ(r.h.machine().get_vector(0x0C), before);
    }
}

}  // namespace
