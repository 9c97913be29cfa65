// xios-host offering the driver's ports to Linux programs as pseudo-terminals.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "rig.h"
#include "testing/host_helpers.h"

namespace {

using testing_support::slurp;
using testing_support::wait_for;

using Clock = std::chrono::steady_clock;

using testing_support::bin_dir;

// xios-host running VANTOF16 on the virtual clock, its ports in a fresh directory.
struct Host {
    explicit Host(const std::function<void(const std::string& ports)>& prepare = nullptr,
                  std::vector<std::string> extra = {}) {
        dir = tmp.path;
        ports = dir + "/ports";
        err = dir + "/stderr";
        if (prepare) prepare(ports);
        std::vector<std::string> args = {bin_dir() + "/xios-host", "--clock", "virtual",
                                         "--ports-dir", ports};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(drvtest::driver_path(16));
        pid = fork();
        if (pid == 0) {
            rlimit no_core{0, 0};  // the signal tests end some runs with a core dump
            setrlimit(RLIMIT_CORE, &no_core);
            int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fd, 2);
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
    }
    ~Host() {
        if (pid > 0) stop();
    }
    std::string link(int n) const { return ports + "/port" + std::to_string(n); }
    bool offered() {
        return wait_for([&] { return slurp(err).find("ports offered") != std::string::npos; },
                        180);
    }
    int stop(bool signal = true) {
        if (signal) kill(pid, SIGTERM);
        int status = 0;
        wait_for([&] { return waitpid(pid, &status, WNOHANG) == pid; });
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    testing_support::TempDir tmp{"xios-ports"};
    std::string dir, ports, err;
    pid_t pid = -1;
};

int open_port(const std::string& path, speed_t speed) {
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return fd;
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD | CRTSCTS;
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    tcsetattr(fd, TCSANOW, &t);
    return fd;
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
        pollfd p{
            fd, static_cast<short>((reading ? POLLIN : 0) | (sent < data.size() ? POLLOUT : 0)), 0};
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
            if (n > 0) sent += static_cast<std::size_t>(n);
        }
    }
    return got;
}

TEST(DriverPorts, AMegabyteLoopsBackIntactAndSpeedChangesReachTheUart) {
    Host host;
    ASSERT_TRUE(host.offered()) << slurp(host.err);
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

// A live trace whose reader leaves after its first bytes: the trace stops with its one
// line and the ports go on carrying data; the end removes the links as always.
TEST(DriverPorts, ATraceWhoseReaderLeavesStopsAndThePortsGoOn) {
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
    const std::string stopped =
        "xios-host: --trace " + fifo + ": writing stopped (the reader left); the program went on\n";
    EXPECT_TRUE(wait_for([&] { return slurp(host.err).find(stopped) != std::string::npos; }))
        << slurp(host.err);
    EXPECT_EQ(loop_through(fd, "and after", 60), "and after");
    close(fd);
    EXPECT_EQ(host.stop(), 0);
    struct stat st {};
    EXPECT_NE(lstat(host.link(3).c_str(), &st), 0) << "links are removed at the end";
    EXPECT_EQ(slurp(host.err).find(stopped), slurp(host.err).rfind(stopped)) << "said once";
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
                 {SIGQUIT, 128 + SIGQUIT},
                 {SIGSEGV, 128 + SIGSEGV}};
    for (const auto& c : cases) {
        SCOPED_TRACE(strsignal(c.sig));
        Host host;
        ASSERT_TRUE(host.offered()) << slurp(host.err);
        struct stat st {};
        ASSERT_EQ(lstat(host.link(3).c_str(), &st), 0);
        kill(host.pid, c.sig);
        EXPECT_EQ(host.stop(false), c.status);
        EXPECT_NE(lstat(host.link(3).c_str(), &st), 0) << "the links are gone";
    }
}

TEST(DriverPorts, RtsCtsHoldsTheLineWhileTheLinuxReaderPauses) {
    Host host;
    ASSERT_TRUE(host.offered()) << slurp(host.err);
    int fd = open_port(host.link(9), B115200);
    ASSERT_GE(fd, 0);
    std::string data(200000, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i % 253);
    std::string got = loop_through(fd, data, 600, 3000);
    EXPECT_EQ(got.size(), data.size());
    EXPECT_TRUE(got == data) << "nothing is lost while nobody reads";
    close(fd);
}

TEST(DriverPorts, LinksAreForTheUserOnlyAndForeignFilesAreNotReplaced) {
    {
        Host host;
        ASSERT_TRUE(host.offered()) << slurp(host.err);
        struct stat st {};
        ASSERT_EQ(lstat(host.ports.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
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
        {"a directory others can write",
         [](const std::string& d) {
             mkdir(d.c_str(), 0700);
             chmod(d.c_str(), 0777);
         }},
        {"a link for a directory", [](const std::string& d) { symlink("/tmp", d.c_str()); }},
    };
    for (const auto& c : cases) {
        Host host(c.prepare);
        EXPECT_EQ(host.stop(false), 1) << c.what;
        EXPECT_NE(slurp(host.err).find("xios-host: "), std::string::npos) << c.what;
        struct stat st {};
        EXPECT_NE(lstat((host.ports + "/port0").c_str(), &st), 0)
            << c.what << ": nothing left behind";
        if (std::string(c.what) == "a file where a link goes") {
            EXPECT_EQ(slurp(host.ports + "/port4"), "keep me");
        }
    }
}

TEST(DriverPorts, PortFormatSetsTheCharacterFormat) {
    // Two stop bits with 5 data bits are one and a half on the UART.
    Host host(nullptr, {"--port-format", "2=7E1", "--port-format", "12=5N2"});
    ASSERT_TRUE(host.offered()) << slurp(host.err);
    const std::string log = slurp(host.err);
    EXPECT_NE(log.find("port 2: 19200 bit/s (divisor 6), 7E1"), std::string::npos) << log;
    EXPECT_NE(log.find("port 12: 19200 bit/s (divisor 6), 5N1.5"), std::string::npos) << log;
    int fd = open_port(host.link(2), B9600);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(loop_through(fd, "seven bits", 60), "seven bits");
    close(fd);
}

TEST(DriverPorts, PicocomTalksToTheBoardThroughTheDriver) {
    if (std::system("command -v picocom > /dev/null 2>&1") != 0) GTEST_SKIP() << "picocom missing";
    Host host;
    ASSERT_TRUE(host.offered()) << slurp(host.err);
    std::string out = host.dir + "/picocom.out";
    std::string cmd =
        "(sleep 1; printf 'hello board\\r') | timeout 60 picocom -q -b 9600 -x 3000 " +
        host.link(5) + " > " + out + " 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_EQ(slurp(out), "hello board\r") << "the loop plug sends the line back";
}

}  // namespace
