// xios-host offering the driver's ports to Linux programs as pseudo-terminals.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "rig.h"
#include "testing/host_helpers.h"
#include "testing/pcap_reader.h"
#include "tests/net/peers.h"

namespace {

using testing_support::slurp;
using testing_support::wait_for;

using Clock = std::chrono::steady_clock;

using testing_support::bin_dir;

// xios-host running VANTOF16 on the virtual clock, its ports in a fresh directory.
struct Host {
    explicit Host(const std::function<void(const std::string& ports)>& prepare = nullptr,
                  std::vector<std::string> extra = {}, const std::string& ports_suffix = "") {
        dir = tmp.path;
        ports = dir + "/ports";
        err = dir + "/stderr";
        if (prepare) prepare(ports);
        std::vector<std::string> args = {bin_dir() + "/xios-host", "--clock", "virtual",
                                         "--ports-dir", ports + ports_suffix};
        for (auto& a : extra) {  // "{dir}" stands for the run's directory
            for (auto at = a.find("{dir}"); at != std::string::npos; at = a.find("{dir}"))
                a.replace(at, 5, dir);
        }
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(drvtest::driver_path(16));
        const int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        pid = testing_support::start_program(
            args, {testing_support::kDevNull, testing_support::kDevNull, fd}, "", [] {
                rlimit no_core{0, 0};  // the signal tests end some runs with a core dump
                setrlimit(RLIMIT_CORE, &no_core);
            });
        close(fd);
    }
    ~Host() {
        if (pid > 0) stop();
    }
    std::string link(int n) const { return ports + "/port" + std::to_string(n); }
    bool offered() {
        return wait_for([&] { return slurp(err).find("ports offered") != std::string::npos; }, 180);
    }
    // The exit status (128 + N for signal N); a host that does not end within the deadline
    // fails the test, is killed, and gives -1.
    int stop(bool signal = true) {
        const int status = testing_support::end_child(pid, signal ? SIGTERM : 0);
        if (status < 0) ADD_FAILURE() << "xios-host did not end; killed";
        pid = -1;
        return status;
    }
    testing_support::TempDir tmp{"xios-ports"};
    std::string dir, ports, err;
    pid_t pid = -1;
};

// Raw, at `speed`, with RTS/CTS unless another flow control is given (IXON in `iflag`).
int open_port(const std::string& path, speed_t speed, tcflag_t iflag = 0) {
    // O_NOCTTY keeps the pty from becoming the test's controlling terminal. O_NONBLOCK lets the
    // loops below keep their deadlines, since a read or write with nothing to do returns instead
    // of waiting.
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return fd;
    termios t{};
    tcgetattr(fd, &t);
    // Raw mode turns off echo, line editing and newline translation, each of which would change
    // the bytes compared later. It also clears IXON, so iflag has to be added after it.
    cfmakeraw(&t);
    // CRTSCTS is set only when iflag is zero, so a port opened with IXON gets XON/XOFF alone.
    // CLOCAL ignores the modem status lines.
    t.c_cflag = (t.c_cflag & ~CRTSCTS) | CLOCAL | CREAD | (iflag ? 0 : CRTSCTS);
    t.c_iflag |= iflag;
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    tcsetattr(fd, TCSANOW, &t);
    return fd;
}

// Reads until `tail` has come (or the deadline passed); everything read.
std::string read_until(int fd, const std::string& tail, int seconds = 120) {
    std::string got;
    auto end = Clock::now() + std::chrono::seconds(seconds);
    char buf[4096];
    while (Clock::now() < end &&
           (got.size() < tail.size() || got.compare(got.size() - tail.size(), tail.size(), tail))) {
        pollfd p{fd, POLLIN, 0};
        // The short poll brings the loop back to its deadline at least every 200 ms, even on a
        // silent port.
        if (poll(&p, 1, 200) <= 0) continue;
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}

// Searches from byte offset from, so a caller can take the log's size first and count only what is
// written later.
bool logged(Host& host, const std::string& text, std::size_t from = 0) {
    return wait_for([&] { return slurp(host.err).find(text, from) != std::string::npos; });
}

// Writes `data` and reads the same number of bytes back; what came back. Reading starts
// `hold_ms` after writing.
std::string loop_through(int fd, const std::string& data, int seconds, int hold_ms = 0) {
    std::string got;
    const auto read_from = Clock::now() + std::chrono::milliseconds(hold_ms);
    std::size_t sent = 0;
    auto end = Clock::now() + std::chrono::seconds(seconds);
    char buf[65536];
    while (got.size() < data.size() && Clock::now() < end) {
        const bool reading = Clock::now() >= read_from;
        // Each direction is polled only while it is wanted. A pty with room is ready for writing
        // at once, so asking for POLLOUT after the last byte was sent would turn this into a busy
        // loop.
        pollfd p{
            fd, static_cast<short>((reading ? POLLIN : 0) | (sent < data.size() ? POLLOUT : 0)), 0};
        // Everything is sent but the hold has not run out, so there is nothing to poll for yet.
        if (!p.events) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        if (poll(&p, 1, 500) <= 0) continue;
        if (p.revents & POLLIN) {
            ssize_t n = read(fd, buf, sizeof buf);
            if (n > 0) got.append(buf, static_cast<std::size_t>(n));
        }
        if ((p.revents & POLLOUT) && sent < data.size()) {
            ssize_t n =
                write(fd, data.data() + sent, std::min<std::size_t>(4096, data.size() - sent));
            // A non-blocking write may take only part of the piece, so the position advances by
            // what was accepted.
            if (n > 0) sent += static_cast<std::size_t>(n);
        }
    }
    return got;
}

TEST(DriverPorts, AMegabyteLoopsBackIntactAndSpeedChangesReachTheUart) {
    Host host;
    ASSERT_TRUE(host.offered()) << slurp(host.err);
    // The start-up as the host tells it: the load, then how long until the ports come.
    EXPECT_EQ(slurp(host.err).rfind("xios-host: VANTOF16 is loaded\n"
                                    "xios-host: its ports are offered in 11 s, when the driver's "
                                    "start-up period of 200 timer ticks is over\n"
                                    "xios-host: 16 ports offered in " +
                                        host.ports + "\n",
                                    0),
              0u)
        << slurp(host.err);
    int fd = open_port(host.link(3), B115200);
    ASSERT_GE(fd, 0);
    std::string data(1 << 20, '\0');
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    std::string got = loop_through(fd, data, 600);
    EXPECT_EQ(got.size(), data.size());
    EXPECT_TRUE(got == data) << "bytes lost, changed or reordered";
    EXPECT_TRUE(wait_for([&] {
        return slurp(host.err).find("port 3: 115200 bit/s (divisor 1)") != std::string::npos;
    })) << slurp(host.err);

    termios t{};
    tcgetattr(fd, &t);
    cfsetospeed(&t, B57600);
    cfsetispeed(&t, B57600);
    tcsetattr(fd, TCSANOW, &t);
    EXPECT_TRUE(wait_for([&] {
        return slurp(host.err).find("port 3: 57600 bit/s (divisor 2)") != std::string::npos;
    })) << slurp(host.err);

    // A speed the driver has no divisor for: the pty is put back to the one in force.
    cfsetospeed(&t, B230400);
    cfsetispeed(&t, B230400);
    tcsetattr(fd, TCSANOW, &t);
    EXPECT_TRUE(wait_for([&] {
        termios now{};
        tcgetattr(fd, &now);
        return cfgetospeed(&now) == B57600;
    }));
    EXPECT_TRUE(logged(host, "port 3: 230400 bit/s is not in the driver's table; kept 57600"))
        << slurp(host.err);
    EXPECT_EQ(loop_through(fd, "after", 60), "after");

    // Flow control as the program chooses it.
    struct Flow {
        tcflag_t cflag_rtscts, iflag_ixon;
        const char* shown;
    } flows[] = {{0, IXON, "flow control XON/XOFF"},
                 {0, 0, "flow control none"},
                 {CRTSCTS, 0, "flow control RTS/CTS"}};
    for (const auto& f : flows) {
        tcgetattr(fd, &t);
        t.c_cflag = (t.c_cflag & ~CRTSCTS) | f.cflag_rtscts;
        t.c_iflag = (t.c_iflag & ~IXON) | f.iflag_ixon;
        const std::size_t before = slurp(host.err).size();
        tcsetattr(fd, TCSANOW, &t);
        EXPECT_TRUE(wait_for([&] {
            return slurp(host.err).find(std::string("57600 bit/s (divisor 2), 8N1, ") + f.shown,
                                        before) != std::string::npos;
        })) << f.shown
            << "\n"
            << slurp(host.err);
    }
    close(fd);
    EXPECT_EQ(host.stop(), 0);
    struct stat st {};
    EXPECT_NE(lstat(host.link(3).c_str(), &st), 0) << "links are removed at the end";
}

// A live trace whose reader leaves after its first bytes: the ports go on carrying data,
// the next reader (its open waiting for a writer, as most do) gets a trace of its own from
// a section header on, nothing is said of it, and the end removes the links as always.
TEST(DriverPorts, ATraceWhoseReaderLeavesServesTheNextAndThePortsGoOn) {
    testing_support::TempDir fifo_dir{"xios-trace"};
    const std::string fifo = fifo_dir.path + "/trace";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    Host host(nullptr, {"--trace", fifo});
    ASSERT_TRUE(host.offered()) << slurp(host.err);
    pollfd p{reader, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 60000), 1) << "the trace has begun";
    char buf[64];
    ASSERT_GT(read(reader, buf, sizeof buf), 0);
    close(reader);
    int fd = open_port(host.link(3), B115200);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(loop_through(fd, "still here", 60), "still here");
    reader = open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    fcntl(reader, F_SETFL, O_NONBLOCK);
    EXPECT_EQ(loop_through(fd, "and after", 60), "and after");
    std::string stream;
    EXPECT_TRUE(wait_for([&] {
        ssize_t n;
        while ((n = read(reader, buf, sizeof buf)) > 0)
            stream.append(buf, static_cast<std::size_t>(n));
        for (const auto& r : testing_support::parse_trace(stream).records)
            if (r.payload.find("and after") != std::string::npos) return true;
        return false;
    })) << stream.size()
        << " bytes";
    EXPECT_EQ(stream.substr(0, 4), "\x0A\x0D\x0D\x0A") << "from a section header on";
    close(reader);
    close(fd);
    EXPECT_EQ(host.stop(), 0);
    struct stat st {};
    EXPECT_NE(lstat(host.link(3).c_str(), &st), 0) << "links are removed at the end";
    EXPECT_EQ(slurp(host.err).find("--trace"), std::string::npos) << slurp(host.err);
}

// Every signal whose default would end the process: a request to end stops the system
// (status 0), a signal that dumps core still takes its default action; either way no link
// is left pointing at a pty that is gone.
TEST(DriverPorts, EverySignalThatEndsTheHostRemovesTheLinks) {
    const struct {
        int sig;
        int status;
    } cases[] = {{SIGTERM, 0},
                 {SIGINT, 0},
                 {SIGHUP, 0},
                 {SIGUSR1, 0},
                 {SIGALRM, 0},
                 {SIGXCPU, 0},
                 {SIGQUIT, 0},  // xios-host ends its system on it as on SIGTERM
                 {SIGSEGV, 128 + SIGSEGV}};
    for (const auto& c : cases) {
        SCOPED_TRACE(strsignal(c.sig));
#ifdef __SANITIZE_THREAD__
        // The thread sanitizer takes a SIGSEGV as a fault of its own whatever sent it, and
        // now and then ends the process with it before the program's handler is called.
        if (c.sig == SIGSEGV) {
            std::printf("SIGSEGV not sent: the thread sanitizer's runtime handles it\n");
            continue;
        }
#endif
        Host host;
        ASSERT_TRUE(host.offered()) << slurp(host.err);
        struct stat st {};
        ASSERT_EQ(lstat(host.link(3).c_str(), &st), 0);
        kill(host.pid, c.sig);
        EXPECT_EQ(host.stop(false), c.status);
        EXPECT_NE(lstat(host.link(3).c_str(), &st), 0) << "the links are gone";
    }
}

// A program that changes a port's speed without pause for two seconds: a few log lines a
// second, and the last one tells the speed the port was left at.
TEST(DriverPorts, ASettingsStormIsLoggedInAFewLinesASecond) {
    Host host(nullptr, {"--clock", "real"});
    ASSERT_TRUE(host.offered()) << slurp(host.err);
    int fd = open_port(host.link(3), B9600);
    ASSERT_GE(fd, 0);
    const std::size_t from = slurp(host.err).size();
    const auto began = Clock::now();
    termios t{};
    tcgetattr(fd, &t);
    int changes = 0;
    for (; Clock::now() - began < std::chrono::seconds(2); ++changes) {
        const speed_t speed = changes % 2 ? B4800 : B19200;
        cfsetispeed(&t, speed);
        cfsetospeed(&t, speed);
        tcsetattr(fd, TCSANOW, &t);
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    cfsetispeed(&t, B57600);
    cfsetospeed(&t, B57600);
    tcsetattr(fd, TCSANOW, &t);
    auto lines = [&] {
        std::vector<std::string> found;
        std::istringstream log(slurp(host.err).substr(from));
        for (std::string line; std::getline(log, line);)
            if (line.rfind("xios-host: port 3: ", 0) == 0) found.push_back(line);
        return found;
    };
    EXPECT_TRUE(wait_for([&] {
        auto found = lines();
        return !found.empty() && found.back().find(" 57600 bit/s") != std::string::npos;
    })) << slurp(host.err);
    const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
    const auto found = lines();
    EXPECT_GT(found.size(), 1u);
    EXPECT_LE(static_cast<double>(found.size()), 4 * (seconds + 1))
        << changes << " changes in " << seconds << " s:\n"
        << slurp(host.err);
    close(fd);
}

TEST(DriverPorts, RtsCtsHoldsTheLineWhileTheLinuxReaderPauses) {
    Host host;
    ASSERT_TRUE(host.offered()) << slurp(host.err);
    int fd = open_port(host.link(9), B115200);
    ASSERT_GE(fd, 0);
    std::string data(200000, '\0');
    // A period of 253 does not divide the usual buffer sizes: losing 256 or 4096 bytes shifts the
    // pattern and is seen in the comparison.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i % 253);
    // For the first 3000 ms the test only writes, so the looped-back data piles up on the way to
    // the reader and RTS/CTS has to stop the flow.
    std::string got = loop_through(fd, data, 600, 3000);
    EXPECT_EQ(got.size(), data.size());
    EXPECT_TRUE(got == data) << "nothing is lost while nobody reads";
    close(fd);
}

TEST(DriverPorts, LinksAreForTheUserOnlyAndForeignFilesAreNotReplaced) {
    {
        // The inner scope ends this host and removes its directory before the next part starts
        // another.
        Host host;
        ASSERT_TRUE(host.offered()) << slurp(host.err);
        struct stat st {};
        ASSERT_EQ(lstat(host.ports.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        // The first and the last of the 16 ports. stat follows the link here, so the type and the
        // permissions are those of the pty itself.
        for (int n : {0, 15}) {
            ASSERT_EQ(stat(host.link(n).c_str(), &st), 0) << n;
            EXPECT_TRUE(S_ISCHR(st.st_mode));
            EXPECT_EQ(st.st_mode & 077, 0u) << "the pty is not open to group or others";
        }
        EXPECT_NE(lstat(host.link(16).c_str(), &st), 0);
    }
    struct Case {
        const char* what;
        std::function<void(const std::string&)> prepare;
    } cases[] = {
        {"a file where a link goes",
         [](const std::string& d) {
             mkdir(d.c_str(), 0700);
             std::ofstream(d + "/port4") << "keep me";
         }},
    };
    for (const auto& c : cases) {
        Host host(c.prepare);
        // The host must give up by itself with status 1. port0 comes before the blocked port4, so
        // its absence shows that no partial set of links remains.
        EXPECT_EQ(host.stop(false), 1) << c.what;
        EXPECT_NE(slurp(host.err).find("xios-host: "), std::string::npos) << c.what;
        struct stat st {};
        EXPECT_NE(lstat((host.ports + "/port0").c_str(), &st), 0)
            << c.what << ": nothing left behind";
        EXPECT_EQ(slurp(host.ports + "/port4"), "keep me");
    }
}

// The directory is checked before the boot (no start-up period to sit through), and the
// message names it and says what is wrong.
TEST(DriverPorts, AnUnusablePortsDirectoryEndsTheRunBeforeTheBoot) {
    // Here the directory itself is unusable and the status is 2, unlike the 1 for a single blocked
    // link above. The link row points to /tmp, a real directory, and is still refused. In the last
    // row the suffix names a directory whose parent does not exist.
    struct Case {
        const char* what;
        std::function<void(const std::string&)> prepare;
        std::string dir_suffix, reason;
    } cases[] = {
        {"a directory others can write",
         [](const std::string& d) {
             mkdir(d.c_str(), 0700);
             // mkdir's mode is reduced by the umask, so the write permission for others has to be
             // set with chmod.
             chmod(d.c_str(), 0777);
         },
         "", "others can write"},
        {"a link for a directory", [](const std::string& d) { symlink("/tmp", d.c_str()); }, "",
         "not a directory"},
        {"a missing parent", nullptr, "/missing/ports", "No such file or directory"},
    };
    for (const auto& c : cases) {
        Host host(c.prepare, {}, c.dir_suffix);
        const auto began = Clock::now();
        EXPECT_EQ(host.stop(false), 2) << c.what;
        EXPECT_LT(Clock::now() - began, std::chrono::seconds(30)) << c.what;
        const std::string err = slurp(host.err);
        EXPECT_NE(err.find("xios-host: " + host.ports + c.dir_suffix + ": "), std::string::npos)
            << c.what << "\n"
            << err;
        EXPECT_NE(err.find(c.reason), std::string::npos) << c.what << "\n" << err;
        // The driver's name and banner both contain this word, so its absence shows that the log
        // has nothing from a boot.
        EXPECT_EQ(err.find("VANTO"), std::string::npos) << c.what << ": no boot\n" << err;
    }
}

// A second xios-host on a ports directory in use is refused before it boots, names the
// holder, and leaves the running one its links and its lines.
TEST(DriverPorts, ASecondHostOnTheSamePortsDirectoryIsRefused) {
    Host first;
    ASSERT_TRUE(first.offered()) << slurp(first.err);
    Host second(nullptr, {"--ports-dir", first.ports});
    EXPECT_EQ(second.stop(false), 2);
    EXPECT_EQ(slurp(second.err), "xios-host: " + first.ports +
                                     ": in use by another xios-host (pid " +
                                     std::to_string(first.pid) + ")\n");
    struct stat st {};
    EXPECT_EQ(lstat(first.link(0).c_str(), &st), 0) << "the first keeps its links";
    int fd = open_port(first.link(0), B115200);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(loop_through(fd, "still mine", 60), "still mine");
    close(fd);
    // Once the first has ended, the directory is free again.
    EXPECT_EQ(first.stop(), 0);
    Host third(nullptr, {"--ports-dir", first.ports});
    EXPECT_TRUE(third.offered()) << slurp(third.err);
}

TEST(DriverPorts, PortFormatSetsTheCharacterFormat) {
    // Two stop bits with 5 data bits are one and a half on the UART.
    Host host(nullptr, {"--port-format", "2=7E1", "--port-format", "12=5N2"});
    ASSERT_TRUE(host.offered()) << slurp(host.err);
    const std::string log = slurp(host.err);
    // No program has opened the port yet: the format comes from the option, and the speed is the
    // driver's default, 115200 / 6 = 19200.
    EXPECT_NE(log.find("port 2: 19200 bit/s (divisor 6), 7E1"), std::string::npos) << log;
    EXPECT_NE(log.find("port 12: 19200 bit/s (divisor 6), 5N1.5"), std::string::npos) << log;
    int fd = open_port(host.link(2), B9600);
    ASSERT_GE(fd, 0);
    // The text is plain ASCII, below 0x80, so seven data bits carry it unchanged.
    EXPECT_EQ(loop_through(fd, "seven bits", 60), "seven bits");
    close(fd);
}

TEST(DriverPorts, PicocomTalksToTheBoardThroughTheDriver) {
    if (std::system("command -v picocom > /dev/null 2>&1") != 0) GTEST_SKIP() << "picocom missing";
    Host host;
    ASSERT_TRUE(host.offered()) << slurp(host.err);
    std::string out = host.dir + "/picocom.out";
    // The sleep gives picocom time to open the port before the text arrives. -x 3000 ends it after
    // 3000 ms without traffic, and timeout bounds the run. -q leaves out its own messages, so the
    // output file holds only what came back from the board.
    std::string cmd =
        "(sleep 1; printf 'hello board\\r') | timeout 60 picocom -q -b 9600 -x 3000 " +
        host.link(5) + " > " + out + " 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_EQ(slurp(out), "hello board\r") << "the loop plug sends the line back";
}

// Eight ports, each wired to a pty far end, carry independent streams both ways at once at
// 115200 with RTS/CTS on the real clock: every byte arrives, in order, unchanged.
TEST(DriverPorts, EightPortsFullDuplexLoseNothing) {
    constexpr int kPorts = 8;
    constexpr std::size_t kBytes = 24000;
    // This follows Host's own "--clock virtual" and replaces it, so the bytes take real time: at
    // 115200 with ten bits per character, 24000 bytes need about 2.1 seconds each way.
    std::vector<std::string> extra = {"--clock", "real"};
    for (int n = 0; n < kPorts; ++n)
        extra.insert(extra.end(),
                     {"--port", std::to_string(n) + "=pty:{dir}/far" + std::to_string(n)});
    Host host(nullptr, extra);
    ASSERT_TRUE(host.offered()) << slurp(host.err);
    struct End {
        int fd = -1;
        std::string out, in;
        std::size_t sent = 0;
    };
    std::vector<End> ends(2 * kPorts);  // port n: ends[2n] its link, ends[2n+1] its far end
    // A fixed seed makes every run send the same bytes. The generator runs on from stream to
    // stream, so the data differs from port to port and bytes delivered to the wrong port do not
    // match. The higher bits are used because the low bits of such a generator repeat quickly.
    std::uint32_t seed = 12345;
    for (int n = 0; n < kPorts; ++n) {
        ends[2 * n].fd = open_port(host.link(n), B115200);
        ends[2 * n + 1].fd = open_port(host.dir + "/far" + std::to_string(n), B115200);
        for (End* e : {&ends[2 * n], &ends[2 * n + 1]}) {
            ASSERT_GE(e->fd, 0);
            e->out.resize(kBytes);
            for (char& c : e->out)
                c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 16);
        }
    }
    // The far ends start once the ports run at their speed (a change drains the UART).
    for (int n = 0; n < kPorts; ++n)
        ASSERT_TRUE(logged(host, "port " + std::to_string(n) + ": 115200 bit/s"))
            << slurp(host.err);
    // i ^ 1 is the other end of the same port: 0 pairs with 1, 2 with 3 and so on. An end is
    // finished when it has received as many bytes as its partner has to send.
    auto done = [&] {
        for (std::size_t i = 0; i < ends.size(); ++i)
            if (ends[i].in.size() < ends[i ^ 1].out.size()) return false;
        return true;
    };
    const auto deadline = Clock::now() + std::chrono::seconds(150);
    char buf[4096];
    while (!done() && Clock::now() < deadline) {
        std::vector<pollfd> fds;
        for (End& e : ends)
            fds.push_back(
                {e.fd, static_cast<short>(POLLIN | (e.sent < e.out.size() ? POLLOUT : 0)), 0});
        if (poll(fds.data(), fds.size(), 500) <= 0) continue;
        // fds was built in the order of ends, so the same index fits both. Each end takes at most
        // one read and one write of 1024 bytes per round, which keeps all 16 streams moving
        // together.
        for (std::size_t i = 0; i < ends.size(); ++i) {
            End& e = ends[i];
            if (fds[i].revents & POLLIN) {
                ssize_t n = read(e.fd, buf, sizeof buf);
                if (n > 0) e.in.append(buf, static_cast<std::size_t>(n));
            }
            if ((fds[i].revents & POLLOUT) && e.sent < e.out.size()) {
                ssize_t n = write(e.fd, e.out.data() + e.sent,
                                  std::min<std::size_t>(1024, e.out.size() - e.sent));
                if (n > 0) e.sent += static_cast<std::size_t>(n);
            }
        }
    }
    for (int n = 0; n < kPorts; ++n) {
        EXPECT_TRUE(ends[2 * n].in == ends[2 * n + 1].out)
            << "port " << n << " to Linux: " << ends[2 * n].in.size() << " of " << kBytes;
        EXPECT_TRUE(ends[2 * n + 1].in == ends[2 * n].out)
            << "port " << n << " to the board: " << ends[2 * n + 1].in.size() << " of " << kBytes;
    }
    for (End& e : ends) close(e.fd);
    EXPECT_EQ(host.stop(), 0);
}

// Port 6 at 9600 with XON/XOFF, wired to a pty far end that has sent XOFF and then
// "mark", which the program on port 6 has read: the port may not send.
struct XoffedPort {
    XoffedPort() {
        if (!host.offered()) return;
        fd = open_port(host.link(6), B9600, IXON);
        far = open_port(host.dir + "/far6", B9600);
        ready = fd >= 0 && far >= 0 &&
                logged(host, "port 6: 9600 bit/s (divisor 12), 8N1, flow control XON/XOFF") &&
                write(far, "\x13mark", 5) == 5 && read_until(fd, "mark") == "mark";
    }
    ~XoffedPort() {
        for (int d : {fd, far})
            if (d >= 0) close(d);
    }
    Host host{nullptr, {"--port", "6=pty:{dir}/far6"}};
    int fd = -1, far = -1;
    bool ready = false;
};

// A peer's XOFF stops the port; the program turning XON/XOFF off frees it at once, with
// the bytes that waited.
TEST(DriverPorts, XoffThenIxonOffFreesThePort) {
    XoffedPort port;
    ASSERT_TRUE(port.ready) << "XOFF never reaches the program\n" << slurp(port.host.err);
    ASSERT_EQ(write(port.fd, "waited", 6), 6);
    termios t{};
    tcgetattr(port.fd, &t);
    t.c_iflag &= ~IXON;
    tcsetattr(port.fd, TCSANOW, &t);
    EXPECT_EQ(read_until(port.far, "waited"), "waited");
}

// tcflush drops what waits in either direction.
TEST(DriverPorts, TcflushDropsWhatWaitsEitherWay) {
    Host host(nullptr, {"--clock", "real"});
    ASSERT_TRUE(host.offered()) << slurp(host.err);
    const std::string pending(3000, 'x');
    int fd = open_port(host.link(2), B1200);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(logged(host, "port 2: 1200 bit/s")) << slurp(host.err);
    ASSERT_EQ(write(fd, pending.data(), pending.size()), static_cast<ssize_t>(pending.size()));
    ASSERT_FALSE(read_until(fd, "x").empty()) << "the board is sending";
    ASSERT_EQ(tcflush(fd, TCIOFLUSH), 0);
    ASSERT_EQ(write(fd, "END", 3), 3);
    std::string got = read_until(fd, "END");
    EXPECT_LE(got.size(), 3u + 4) << "after the flush: " << got.size() << " bytes";
    EXPECT_EQ(got.substr(got.size() < 3 ? 0 : got.size() - 3), "END");
    close(fd);
}

// A null-modem cable between two driver ports, written at one end (port 1's default plug
// gives way): what one Linux program writes to port 0 the other reads from port 1, both
// ways at once, and RTS/CTS across the cable holds the writer while the reader is slow.
TEST(DriverPorts, ACableJoinsTwoPorts) {
    Host host(nullptr, {"--port", "0=cable:1"});
    ASSERT_TRUE(host.offered()) << slurp(host.err);
    int a = open_port(host.link(0), B115200);
    int b = open_port(host.link(1), B115200);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    ASSERT_TRUE(logged(host, "port 0: 115200 bit/s") && logged(host, "port 1: 115200 bit/s"))
        << slurp(host.err);
    std::string ab(40000, '\0'), ba(40000, '\0');
    std::uint32_t seed = 99;
    for (std::string* s : {&ab, &ba})
        for (char& c : *s) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 16);
    // Port 1's reader starts once everything is written: meanwhile its ring fills and the
    // cable holds port 0's sending.
    std::string at_a, at_b;
    std::size_t sent_a = 0, sent_b = 0;
    char buf[4096];
    const auto deadline = Clock::now() + std::chrono::seconds(120);
    while ((sent_a < ab.size() || sent_b < ba.size()) && Clock::now() < deadline) {
        pollfd p[2] = {{a, static_cast<short>(POLLIN | (sent_a < ab.size() ? POLLOUT : 0)), 0},
                       {b, static_cast<short>(sent_b < ba.size() ? POLLOUT : 0), 0}};
        if (poll(p, 2, 200) <= 0) continue;
        if (p[0].revents & POLLIN) {
            ssize_t n = read(a, buf, sizeof buf);
            if (n > 0) at_a.append(buf, static_cast<std::size_t>(n));
        }
        ssize_t n;
        if ((p[0].revents & POLLOUT) && (n = write(a, ab.data() + sent_a, ab.size() - sent_a)) > 0)
            sent_a += static_cast<std::size_t>(n);
        if ((p[1].revents & POLLOUT) && (n = write(b, ba.data() + sent_b, ba.size() - sent_b)) > 0)
            sent_b += static_cast<std::size_t>(n);
    }
    at_b = read_until(b, ab.substr(ab.size() - 16));
    if (at_a.size() < ba.size()) at_a += read_until(a, ba.substr(ba.size() - 16));
    EXPECT_TRUE(at_b == ab) << "port 0 to port 1: " << at_b.size() << " of " << ab.size();
    EXPECT_TRUE(at_a == ba) << "port 1 to port 0: " << at_a.size() << " of " << ba.size();
    close(a);
    close(b);
}

// ---------------------------------------------------------------- closing and openers

// Ports 0 and 1 joined by a null-modem cable on the real clock, both at `speed` (port 0 set
// from the shell, as a user would); `reader` holds port 1.
struct CablePair {
    explicit CablePair(speed_t speed, const std::string& rate,
                       std::vector<std::string> extra = {}) {
        for (const char* a : {"--clock", "real", "--port", "0=cable:1", "--port", "1=cable:0"})
            extra.emplace_back(a);
        host = std::make_unique<Host>(nullptr, extra);
        if (!host->offered()) return;
        reader = open_port(host->link(1), speed);
        const std::string stty = "stty -F " + host->link(0) + " " + rate + " raw -echo";
        ready = reader >= 0 && testing_support::sh(stty) == 0 &&
                logged(*host, "port 0: " + rate + " bit/s") &&
                logged(*host, "port 1: " + rate + " bit/s");
    }
    ~CablePair() {
        if (reader >= 0) close(reader);
    }
    std::unique_ptr<Host> host;
    int reader = -1;
    bool ready = false;
};

std::string pattern(std::size_t n, unsigned seed) {
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 16);
    return s;
}

// What a client wrote just before its close is sent before the port goes idle: a line
// written from the shell, and 500 bytes followed by tcdrain and close, arrive whole.
TEST(DriverPortsClose, WhatAClientWroteBeforeItsCloseArrivesWhole) {
    const struct {
        speed_t speed;
        const char* rate;
    } speeds[] = {{B115200, "115200"}, {B9600, "9600"}};
    for (const auto& sp : speeds) {
        SCOPED_TRACE(sp.rate);
        CablePair cable(sp.speed, sp.rate);
        ASSERT_TRUE(cable.ready) << slurp(cable.host->err);
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(round);
            ASSERT_EQ(testing_support::sh("printf 'hello world\\n' > " + cable.host->link(0)), 0);
            EXPECT_EQ(read_until(cable.reader, "hello world\n", 60), "hello world\n");

            const std::string block = pattern(500, static_cast<unsigned>(round));
            int fd = open(cable.host->link(0).c_str(), O_WRONLY | O_NOCTTY);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(write(fd, block.data(), block.size()), static_cast<ssize_t>(block.size()));
            EXPECT_EQ(tcdrain(fd), 0);
            close(fd);
            const std::string got = read_until(cable.reader, block.substr(480), 60);
            const auto same = std::mismatch(got.begin(), got.end(), block.begin(), block.end());
            EXPECT_TRUE(got == block)
                << "500 bytes, tcdrain, close: " << got.size() << " came, the first "
                << same.first - got.begin() << " as sent; xios-host said:\n"
                << slurp(cable.host->err);
        }
    }
}

