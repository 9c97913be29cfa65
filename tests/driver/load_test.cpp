// Loading the driver: the device line, the system check, hooking, the UART programming and
// the report, as the system and the boards see them.
#include <gtest/gtest.h>

#include "driver/device_line.h"
#include "rig.h"
#include "testing/host_helpers.h"

namespace {

using drvtest::Rig;

// The banner ends in CR LF, while the messages and report lines below end in LF CR. The tests
// compare output byte for byte, so both orders must stay as they are.
const std::string kBanner = " VANTO FIFO driver 1.00  (c) 1991 Vanto Data Systems\r\n";
const std::string kBadIrq = "...Bad IRQ, possible value in 2 3 4 5 6 7 10 11 12 15\n\r";
const std::string kNotInstalled = "...Driver not installed \n\r";

// Both arguments fill a two-character field padded with a leading blank, as in " 5", "11" or " 8";
// the defaults match a 16-port load with no options.
std::string report16(const std::string& irq = " 5", const std::string& open = "16") {
    return "  Board adresses 1    : 180H 188H 190H 198H 1A0H 1A8H 1B0H 1B8H\n\r"
           "  IRQ vector          : 1C2H\n\r"
           "  Board adresses 2    : 280H 288H 290H 298H 2A0H 2A8H 2B0H 2B8H\n\r"
           "  IRQ vector          : 2C2H\n\r"
           "  Irq                 : " +
           irq +
           "\n\r"
           "  Open ports          : " +
           open + "\n\r";
}

TEST(DriverLoad, EmptyOptionsGiveTheDefaultsAndTheFullReport) {
    Rig r(16);
    // The load request runs the driver's whole start, so everything checked below is state left
    // behind in memory, interrupt vectors, controllers and UARTs.
    os::LoadResult res = r.boot();
    ASSERT_TRUE(res.error.empty()) << res.error;
    EXPECT_EQ(r.sys->output(), kBanner + report16());
    // In a device driver's status word bit 8 means done and bit 15 means error, so 0x0100 is a
    // clean finish.
    EXPECT_EQ(res.status, 0x0100);
    // The break address tells the system where the resident part ends. Here that is the start of
    // the load-time code, so the loop below expects only zeros from there to the end of the image.
    EXPECT_EQ(res.break_address, (xios::FarPtr{res.seg, r.L.load_time}));
    for (int i = r.L.load_time; i < res.image_size; ++i)
        ASSERT_EQ(r.get8(i), 0) << "the load-time part is given back, offset " << i;

    // Device header.
    EXPECT_EQ(r.m.peek_far(r.at(0)), (xios::FarPtr{0xFFFF, 0xFFFF}));
    // Bit 15 of the attribute word at offset 4 marks a character device, whose eight-character
    // name follows at offset 10.
    EXPECT_EQ(r.get16(4), 0x8000);
    std::string name;
    for (int i = 0; i < 8; ++i) name += static_cast<char>(r.get8(10 + i));
    EXPECT_EQ(name, "VANTOF16");

    // Hooks: the dispatcher in the hook slot, IRQ 5's vector, the timer tick; IRQ 5 unmasked.
    EXPECT_EQ(r.m.peek_far({os::kSysData, r.sys->hook_offset()}), r.at(r.L.serial_dispatch));
    // The first interrupt controller's inputs start at vector 8, so IRQ 5 arrives at 8 + 5 = 0x0D
    // and the timer, IRQ 0, at 0x08.
    EXPECT_EQ(r.m.get_vector(0x0D), r.at(r.L.board_interrupt));
    EXPECT_EQ(r.m.get_vector(0x08), r.at(r.L.tick_hook));
    // The timer vector found at load must be kept in the resident part, since the hook has just
    // replaced it in the vector table.
    EXPECT_EQ(r.m.peek_far(r.at(r.L.old_tick)), hw::Machine::kBiosTimer);
    // A clear mask bit lets an IRQ through; 0x20 is 1 << 5, the bit for IRQ 5.
    EXPECT_EQ(r.m.master().imr() & 0x20, 0);
    EXPECT_TRUE(r.boards[0]->enabled());
    EXPECT_TRUE(r.boards[1]->enabled());

    // Every UART: 19200 baud, 8N1, DTR and RTS on, flow control RTS/CTS.
    for (int p = 0; p < 16; ++p) {
        // The first field is the baud divisor: 115200 / 19200 = 6.
        EXPECT_EQ(r.uart(p).format(), (hw::LineFormat{6, 8, 'N', 2})) << "port " << p;
        EXPECT_TRUE(r.uart(p).dtr_pin() && r.uart(p).rts_pin()) << "port " << p;
        EXPECT_EQ(r.get8(r.L.flow_mode + p), 4);
        // Flow modes are one byte per port but these flags are one word per port, hence the
        // doubled index.
        EXPECT_EQ(r.get16(r.L.tx_enabled + 2 * p), 0xFFFF);
    }
    EXPECT_EQ(r.get16(r.L.startup_ticks), 200);
    EXPECT_EQ(r.sys->params_address(), r.at(r.L.port_params));
}

TEST(DriverLoad, OneBoardBuildReportsFourLines) {
    Rig r(8, false);
    r.boot();
    EXPECT_EQ(r.sys->output(),
              kBanner +
                  "  Board adresses 1    : 180H 188H 190H 198H 1A0H 1A8H 1B0H 1B8H\n\r"
                  "  IRQ vector          : 1C2H\n\r"
                  "  Irq                 :  5\n\r"
                  "  Open ports          :  8\n\r");
    std::string name;
    for (int i = 0; i < 8; ++i) name += static_cast<char>(r.get8(10 + i));
    EXPECT_EQ(name, "VANTOF08");
    // The per-port tables follow an 8-bit reserved field here, a 16-bit one in VANTOF16.
    EXPECT_EQ(r.L.baud_index - r.L.port_params, 5);
    EXPECT_EQ(vanto::make_layout(16).baud_index - vanto::make_layout(16).port_params, 6);
    // This reads the entry of the last of the eight ports, which checks the table's position
    // together with its length.
    EXPECT_EQ(r.get8(r.L.baud_index + 7), 17);
}

// The device line's options, as the report shows them.
TEST(DriverLoad, DeviceLineOptions) {
    // A refused IRQ prints a message and leaves the earlier value alone, so "/I7 /I13 /I1" stays
    // at 7 after two messages. An empty or zero address keeps the default. An unknown option ends
    // the parsing, so "/I3 /X /I4" gives 3; on the 8-port build /S does the same, and the /I3
    // after it has no effect.
    struct Case {
        int ports;
        // For "/M180/I7" each character multiplies the value by 16 and adds its digit in 16 bits,
        // "/" being -1 and "I" 18: 0x180 becomes 0x17FF, then 0x8002, then 0x0027. The next UART
        // is 8 higher, at 02FH.
        const char* options;
        int bad_irq;          // "...Bad IRQ" messages ahead of the banner
        const char* line1;    // board 1's first two UARTs in the report
        const char* vector1;  // board 1's vector register
        const char* irq;
        const char* board2;  // board 2's first UART (VANTOF16)
    } cases[] = {
        {16, "", 0, "180H 188H", "1C2H", " 5", "280H"},
        {16, "/i11", 0, "180H 188H", "1C2H", "11", "280H"},
        {16, "/I9", 1, "180H 188H", "1C2H", " 5", "280H"},
        {16, "/I7 /I13 /I1", 2, "180H 188H", "1C2H", " 7", "280H"},
        {16, "/I0", 1, "180H 188H", "1C2H", " 5", "280H"},
        {16, "/I16", 1, "180H 188H", "1C2H", " 5", "280H"},
        {16, "/M2A0", 0, "2A0H 2A8H", "1C2H", " 5", "280H"},
        {16, "/M,2C0", 0, "180H 188H", "2C2H", " 5", "280H"},
        {16, "/S300,340 /I3", 0, "180H 188H", "1C2H", " 3", "300H"},
        {8, "/S300,340 /I3", 0, "180H 188H", "1C2H", " 5", nullptr},
        {16, "/I3 /X /I4", 0, "180H 188H", "1C2H", " 3", "280H"},
        {16, "/M180 /I7", 0, "180H 188H", "1C2H", " 7", "280H"},
        {16, "/M180/I7", 0, "027H 02FH", "1C2H", " 5", "280H"},  // "/", "I", "7" are digits
        {16, "/m1a0,2c0 /s3E0,3c0", 0, "1A0H 1A8H", "2C2H", " 5", "3E0H"},
        {16, "/M0 /M", 0, "180H 188H", "1C2H", " 5", "280H"},
    };
    for (const auto& c : cases) {
        Rig r(c.ports);
        // Odd options still load the driver; none of these cases is a reason to fail.
        ASSERT_TRUE(r.boot(c.options).loaded) << c.options;
        std::string out = r.sys->output();
        std::string expect_head;
        // The bad IRQ messages come out before the banner, so the expected start of the output is
        // built in that order.
        for (int i = 0; i < c.bad_irq; ++i) expect_head += kBadIrq;
        EXPECT_EQ(out.substr(0, expect_head.size() + kBanner.size()), expect_head + kBanner)
            << c.options;
        EXPECT_NE(out.find(std::string("Board adresses 1    : ") + c.line1), std::string::npos)
            << c.options << out;
        EXPECT_NE(out.find(std::string("IRQ vector          : ") + c.vector1), std::string::npos)
            << c.options;
        EXPECT_NE(out.find(std::string("Irq                 : ") + c.irq + "\n\r"),
                  std::string::npos)
            << c.options;
        if (c.board2) {
            EXPECT_NE(out.find(std::string("Board adresses 2    : ") + c.board2), std::string::npos)
                << c.options;
        } else {
            // A null board2 stands for the 8-port build, which must not print a second board's
            // lines at all, even when given /S.
            EXPECT_EQ(out.find("Board adresses 2"), std::string::npos) << c.options;
        }
    }
}

TEST(DriverLoad, Irq11UsesTheSecondController) {
    Rig r(16);
    r.boot("/i11");
    // The second controller's inputs start at vector 0x70 with IRQ 8, so IRQ 11 is its input 3 and
    // arrives at 0x73.
    EXPECT_EQ(r.m.get_vector(0x73), r.at(r.L.board_interrupt));
    EXPECT_EQ(r.m.slave().imr() & 0x08, 0) << "mask bit 3 at port 0xA1 cleared";
    EXPECT_EQ(r.m.slave().imr() | 0x08, 0x3F) << "the other slave bits stay as found";
    // 0xB8 is 1011 1000 in binary: bit 2, the cascade input, is already clear, so IRQ 11 gets
    // through without a change to this mask.
    EXPECT_EQ(r.m.master().imr(), 0xB8) << "the cascade input is not touched";
}

// The parser on its own, for bytes no device line of the system would hold.
TEST(DriverLoad, DeviceLineParserStopsAtTheEndOfItsBytes) {
    // Decimal values take each character times its place without checking that it is a digit:
    // "/I1," is 10 - 4 = 6 and "/I2&" is 20 - 10 = 10, both accepted IRQs. "/I1+" comes to 5, the
    // same as the default, and only the zero message count shows that it was accepted. A line feed
    // ends the line as CR does, so the /I7 after it is not applied.
    struct Case {
        std::string line;
        std::uint16_t irq, base1, vect1;
        int bad;
    } cases[] = {
        {"X /I7", 7, 0x180, 0x1C2, 0},
        {"X /M2A0", 5, 0x2A0, 0x1C2, 0},  // no CR at all
        {"X /", 5, 0x180, 0x1C2, 0},
        {"X /M,", 5, 0x180, 0x1C2, 0},
        {"X /I\r/I7", 5, 0x180, 0x1C2, 1},  // CR inside a value ends everything
        {"X /M2A0\n/I7", 5, 0x2A0, 0x1C2, 0},
        {"X /M1g0", 5, 0x200, 0x1C2, 0},  // "g" counts as 16: (1 * 16 + 16) * 16 + 0
        {std::string("X /I\xff", 4), 5, 0x180, 0x1C2, 1},
        // Decimal digits are (code - 48) in 16 bits: "," is -4, "+" -5, "&" -10, ")" -7.
        {"X /I1,", 6, 0x180, 0x1C2, 0},
        {"X /I1+", 5, 0x180, 0x1C2, 0},
        {"X /I2&", 10, 0x180, 0x1C2, 0},
        {"X /I1)", 3, 0x180, 0x1C2, 0},
    };
    for (const auto& c : cases) {
        // Each case gets its own options, so a value from one line cannot pass for the result of
        // the next.
        vanto::LineOptions o;
        // The parser gets a pointer and a length, so the end of the bytes has to stop it even
        // where no CR or LF comes.
        vanto::parse_device_line(reinterpret_cast<const std::uint8_t*>(c.line.data()),
                                 c.line.size(), true, o);
        EXPECT_EQ(o.irq_number, c.irq) << c.line;
        EXPECT_EQ(o.board_base[0], c.base1) << c.line;
        EXPECT_EQ(o.vect_port[0], c.vect1) << c.line;
        EXPECT_EQ(o.bad_irq_messages, c.bad) << c.line;
    }
}

TEST(DriverLoad, SystemFailuresLeaveNothingResident) {
    struct Case {
        const char* what;
        // Changes one answer of the simulated system; it has to run before the boot, which is when
        // the driver asks.
        std::function<void(os::Settings&)> set;
        const char* message;
    } cases[] = {
        {"version", [](os::Settings& s) { s.bad_version = true; }, "...Bad O.S. Version"},
        {"hook 0", [](os::Settings& s) { s.hook_answer = 0; }, "...XIOS error"},
        {"hook FFFF", [](os::Settings& s) { s.hook_answer = 0xFFFF; }, "...XIOS error"},
        {"flags", [](os::Settings& s) { s.free_flags = 31; }, "...Not enough system flags"},
        {"params", [](os::Settings& s) { s.params_refused = true; },
         "...Function error (get ports parameters)"},
    };
    for (const auto& c : cases) {
        Rig r(16);
        c.set(r.sys->settings());
        os::LoadResult res = r.boot();
        EXPECT_FALSE(res.loaded) << c.what;
        EXPECT_EQ(r.sys->output(), kBanner + c.message + kNotInstalled) << c.what;
        // The load result carries the same reason as the screen, without the leading dots.
        EXPECT_EQ("..." + res.failure, c.message) << c.what;
        // 0x810C is the error bit, the done bit and error code 0x0C, general failure.
        EXPECT_EQ(res.status, 0x810C) << c.what;
        // A break address at offset 0 of the driver's own segment keeps no memory, unlike a good
        // load, which keeps everything below the load-time part.
        EXPECT_EQ(res.break_address, (xios::FarPtr{res.seg, 0})) << c.what;
        EXPECT_EQ(r.m.get_vector(0x0D), hw::Machine::kBiosIrqMaster) << c.what;
        EXPECT_EQ(r.m.get_vector(0x08), hw::Machine::kBiosTimer) << c.what;
        // In 0xB8 bit 5 is still set, so IRQ 5 stays masked as it was found.
        EXPECT_EQ(r.m.master().imr(), 0xB8) << c.what;
        EXPECT_FALSE(r.boards[0]->enabled()) << c.what;
        EXPECT_EQ(r.uart(0).format(), hw::LineFormat{}) << c.what << ": no UART touched";
        // A loaded driver has 0x8000 in this word of its header.
        EXPECT_EQ(r.get16(4), 0) << c.what << ": the image is gone";
    }
    // 16 ports at two flags each need 32, so this is the smallest number that loads, one above the
    // failing case.
    Rig enough(16);
    enough.sys->settings().free_flags = 32;
    EXPECT_TRUE(enough.boot().loaded) << "two flags per port are all it needs";
}

// Registers that keep requesting service (board 1 placed over board 2's registers, or a
// typo) end the drain loop after a bound: the load fails and leaves nothing hooked.
TEST(DriverLoad, RegistersThatNeverSettleFailTheLoad) {
    struct Case {
        const char* options;
        const char* base;
    } cases[] = {{"/M283", "283H"}, {"/Mzz", "283H"}};  // zz: 253H, its seventh UART at 283H
    for (const auto& c : cases) {
        Rig r(16);
        const xios::FarPtr slot{os::kSysData, r.sys->hook_offset()};
        // The slot is read before the boot because the failed load has to leave exactly this
        // pointer in it.
        const xios::FarPtr slot_before = r.m.peek_far(slot);
        os::LoadResult res = r.boot(c.options);
        EXPECT_FALSE(res.loaded) << c.options;
        EXPECT_EQ(r.sys->output(),
                  kBanner + "...UART at " + c.base + " never settles" + kNotInstalled)
            << c.options;
        EXPECT_EQ(res.status, 0x810C);
        EXPECT_EQ(r.m.get_vector(0x0D), hw::Machine::kBiosIrqMaster) << c.options;
        EXPECT_EQ(r.m.get_vector(0x08), hw::Machine::kBiosTimer) << c.options;
        EXPECT_EQ(r.m.peek_far(slot), slot_before) << c.options;
        EXPECT_EQ(r.m.master().imr(), 0xB8) << c.options;
        EXPECT_FALSE(r.boards[0]->enabled()) << c.options;
    }
}

// The device line is read to its end, however long.
TEST(DriverLoad, ALongDeviceLineIsReadToItsEnd) {
    Rig r(16);
    // The only option sits behind 700 blanks; if reading stopped early, the report would show the
    // default IRQ 5 instead of 7.
    ASSERT_TRUE(r.boot(std::string(700, ' ') + "/I7").loaded);
    EXPECT_EQ(r.sys->output(), kBanner + report16(" 7"));
}

TEST(DriverLoad, PortCountFromTheSystemBoundsTheDispatcher) {
    Rig r(16);
    r.sys->settings().port_count = 8;
    r.boot();
    EXPECT_EQ(r.sys->output(), kBanner + report16(" 5", " 8"));
    EXPECT_EQ(r.uart(15).format().divisor, 6) << "all 16 UARTs are still programmed";
    // With eight ports in use, numbered 0 to 7, port 8 is the first one refused, and the refusal
    // is 0xFFFF in AX. Port 7 below is the last one served.
    EXPECT_EQ(r.op(1, 8).ax, 0xFFFF);
    EXPECT_EQ(r.op(1, 15).ax, 0xFFFF);
    EXPECT_EQ(r.op(1, 7).ax & 0xFF, 0x00);
}

TEST(DriverLoad, UnusableBaudIndexesFromTheSystemGive19200) {
    Rig r(16);
    // Each pair is a port and the baud index the system reports for it. Index 20 falls back
    // although 12 and 21 are usable, so a plain range check would not do.
    r.sys->settings().baud_index = {{0, 1}, {1, 6}, {2, 20}, {3, 22}, {4, 0xFF}, {5, 12}, {6, 21}};
    r.boot();
    // Divisor 6 is the 19200 fallback; 48 is 115200 / 48 = 2400 baud and 1 is 115200 baud.
    const std::uint16_t expect[] = {6, 6, 6, 6, 6, 48, 1};
    for (int p = 0; p < 7; ++p) EXPECT_EQ(r.uart(p).format().divisor, expect[p]) << "port " << p;
}

TEST(DriverLoad, OtherRequestsAreUnknownCommands) {
    Rig r(16);
    r.boot();
    // 0x8103 is error and done with error code 3, unknown command.
    EXPECT_EQ(r.sys->request(4), 0x8103);
    EXPECT_EQ(r.sys->request(13), 0x8103);
}

TEST(DriverLoad, XiosHostBootsTheDriverAndPrintsItsReport) {
    const std::string bin = testing_support::bin_dir();
    struct Case {
        std::string args;
        std::string out;
        int status;
    } cases[] = {
        {drvtest::driver_path(16), kBanner + report16(), 0},
        {drvtest::driver_path(8),
         kBanner + "  Board adresses 1    : 180H 188H 190H 198H 1A0H 1A8H 1B0H 1B8H\n\r"
                   "  IRQ vector          : 1C2H\n\r  Irq                 :  5\n\r"
                   "  Open ports          :  8\n\r",
         0},
        {drvtest::driver_path(16) + " /I9 /M2A0", kBadIrq + kBanner, 0},
    };
    for (const auto& c : cases) {
        std::string cmd = bin + "/xios-host --boot-only " + c.args;
        // The pipe is read to its end before pclose, so the program can write everything and its
        // real exit status is collected.
        FILE* f = popen(cmd.c_str(), "r");
        ASSERT_NE(f, nullptr);
        std::string out;
        char buf[512];
        while (std::size_t n = fread(buf, 1, sizeof buf, f)) out.append(buf, n);
        int status = pclose(f);
        // This case moves board 1, so its report differs from report16(): only the start of the
        // output is compared, and the new address is looked for separately.
        if (c.args.find("/I9") != std::string::npos) {
            EXPECT_EQ(out.substr(0, c.out.size()), c.out);
            EXPECT_NE(out.find("Board adresses 1    : 2A0H"), std::string::npos) << out;
        } else {
            EXPECT_EQ(out, c.out);
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.status) << cmd;
    }
}

TEST(DriverLoad, XiosHostRefusesUnusableOptions) {
    const std::string bin = testing_support::bin_dir();
    // Status 2 is for a command line the host cannot use; status 1 is for a driver file that
    // cannot be loaded or a driver that fails to install.
    struct Case {
        std::string args;
        int status;
        const char* message;
    } cases[] = {
        {"--port 3=nowhere " + drvtest::driver_path(16), 2, "--port 3=nowhere: unknown endpoint"},
        {"--port 16=loop " + drvtest::driver_path(16), 2, "--port 16=loop: expected N=ENDPOINT"},
        {"--board1 180 " + drvtest::driver_path(16), 2, "--board1 180: expected BASE,VECTOR"},
        {"--board-irq 2 " + drvtest::driver_path(16), 2, "--board-irq 2: expected an IRQ"},
        {"--port-format 1=9N1 " + drvtest::driver_path(16), 2, "--port-format 1=9N1: expected"},
        {"--boot-only", 2, "no driver file given"},
        {"--boot-only /nonexistent/VANTOF16", 1, "xios-host: /nonexistent/VANTOF16"},
        {"--boot-only " + drvtest::driver_path(16) + " /M283", 1,
         "xios-host: the driver was not installed: UART at 283H never settles"},
    };
    for (const auto& c : cases) {
        // Standard error is joined to the pipe, so a message is found whichever stream it was
        // written to.
        std::string cmd = bin + "/xios-host " + c.args + " 2>&1";
        FILE* f = popen(cmd.c_str(), "r");
        ASSERT_NE(f, nullptr);
        std::string out;
        char buf[512];
        while (std::size_t n = fread(buf, 1, sizeof buf, f)) out.append(buf, n);
        int status = pclose(f);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.status) << c.args << ": " << out;
        // The expected texts are only parts of the messages, so they are searched for rather than
        // compared whole.
        EXPECT_NE(out.find(c.message), std::string::npos) << c.args << ": " << out;
    }
}

}  // namespace
