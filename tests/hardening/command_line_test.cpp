// The habits of the command line over the real binaries: every program tells its version,
// -h is --help, and a word asking for either is never taken as a device or a file name;
// linetap refuses what it cannot run, with one line that says why.
#include <gtest/gtest.h>

#include "tests/hardening/binaries.h"

namespace {

using namespace hardening;

TEST(CommandLine, EveryProgramTellsTheSuitesVersion) {
    const std::string version = LT_VERSION;
    const struct {
        const char* program;
        std::string line;
    } rows[] = {
        {"linetap", "linetap " + version + "\n"},
        {"xios-host", "xios-host (linetap) " + version + "\n"},
        {"devchat", "devchat (linetap) " + version + "\n"},
        {"console/devchat", "devchat (linetap) " + version + "\n"},
        {"boardqc-232x4", "boardqc-232x4 (linetap) " + version + "\n"},
        {"boardqc-423x8", "boardqc-423x8 (linetap) " + version + "\n"},
        {"drvflag1", "drvflag1 (linetap) " + version + "\n"},
        {"drvflag2", "drvflag2 (linetap) " + version + "\n"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.program);
        TempDir dir;
        Outcome o = run({bin(r.program), "--version"}, dir.path);
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.out, r.line);
        EXPECT_EQ(o.err, "");
    }
}

TEST(CommandLine, DashHIsHelp) {
    for (const char* program : {"linetap", "xios-host", "boardqc-232x4"}) {
        SCOPED_TRACE(program);
        TempDir dir;
        Outcome help = run({bin(program), "--help"}, dir.path);
        Outcome h = run({bin(program), "-h"}, dir.path);
        EXPECT_EQ(h.status, 0);
        EXPECT_NE(h.out.find("-h, --help"), std::string::npos) << h.out;
        EXPECT_EQ(h.out, help.out);
    }
}

// devchat and drvflag take their first word as a name; --help, -h and --version are asked
// for there instead, even where a device or file of that name stands.
TEST(CommandLine, DevchatAndDrvflagAnswerHelpAndVersionFirst) {
    const std::string version = LT_VERSION;
    const std::string usage =
        "Usage : devchat [devicename] < [input] > [output]\r\nExample :\r\n   devchat com1\r\n"
        "   devchat com8 > abc.doc\r\n   devchat mydriver < abc.doc\r\n";
    const struct {
        const char* program;
        const char* word;
        std::string out;
    } rows[] = {
        {"devchat", "--help", usage},
        {"devchat", "-h", usage},
        {"devchat", "--version", "devchat (linetap) " + version + "\n"},
        {"drvflag1", "--help", "Use : drvflag1 driver.sys\n"},
        {"drvflag2", "-h", "Use : drvflag2 driver.sys\n"},
        {"drvflag1", "--version", "drvflag1 (linetap) " + version + "\n"},
    };
    const std::string image(400, '\0');
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.program) + " " + r.word);
        TempDir dir;
        spit(dir / r.word, image);
        Outcome o = run({bin(r.program), r.word}, dir.path);
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.out, r.out);
        EXPECT_EQ(o.err, "");
        EXPECT_EQ(slurp(dir / r.word), image) << "the file of that name is left alone";
    }
}

// A bare word, an option linetap's dialogs would not take, a run with nothing to show on:
// status 2 and one line, before anything is made. With --go and no terminal the program
// runs, and its setup refuses a port or an IRQ the dialog would refuse.
TEST(CommandLine, LinetapRefusesWhatItCannotRun) {
    const std::string live = "--line 9600,8N1 --go monitor ";
    const struct {
        std::string args;
        std::string err;
    } rows[] = {
        {"/dev/ttyUSB0",
         "'/dev/ttyUSB0' is no option; to watch a device, write --com1 /dev/ttyUSB0"},
        {"-x", "unknown option '-x' (see --help)"},
        {"",
         "standard output is not a terminal, which the screen needs (--go runs a live mode "
         "without one)"},
        {"--line 57600,8N1",
         "--line 57600,8N1: 57600 bit/s is not a rate of the setup dialog: 50, 75, 110, 134.5, "
         "150, 300, 600, 1200, 1800, 2000, 2400, 3600, 4800, 7200, 9600, 19200, 38400, 56000 or "
         "115200"},
        {"--line 9600,8X1",
         "--line 9600,8X1: expected RATE,FORMAT, for example 115200,8N1, 9600,7E1 or 19200,8N2"},
        {"--line 9600,5N2", "--line 9600,5N2: 5 data bits take 1 or 1.5 stop bits"},
        {"--line 9600,7E1.5", "--line 9600,7E1.5: 6 to 8 data bits take 1 or 2 stop bits"},
        {"--line 9600,8N1 --ports 3F8:9,2F8:3",
         "--ports 3F8:9,2F8:3: IRQ 9 is not one of the setup dialog's: 2, 3, 4, 5, 7, 10, 11, "
         "12, 14 or 15"},
        {"--ports 3F8:4", "--ports 3F8:4: expected ADDR:IRQ,ADDR:IRQ, for example 3F8:4,2F8:3"},
        {"--go sniff", "--go sniff: expected monitor, host or transparent"},
        {"--view ebcdic", "--view ebcdic: expected ascii, bits or hex"},
        {"--capture c1,c1", "--capture c1,c1: one file cannot take both ports' capture"},
        {"--line 9600,8N1 --capture c1,c2",
         "--capture names the files of the live mode --go starts"},
        {live + "--ports 3F8:4,3E8:4", "port 2: no UART found at 3E8"},
        {live + "--ports 3F8:4,3F8:3", "port 2: 3F8 is port 1's"},
        {live + "--ports 3F8:4,2F8:4", "port 2: IRQ 4 is port 1's"},
        {live + "--irq-masks A8,3F", "port 1: IRQ 4 is not available"},
        {live + "--capture no/c1,c2",
         "cannot create the capture file no/c1: No such file or directory"},
        {live + "--capture c1,no/c2",
         "cannot create the capture file no/c2: No such file or directory"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.args);
        TempDir dir;
        std::vector<std::string> argv = {bin("linetap"), "--com1", "pty:A", "--clock", "virtual"};
        std::istringstream words(r.args);
        for (std::string w; words >> w;) argv.push_back(w);
        Outcome o = run(argv, dir.path);
        EXPECT_EQ(o.status, 2);
        // What the ports' endpoints tell as they are made comes first.
        EXPECT_EQ(o.err.substr(o.err.rfind('\n', o.err.size() - 2) + 1),
                  "linetap: " + r.err + "\n");
        EXPECT_FALSE(exists(dir / "A")) << "the link is gone";
        EXPECT_FALSE(exists(dir / "c1")) << "no capture file is left";
        EXPECT_FALSE(exists(dir / "c2")) << "no capture file is left";
    }
}

}  // namespace
