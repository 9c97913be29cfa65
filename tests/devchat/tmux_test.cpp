// devchat in a real terminal under tmux: whichever way it ends, the terminal's settings
// afterwards are the ones it found.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/devchat/child.h"
#include "testing/host_helpers.h"

namespace {

using testing_support::slurp;

using namespace devchat_test;

int sh(const std::string& cmd) {
    return std::system(cmd.c_str());
}

struct DevchatTmux : ::testing::Test {
    std::string dir, sock;
    void SetUp() override {
        if (sh("tmux -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
        char tmpl[] = "/tmp/lt-devchat-tmux-XXXXXX";
        dir = mkdtemp(tmpl);
        sock = dir + "/sock";
    }
    void TearDown() override {
        if (dir.empty()) return;
        sh("tmux -S " + sock + " kill-server >/dev/null 2>&1");
        sh("rm -rf " + dir);
    }
    std::string tmux(const std::string& args) const { return "tmux -S " + sock + " " + args; }
    // Starts a shell script in a fresh 100 x 30 terminal.
    void start(const std::string& script) {
        std::ofstream(dir + "/script.sh") << script;
        ASSERT_EQ(sh(tmux("new-session -d -x 100 -y 30 'sh " + dir + "/script.sh'")), 0);
    }
    std::string screen() const {
        std::string out;
        FILE* p = popen(tmux("capture-pane -p 2>/dev/null").c_str(), "r");
        if (!p) return out;
        char buf[4096];
        std::size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
        return out;
    }
};

TEST_F(DevchatTmux, TerminalSettingsComeBackOnEveryWayOut) {
    struct Case {
        std::string tool;
        bool by_signal;
        std::string sent;
    } cases[] = {
        {kStream, false, "hi\x1a"},
        {kStream, true, "hi"},
        {kConsole, false, "hi"},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tool + (c.by_signal ? " ended by SIGTERM" : " ended by Ctrl-Z"));
        std::string d = dir + "/" + std::to_string(round++);
        mkdir(d.c_str(), 0755);
        Pty dev;
        make_raw(dev.slave);
        start("stty -g > " + d + "/before\n" + "sh -c 'echo $$ > " + d + "/pid; exec " +
              bin(c.tool) + " " + dev.name + "'\n" + "echo $? > " + d + "/rc\n" + "stty -g > " + d +
              "/after\n");
        ASSERT_TRUE(eventually([&] { return screen().find("Type ^Z") != std::string::npos; }))
            << screen();
        {
            // The keyboard really is in raw mode meanwhile, so there is something to undo.
            std::string tty;
            FILE* p = popen(tmux("display -p '#{pane_tty}'").c_str(), "r");
            char name[256] = {};
            if (p && fgets(name, sizeof name, p)) tty = name;
            if (p) pclose(p);
            tty.erase(tty.find_last_not_of("\n") + 1);
            int fd = open(tty.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
            termios t{};
            ASSERT_EQ(tcgetattr(fd, &t), 0) << tty;
            close(fd);
            EXPECT_FALSE(t.c_lflag & (ECHO | ICANON | ISIG));
        }
        ASSERT_EQ(sh(tmux("send-keys -l hi")), 0);
        ASSERT_TRUE(dev.receives("hi"));
        if (c.by_signal) {
            pid_t pid = std::stoi(slurp(d + "/pid"));
            kill(pid, SIGTERM);
        } else {
            ASSERT_EQ(sh(tmux("send-keys C-z")), 0);
        }
        ASSERT_TRUE(eventually([&] { return slurp(d + "/after").size() > 0; })) << screen();
        EXPECT_EQ(slurp(d + "/rc"), c.by_signal ? "143\n" : "0\n");
        EXPECT_EQ(slurp(d + "/after"), slurp(d + "/before"));
        dev.drain();
        EXPECT_EQ(dev.got, c.sent);
    }
}

}  // namespace
