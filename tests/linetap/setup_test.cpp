// The UART setup dialog and its probes, on an emulated PC with COM ports at 3F8 and 2F8.
#include "linetap/setup/setup.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "host/devices.h"
#include "linetap/linetap.h"
#include "linetap/shell/screen.h"
#include "testing/harness.h"

namespace {

using testing_support::Harness;

// Arrow keys as the keyboard delivers them, a zero byte and the scan code (H is 72, P is 80). The
// explicit length keeps the zero, which would otherwise end the string at once.
const std::string kUp("\0H", 2), kDown("\0P", 2);

// Repeats whole keys, so an arrow keeps its two bytes together: times(kDown, 14) is 28 bytes and
// moves a list by 14 entries.
std::string times(const std::string& k, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += k;
    return s;
}

// For tests that put their own device on the bus, or need no serial port at all.
const std::vector<host::UartOption> kNoUarts;

// A machine with UARTs as the options give them, and linetap's state on it.
struct Bench {
    // The state in lt is built on this harness's PC. Members are destroyed in reverse order, so
    // with h declared first lt goes before the machine it refers to.
    std::unique_ptr<Harness> h;
    std::unique_ptr<linetap::Linetap> lt;

    // A set mask bit is a line that is switched off. B8 masks IRQ 3, 4, 5 and 7, and 3F masks IRQ
    // 8 to 13, which leaves 14 and 15 in use. The IRQ tests below depend on these defaults.
    explicit Bench(std::vector<host::UartOption> uarts = {{0x3F8, 4, "none"}, {0x2F8, 3, "none"}},
                   const std::string& uart_type = "16550", std::uint8_t master = 0xB8,
                   std::uint8_t slave = 0x3F) {
        hw::MachineConfig cfg = Harness::virtual_config();
        cfg.master_mask = master;
        cfg.slave_mask = slave;
        h = std::make_unique<Harness>(cfg);
        host::MachineOptions opts;
        opts.uarts = std::move(uarts);
        opts.uart_type = uart_type;
        std::string error;
        // A constructor cannot use the ASSERT macros, as they return from the function, so a
        // failure here is reported and the test goes on.
        EXPECT_TRUE(host::build_devices(h->machine(), opts, error)) << error;
        lt = std::make_unique<linetap::Linetap>(h->pc());
    }

    // Opens the dialog over the main screen and types `keys`; 0 when the dialog returned,
    // -1 when it was still waiting for a key.
    int dialog(const std::string& keys = "") {
        // With no keys given, the script is whatever the test has already queued on h; keys given
        // here are added after it.
        if (!keys.empty()) h->keys(keys);
        return h->run([&](plat::Pc&) {
            linetap::display_2(*lt);
            linetap::uart_menu(*lt);
        });
    }

    std::uint8_t probe(std::uint16_t base) {
        // The probe returns nothing itself: its verdict is left in uart_qc, 1 for a UART found and
        // 0 for none.
        h->run([&](plat::Pc&) { linetap::addr_test(*lt, base); });
        return static_cast<std::uint8_t>(lt->uart_qc);
    }

    std::string text(int col, int row, int len) const { return h->text(col, row, len); }
    std::uint8_t attr(int col, int row) const { return h->attr(col, row); }
};

// ---------------------------------------------------------------- addr_test

// Records every access to its eight ports, with the machine time.
struct Recorder : hw::IoDevice {
    struct Access {
        bool write;
        int offset;
        std::uint8_t value;
        hw::Micros at;
    };
    hw::Machine& m;
    std::uint16_t base;
    bool echo;  // loops back like a chip: data to data, DTR to DSR, RTS to CTS
    std::vector<Access> log;
    std::uint8_t last_data = 0;
    std::uint8_t mcr = 0;

