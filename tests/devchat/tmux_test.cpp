// devchat in a real terminal under tmux: whichever way it ends, the terminal's settings
// afterwards are the ones it found.
#include "testing/tmux.h"

#include <gtest/gtest.h>

#include "testing/host_helpers.h"
#include "tests/devchat/child.h"

namespace {

using namespace devchat_test;
using testing_support::TempDir;
using testing_support::Tmux;

TEST(DevchatTmux, TerminalSettingsComeBackOnEveryWayOut) {
    if (!testing_support::have_tmux()) GTEST_SKIP() << "tmux is not installed";
    struct Case {
        std::string tool;
        bool by_signal;
        std::string sent;
    } cases[] = {
        {kStream, false, "hi\x1a"},
        {kStream, true, "hi"},
        {kConsole, false, "hi"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tool + (c.by_signal ? " ended by SIGTERM" : " ended by Ctrl-Z"));
        TempDir dir("lt-devchat-tmux");
        Pty dev;
        make_raw(dev.slave);
        Tmux t(dir, bin(c.tool) + " " + dev.name, 100, 30);
        ASSERT_TRUE(t.started());
        ASSERT_TRUE(t.shows("Type ^Z")) << t.screen();
        {
            // The keyboard really is in raw mode meanwhile, so there is something to undo.
            std::string tty = t.pane("#{pane_tty}");
            int fd = open(tty.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
            termios term{};
            ASSERT_EQ(tcgetattr(fd, &term), 0) << tty;
            close(fd);
            EXPECT_FALSE(term.c_lflag & (ECHO | ICANON | ISIG));
        }
        t.type("hi");
        ASSERT_TRUE(dev.receives("hi"));
        if (c.by_signal)
            kill(t.program_pid(), SIGTERM);
        else
            t.keys("C-z");
        EXPECT_EQ(t.status(), c.by_signal ? 143 : 0) << t.screen();
        EXPECT_TRUE(t.terminal_as_before());
        dev.drain();
        EXPECT_EQ(dev.got, c.sent);
    }
}

}  // namespace
