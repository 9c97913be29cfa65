// Both devchat builds as real binaries: the device is a pseudo terminal whose far end the
// test holds; the keyboard and the output are pipes, files or another pseudo terminal.
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "testing/host_helpers.h"
#include "tests/devchat/child.h"

namespace {

using testing_support::slurp;

using namespace devchat_test;

const std::string kBanner =
    "SERIAL DRIVER Communication Ascii Terminal V1.00\r\n"
    "Made by the board maker for its serial boards\r\n"
    "Type ^Z to stop communication.\r\n";

struct DevchatTest : ::testing::Test {
    testing_support::TempDir tmp{"lt-devchat"};
    const std::string dir = tmp.path;
    std::string path(const std::string& n) const { return dir + "/" + n; }
    int create(const std::string& n) const {
        return open(path(n).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    }
    int input(const std::string& n, const std::string& bytes) const {
        std::ofstream(path(n), std::ios::binary) << bytes;
        return open(path(n).c_str(), O_RDONLY | O_CLOEXEC);
    }
};

// A pseudo terminal standing for the user's terminal, with no output mapping of its own so
// the test sees the program's bytes exactly.
void plain_output(const Pty& term) {
    termios t{};
    tcgetattr(term.slave, &t);
    t.c_oflag &= ~OPOST;
    tcsetattr(term.slave, TCSANOW, &t);
}

// Runs a build with standard input at its end and standard output into a pipe.
std::pair<int, std::string> run_quick(const std::string& tool,
                                      const std::vector<std::string>& args) {
    Pipe out;
    int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    Child c(tool, args, in, out.w);
    close(in);
    out.close_write();
    std::string text = out.read_all();
    return {c.wait_exit(), text};
}

TEST_F(DevchatTest, UsageAndMissingDeviceMessagesAndExitCodes) {
    const std::string usage =
        "Usage : devchat [devicename] < [input] > [output]\r\nExample :\r\n   devchat com1\r\n"
        "   devchat com8 > abc.doc\r\n   devchat mydriver < abc.doc\r\n";
    const std::string console_usage =
        "Usage : devchat [devicename] \n< [input file] > [output file]\nExample :\n"
        "   devchat com1\n   devchat com8 > abc.doc\n   devchat mydriver < abc.doc\n";
    Pty dev;
    struct Case {
        std::string tool;
        std::vector<std::string> args;
        int status;
        std::string out;
    } cases[] = {
        {kStream, {}, 1, usage},
        {kConsole, {}, 1, console_usage},
        {kConsole, {dev.name, "extra"}, 1, console_usage},
        {kStream, {path("nothing-here")}, 2, "No such device.\r\n"},
        {kStream, {path("nothing-here"), dev.name}, 2, "No such device.\r\n"},  // first only
        {kStream, {dir}, 2, "No such device.\r\n"},  // a directory cannot be opened read/write
        {kConsole, {path("nothing-here")}, 2, "No such device.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tool + " with " + std::to_string(c.args.size()) + " arguments");
        auto [status, out] = run_quick(c.tool, c.args);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(out, c.out);
    }
    struct stat st {};
    EXPECT_NE(stat(path("nothing-here").c_str(), &st), 0) << "nothing is created";
}

// Keys typed from a terminal go to the device unchanged (Ctrl-C included, with no signal);
// device bytes come out on the terminal with LF as CR LF and CR unchanged; Ctrl-Z is sent and
// ends the program; the device and the keyboard terminal get their modes back.
TEST_F(DevchatTest, TerminalBothWaysCtrlZAndModesRestored) {
    Pty dev, term;
    plain_output(term);
    termios term_before{}, dev_before{};
    tcgetattr(term.slave, &term_before);
    tcgetattr(dev.slave, &dev_before);

    Child c(kStream, {dev.name}, term.slave, term.slave);
    ASSERT_TRUE(term.receives(kBanner)) << term.got;
    EXPECT_EQ(term.got, kBanner) << "the banner comes first";

    termios raw{};
    tcgetattr(dev.slave, &raw);
    EXPECT_FALSE(raw.c_lflag & (ECHO | ICANON | ISIG));
    EXPECT_FALSE(raw.c_iflag & (ICRNL | IXON));
    EXPECT_FALSE(raw.c_oflag & OPOST);
    EXPECT_EQ(raw.c_cflag, dev_before.c_cflag) << "line settings untouched";
    ASSERT_TRUE(wait_for([&] {
        termios t{};
        tcgetattr(term.slave, &t);
        return !(t.c_lflag & (ECHO | ICANON | ISIG));
    })) << "keyboard in raw mode";

    dev.send("one\ntwo\rthree");
    ASSERT_TRUE(term.receives("three"));
    EXPECT_EQ(term.got.substr(kBanner.size()), "one\r\ntwo\rthree");

    term.send("at\x03z\r");
    ASSERT_TRUE(dev.receives("at\x03z\r"));
    EXPECT_TRUE(c.running()) << "Ctrl-C is a byte for the device, not a signal";

    term.send("\x1a");
    EXPECT_EQ(c.wait_exit(), 0);
    dev.drain();
    EXPECT_EQ(dev.got, "at\x03z\r\x1a");
    term.drain();
    EXPECT_EQ(term.got, kBanner + "one\r\ntwo\rthree") << "keys are not echoed";

    termios term_after{}, dev_after{};
    tcgetattr(term.slave, &term_after);
    tcgetattr(dev.slave, &dev_after);
    for (auto [before, after] :
         {std::pair{term_before, term_after}, std::pair{dev_before, dev_after}}) {
        EXPECT_EQ(after.c_iflag, before.c_iflag);
        EXPECT_EQ(after.c_oflag, before.c_oflag);
        EXPECT_EQ(after.c_lflag, before.c_lflag);
        EXPECT_EQ(after.c_cflag, before.c_cflag);
        EXPECT_EQ(0, memcmp(after.c_cc, before.c_cc, sizeof before.c_cc));
    }
}

// "devchat com8 > abc.doc": the banner is the first three lines of the file, received LF
// is stored as CR LF and CR as it is; the file is written in 512-byte blocks.
TEST_F(DevchatTest, RedirectedOutputFile) {
    Pty dev;
    make_raw(dev.slave);
    Pipe keys;
    int out = create("abc.doc");
    Child c(kStream, {dev.name}, keys.r, out);
    close(out);

    // 60 lines of 9 bytes, stored as 10: the banner and 45 of them fill the first block.
    std::string sent, expect = kBanner;
    for (int i = 0; i < 60; ++i) {
        sent += "line " + std::to_string(100 + i) + "\n";
        expect += "line " + std::to_string(100 + i) + "\r\n";
    }
    sent += "cr\rend";
    expect += "cr\rend";
    ASSERT_TRUE(c.feed(dev, sent));
    // Read from the device is not yet written out: wait for the first block to land.
    ASSERT_TRUE(wait_for([&] { return slurp(path("abc.doc")).size() >= 512; }));
    EXPECT_EQ(slurp(path("abc.doc")), expect.substr(0, 512)) << "only whole blocks so far";

    keys.send("\x1a");
    EXPECT_EQ(c.wait_exit(), 0);
    EXPECT_EQ(slurp(path("abc.doc")), expect) << "the rest at the end";
}

// "devchat mydriver < abc.doc": the file is sent up to and including its first Ctrl-Z, and
// nothing after it; without a Ctrl-Z the device goes on being shown until a stop signal.
TEST_F(DevchatTest, RedirectedInputFile) {
    {
        Pty dev;
        make_raw(dev.slave);
        int in = input("abc.doc",
                       "first\r\nsecond\x1a"
                       "after");
        Pipe out;
        Child c(kStream, {dev.name}, in, out.w);
        close(in);
        out.close_write();
        EXPECT_EQ(c.wait_exit(), 0);
        dev.drain();
        EXPECT_EQ(dev.got, "first\r\nsecond\x1a");
    }
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        Pty dev;
        make_raw(dev.slave);
        int in = input("short.doc", "no end");
        int out = create("log");
        Child c(kStream, {dev.name}, in, out);
        close(in);
        close(out);
        ASSERT_TRUE(dev.receives("no end"));
        ASSERT_TRUE(c.feed(dev, "still here\n"));
        EXPECT_TRUE(c.running());
        kill(c.pid, sig);
        EXPECT_EQ(c.wait_exit(), 128 + sig);
        EXPECT_EQ(slurp(path("log")), kBanner + "still here\r\n") << "buffer written at the end";
    }
}

// A device that hangs up (an adapter pulled out) is no longer read; the program sleeps and
// keys still end it.
TEST_F(DevchatTest, HungUpDeviceDoesNotSpin) {
    Pty dev, term;
    plain_output(term);
    Child c(kStream, {dev.name}, term.slave, term.slave);
    ASSERT_TRUE(term.receives(kBanner));
    dev.send("bye\n");
    ASSERT_TRUE(term.receives("bye\r\n"));
    dev.hang_up();
    ASSERT_TRUE(wait_for([&] { return c.state() == 'S'; }));
    int running = 0;
    for (int i = 0; i < 40; ++i) {
        if (c.state() == 'R') ++running;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_LE(running, 4) << "asleep, not polling a dead line";
    term.send("x\x1a");
    EXPECT_EQ(c.wait_exit(), 0);
}

// The console build: Ctrl-Z ends the program without being sent; keys and device bytes
// otherwise pass unchanged (its screen output is checked cell by cell elsewhere).
TEST_F(DevchatTest, ConsoleBuildKeysAndCtrlZ) {
    Pty dev;
    make_raw(dev.slave);
    Pipe keys, out;
    Child c(kConsole, {dev.name}, keys.r, out.w);
    out.close_write();
    ASSERT_TRUE(c.feed(dev, "from device\r\n"));
    keys.send(
        "ab\x03\r\x1a"
        "cd");
    EXPECT_EQ(c.wait_exit(), 0);
    dev.drain();
    EXPECT_EQ(dev.got, "ab\x03\r") << "Ctrl-Z is not sent, nothing after it is read";
    std::string text = out.read_all();
    EXPECT_EQ(text.rfind("SERIAL DRIVER Communication ascii terminal V1.00\n", 0), 0u) << text;
    EXPECT_NE(text.find("Type ^Z to stop communication.\nfrom device\n"), std::string::npos)
        << text;
}

}  // namespace

// A device that never sends a line feed: the console build's plain line output still
// writes what it holds once that reaches its bounded size, while the program runs.
TEST_F(DevchatTest, ConsoleBuildWritesALineWithoutEndInPieces) {
    Pty dev;
    make_raw(dev.slave);
    Pipe keys, out;
    Child c(kConsole, {dev.name}, keys.r, out.w);
    out.close_write();
    fcntl(out.r, F_SETFL, O_NONBLOCK);
    const std::string run(20000, 'x');
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(c.feed(dev, run.substr(0, 2000)));
    std::string text;
    ASSERT_TRUE(wait_for([&] {
        char buf[4096];
        ssize_t n;
        while ((n = read(out.r, buf, sizeof buf)) > 0)
            text.append(buf, static_cast<std::size_t>(n));
        return text.find(std::string(16000, 'x')) != std::string::npos;
    })) << text.size()
        << " bytes out";
    // The end key may only come once devchat has taken every byte from the device: what
    // it has taken it writes out as it ends, what is still queued on the device is not its.
    ASSERT_TRUE(wait_for([&] {
        int queued = -1;
        return ioctl(dev.slave, FIONREAD, &queued) == 0 && queued == 0;
    }));
    EXPECT_TRUE(c.running());
    keys.send("\x1a");
    EXPECT_EQ(c.wait_exit(), 0);
    fcntl(out.r, F_SETFL, 0);
    text += out.read_all();
    EXPECT_NE(text.find("communication.\n" + run + "\n"), std::string::npos)
        << "every byte, and the line ended at the end";
}

// Standard output whose reader has left: the next block the stream build writes fails and
// the program ends, saying why, instead of reading the device for nobody.
TEST_F(DevchatTest, OutputWhoseReaderLeftEndsTheProgram) {
    Pty dev;
    make_raw(dev.slave);
    Pipe keys, out, err;
    Child c(kStream, {dev.name}, keys.r, out.w, err.w);
    out.close_write();
    err.close_write();
    out.close_read();
    dev.send(std::string(2000, 'y'));
    EXPECT_EQ(c.wait_exit(), 1);
    EXPECT_EQ(err.read_all(), "devchat: standard output: Broken pipe\n");
}