// The shell line a user tries first: a reader started in the background opens a moment
// after the writer's bytes came (at once, or 50 ms late), and still gets them; what came
// long before an open reaches nobody.
TEST(DriverPortsClose, AReaderThatOpensJustAfterTheBytesCameGetsThem) {
    CablePair cable(B115200, "115200");
    ASSERT_TRUE(cable.ready) << slurp(cable.host->err);
    close(cable.reader);
    cable.reader = -1;
    const std::string port0 = cable.host->link(0), port1 = cable.host->link(1);
    const std::string got = cable.host->dir + "/got";
    for (const char* late : {"", "sleep 0.05; "}) {
        SCOPED_TRACE(late);
        const std::string line = "timeout 2 sh -c '" + std::string(late) + "exec cat " + port1 +
                                 "' > " + got + " & r=$!; printf 'hello world\\n' > " + port0 +
                                 "; wait $r";
        EXPECT_EQ(WEXITSTATUS(testing_support::sh(line)), 124) << line;  // cat ended by timeout
        EXPECT_EQ(slurp(got), "hello world\n");
    }
    ASSERT_EQ(testing_support::sh("printf 'stale\\n' > " + port0), 0);
    std::this_thread::sleep_for(std::chrono::seconds(2));  // the bytes come, and grow old
    int fd = open_port(port1, B115200);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(testing_support::sh("printf 'fresh' > " + port0), 0);
    EXPECT_EQ(read_until(fd, "fresh"), "fresh");
    close(fd);
}