    Recorder(hw::Machine& m_, std::uint16_t base_, bool echo_) : m(m_), base(base_), echo(echo_) {
        m.map_io(base, 8, this);
    }
    // The machine holds a plain pointer to this object, so the ports must be given back before it
    // goes. In the tests the recorder is declared after its bench and is therefore destroyed
    // first.
    ~Recorder() override { m.unmap_io(base, 8); }
    std::uint8_t io_read(std::uint16_t port) override {
        int off = port - base;
        // FF is what an empty bus reads as, so without echo the device looks like an address with
        // nothing behind it.
        std::uint8_t v = 0xFF;
        if (echo && off == 0) v = last_data;
        // In the modem control register DTR is bit 0 and RTS bit 1; in the modem status register
        // DSR is bit 5 and CTS bit 4. A control value of 13 thus reads back as 30. The loopback
        // bit itself is not looked at.
        if (echo && off == 6) v = static_cast<std::uint8_t>(((mcr & 1) << 5) | ((mcr & 2) << 3));
        log.push_back({false, off, v, m.now()});
        return v;
    }
    void io_write(std::uint16_t port, std::uint8_t value) override {
        int off = port - base;
        // Divisor writes to offset 0 land here too, as the latch is not modelled. With echo on,
        // the 16 reads that empty the receiver therefore return 0C, the divisor's low byte.
        if (off == 0) last_data = value;
        if (off == 4) mcr = value;
        log.push_back({true, off, value, m.now()});
    }
};

// Writes appear with their value and reads without, for example "w3=80 r6 ". What a read returned
// is the device's doing, while the text is meant to show what the probe did and in which order.
std::string describe(const std::vector<Recorder::Access>& log) {
    std::string s;
    char buf[24];
    for (const auto& a : log) {
        if (a.write) {
            std::snprintf(buf, sizeof buf, "w%d=%02X ", a.offset, a.value);
        } else {
            std::snprintf(buf, sizeof buf, "r%d ", a.offset);
        }
        s += buf;
    }
    return s;
}

TEST(AddrTest, WritesTheRegistersInTheirOrderWithTenMillisecondWaits) {
    struct Case {
        const char* name;
        bool echo;
        std::string data_part;  // between the FIFO clear and the modem-line checks
    };
    std::string all_nine;
    // Builds "w0=01 r0 " up to "w0=09 r0 ": each test byte is written and read back before the
    // next one. The "0" in front gives two digits because v stays below 10.
    for (int v = 1; v <= 9; ++v) all_nine += "w0=0" + std::to_string(v) + " r0 ";
    const Case cases[] = {
        {"a chip that gives every byte back", true, all_nine},
        // Nothing answers: the first byte fails and stops the data loop, but the line
        // checks still run.
        {"an address with nothing behind it", false, "w0=01 r0 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench b(kNoUarts);
        Recorder rec(b.h->machine(), 0x300, c.echo);
        hw::Micros start = b.h->machine().now();
        EXPECT_EQ(b.probe(0x300), c.echo ? 1 : 0);
        // The sequence in registers: open the latch, divisor 000C, close it with 8N1, FIFOs on,
        // loopback on, FIFOs cleared, then 16 reads, one for each place in the FIFO. After the
        // data come DTR alone, RTS alone, both and neither, each followed by a read of the modem
        // status. Loopback off and a last FIFO clear end it, also when no chip answered.
        EXPECT_EQ(describe(rec.log), "w3=80 w0=0C w1=00 w3=03 w2=C1 w4=10 w2=C7 " +
                                         times("r0 ", 16) + c.data_part +
                                         "w4=11 r6 w4=12 r6 w4=13 r6 w4=10 r6 w4=00 w2=C7 ");
        // Each read of the receive buffer comes 10 ms after the access before it.
        int reads = 0;
        // Updated after every access, reads and writes alike, so the difference is the wait just
        // before the read and not the time since the previous read. It can be compared exactly
        // because the machine's clock is emulated.
        hw::Micros prev = start;
        for (const auto& a : rec.log) {
            if (!a.write && a.offset == 0) {
                EXPECT_EQ(a.at - prev, 10 * hw::kMillisecond) << "read " << reads;
                ++reads;
            }
            prev = a.at;
        }
    }
}

// The 8250 and 16450 have no FIFO, so the probe must not depend on one. Base 3F0 covers 3F0 to 3F7
// and stops just short of the real UART at 3F8, and nothing is fitted at 3E8.
TEST(AddrTest, FindsEveryKindOfUartAndNothingWhereNoneIs) {
    struct Case {
        const char* type;
        const char* endpoint;
        std::uint16_t probed;
        int found;
    } cases[] = {
        {"16550", "none", 0x3F8, 1},
        {"16450", "none", 0x3F8, 1},
        {"8250", "none", 0x3F8, 1},
        {"16750", "none", 0x3F8, 1},
        // a loop plug outside plays no part in internal loopback
        {"16550", "loop", 0x3F8, 1},
        {"16550", "none", 0x3E8, 0},
        {"16550", "none", 0x3F0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.endpoint + " " + std::to_string(c.probed));
        Bench b({{0x3F8, 4, c.endpoint}, {0x2F8, 3, "none"}}, c.type);
        EXPECT_EQ(b.probe(c.probed), c.found);
    }
}

// Counts every access to the ports it covers.
struct PortSpy : hw::IoDevice {
    int accesses = 0;
    std::uint8_t io_read(std::uint16_t) override {
        ++accesses;
        return 0xFF;
    }
    void io_write(std::uint16_t, std::uint8_t) override { ++accesses; }
};

// Probing writes to the ports from the base up, and on system ports that would change interrupt
// masks, DMA or the timer. Such a base has to be turned down before the first access. All eight
// ports matter, not just the base: 1D + 4 is 21, the master's mask, and FFF9 + 7 wraps round to 0.
TEST(AddrTest, ABaseReachingSystemPortsIsNotFoundAndNeverTouched) {
    struct Case {
        std::uint16_t base;
        const char* reaches;
    } cases[] = {
        {0x0000, "the DMA controller"},
        {0x001D, "the master interrupt controller's mask at +4"},
        {0x0019, "the master interrupt controller at +7"},
        {0x0040, "the timer"},
        {0x005E, "the keyboard controller"},
        {0x009A, "the slave interrupt controller at +6 and +7"},
        {0x00F9, "port FF"},
        {0xFFF9, "port 0, wrapping past FFFF"},
        {0xFFFF, "ports 0-6, wrapping past FFFF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.base << ": " << c.reaches);
        Bench b(kNoUarts);
        PortSpy low, top;
        // The spies lie over ports 00 to FF and FFF8 to FFFF, so an access to a system port, or to
        // the end of the range before it wraps, is counted.
        b.h->machine().map_io(0x0000, 0x100, &low);
        b.h->machine().map_io(0xFFF8, 8, &top);
        EXPECT_EQ(b.probe(c.base), 0);
        EXPECT_EQ(low.accesses + top.accesses, 0);
    }
    // The first bases past the system board are probed as any other.
    for (std::uint16_t base : {std::uint16_t{0x0100}, std::uint16_t{0xFFF8}}) {
        Bench b(kNoUarts);
        // 0100 is the first base above the system board, and FFF8 is the highest whose eighth
        // port, FFFF, does not wrap. Both must reach the device and find it.
        Recorder rec(b.h->machine(), base, true);
        EXPECT_EQ(b.probe(base), 1) << std::hex << base;
    }
}

TEST(AddrTest, LeavesTheUart9600EightNoneOneFifoOnLoopbackOff) {
    Bench b;
    // Something else in the registers first.
    b.h->run([&](plat::Pc& pc) {
        // Sets divisor low to 1, then parity and a second stop bit, loopback with DTR, RTS and
        // OUT2, and two interrupts. 3F9 is written after 1F has closed the latch; earlier, the
        // value would have gone into the divisor.
        pc.outb(0x3FB, 0x80);
        pc.outb(0x3F8, 0x01);
        pc.outb(0x3FB, 0x1F);
        pc.outb(0x3FC, 0x1B);
        pc.outb(0x3F9, 0x05);
    });
    ASSERT_EQ(b.probe(0x3F8), 1);
    b.h->run([&](plat::Pc& pc) {
        EXPECT_EQ(pc.inb(0x3FB), 0x03) << "8 data bits, 1 stop bit, no parity, latch closed";
        EXPECT_EQ(pc.inb(0x3FC), 0x00) << "loopback, DTR, RTS, OUT1, OUT2 off";
        EXPECT_EQ(pc.inb(0x3FA) & 0xC0, 0xC0) << "FIFO enabled";
        EXPECT_EQ(pc.inb(0x3F9), 0x05) << "interrupt enable untouched";
        // Reopens the latch to read the divisor: 000C is 12, and 115200 / 12 = 9600. The interrupt
        // enable register had to be read before this, since 3F9 now answers as the divisor's high
        // byte.
        pc.outb(0x3FB, 0x83);
        EXPECT_EQ(pc.inb(0x3F8), 0x0C);
        EXPECT_EQ(pc.inb(0x3F9), 0x00);
        pc.outb(0x3FB, 0x03);
    });
}

// ---------------------------------------------------------------- irq_test

TEST(IrqTest, AMaskedLineIsFreeAnUnmaskedOneIsTaken) {
    struct Case {
        std::uint8_t master, slave;
        int irq;
        int passed;
    } cases[] = {
        {0xB8, 0x3F, 3, 1},
        {0xB8, 0x3F, 4, 1},
        {0xB8, 0x3F, 5, 1},
        {0xB8, 0x3F, 7, 1},
        {0xB8, 0x3F, 2, 0},
        {0xB8, 0x3F, 10, 1},
        {0xB8, 0x3F, 11, 1},
        {0xB8, 0x3F, 12, 1},
        {0xB8, 0x3F, 14, 0},
        {0xB8, 0x3F, 15, 0},
        // The other controller's mask plays no part.
        {0x00, 0x3F, 10, 1},
        {0xFF, 0x00, 10, 0},
        {0xFF, 0x00, 4, 1},
        {0x00, 0xFF, 4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << int{c.master} << "/" << int{c.slave}
                                          << std::dec << " IRQ " << c.irq);
        Bench b(kNoUarts, "16550", c.master, c.slave);
        b.h->run([&](plat::Pc& pc) {
            // The second round shows that the first changed nothing that the answer depends on.
            for (int round = 0; round < 2; ++round) {
                // 7 is neither of the two answers, so a result that was not written would be
                // noticed.
                b.lt->irq_passed = 7;
                linetap::irq_test(*b.lt, static_cast<std::int16_t>(c.irq));
                EXPECT_EQ(b.lt->irq_passed, c.passed) << "round " << round;
            }
            EXPECT_EQ(pc.inb(0x21), c.master) << "masks are only read";
            EXPECT_EQ(pc.inb(0xA1), c.slave);
        });
    }
}

// ---------------------------------------------------------------- the dialog

// The keys that take both ports through at 3F8 (IRQ 4) and 2F8 (IRQ 3).
const std::string kPorts =
    "03f8\r"
    "\r"
    "02f8\r"
    "\r";

// A copy of what the dialog stores when it is left through OK, so that one comparison covers all
// the settings at once, including those that must not have changed.
struct Settings {
    std::int16_t port1, port2;
    std::uint16_t irq1, irq2;
    float bauding;
    std::int16_t rating;
    std::uint16_t wordlength;
    float stopbit;
    char parenable;
    std::uint16_t paritybit;
    char uart_opt;
    bool operator==(const Settings&) const = default;
};

Settings stored(const linetap::Linetap& lt) {
    // Filled by position, so the order here must follow the fields of Settings. Two neighbours of
    // the same type, such as irq1 and irq2, could be swapped without a complaint from the
    // compiler.
    return {lt.port1_addr, lt.port2_addr, lt.irq1,      lt.irq2,      lt.bauding, lt.rating,
            lt.wordlength, lt.stopbit,    lt.parenable, lt.paritybit, lt.uart_opt};
}

// The state of a fresh Linetap: all zero except uart_opt, which holds 'l' until OK sets it to 'Y'.
// Leaving by Esc or Cancel must give exactly this.
const Settings kNothing{0, 0, 0, 0, 0.0f, 0, 0, 0.0f, 0, 0, 'l'};

// GoogleTest finds this by its name and uses it in failure messages; without it a mismatch would
// be printed as raw bytes. Ports are in hexadecimal, and a parenable of zero is written as '0' to
// keep the text readable.
void PrintTo(const Settings& s, std::ostream* os) {
    *os << std::hex << s.port1 << "/" << s.port2 << std::dec << " irq " << s.irq1 << "/" << s.irq2
        << " " << s.bauding << " [" << s.rating << "] " << s.wordlength << " bits " << s.stopbit
        << " stop " << (s.parenable ? s.parenable : '0') << s.paritybit << " opt " << s.uart_opt;
}

// The frame line at the bottom of the dialog, white on light grey.
void expect_frame_line(const Bench& b) {
    // Columns 21 and 52 hold the corners and are left out. Messages start at column 23, so this
    // range also catches a cell of an old message that was not restored.
    for (int c = 22; c <= 51; ++c) {
        EXPECT_EQ(b.text(c, 22, 1), "\xC4") << "column " << c;
        EXPECT_EQ(b.attr(c, 22), 0x7F) << "column " << c;
    }
}

// A message over the frame line, in blinking red on black.
void expect_message(const Bench& b, const std::string& text) {
    EXPECT_EQ(b.text(23, 22, static_cast<int>(text.size())), text);
    for (int i = 0; i < static_cast<int>(text.size()); ++i)
        EXPECT_EQ(b.attr(23 + i, 22), 0x84) << "column " << 23 + i;
    // The cell after the text must still be frame. A message of 29 characters, such as " Error!
    // IRQ 14 Not Available ", already ends at column 51, and the next cell is the corner at 52, so
    // it is not checked for that length.
    if (text.size() < 29) {
        EXPECT_EQ(b.text(23 + static_cast<int>(text.size()), 22, 1), "\xC4");
    }
}

TEST(SetupDialog, OpensWithEmptyFieldsAndThePortOneLabelActive) {
    Bench b;
    // Queued before any key, so it runs when the dialog first waits for input, with everything
    // drawn and nothing typed. The Esc given to dialog() below comes after it.
    b.h->then([&] {
        const Bench& v = b;
        EXPECT_EQ(v.text(20, 5, 34), " \xDA\xC4\xC4\xC4\xC4\xC4 *** UART SETUP *** " +
                                         std::string(5, '\xC4') + "\xBF ");
        EXPECT_EQ(v.attr(20, 5), 0x7F);
        EXPECT_EQ(v.attr(30, 5), 0x7F);
        EXPECT_EQ(v.text(21, 22, 32), "\xC0" + std::string(30, '\xC4') + "\xD9");
        EXPECT_EQ(v.text(21, 12, 1), "\xB3");
        EXPECT_EQ(v.text(53, 12, 1), " ");
        EXPECT_EQ(v.attr(53, 12), 0x7F);
        EXPECT_EQ(v.attr(54, 12), 0x1F) << "the frame outside the dialog";

        // Where each label stands and which cells its field covers. The active label is 7E, yellow
        // on grey, and the others are black; Port 1 starts as the active one.
        struct Field {
            const char* label;
            int x, y;
            std::uint8_t label_attr;
            int field, size;
        } fields[] = {
            {"Port 1", 23, 7, 0x7E, 29, 6},     {"IRQ 1", 39, 7, 0x70, 44, 4},
            {"Port 2", 23, 9, 0x70, 29, 6},     {"IRQ 2", 39, 9, 0x70, 44, 4},
            {"Baudrate", 25, 11, 0x70, 33, 10}, {"Word length", 25, 13, 0x70, 36, 3},
            {"Stop bit", 25, 15, 0x70, 34, 3},  {"Parity enable", 25, 17, 0x70, 38, 3},
            {"Parity", 25, 19, 0x70, 31, 4},
        };
        for (const Field& f : fields) {
            SCOPED_TRACE(f.label);
            EXPECT_EQ(v.text(f.x, f.y, static_cast<int>(std::string(f.label).size())), f.label);
            EXPECT_EQ(v.attr(f.x, f.y), f.label_attr);
            // Address fields begin at column 29 and are six cells wide: four green ones for the
            // digits at 30 to 33, with a blue one on each side. List fields are blue throughout
            // until they show an entry.
            bool address = f.field == 29;
            for (int c = f.field; c < f.field + f.size; ++c) {
                bool green = address && c >= 30 && c <= 33;
                EXPECT_EQ(v.text(c, f.y, 1), " ") << c;
                // Just the background is compared, as the foreground of a blank cell cannot be
                // seen.
                EXPECT_EQ(v.attr(c, f.y) & 0x70, green ? 0x20 : 0x10) << c;
            }
            // The cell right after the field. Lists have a green down arrow there; addresses are
            // typed, so theirs is plain grey.
            int mark = f.field + f.size;
            EXPECT_EQ(v.text(mark, f.y, 1), address ? " " : "\x1F");
            EXPECT_EQ(v.attr(mark, f.y) & 0x70, address ? 0x70 : 0x20);
        }
        EXPECT_EQ(v.text(27, 21, 18), "   OK      Cancel ");
        EXPECT_EQ(v.attr(27, 21), 0x20);
        EXPECT_EQ(v.attr(37, 21), 0x20);
        EXPECT_EQ(v.text(1, 25, 20),
                  " Enter"
                  "Select"
                  "  BckSpc");
        // Three cursor shapes are told apart in these tests: 0 hidden, 1 a block after the fourth
        // digit, and 2 while a digit is awaited.
        EXPECT_EQ(v.h->machine().console().cursor_shape(), 2);
        EXPECT_EQ(v.h->machine().console().cursor_col(), 30);
        EXPECT_EQ(v.h->machine().console().cursor_row(), 7);
    });
    EXPECT_EQ(b.dialog("\x1b"), 0);
    EXPECT_EQ(b.h->machine().console().cursor_shape(), 0) << "every way out hides the cursor";
    EXPECT_EQ(stored(*b.lt), kNothing);
}

TEST(SetupDialog, OkStoresEveryChoiceAndLeavesTheValuesShown) {
    Bench b;
    // With parity switched off the Parity field is passed over, yet its remembered choice is
    // stored all the same: paritybit comes out as 1 next to a parenable of 'N'.
    b.lt->parbit_y = 1;  // odd parity chosen in an earlier run, hidden below
    // After the ports, 14 steps down reach 9600, one up wraps from 5 to 8 bits, one down gives 2
    // stop bits and one down disables parity. As the Parity field is skipped, the last Enter
    // already falls on OK.
    EXPECT_EQ(b.dialog(kPorts + times(kDown, 14) + "\r" + kUp + "\r" + kDown + "\r" + kDown + "\r" +
                       "\r"),
              0);
    EXPECT_EQ(stored(*b.lt), (Settings{0x3F8, 0x2F8, 4, 3, 9600.0f, 14, 8, 2.0f, 'N', 1, 'Y'}));
    struct Shown {
        int x, y;
        const char* text;
    } shown[] = {{30, 7, "03F8"},    {45, 7, " 4"}, {30, 9, "02F8"}, {45, 9, " 3"},
                 {35, 11, "  9600"}, {37, 13, "8"}, {35, 15, "2"},   {39, 17, "N"}};
    for (const Shown& s : shown) {
        EXPECT_EQ(b.text(s.x, s.y, static_cast<int>(std::string(s.text).size())), s.text);
        EXPECT_EQ(b.attr(s.x, s.y), 0x2F) << s.text;
    }
    EXPECT_EQ(b.attr(34, 15) & 0x70, 0x10) << "around the single digit the field is blue";
    EXPECT_EQ(b.text(31, 19, 4), "    ") << "parity disabled: its field stays empty";
    EXPECT_EQ(b.attr(31, 19) & 0x70, 0x10);
    // Column 25 lies inside the label on each of these rows. A black foreground on all of them
    // means that no field is active any more.
    for (int row : {7, 9, 11, 13, 15, 17}) EXPECT_EQ(b.attr(25, row) & 0x0F, 0) << row;
    EXPECT_EQ(b.attr(23, 7), 0x70);
    EXPECT_EQ(b.attr(27, 21), 0x2F) << "OK has the focus";
    EXPECT_EQ(b.h->machine().console().cursor_shape(), 0);
}

TEST(SetupDialog, FirstOpeningStartsTheListsAtTheirFirstEntries) {
    Bench b;
    // One Enter each for Baudrate, Word length, Stop bit, Parity enable and Parity, and the sixth
    // on OK.
    EXPECT_EQ(b.dialog(kPorts + "\r\r\r\r\r\r"), 0);
    // 50 baud, 5 bits, 1 stop bit, parity on, even.
    EXPECT_EQ(stored(*b.lt), (Settings{0x3F8, 0x2F8, 4, 3, 50.0f, 0, 5, 1.0f, 'Y', 0, 'Y'}));
    EXPECT_EQ(b.text(35, 11, 6), "    50");
    EXPECT_EQ(b.text(31, 19, 4), "EVEN");
}

// Each case types into the Port 1 field of a fresh machine. The key after a message only dismisses
// it: in "03f\rx8\r" the "x" is swallowed and the "8" becomes the fourth digit. In
// "03e8\rx\b\bf8\r" two digits are taken back, and "f8" turns 03E8 into 03F8.
TEST(SetupDialog, AddressEntry) {
    struct Case {
        const char* name;
        std::string keys;
        std::vector<std::string> messages;  // in the order they appear
        std::uint16_t port1;                // accepted address, 0 when the dialog was left
        const char* uart_type = "16550";
    } cases[] = {
        {"lower case is taken and shown upper case", "03f8\r", {}, 0x3F8},
        {"Enter before four digits", "03f\rx8\r", {" Four Hexadecimal Numbers!! "}, 0x3F8},
        {"BckSpc at the first position stays there", "5\b\b03f8\r", {}, 0x3F8},
        {"Tab and other keys are ignored while typing", "0\tg3 f8\r", {}, 0x3F8},
        {"Tab also starts the test", "03f8\t", {}, 0x3F8},
        {"BckSpc after a failed test reopens the last digits",
         "03e8\rx\b\bf8\r",
         {" Error! Port 3e8 Not Found "},
         0x3F8},
        {"Enter again tests again",
         "03e8\rx\ry\x1b",
         {" Error! Port 3e8 Not Found ", " Error! Port 3e8 Not Found "},
         0},
        {"Esc after four digits", "03f8\x1b", {}, 0},
        {"nothing at address 0", "0000\rx\x1b", {" Error! Port 0 Not Found "}, 0},
        {"an address on the interrupt controller",
         "001d\rx\x1b",
         {" Error! Port 1d Not Found "},
         0},
        {"an 8250, without FIFO, is found", "03f8\r", {}, 0x3F8, "8250"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench b({{0x3F8, 4, "none"}, {0x2F8, 3, "none"}}, c.uart_type);
        std::vector<std::string> seen;
        // Watch the frame line each time the program waits for a key.
        std::string keys = c.keys;
        // A check goes in front of each key, so a message is seen at the moment the program waits
        // for the key that dismisses it. Checking once at the end would find the frame line
        // already restored.
        for (char k : keys) {
            b.h->then([&] {
                if (b.attr(23, 22) == 0x84) {
                    std::string line = b.text(23, 22, 29);
                    std::size_t end = 0;
                    // The message ends where the blinking red ends, since its length differs from
                    // case to case. The limit is the 29 cells from column 23 to the end of the
                    // frame line.
                    while (end < line.size() && b.attr(23 + static_cast<int>(end), 22) == 0x84)
                        ++end;
                    seen.push_back(line.substr(0, end));
                }
            });
            b.h->key(static_cast<std::uint8_t>(k));
        }
        b.h->then([&] { EXPECT_EQ(b.lt->portemp1_addr, static_cast<std::int16_t>(c.port1)); });
        int rc = b.dialog();
        EXPECT_EQ(seen, c.messages);
        // Port 0 marks the cases that leave by Esc. In the others the keys run out with the dialog
        // waiting at IRQ 1, which dialog() reports as -1.
        if (c.port1 != 0) {
            EXPECT_EQ(rc, -1) << "still in the dialog, at IRQ 1";
            EXPECT_EQ(b.text(30, 7, 4), "03F8");
            EXPECT_EQ(b.attr(39, 7), 0x7E) << "IRQ 1 is active";
            EXPECT_EQ(b.text(1, 25, 15),
                      " Enter"
                      "Select"
                      " \x19\x18");
        } else {
            EXPECT_EQ(rc, 0) << "Esc leaves the dialog";
            EXPECT_EQ(b.h->machine().console().cursor_shape(), 0);
        }
        expect_frame_line(b);
    }
}

// One run through the address field: a failed test, the digits kept, correction by BckSpc, and a
// second message for too few digits. Each step continues from the state the one before it left, so
// their order matters.
TEST(SetupDialog, MessagesBlinkOverTheFrameLineUntilAKey) {
    Bench b;
    b.h->keys("03e8\r").then([&] {
        expect_message(b, " Error! Port 3e8 Not Found ");
        EXPECT_EQ(b.h->machine().console().cursor_shape(), 0) << "hidden while the test runs";
    });
    b.h->keys("x").then([&] {
        expect_frame_line(b);
        EXPECT_EQ(b.text(30, 7, 4), "03E8") << "the digits stay for correcting";
        EXPECT_EQ(b.h->machine().console().cursor_shape(), 1) << "block cursor after the digits";
        EXPECT_EQ(b.h->machine().console().cursor_col(), 34);
    });
    b.h->keys("\b").then([&] {
        EXPECT_EQ(b.text(30, 7, 4), "03E ");
        EXPECT_EQ(b.attr(33, 7), 0x2F);
        EXPECT_EQ(b.h->machine().console().cursor_shape(), 2);
        EXPECT_EQ(b.h->machine().console().cursor_col(), 33);
    });
    // Three digits are left and four BckSpc are sent. The extra one must do nothing, so the cursor
    // stops at column 30, the first digit.
    b.h->keys("\b\b\b\b").then([&] {
        EXPECT_EQ(b.text(30, 7, 4), "    ");
        EXPECT_EQ(b.h->machine().console().cursor_col(), 30);
    });
    b.h->keys("03F\r").then([&] { expect_message(b, " Four Hexadecimal Numbers!! "); });
    b.h->keys("x").then([&] { expect_frame_line(b); });
    EXPECT_EQ(b.dialog("\x1b"), 0);
}

// A UART does answer at 3F8, so the probe alone would accept the address a second time; the
// refusal has to come from the comparison with port 1. Afterwards three BckSpc leave the "0", and
// "2f8" completes 02F8.
TEST(SetupDialog, PortTwoEqualToPortOneIsRefusedAlthoughTheUartAnswers) {
    Bench b;
    b.h->keys("03f8\r\r03f8\r").then([&] { expect_message(b, "Error! Port 3f8 Already Used"); });
    b.h->keys("x").then([&] {
        expect_frame_line(b);
        EXPECT_EQ(b.attr(23, 9), 0x7E) << "still in the Port 2 field";
    });
    b.h->keys("\b\b\b2f8\r").then([&] {
        // Accepted addresses go into working copies first. The real settings are written on OK,
        // which is why Esc at the end leaves them untouched.
        EXPECT_EQ(b.lt->portemp2_addr, 0x2F8);
        EXPECT_EQ(b.text(30, 9, 4), "02F8");
        EXPECT_EQ(b.attr(39, 9), 0x7E) << "IRQ 2 is active";
    });
    EXPECT_EQ(b.dialog("\x1b"), 0);
    EXPECT_EQ(stored(*b.lt), kNothing);
}

TEST(SetupDialog, KnownComAddressesPreselectTheirIrq) {
    struct Case {
        std::string keys;  // up to and including the field under test
        int col, row;
        const char* shown;
    } cases[] = {
        {"03f8\r", 45, 7, " 4"},         {"02f8\r", 45, 7, " 3"},
        {"03e8\r", 45, 7, "10"},  // any other address keeps the earlier choice
        {"03e8\r\r02f8\r", 45, 9, " 3"}, {"02f8\r\r03f8\r", 45, 9, " 4"},
        {"03f8\r\r03e8\r", 45, 9, "11"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        Bench b({{0x3F8, 4, "none"}, {0x2F8, 3, "none"}, {0x3E8, 5, "none"}});
        // Positions in the IRQ list, not line numbers: 5 shows IRQ 10 and 6 shows IRQ 11. 3F8 and
        // 2F8 override them with 4 and 3, while 3E8 leaves them as they are.
        b.lt->irq1_y = 5;
        b.lt->irq2_y = 6;
        EXPECT_EQ(b.dialog(c.keys), -1);
        EXPECT_EQ(b.text(c.col, c.row, 2), c.shown);
        EXPECT_EQ(b.attr(c.col, c.row), 0x2F);
    }
}

TEST(SetupDialog, RefusedIrqsKeepTheFieldOpen) {
    struct Case {
        const char* name;
        std::string keys;  // to the refused entry, Enter included
        std::string message;
        const char* entry;
        std::string to_free;  // to a line that is free
    } cases[] = {
        {"unmasked line", "03e8\r\r", " Error! IRQ 2 Not Available ", " 2", kDown},
        {"two-digit line", "03f8\r" + times(kUp, 4) + "\r", " Error! IRQ 14 Not Available ", "14",
         kUp},
        {"port 1's line, although free", "03f8\r\r02f8\r" + kDown + "\r",
         " Error! IRQ 4 Not Available ", " 4", kDown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench b({{0x3F8, 4, "none"}, {0x2F8, 3, "none"}, {0x3E8, 5, "none"}});
        // The case about port 1's line is the one that fails in the IRQ 2 field, on row 9; the
        // other two fail in IRQ 1, on row 7.
        int row = c.name[0] == 'p' ? 9 : 7;
        b.h->keys(c.keys).then([&] {
            expect_message(b, c.message);
            EXPECT_EQ(b.lt->irq_passed, 0);
        });
        b.h->keys("x").then([&] {
            expect_frame_line(b);  // no cell of the message is left
            EXPECT_EQ(b.text(45, row, 2), c.entry) << "same entry still selected";
            EXPECT_EQ(b.attr(39, row), 0x7E);
        });
        // The next line is free and taken.
        b.h->keys(c.to_free + "\r").then([&] { EXPECT_EQ(b.attr(39, row), 0x70); });
        EXPECT_EQ(b.dialog("\x1b"), 0);
    }
}

TEST(SetupDialog, BaudrateListWrapsAndShows134Point5WithADecimal) {
    Bench b;
    b.h->keys(kPorts).then([&] { EXPECT_EQ(b.text(35, 11, 6), "    50"); });
    b.h->keys(kUp).then([&] { EXPECT_EQ(b.text(35, 11, 6), "115200"); });
    b.h->keys(kDown).then([&] { EXPECT_EQ(b.text(35, 11, 6), "    50"); });
    b.h->keys(times(kDown, 3)).then([&] { EXPECT_EQ(b.text(35, 11, 6), " 134.5"); });
    b.h->keys(kDown).then([&] { EXPECT_EQ(b.text(35, 11, 6), "   150"); });
    b.h->keys("P").then([&] { EXPECT_EQ(b.text(35, 11, 6), "   300") << "P is Down"; });
    // None of these changes the entry. The zero at the end is the first half of an arrow key whose
    // second half, "H", comes in the next step, so a key split over two waits must still work as
    // Up.
    b.h->keys(std::string("xq\0", 3));
    b.h->keys("H").then([&] {
        EXPECT_EQ(b.text(35, 11, 6), "   150");
        EXPECT_EQ(b.attr(25, 11), 0x7E);
    });
    EXPECT_EQ(b.dialog("\x1b"), 0);
    EXPECT_EQ(stored(*b.lt), kNothing) << "Esc in the Baudrate field stores nothing";
    // The list position outlives Esc although the settings do not: 4 is the entry for 150 baud,
    // and the next opening starts there.
    EXPECT_EQ(b.lt->baud_y, 4);

    // The next opening offers the entries last shown.
    b.h->keys(kPorts).then([&] { EXPECT_EQ(b.text(35, 11, 6), "   150"); });
    EXPECT_EQ(b.dialog("\x1b"), 0);
}

TEST(SetupDialog, StopBitsFollowTheWordLength) {
    Bench b;
    // A UART's long stop setting means 1.5 bits with 5-bit words and 2 bits with longer ones, so a
    // remembered 2 has to turn into 1.5 here and back into 2 once the word length is 8.
    b.lt->stop_y = 2;  // 2 stop bits chosen earlier, with 5-bit words now
    const std::string to_stop = kPorts + "\r" + "\r";
    b.h->keys(to_stop).then([&] {
        EXPECT_EQ(b.text(34, 15, 3), "1.5");
        EXPECT_EQ(b.attr(34, 15), 0x2F);
    });
    b.h->keys(kDown).then([&] {
        // "1.5" fills all three cells in green, while "1" stands in the middle one. The outer two
        // must go back to blanks on blue, or parts of the wider entry would stay visible.
        EXPECT_EQ(b.text(34, 15, 3), " 1 ");
        EXPECT_EQ(b.attr(34, 15) & 0x70, 0x10);
        EXPECT_EQ(b.attr(35, 15), 0x2F);
        EXPECT_EQ(b.attr(36, 15) & 0x70, 0x10);
    });
    b.h->keys(kUp).then([&] { EXPECT_EQ(b.text(34, 15, 3), "1.5"); });
    b.h->keys(kUp).then([&] { EXPECT_EQ(b.text(34, 15, 3), " 1 ") << "only two entries"; });
    // Up returns to 1.5. The Enters then take Stop bit, Parity enable and Parity, the first Tab
    // moves from OK to Cancel, and the second starts another round at Port 1.
    b.h->keys(kUp + "\r\r\r\t\t").then([&] {
        EXPECT_EQ(b.lt->stop_y, 1);
        EXPECT_EQ(b.attr(23, 7), 0x7E) << "second round, at Port 1";
    });
    // Second round: back to 8 bits, and 1.5 becomes 2.
    b.h->keys("\r\r\r\r\r" + kUp + "\r").then([&] {
        EXPECT_EQ(b.text(34, 15, 3), " 2 ");
        EXPECT_EQ(b.attr(35, 15), 0x2F);
    });
    b.h->keys("\r\r\r\r");
    EXPECT_EQ(b.dialog(), 0);
    EXPECT_EQ(b.lt->stopbit, 2.0f);
    EXPECT_EQ(b.lt->wordlength, 8);
}

TEST(SetupDialog, ParityShowsOddInAFreshField) {
    Bench b;
    b.h->keys(kPorts + "\r\r\r\r").then([&] { EXPECT_EQ(b.text(31, 19, 4), "EVEN"); });
    b.h->keys(kDown).then([&] {
        EXPECT_EQ(b.text(31, 19, 4), "ODD ");
        // "ODD" is one letter shorter than "EVEN", so column 34 has to be cleared to blue, or the
        // last letter of "EVEN" would remain.
        EXPECT_EQ(b.attr(33, 19), 0x2F);
        EXPECT_EQ(b.attr(34, 19) & 0x70, 0x10);
    });
    EXPECT_EQ(b.dialog("\r\r"), 0);
    EXPECT_EQ(b.lt->parenable, 'Y');
    EXPECT_EQ(b.lt->paritybit, 1);
}

TEST(SetupDialog, ButtonsLeaveOrGoRoundAgain) {
    // Both ports, then one Enter for each of the five list fields; with parity enabled the Parity
    // field is among them.
    const std::string to_ok = kPorts + "\r\r\r\r\r";
    struct Case {
        const char* name;
        std::string keys;  // from OK having the focus
        bool stores;
    } cases[] = {
        {"Enter on OK", "\r", true},
        {"other keys on OK do nothing", "x \b" + kDown + "\r", true},
        {"Esc on OK", "\x1b", false},
        {"Enter on Cancel", "\t\r", false},
        {"Esc on Cancel", "\tx\x1b", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench b;
        b.h->keys(to_ok).then([&] {
            EXPECT_EQ(b.attr(27, 21), 0x2F);
            EXPECT_EQ(b.attr(37, 21), 0x20);
        });
        EXPECT_EQ(b.dialog(c.keys), 0);
        // uart_opt tells the caller how the dialog ended: 'Y' after OK, and otherwise the value it
        // had before.
        EXPECT_EQ(b.lt->uart_opt, c.stores ? 'Y' : 'l');
        EXPECT_EQ(b.lt->port1_addr, c.stores ? 0x3F8 : 0);
        EXPECT_EQ(b.h->machine().console().cursor_shape(), 0);
    }
}

TEST(SetupDialog, TabOnCancelGoesRoundAndTestsTheAddressesAgain) {
    Bench b;
    hw::Micros round_start = 0;
    b.h->keys(kPorts + "\r\r\r\r\r" + "\t").then([&] {
        EXPECT_EQ(b.attr(27, 21), 0x20);
        EXPECT_EQ(b.attr(37, 21), 0x2F) << "Cancel has the focus";
    });
    b.h->keys("\t").then([&] {
        EXPECT_EQ(b.attr(37, 21), 0x20);
        EXPECT_EQ(b.attr(23, 7), 0x7E) << "Port 1 again, nothing redrawn";
        EXPECT_EQ(b.text(30, 7, 4), "03F8");
        EXPECT_EQ(b.text(35, 11, 6), "    50");
        EXPECT_EQ(b.h->machine().console().cursor_col(), 34) << "after the fourth digit";
        // Taken while the dialog waits at Port 1, so the time measured in the next step runs from
        // the Enter that starts the test.
        round_start = b.h->machine().now();
    });
    b.h->keys("\r").then([&] {
        // A successful probe waits 10 ms before each of its 16 + 9 reads of the receive buffer,
        // 250 ms in all. Accepting the old address without a test would take far less.
        EXPECT_GE(b.h->machine().now() - round_start, 250 * hw::kMillisecond) << "tested again";
        EXPECT_EQ(b.attr(39, 7), 0x7E);
    });
    b.h->keys(
           "\r"
           "\b\b\b3e8\r")
        .then([&] { expect_message(b, " Error! Port 3e8 Not Found "); });
    // Dismisses the message, restores 02F8 and takes its IRQ. One step down then moves the rate
    // from 50 to 75, and the six Enters take the five lists and OK.
    b.h->keys(
        "x\b\b\b2f8\r"
        "\r" +
        kDown + "\r\r\r\r\r\r");
    EXPECT_EQ(b.dialog(), 0);
    EXPECT_EQ(stored(*b.lt), (Settings{0x3F8, 0x2F8, 4, 3, 75.0f, 1, 5, 1.0f, 'Y', 0, 'Y'}));
}

// Runs the whole program loop rather than the dialog alone. On return the dialog's cells must be
// overwritten by the main screen, the menu back on Setup with its key help, and the cursor hidden.
TEST(SetupDialog, FromTheMainMenuAndBackWithTheFrameRedrawn) {
    Bench b;
    b.h->keys("\r" + kPorts + times(kDown, 14) + "\r" + kUp + "\r\r\r\r\r").then([&] {
        EXPECT_EQ(b.lt->uart_opt, 'Y');
        EXPECT_EQ(b.text(30, 7, 4), "    ") << "the dialog is gone";
        EXPECT_EQ(b.attr(30, 7), 0x1F);
        EXPECT_EQ(b.text(34, 14, 11), " DTE2/DCE2 ") << "the frame is back";
        EXPECT_EQ(b.text(30, 12, 1), "\xCD");
        EXPECT_EQ(b.text(5, 3, 11), "Setup      ");
        EXPECT_EQ(b.attr(6, 3), 0x20) << "Setup is highlighted again";
        EXPECT_EQ(b.text(1, 25, 6), " Enter");
        EXPECT_EQ(b.h->machine().console().cursor_shape(), 0);
    });
    // From Setup, Up and Enter choose the entry that ends run(), so the script finishes with a
    // return value of 0.
    b.h->keys(kUp + "\r");
    EXPECT_EQ(b.h->run([&](plat::Pc&) { linetap::run(*b.lt); }), 0);
    EXPECT_EQ(stored(*b.lt), (Settings{0x3F8, 0x2F8, 4, 3, 9600.0f, 14, 8, 1.0f, 'Y', 0, 'Y'}));
}

}  // namespace
