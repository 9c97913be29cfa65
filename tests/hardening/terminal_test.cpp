// linetap and devchat in a real terminal (a private tmux server): capture files that cannot
// be made or that fill the disk, a terminal that is too small, and SIGINT, SIGTERM and
// SIGHUP from outside. Whatever happens, the terminal is left as it was found.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <termios.h>

#include "testing/linetap_keys.h"
#include "tests/hardening/binaries.h"

namespace {

using namespace hardening;
using testing_support::start_monitor;
using testing_support::stop_and_quit;

std::string quoted(const std::string& s) {
    return "'" + s + "'";
}

// The terminal is as it was: same modes, main screen, cursor shown.
void expect_terminal_back(const Tmux& t) {
    EXPECT_TRUE(t.terminal_as_before()) << "stty settings differ";
    EXPECT_EQ(t.pane("#{alternate_on}"), "0");
    EXPECT_EQ(t.pane("#{cursor_flag}"), "1");
}

struct NoCapture {
    const char* what;
    // Makes the directory the program runs in; "" when that cannot be done here.
    std::function<std::string(const TempDir&)> prepare;
};

TEST(CaptureFiles, ThatCannotBeMadeAskAndTheModeRunsWithout) {
    if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
    const NoCapture cases[] = {
        {"a directory stands at the first name",
         [](const TempDir& d) {
             mkdir((d / "one").c_str(), 0755);
             return d.path;
         }},
        {"the current directory is read-only",
         [](const TempDir& d) -> std::string {
             const std::string ro = d / "ro";
             mkdir(ro.c_str(), 0755);
             if (geteuid() != 0) {
                 chmod(ro.c_str(), 0555);
                 return ro;
             }
             // Root writes through permissions: a read-only filesystem instead.
             if (mount("tmpfs", ro.c_str(), "tmpfs", MS_RDONLY, "size=64k") != 0) return "";
             return ro;
         }},
    };
    for (const NoCapture& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string cwd = c.prepare(dir);
        if (cwd.empty()) GTEST_SKIP() << "cannot mount a read-only filesystem here";
        Tmux t(dir, "sh -c " + quoted("cd " + cwd + " && exec " + bin("linetap")));
        start_monitor(t, "one", "two");
        ASSERT_TRUE(t.shows("Disk or File Name error")) << t.screen();
        t.type("x");
        ASSERT_TRUE(t.shows("Continue W/O saving?"));
        t.type("y");
        ASSERT_TRUE(t.shows("Press any key to stop")) << "the mode runs without files";
        stop_and_quit(t);
        EXPECT_EQ(t.status(), 0);
        EXPECT_EQ(t.stderr_text(), "");
        expect_terminal_back(t);
        EXPECT_FALSE(exists(cwd + "/two")) << "neither file is left";
        struct stat st;
        if (::stat((cwd + "/one").c_str(), &st) == 0) {
            EXPECT_TRUE(S_ISDIR(st.st_mode)) << "what stood there is left alone";
        }
        chmod(cwd.c_str(), 0755);
    }
}

// The test's end of a pty link: raw, so what is written arrives as it is.
struct LinkEnd {
    int fd = -1;
    explicit LinkEnd(const std::string& link) {
        wait_for([&] { return (fd = ::open(link.c_str(), O_RDWR | O_NOCTTY)) >= 0; });
        if (fd < 0) return;
        termios tio{};
        tcgetattr(fd, &tio);
        cfmakeraw(&tio);
        tcsetattr(fd, TCSANOW, &tio);
    }
    ~LinkEnd() {
        if (fd >= 0) ::close(fd);
    }
    void send(const std::string& s) const {
        for (std::size_t done = 0; done < s.size();) {
            ssize_t n = ::write(fd, s.data() + done, s.size() - done);
            if (n <= 0) std::abort();
            done += static_cast<std::size_t>(n);
        }
    }
};

// DTE1's TXD count in its signal panel (the first TXD row on the screen), -1 when none.
long txd_count(const std::string& screen) {
    std::size_t at = screen.find("TXD");
    if (at == std::string::npos) return -1;
    std::size_t end = screen.find('\n', at);
    std::string row = screen.substr(at, end == std::string::npos ? std::string::npos : end - at);
    std::size_t digits = row.find_last_of("0123456789");
    if (digits == std::string::npos) return -1;
    std::size_t first = row.find_last_not_of("0123456789", digits);
    return std::atol(row.c_str() + first + 1);
}

TEST(CaptureFiles, ADiskThatFillsKeepsWhatWasWrittenAndTheModeRuns) {
    if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
    TempDir dir;
    const std::string disk = dir / "disk";
    mkdir(disk.c_str(), 0755);
    if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=16k") != 0)
        GTEST_SKIP() << "cannot mount a small filesystem here (needs root)";
    // Half the disk taken already: two pages are left for the capture.
    spit(disk + "/ballast", std::string(8192, 'b'));
    const std::string link = dir / "com1";
    Tmux t(dir, "sh -c " + quoted("cd " + disk + " && exec " + bin("linetap") +
                                  " --com1 pty:" + link + " --com2 none"));
    start_monitor(t, "one", "two", true);
    ASSERT_TRUE(t.shows("Press any key to stop")) << t.screen();
    LinkEnd end(link);
    ASSERT_GE(end.fd, 0);
    std::string sent;
    for (int i = 0; sent.size() < 20000; ++i) sent += "line " + std::to_string(i) + ";";
    end.send(sent);
    // The disk fills; then the mode goes on: DTE1's TXD count still rises as bytes come.
    ASSERT_TRUE(wait_for([&] {
        struct statvfs fs;
        return statvfs(disk.c_str(), &fs) == 0 && fs.f_bavail == 0;
    })) << "the disk is full";
    const long full_at = txd_count(t.screen());
    std::size_t sent_total = sent.size();
    ASSERT_TRUE(wait_for([&] {
        end.send("AFTER-FULL ");
        sent_total += 11;
        return txd_count(t.screen()) > full_at;
    })) << "the mode goes on once the disk is full";
    stop_and_quit(t);
    EXPECT_EQ(t.status(), 0);
    expect_terminal_back(t);
    const std::string kept = slurp(disk + "/one");
    // Once the terminal is back, one line (the last) says what the file lost.
    const std::string all = t.stderr_text();
    const std::string head = "linetap: one: ", tail = " bytes lost (No space left on device)\n";
    const std::size_t line = all.rfind(head);
    ASSERT_NE(line, std::string::npos) << all;
    ASSERT_EQ(all.find("lost"), all.rfind("lost")) << "one line: " << all;
    const std::string err = all.substr(line);
    ASSERT_GT(err.size(), head.size() + tail.size()) << err;
    ASSERT_EQ(err.compare(err.size() - tail.size(), tail.size(), tail), 0) << err;
    const long lost = std::atol(err.c_str() + head.size());
    EXPECT_GE(lost, 11) << "at least what came after the disk was full";
    EXPECT_LE(kept.size() + static_cast<std::size_t>(lost), sent_total);
    EXPECT_GE(kept.size(), 4096u) << "what fitted was written";
    EXPECT_LE(kept.size(), 8192u);
    // What came first, in its order. (On the real clock a byte the program was too slow to
    // take from the UART at this rate is lost to an overrun before it reaches the file, so
    // the file is what was sent less such bytes, never anything else.)
    std::size_t at = 0;
    for (char c : sent)
        if (at < kept.size() && kept[at] == c) ++at;
    EXPECT_EQ(at, kept.size()) << "the file holds something not sent, from byte " << at;
    EXPECT_EQ(kept.compare(0, 16, sent, 0, 16), 0) << "it starts with what was sent first";
    EXPECT_EQ(slurp(disk + "/ballast").size(), 8192u);
}

TEST(SmallTerminal, SaysHowBigItMustBeAndComesBackWhenItIs) {
    if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
    TempDir dir;
    Tmux t(dir, bin("linetap"), 60, 20);
    ASSERT_TRUE(t.shows("Please make the terminal at least 80 x 25 (it is 60 x 20)")) << t.screen();
    sh(t.tmux("resize-window -t t -x 80 -y 25"));
    ASSERT_TRUE(t.shows("Setup the UART")) << t.screen();
    t.keys("Up Enter");
    EXPECT_EQ(t.status(), 0);
    expect_terminal_back(t);
}

struct Stop {
    int sig;
    const char* name;
};
constexpr Stop kStops[] = {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};

TEST(Signals, LinetapInItsMenuEndsWithTheSignalsStatus) {
    if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
    for (const Stop& s : kStops) {
        SCOPED_TRACE(s.name);
        TempDir dir;
        Tmux t(dir, bin("linetap"));
        ASSERT_TRUE(t.shows("Setup the UART"));
        kill(t.program_pid(), s.sig);
        EXPECT_EQ(t.status(), 128 + s.sig);
        EXPECT_EQ(t.stderr_text(), "");
        expect_terminal_back(t);
    }
}

// The DTE1 data window's first row as the pane shows it, without its trailing blanks.
std::string first_data_row(const std::string& screen) {
    std::istringstream lines(screen);
    std::string row;
    for (int n = 0; n < 3; ++n) std::getline(lines, row);
    const std::string bar = "\u2551";  // the double frame line on either side
    std::size_t from = row.find(bar);
    if (from == std::string::npos) return "";
    from += bar.size();
    std::size_t to = row.find(bar, from);
    row = row.substr(from, to == std::string::npos ? std::string::npos : to - from);
    while (!row.empty() && row.back() == ' ') row.pop_back();
    return row;
}

TEST(Signals, LinetapInALiveModeClosesItsFilesAndRemovesItsLink) {
    if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
    for (const Stop& s : kStops) {
        SCOPED_TRACE(s.name);
        TempDir dir;
        const std::string link = dir / "com1";
        Tmux t(dir, bin("linetap") + " --com1 pty:" + link + " --com2 demo-dce");
        start_monitor(t, "one", "two");
        ASSERT_TRUE(t.shows("Press any key to stop")) << t.screen();
        // What DTE1 sends shows on the first row of its window; once that row stays as it
        // is, it is all that was shown (a byte lost to an overrun is never shown).
        std::string shown;
        {
            LinkEnd end(link);
            ASSERT_GE(end.fd, 0);
            end.send(std::string("SHOWN-") + s.name);
            ASSERT_TRUE(t.shows("SHOWN"));
            ASSERT_TRUE(wait_for([&] {
                std::string before = first_data_row(t.screen());
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                shown = first_data_row(t.screen());
                return shown == before;
            }));
        }
        char pty[256] = {};
        ASSERT_GT(readlink(link.c_str(), pty, sizeof pty - 1), 0);
        kill(t.program_pid(), s.sig);
        EXPECT_EQ(t.status(), 128 + s.sig);
        const std::string name = "linetap: UART 3F8 is " + std::string(pty) + "\n";
        EXPECT_EQ(t.stderr_text(), name +
                                       "linetap: a pty cannot report modem lines; CTS, DSR "
                                       "and DCD of UART 3F8 stay on\n" +
                                       name)
            << "the notes of the start, the pty's name again after the screen, nothing else";
        expect_terminal_back(t);
        EXPECT_EQ(slurp(dir / "one"), shown) << "everything shown is in the file";
        EXPECT_EQ(shown.rfind("SHOWN", 0), 0u) << shown;
        EXPECT_FALSE(exists(link)) << "the pty link is gone";
    }
}

TEST(Signals, DevchatEndsWithTheSignalsStatus) {
    if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
    for (const char* tool : {"devchat", "console/devchat"}) {
        for (const Stop& s : kStops) {
            SCOPED_TRACE(std::string(tool) + " " + s.name);
            int master = -1, slave = -1;
            char name[128];
            ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
            TempDir dir;
            Tmux t(dir, bin(tool) + " " + name);
            t.type("hi");
            ASSERT_TRUE(wait_for([&] {
                char buf[16];
                fcntl(master, F_SETFL, O_NONBLOCK);
                return ::read(master, buf, sizeof buf) > 0;
            })) << "devchat passes keys on";
            kill(t.program_pid(), s.sig);
            EXPECT_EQ(t.status(), 128 + s.sig);
            EXPECT_EQ(t.stderr_text(), "");
            expect_terminal_back(t);
            ::close(master);
            ::close(slave);
        }
    }
}

// A QC tester whose standard output is a pipe that its reader leaves: the next line it
// writes fails (the program ignores SIGPIPE), and it ends there with the terminal (its
// keyboard) put back.
TEST(Pipes, StandardOutputWhoseReaderLeftEndsTheProgramWithTheTerminalBack) {
    if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
    TempDir dir;
    spit(dir / "pipe.sh",
         "{ " + bin("boardqc-232x4") + "; echo $? > qc.status; } | head -c 300 > head.out\n");
    Tmux t(dir, "sh pipe.sh");
    ASSERT_TRUE(wait_for([&] { return slurp(dir / "head.out").size() == 300; }));
    t.type("x");  // the answer's line end is the first write after head has gone
    ASSERT_EQ(t.status(), 0) << "the shell's pipe ended";
    ASSERT_TRUE(wait_for([&] { return !slurp(dir / "qc.status").empty(); }));
    EXPECT_EQ(slurp(dir / "qc.status"), "1\n");
    EXPECT_EQ(t.stderr_text(), "boardqc-232x4: standard output: Broken pipe\n");
    expect_terminal_back(t);
}

// A live trace whose reader leaves: the monitor goes on with the demo devices talking,
// the next reader gets a trace from a section header on, and nothing is said of it at the
// end.
TEST(Pipes, ATraceWhoseReaderLeavesServesTheNextAndTheMonitorGoesOn) {
    if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
    TempDir dir;
    ASSERT_EQ(mkfifo((dir / "trace").c_str(), 0644), 0);
    Tmux t(dir, "head -c 64 trace > got & " + bin("linetap") + " --trace trace");
    start_monitor(t, "one", "two");
    ASSERT_TRUE(wait_for([&] { return slurp(dir / "got").size() == 64; }));
    ASSERT_TRUE(t.shows("RING")) << t.screen();
    ASSERT_EQ(sh("head -c 64 " + (dir / "trace") + " > " + (dir / "again")), 0);
    EXPECT_EQ(slurp(dir / "again").substr(0, 4), "\x0A\x0D\x0D\x0A");
    stop_and_quit(t);
    EXPECT_EQ(t.status(), 0);
    expect_terminal_back(t);
    EXPECT_EQ(t.stderr_text(), "");
    EXPECT_FALSE(slurp(dir / "one").empty()) << "the capture went on";
}

// linetap whose memory requests fail at start-up: its message reaches the user, on a
// terminal once the alternate screen is left, through a pipe as a plain line; exit 0.
TEST(StartUp, TheNotEnoughMemoryMessageReachesTheUser) {
    TempDir dir;
    Outcome piped = run({LINETAP_NOMEM}, dir.path);
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.out, "Error! Not Enough Memory...\n");
    EXPECT_EQ(piped.err, "");

    if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
    Tmux t(dir, LINETAP_NOMEM);
    EXPECT_EQ(t.status(), 0);
    expect_terminal_back(t);
    EXPECT_TRUE(t.shows("Error! Not Enough Memory...")) << t.screen();
    EXPECT_EQ(t.stderr_text(), "");
}

}  // namespace