// The last close sends what is left on a slow line while what comes back meanwhile reaches
// nobody: the next opener starts clean.
TEST(DriverPortsClose, TheNextOpenerGetsNothingThatCameDuringTheDrainOrAfter) {
    CablePair cable(B1200, "1200");
    ASSERT_TRUE(cable.ready) << slurp(cable.host->err);
    int fd = open_port(cable.host->link(0), B1200);
    ASSERT_GE(fd, 0);
    const std::string left(360, 'y');  // about 3 s of the line
    ASSERT_EQ(write(fd, left.data(), left.size()), static_cast<ssize_t>(left.size()));
    close(fd);
    ASSERT_EQ(write(cable.reader, "for nobody", 10), 10);
    EXPECT_EQ(read_until(cable.reader, left), left) << "the close drains";
    fd = open_port(cable.host->link(0), B1200);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(cable.reader, "fresh", 5), 5);
    EXPECT_EQ(read_until(fd, "fresh"), "fresh");
    close(fd);
}

// Two openers in quick succession, one closes: the other still sends and receives, however
// the opens came (two read-write ones, or a reader and a writer).
TEST(DriverPortsClose, AnOpenerThatClosesChangesNothingForTheOneThatStays) {
    CablePair cable(B115200, "115200");
    ASSERT_TRUE(cable.ready) << slurp(cable.host->err);
    const std::string port0 = cable.host->link(0);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        const bool both_rw = round % 2 == 0;
        int stays = open(port0.c_str(), (both_rw ? O_RDWR : O_RDONLY) | O_NOCTTY | O_NONBLOCK);
        int goes = open(port0.c_str(), (both_rw ? O_RDWR : O_WRONLY) | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(stays, 0);
        ASSERT_GE(goes, 0);
        close(goes);
        const std::string in = "to the one that stays " + std::to_string(round) + "\n";
        ASSERT_EQ(write(cable.reader, in.data(), in.size()), static_cast<ssize_t>(in.size()));
        EXPECT_EQ(read_until(stays, in, 60), in);
        if (both_rw) {
            const std::string out = "from the one that stays " + std::to_string(round) + "\n";
            ASSERT_EQ(write(stays, out.data(), out.size()), static_cast<ssize_t>(out.size()));
            EXPECT_EQ(read_until(cable.reader, out, 60), out);
        }
        close(stays);
    }
}

