// The real linetap binary, its two ports on pseudo-terminals, bytes fed into both ptys from
// outside: in a private tmux server through Setup and Go Monitor, or with the command line
// setting it all, and without a terminal; and README's tour at a person's pace. Each side gets what
// the other sent, the screen shows both directions, the capture files hold them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/host_helpers.h"
#include "testing/linetap_keys.h"
#include "testing/pcap_reader.h"
#include "testing/tmux.h"
#include "testing/vt_model.h"

namespace {

using testing_support::slurp;
using testing_support::wait_for;

// The device end of a port: the pty's slave at `link`, raw, once the link is there.
int open_raw(const std::string& link) {
    int fd = -1;
    wait_for([&] {
        fd = ::open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        return fd >= 0;
    });
    if (fd >= 0) {
        termios t{};
        tcgetattr(fd, &t);
        cfmakeraw(&t);
        tcsetattr(fd, TCSANOW, &t);
    }
    return fd;
}

// `n` printable bytes, the pattern starting at `shift`.
std::string pattern(std::size_t n, int shift) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += static_cast<char>(0x21 + (i + shift) % 94);
    return s;
}

// Writes `to1` into device 1 and `to2` into device 2 as fast as they take them, and reads
// both until as much as was written has come out of the other (or the deadline passed):
// what came out of device 2, and of device 1.
std::pair<std::string, std::string> exchange(int dev1, int dev2, const std::string& to1,
                                             const std::string& to2) {
    std::size_t sent1 = 0, sent2 = 0;
    std::string at2, at1;
    auto step = [](int fd, const std::string& data, std::size_t& sent, std::string& got) {
        if (sent < data.size()) {
            ssize_t n = ::write(fd, data.data() + sent, data.size() - sent);
            if (n > 0) sent += static_cast<std::size_t>(n);
        }
        char buf[4096];
        ssize_t n;
        while ((n = ::read(fd, buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
    };
    wait_for([&] {
        step(dev1, to1, sent1, at1);
        step(dev2, to2, sent2, at2);
        return at2.size() >= to1.size() && at1.size() >= to2.size();
    });
    return {at2, at1};
}

// linetap in an 80 x 25 pane, its ports on ptys linked in the session's directory, which
// is also where its capture files go.
class LiveSession {
  public:
    explicit LiveSession(const std::string& options = "")
        : tmux_(dir_, testing_support::bin("linetap") + " --com1 pty:" + link(1) +
                          " --com2 pty:" + link(2) + " " + options) {}
    ~LiveSession() {
        for (int fd : fds_) ::close(fd);
    }

    bool started() const { return tmux_.started(); }
    std::string link(int n) const { return dir_ / ("LINK" + std::to_string(n)); }
    std::string file(const std::string& name) const { return dir_ / name; }
    void keys(const std::string& k) { tmux_.keys(k); }
    std::string pane() { return tmux_.screen(); }
    int status() const { return tmux_.status(); }
    // The cells from (col, row) on, as ASCII (other characters as '?').
    std::string at(int col, int row, int len) {
        testing_support::VtModel vt(80, 25);
        vt.play(pane());
        std::string out;
        if (row < 1 || row > 25) return out;
        for (int c = col; c < col + len && c <= 80; ++c) {
            char32_t cp = vt.cells[row - 1][c - 1].ch;
            out += cp < 0x80 ? static_cast<char>(cp) : '?';
        }
        return out;
    }
    bool shows(int col, int row, const std::string& text) {
        return wait_for([&] { return at(col, row, static_cast<int>(text.size())) == text; });
    }

    int open_device(int n) {
        int fd = open_raw(link(n));
        if (fd >= 0) fds_.push_back(fd);
        return fd;
    }

  private:
    testing_support::TempDir dir_{"lt-live"};
    testing_support::Tmux tmux_;
    std::vector<int> fds_;
};

// Reads from `fd` until `want` has come (or the deadline passes); what came.
std::string read_until(int fd, const std::string& want) {
    std::string got;
    wait_for([&] {
        char buf[256];
        ssize_t n;
        while ((n = ::read(fd, buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
        return got.size() >= want.size();
    });
    return got;
}

TEST(LiveInTmux, MonitorBetweenTwoPtysWithCaptureFiles) {
    if (!testing_support::have_tmux()) GTEST_SKIP() << "no tmux";
    LiveSession s;
    ASSERT_TRUE(s.started());
    ASSERT_TRUE(s.shows(66, 1, "Setup the UART")) << s.pane();

    // Setup: 03F8 (IRQ 4 offered), 02F8 (IRQ 3), 9600 bit/s, 8 bits, 1 stop bit, no parity.
    s.keys("Enter");
    ASSERT_TRUE(s.shows(27, 5, " *** UART SETUP *** ")) << s.pane();
    s.keys("0 3 F 8 Enter");
    ASSERT_TRUE(s.shows(45, 7, " 4")) << s.pane();
    s.keys("Enter 0 2 F 8 Enter");
    ASSERT_TRUE(s.shows(45, 9, " 3")) << s.pane();
    s.keys("Enter");
    ASSERT_TRUE(s.shows(35, 11, "    50")) << s.pane();
    s.keys("Up Up Up Up Up");
    ASSERT_TRUE(s.shows(35, 11, "  9600")) << s.pane();
    s.keys("Enter Down Down Down");
    ASSERT_TRUE(s.shows(37, 13, "8")) << s.pane();
    s.keys("Enter Enter Down");
    ASSERT_TRUE(s.shows(39, 17, "N")) << s.pane();
    s.keys("Enter Enter");
    ASSERT_TRUE(wait_for([&] { return s.at(27, 5, 20) != " *** UART SETUP *** "; })) << s.pane();

    // Go Monitor: the summary, OK, two capture files.
    s.keys("Down Down Down");
    ASSERT_TRUE(s.shows(32, 1, "Monitor both devices while both have interaction")) << s.pane();
    s.keys("Enter");
    ASSERT_TRUE(s.shows(32, 11, "  9600 bps")) << s.pane();
    s.keys("Tab Enter");
    ASSERT_TRUE(s.shows(27, 6, " Save File As ")) << s.pane();
    s.keys("d t e 1 . c a p Enter d t e 2 . c a p Enter Enter");
    ASSERT_TRUE(s.shows(32, 1, "<< Monitor >>")) << s.pane();

    int dte1 = s.open_device(1), dte2 = s.open_device(2);
    ASSERT_GE(dte1, 0);
    ASSERT_GE(dte2, 0);
    const std::string from1 = "hello from DTE1", from2 = "and back from DTE2";
    ASSERT_EQ(::write(dte1, from1.data(), from1.size()), static_cast<ssize_t>(from1.size()));
    ASSERT_EQ(::write(dte2, from2.data(), from2.size()), static_cast<ssize_t>(from2.size()));
    EXPECT_EQ(read_until(dte2, from1), from1);
    EXPECT_EQ(read_until(dte1, from2), from2);
    EXPECT_TRUE(s.shows(2, 3, from1)) << s.pane();
    EXPECT_TRUE(s.shows(2, 15, from2)) << s.pane();
    EXPECT_TRUE(s.shows(70, 6, "        15")) << s.pane();   // TXD of DTE1
    EXPECT_TRUE(s.shows(70, 17, "        15")) << s.pane();  // RXD of DTE2/DCE2

    // A key ends the mode; the files are closed and hold what each device sent.
    s.keys("q");
    ASSERT_TRUE(wait_for([&] { return s.at(32, 1, 13) != "<< Monitor >>"; })) << s.pane();
    EXPECT_TRUE(wait_for([&] { return slurp(s.file("dte1.cap")) == from1; }))
        << slurp(s.file("dte1.cap"));
    EXPECT_EQ(slurp(s.file("dte2.cap")), from2);

    s.keys("Up Up Up Up Enter");
    EXPECT_EQ(s.status(), 0) << s.pane();
}

// README's tour on the demo devices, at a person's pace: a few seconds over each step of
// Setup and the dialogs. Once monitor mode is up, the terminal's dial and the modem's
// answer come within seconds, whole.
TEST(LiveInTmux, TheTourAtAPersonsPaceShowsTheDialAndTheAnswer) {
    if (!testing_support::have_tmux()) GTEST_SKIP() << "no tmux";
    testing_support::TempDir dir("lt-tour");
    testing_support::Tmux t(dir, testing_support::bin("linetap"));
    ASSERT_TRUE(t.started());
    ASSERT_TRUE(t.shows("Setup the UART"));
    // The pauses are the person's, not waits for the program: it idles meanwhile.
    auto step = [&](const std::string& keys, const std::string& typed = "") {
        std::this_thread::sleep_for(std::chrono::seconds(3));
        if (!typed.empty()) t.type(typed);
        t.keys(keys);
    };
    step("Enter");
    ASSERT_TRUE(t.shows("UART SETUP"));
    step("Enter Enter", "03f8");
    step("Enter Enter", "02f8");
    step("Up Up Up Up Up Enter");  // 9600 bit/s
    step("Down Down Down Enter");  // 8 bits
    step("Enter Down Enter");      // 1 stop bit, no parity
    step("Enter");                 // OK
    ASSERT_TRUE(t.lacks("UART SETUP")) << t.screen();
    step("Down Down Down Enter");  // Go Monitor
    ASSERT_TRUE(t.shows("  9600 bps")) << t.screen();
    step("Enter Enter");
    ASSERT_TRUE(t.shows("Save File As"));
    step("F1");
    ASSERT_TRUE(t.shows("<< Monitor >>")) << t.screen();
    std::string screen;
    EXPECT_TRUE(wait_for(
        [&] {
            screen = t.screen();
            return screen.find("ATDT5550142") != std::string::npos &&
                   screen.find("CONNECT 9600") != std::string::npos;
        },
        20))
        << screen;
    testing_support::stop_and_quit(t);
    EXPECT_EQ(t.status(), 0);
}

// One command: the settings, the files and the mode come from the command line; monitor
// mode is up at once and relays both ways, and a key leaves the menu with all of it set.
TEST(LiveInTmux, OneCommandStartsMonitorModeWithEverythingSet) {
    if (!testing_support::have_tmux()) GTEST_SKIP() << "no tmux";
    LiveSession s("--line 115200,8N1 --go monitor --capture c1,c2");
    ASSERT_TRUE(s.started());
    ASSERT_TRUE(s.shows(32, 1, "<< Monitor >>")) << s.pane();

    int dte1 = s.open_device(1), dte2 = s.open_device(2);
    ASSERT_GE(dte1, 0);
    ASSERT_GE(dte2, 0);
    // More than a capture ring and a pty's buffer each way.
    const std::string from1 = pattern(8000, 0), from2 = pattern(8000, 47);
    const auto [at2, at1] = exchange(dte1, dte2, from1, from2);
    EXPECT_TRUE(at2 == from1) << at2.size() << " of " << from1.size() << " bytes";
    EXPECT_TRUE(at1 == from2) << at1.size() << " of " << from2.size() << " bytes";
    EXPECT_TRUE(s.shows(70, 6, "      8000")) << s.pane();   // TXD of DTE1
    EXPECT_TRUE(s.shows(70, 18, "      8000")) << s.pane();  // TXD of DTE2/DCE2

    s.keys("q");
    ASSERT_TRUE(s.shows(32, 1, "Monitor both devices while both have interaction")) << s.pane();
    EXPECT_TRUE(slurp(s.file("c1")) == from1);
    EXPECT_TRUE(slurp(s.file("c2")) == from2);
    // Go Monitor again: the summary holds what the command line set.
    s.keys("Enter");
    ASSERT_TRUE(s.shows(32, 11, "115200 bps")) << s.pane();
    EXPECT_TRUE(s.shows(38, 7, "3f8 Hex")) << s.pane();
    EXPECT_TRUE(s.shows(38, 9, "2f8 Hex")) << s.pane();
    EXPECT_TRUE(s.shows(35, 12, "8 bits")) << s.pane();
    EXPECT_TRUE(s.shows(32, 13, "1-bit")) << s.pane();
    EXPECT_TRUE(s.shows(30, 14, "Disable")) << s.pane();
    s.keys("Escape Up Up Up Up Enter");  // back at the menu, up to Quit
    EXPECT_EQ(s.status(), 0) << s.pane();
}

// With no terminal the mode runs without a screen; what the far ends write as soon as the
// links are there is relayed, and SIGTERM ends it with whole files, no links and a summary.
TEST(LiveWithoutTerminal, RelaysUntilSigtermThenEndsCleanly) {
    testing_support::TempDir dir{"lt-headless"};
    testing_support::Background lt(
        {testing_support::bin("linetap"), "--com1", "pty:A", "--com2", "pty:B", "--line",
         "115200,8N1", "--go", "monitor", "--capture", "c1,c2"},
        dir.path);
    const int dte1 = open_raw(dir / "A"), dte2 = open_raw(dir / "B");
    ASSERT_GE(dte1, 0);
    ASSERT_GE(dte2, 0);
    std::string from1, from2 = pattern(5000, 3);
    for (int i = 0; i < 400; ++i) from1 += "line " + std::to_string(i) + "\n";
    const auto [at2, at1] = exchange(dte1, dte2, from1, from2);
    ::close(dte1);
    ::close(dte2);
    EXPECT_TRUE(at2 == from1) << at2.size() << " of " << from1.size() << " bytes";
    EXPECT_TRUE(at1 == from2) << at1.size() << " of " << from2.size() << " bytes";

    lt.signal(SIGTERM);
    ASSERT_EQ(lt.wait(), 0) << lt.err();
    std::string want1;  // the capture file is text: each line feed is stored as CR LF
    for (char c : from1) want1 += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_TRUE(slurp(dir / "c1") == want1);
    EXPECT_TRUE(slurp(dir / "c2") == from2);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir / "A")));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir / "B")));
    EXPECT_EQ(lt.out(), "");
    const std::string err = lt.err();
    EXPECT_NE(err.find("linetap: monitor mode on 3F8 and 2F8 until SIGINT, SIGTERM or SIGHUP\n"),
              std::string::npos)
        << err;
    const std::string last = err.substr(err.rfind('\n', err.size() - 2) + 1);
    // The pty's steady CTS, DSR and DCD came on once each.
    EXPECT_EQ(last, "linetap: monitor mode: DTE1 sent " + std::to_string(from1.size()) +
                        " bytes and 3 signal changes, DTE2/DCE2 sent " +
                        std::to_string(from2.size()) + " bytes and 3 signal changes\n");
}

// A live mode asked for without --line runs the common 9600 8N1, as the trace records for
// both ports.
TEST(LiveWithoutTerminal, GoWithoutALineRunsAt9600EightNoneOne) {
    testing_support::TempDir dir{"lt-headless"};
    testing_support::Background lt({testing_support::bin("linetap"), "--com1", "pty:A", "--com2",
                                    "pty:B", "--go", "transparent", "--trace", "t.pcapng"},
                                   dir.path);
    ASSERT_TRUE(wait_for([&] { return lt.err().find("until SIGINT") != std::string::npos; }))
        << lt.err();
    lt.signal(SIGTERM);
    ASSERT_EQ(lt.wait(), 0) << lt.err();
    const auto t = testing_support::read_trace(dir / "t.pcapng");
    ASSERT_TRUE(t.ok);
    std::set<std::string> formats;
    for (const auto& r : t.records)
        if (r.comment.rfind("line ", 0) == 0)
            formats.insert(t.names.at(r.interface) + " " + r.comment);
    EXPECT_EQ(formats, (std::set<std::string>{"uart-3f8 line 9600 bit/s 8N1",
                                              "uart-2f8 line 9600 bit/s 8N1"}));
}

}  // namespace
