// What a user can get wrong on the command line and at the edges (devices, links, files,
// standard input), over the real binaries: each gives one clear line on stderr and an exit
// status that says so, and leaves what was there before as it was.
#include <gtest/gtest.h>

#include "tests/hardening/binaries.h"

namespace {

using namespace hardening;

// One command line and the complete result it must give. A row that leaves out trailing fields
// takes their defaults, so most rows stop at err; one that sets in must spell out out as well, as
// the closed-input row does with "".
struct Row {
    const char* what;
    // Both argv and err go through expand() with the same directory, so a path given as
    // "@/no/link" is expected back in the message in its expanded form.
    std::vector<std::string> argv;  // program first; "@" stands for the row's directory
    int status;
    std::string err;       // all of stderr ("@" as above)
    // An empty string here means that standard output is not compared, not that it must be empty.
    std::string out = "";  // standard output, for a program that reports there
    Input in = Input::kDevNull;
};

// Without a terminal linetap runs only a live mode of --go; the options are read first.
void without_terminal(std::vector<std::string>& argv) {
    // The inserted words come right after the program, so the row's own options follow them.
    // Without --go a run on pipes is refused for want of a screen, also with status 2, and that
    // line could stand in place of the one a row expects. Other programs keep their argv as it is.
    if (argv[0] == bin("linetap"))
        argv.insert(argv.begin() + 1, {"--go", "transparent", "--line", "9600,8N1"});
}

// Replaces each "@" in turn: "pty:@/no/link" with /tmp/x becomes "pty:/tmp/x/no/link". The search
// starts from the front again after a replacement, so dir must hold no "@" itself, or the loop
// would never end.
std::string expand(std::string s, const std::string& dir) {
    for (std::size_t at; (at = s.find('@')) != std::string::npos;) s.replace(at, 1, dir);
    return s;
}

TEST(BadInput, EachMistakeGivesItsMessageAndStatus) {
    const std::string lt = bin("linetap"), qc = bin("boardqc-232x4"), xh = bin("xios-host");
    // The quote opened here is closed in each row, straight after the endpoint's text.
    const std::string ep = "linetap: endpoint '";
    const Row rows[] = {
        {"unknown machine option",
         {lt, "--bogus"},
         2,
         "linetap: unknown option '--bogus' (see --help)\n"},
        {"mistyped machine option of a QC tester",
         {qc, "extra", "--no-plugs"},
         2,
         "boardqc-232x4: unknown option '--no-plugs' (see --help)\n"},
        {"option without its value", {lt, "--com1"}, 2, "linetap: --com1: a value is missing\n"},
        {"bad clock",
         {lt, "--clock", "fast"},
         2,
         "linetap: --clock fast: expected real or virtual\n"},
        {"bad UART type",
         {lt, "--uart-type", "8251"},
         2,
         "linetap: --uart-type 8251: expected 16550, 16450, 8250 or 16750\n"},
        {"unknown endpoint",
         {lt, "--com1", "modem"},
         2,
         ep + "modem' for the UART at 3F8: unknown endpoint (see --help)\n"},
        {"tty that does not exist",
         {lt, "--com2", "/dev/ttyNOWHERE9"},
         2,
         ep + "/dev/ttyNOWHERE9' for the UART at 2F8: cannot open /dev/ttyNOWHERE9: No such "
              "file or directory\n"},
        {"device that is not a tty",
         {lt, "--com1", "/dev/null"},
         2,
         ep + "/dev/null' for the UART at 3F8: /dev/null is not a terminal device\n"},
        {"pty link in a directory that does not exist",
         {lt, "--com1", "pty:@/no/link"},
         2,
         ep + "pty:@/no/link' for the UART at 3F8: cannot link @/no/link to the pty: No such "
              "file or directory\n"},
        {"pty link where a file stands",
         {lt, "--com1", "pty:@/standing"},
         2,
         ep + "pty:@/standing' for the UART at 3F8: cannot link @/standing to the pty: it "
              "exists and is not a symbolic link\n"},
        {"trace file that cannot be created",
         {lt, "--trace", "@/no/t.pcapng"},
         2,
         "linetap: --trace @/no/t.pcapng: No such file or directory\n"},
        {"trace gap that is no number of characters",
         {lt, "--trace-gap", "0"},
         2,
         "linetap: --trace-gap 0: expected character times above 0 and up to 1000, for example "
         "3.5\n"},
        {"trace gap too long",
         {lt, "--trace-gap", "100000"},
         2,
         "linetap: --trace-gap 100000: expected character times above 0 and up to 1000, for "
         "example 3.5\n"},
        {"QC tester at its prompt, input at its end",
         {qc},
         3,
         "boardqc-232x4: standard input ended while waiting for a key\n"},
        {"QC tester at its prompt, input closed",
         {qc},
         3,
         "boardqc-232x4: standard input ended while waiting for a key\n",
         "",
         Input::kClosed},
        {"devchat on a directory", {bin("devchat"), "@"}, 2, "", "No such device.\r\n"},
        {"xios-host with a file that is no driver",
         {xh, "@/notes.txt"},
         1,
         "xios-host: @/notes.txt: invalid ELF header\n"},
        {"xios-host without a driver", {xh}, 2, "xios-host: no driver file given\n"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // A new directory for each row, so nothing one run leaves behind can change what the next
        // one finds.
        TempDir dir;
        // Stands in the way of the row that asks for a pty link at @/standing. It is made for the
        // other rows too, so the check after the run holds for them all.
        spit(dir / "standing", "kept\n");
        // 474 bytes of text, more than the 64 of a 64-bit ELF header, so the file is refused for
        // what it holds and not for being too short.
        spit(dir / "notes.txt",
             std::string(40, '-') + "\nnot a driver but a page of notes\n" + std::string(400, '.'));
        std::vector<std::string> argv;
        for (const auto& a : r.argv) argv.push_back(expand(a, dir.path));
        // Comes after the copy because the rows are const and argv[0] must already be there to
        // compare.
        without_terminal(argv);
        Outcome o = run(argv, dir.path, r.in, r.in == Input::kBytes ? "PPP" : "");
        EXPECT_EQ(o.status, r.status);
        // The whole of stderr is compared, so a second line or a missing line end fails the row as
        // much as a wrong word does.
        EXPECT_EQ(o.err, expand(r.err, dir.path));
        // Only the devchat row gets here: it reports on standard output and leaves stderr empty.
        if (!r.out.empty()) {
            EXPECT_EQ(o.out, r.out);
        }
        EXPECT_EQ(slurp(dir / "standing"), "kept\n") << "what stood there is left alone";
        // exists() uses lstat, so even a dangling link of that name would be noticed. Rows that
        // name @/no/link or @/no/t.pcapng must fail without creating the parent directory.
        EXPECT_FALSE(exists(dir / "no")) << "nothing made on the way";
    }
}

// The machine options are one set with one set of checks, whichever program reads them:
// each mistake ends the program with status 2 and one line naming it.
TEST(BadInput, MachineOptionsAreCheckedAlikeByEveryProgram) {
    const std::string lt = bin("linetap"), qc = bin("boardqc-232x4"), xh = bin("xios-host");
    // A real driver, so that in the xios-host rows the option is the only mistake.
    const std::string drv = bin("VANTOF08");
    // These tails follow the offending option or address, which each row writes out itself.
    const std::string system =
        ": ports below 100 are the system board's (interrupt controllers, timer, keyboard "
        "controller)\n";
    const std::string uart = ": expected HEX:IRQ=ENDPOINT, for example 3F8:4=loop\n";
    const std::string board = ": expected BASE,VECTOR in hexadecimal, for example 180,1C2\n";
    // The address rows sit at the edges of the port ranges. A UART takes eight ports, so one at
    // FFFC would reach 10003, and one at 3FC falls inside 3F8 to 3FF. A single UART at FFF8 would
    // just fit, but a board's further UARTs would not. The --board2 row gives no --board1: board 1
    // already stands at 180 by default.
    const struct {
        std::vector<std::string> argv;
        std::string err;
    } rows[] = {
        {{lt, "--uart", "20:4=loop"}, "linetap: the UART at 20" + system},
        {{lt, "--uart", "-1:4=loop"}, "linetap: --uart -1:4=loop" + uart},
        {{lt, "--uart", " 3F8:4=loop"}, "linetap: --uart  3F8:4=loop" + uart},
        {{lt, "--uart", "+3F8:4=loop"}, "linetap: --uart +3F8:4=loop" + uart},
        {{lt, "--uart", "FFFC:4=loop"}, "linetap: the UART at FFFC: would run past port FFFF\n"},
        {{lt, "--com1", "loop", "--uart", "3FC:4=loop"},
         "linetap: the UART at 3FC: port 3FC is taken by the UART at 3F8\n"},
        {{lt, "--com1", "cable:3F8"},
         "linetap: endpoint 'cable:3F8' for the UART at 3F8: a cable from a UART to itself\n"},
        {{lt, "--trace", ""}, "linetap: --trace '': expected a file name\n"},
        {{lt, "--com1", "rfc2217-listen:0,kik"},
         "linetap: endpoint 'rfc2217-listen:0,kik' for the UART at 3F8: 'kik' is none of "
         "kick, idle=SECONDS\n"},
        {{lt, "--com1", "rfc2217-listen:0,idle=0"},
         "linetap: endpoint 'rfc2217-listen:0,idle=0' for the UART at 3F8: 'idle=0': expected "
         "idle=SECONDS, 1 to 86400\n"},
        {{lt, "--com1", "tcp:4000"},
         "linetap: endpoint 'tcp:4000' for the UART at 3F8: expected HOST:PORT\n"},
        {{lt, "--fault", "1:no-irq"}, "linetap: --fault: only a QC tester has a board for it\n"},
        {{lt, "--no-plug"}, "linetap: --no-plug: only a QC tester has a board for it\n"},
        {{qc, "--uart", "2A0:4=loop"},
         "boardqc-232x4: group 1's UARTs at 2A0: port 2A0 is taken by the UART at 2A0\n"},
        {{qc, "--fault", "1:vector-bit=8"},
         "boardqc-232x4: --fault 1:vector-bit=8: unknown fault (dtr-dead rts-dead dsr-dead "
         "cts-dead dcd-dead ri-dead no-irq vector-bit=N data-bit=N irq=N)\n"},
        {{qc, "--uart-type", "16551"},
         "boardqc-232x4: --uart-type 16551: expected 16550, 16450, 8250 or 16750\n"},
        {{xh, "--board1", "-1,1C2", drv}, "xios-host: --board1 -1,1C2" + board},
        {{xh, "--board1", "20,1C2", drv}, "xios-host: board 1's UARTs at 20" + system},
        {{xh, "--board1", "FFF8,1C2", drv},
         "xios-host: board 1's UARTs at FFF8: would run past port FFFF\n"},
        {{xh, "--board2", "180,2C2", drv},
         "xios-host: board 2's UARTs at 180: port 180 is taken by board 1's UARTs at 180\n"},
        {{xh, "--com1", "loop", "--board1", "180,3F8", drv},
         "xios-host: board 1's vector register at 3F8: port 3F8 is taken by the UART at 3F8\n"},
        {{xh, "--uart-type", "8251", drv},
         "xios-host: --uart-type 8251: expected 16550, 16450, 8250 or 16750\n"},
        {{xh, "--trace", "", drv}, "xios-host: --trace '': expected a file name\n"},
        {{xh, "--no-plug", drv}, "xios-host: --no-plug: only a QC tester has a board for it\n"},
        {{xh, "--port", "3=cable:x", drv},
         "xios-host: --port 3=cable:x: expected cable:N with N from 0 to 15\n"},
        {{xh, "--port", "1=pty", "--port", "0=cable:1", drv},
         "xios-host: --port 0=cable:1: the far end already has 'pty'; leave out --port 1=pty, "
         "or write --port 1=cable:0 for the same cable\n"},
    };
    for (const auto& r : rows) {
        TempDir dir;
        // A copy, since the rows are const and options are inserted below.
        std::vector<std::string> argv = r.argv;
        // Should xios-host take the options after all, it ends after the driver's INIT.
        if (argv[0] == xh) argv.insert(argv.begin() + 1, "--boot-only");
        without_terminal(argv);
        Outcome o = run(argv, dir.path);
        // There is no SCOPED_TRACE in this loop; the expected message tells which row failed.
        EXPECT_EQ(o.status, 2) << r.err;
        EXPECT_EQ(o.err, r.err);
    }
}

// --help is made from the same tables the options are read with: each program lists what
// it takes (the chips, the endpoint kinds, its own options) and nothing it refuses.
TEST(BadInput, HelpListsWhatEachProgramTakes) {
    // The words are looked for as plain substrings anywhere in the help, so "--fault" in lacks
    // also rules out a mention in passing or a longer option that starts the same way.
    const struct {
        std::string program;
        std::vector<std::string> has, lacks;
    } rows[] = {
        {"linetap", {"16750", "demo-dce", "cable:ADDR", "/dev/..."}, {"--fault", "--no-plug"}},
        {"boardqc-232x4",
         {"--fault PORT:KIND", "vector-bit=N", "irq=N", "--no-plug"},
         {"--board1"}},
        {"xios-host",
         {"--board1 BASE,VECTOR", "--port N=EP", "16750", "pty, pty:LINK"},
         {"--fault"}},
    };
    for (const auto& r : rows) {
        TempDir dir;
        Outcome o = run({bin(r.program), "--help"}, dir.path);
        EXPECT_EQ(o.status, 0) << r.program;
        // Help that was asked for is a result, not an error: it goes to standard output with
        // status 0.
        EXPECT_EQ(o.err, "") << r.program;
        for (const auto& word : r.has)
            EXPECT_NE(o.out.find(word), std::string::npos) << r.program << " lists " << word;
        for (const auto& word : r.lacks)
            EXPECT_EQ(o.out.find(word), std::string::npos) << r.program << " has no " << word;
    }
}

// A QC tester's prompt before its input ended: the prompt is there, then the message.
TEST(BadInput, QcTesterShowsItsPromptBeforeTheEnd) {
    TempDir dir;
    // run() gives /dev/null as standard input by default, so the first wait for a key meets the
    // end of input.
    Outcome o = run({bin("boardqc-232x4")}, dir.path);
    EXPECT_EQ(o.status, 3);
    // Searched for, not compared whole, because other text may stand around the prompt.
    EXPECT_NE(o.out.find("Choice :"), std::string::npos) << o.out;
}

// A driver file that is a shared library but not a driver.
TEST(BadInput, XiosHostRefusesALibraryThatIsNoDriver) {
    // Unlike the page of notes above, this is a valid ELF library, so the refusal has to come from
    // its not being a driver and not from its format. The path is that of one library layout;
    // elsewhere the test is skipped.
    const std::string lib = "/lib/x86_64-linux-gnu/libm.so.6";
    if (!exists(lib)) GTEST_SKIP() << lib << " is not there";
    TempDir dir;
    Outcome o = run({bin("xios-host"), lib}, dir.path);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "xios-host: " + lib + ": not a driver file\n");
}

// A driver path that is no regular file is refused at once, without opening it.
TEST(BadInput, XiosHostRefusesADriverPathThatIsNoFile) {
    TempDir dir;
    // Opening a fifo to read blocks until a writer comes, and none does here, so a program that
    // opened it would hang until the deadline in run().
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
    mkdir((dir / "dir").c_str(), 0755);
    // A fifo, a directory and a character device; opening /dev/ptmx would allocate a new pty. The
    // last is wrapped in std::string because a braced list in a range-for needs one element type.
    for (const std::string& path : {dir / "fifo", dir / "dir", std::string("/dev/ptmx")}) {
        SCOPED_TRACE(path);
        // With --boot-only, a path that was accepted by mistake would still not leave the host
        // running on.
        Outcome o = run({bin("xios-host"), "--boot-only", path}, dir.path);
        EXPECT_EQ(o.status, 1);
        // The words in brackets set this refusal apart from the one libm gets, which is a regular
        // file and is turned down later.
        EXPECT_EQ(o.err, "xios-host: " + path + ": not a driver file (not a regular file)\n");
    }
}

}  // namespace