// A TCP client (--rfc2217) is an opener like any other: what it sent before it closed, or
// before it shut down its sending side, goes out whole.
TEST(DriverPortsClose, ATcpClientsCloseOrHalfCloseDrains) {
    const int base = net_test::free_ports_for_a_server(16);
    ASSERT_GT(base, 0);
    CablePair cable(B115200, "115200", {"--rfc2217", std::to_string(base)});
    ASSERT_TRUE(cable.ready) << slurp(cable.host->err);
    const std::string letters = "abcdefghijklmnopqrstuvwxyz";
    for (int round = 0; round < 15; ++round) {
        SCOPED_TRACE(round);
        const bool half_close = round % 3 == 2;
        int c = net_test::connect_local(base);
        ASSERT_GE(c, 0);
        ASSERT_EQ(write(c, letters.data(), letters.size()), 26);
        if (half_close) {
            ASSERT_EQ(shutdown(c, SHUT_WR), 0);
            EXPECT_TRUE(wait_for([c] {
                char buf[64];
                return read(c, buf, sizeof buf) == 0;  // the port has ended the session
            }));
        }
        close(c);
        EXPECT_EQ(read_until(cable.reader, letters, 60), letters)
            << (half_close ? "after a half-close" : "after a close");
    }
}

// What the line cannot take is not waited for without end: bytes the line's flow control
// holds are dropped a few seconds after the close, bytes a slow line cannot send within
// the closing wait of 30 s when it is over, each with one line; the next opener starts
// clean either way.
TEST(DriverPortsClose, TheClosingWaitEndsAndSaysWhatItDropped) {
    XoffedPort port;
    ASSERT_TRUE(port.ready) << slurp(port.host.err);
    Host& host = port.host;
    ASSERT_EQ(write(port.fd, "held back", 9), 9);
    close(port.fd);
    port.fd = -1;
    // One byte is the driver's already (it goes once XON comes); the rest is dropped.
    const std::string held =
        "port 6: 8 bytes written before the last close were dropped: the "
        "line's flow control held them for 5 s";
    EXPECT_TRUE(logged(host, held)) << slurp(host.err);

    int fd = open_port(host.link(2), B1200);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(logged(host, "port 2: 1200 bit/s")) << slurp(host.err);
    const std::string slow(8000, 's');  // about 67 s of the line
    ASSERT_EQ(write(fd, slow.data(), slow.size()), static_cast<ssize_t>(slow.size()));
    ASSERT_FALSE(read_until(fd, "s").empty()) << "the board is sending";
    close(fd);
    const std::string late =
        "bytes written before the last close were dropped: not sent within "
        "30 s of the close";
    EXPECT_TRUE(logged(host, late)) << slurp(host.err);
    fd = open_port(host.link(2), B1200);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "fresh", 5), 5);
    EXPECT_EQ(read_until(fd, "fresh"), "fresh");
    close(fd);
    const std::string log = slurp(host.err);
    EXPECT_EQ(log.find(held), log.rfind(held)) << "said once";
    EXPECT_EQ(log.find(late), log.rfind(late)) << "said once";
}

}  // namespace
