// The real linetap binary in a private tmux server, its two ports on pseudo-terminals:
// Setup, Go Monitor with capture files, bytes fed into both ptys from outside. Each side
// gets what the other sent, the screen shows both directions, the files hold them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/host_helpers.h"
#include "testing/linetap_keys.h"
#include "testing/tmux.h"
#include "testing/vt_model.h"

namespace {

using testing_support::slurp;
using testing_support::wait_for;

// linetap in an 80 x 25 pane, its ports on ptys linked in the session's directory, which
// is also where its capture files go.
class LiveSession {
  public:
    LiveSession()
        : tmux_(dir_, testing_support::bin("linetap") + " --com1 pty:" + link(1) +
                          " --com2 pty:" + link(2)) {}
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

    // The device end of a port: the pty's slave, raw.
    int open_device(int n) {
        int fd = -1;
        wait_for([&] {
            fd = ::open(link(n).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            return fd >= 0;
        });
        if (fd >= 0) {
            termios t{};
            tcgetattr(fd, &t);
            cfmakeraw(&t);
            tcsetattr(fd, TCSANOW, &t);
            fds_.push_back(fd);
        }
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

}  // namespace
