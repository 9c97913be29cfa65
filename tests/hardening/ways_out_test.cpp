// Every program in a real terminal (a private tmux server) against the signals whose default
// would end it or stop it: the terminal, and a device devchat made raw, are put back as they
// were found; after a stop and `fg` the program has its raw keyboard and its screen back.
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>

#include <cstring>

#include "tests/hardening/binaries.h"

namespace {

using namespace hardening;

struct Program {
    const char* name;
    bool needs_device;  // run on a pty of the test's own as its device
    const char* ready;  // on screen once the program waits for keys
    const char* link;   // a pty link in its directory that it makes for a UART, or ""
};
constexpr Program kPrograms[] = {
    {"linetap", false, "Setup the UART", "com1"},
    {"devchat", true, "Type ^Z to stop communication.", ""},
    {"console/devchat", true, "Type ^Z to stop communication.", ""},
    {"boardqc-232x4", false, "Choice :", ""},
};

// A pty whose slave a program opens by name, with the modes it had to begin with.
struct Device {
    int master = -1, slave = -1;
    char name[128] = {};
    termios found{};
    Device() {
        if (openpty(&master, &slave, name, nullptr, nullptr) == 0) tcgetattr(slave, &found);
    }
    ~Device() {
        ::close(master);
        ::close(slave);
    }
    bool as_found() const {
        termios now{};
        return tcgetattr(slave, &now) == 0 && now.c_iflag == found.c_iflag &&
               now.c_oflag == found.c_oflag && now.c_lflag == found.c_lflag &&
               now.c_cflag == found.c_cflag && std::memcmp(now.c_cc, found.c_cc, NCCS) == 0;
    }
};

std::string command_of(const Program& p, const Device& d) {
    std::string command = bin(p.name);
    if (p.needs_device) command += std::string(" ") + d.name;
    if (*p.link) command += std::string(" --com1 pty:") + p.link;
    return command;
}

TEST(WaysOut, EverySignalThatEndsAProgramPutsItsTerminalAndDeviceBack) {
    if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
    struct End {
        int sig;
        const char* name;
    };
    constexpr End kEnds[] = {{SIGQUIT, "SIGQUIT"},
                             {SIGUSR1, "SIGUSR1"},
                             {SIGALRM, "SIGALRM"},
                             {SIGUSR2, "SIGUSR2"},
                             {SIGXCPU, "SIGXCPU"}};
    for (const Program& p : kPrograms) {
        for (const End& e : kEnds) {
            SCOPED_TRACE(std::string(p.name) + " " + e.name);
            Device dev;
            TempDir dir;
            Tmux t(dir, "sh -c 'ulimit -c 0; exec " + command_of(p, dev) + "'");
            ASSERT_TRUE(t.shows(p.ready)) << t.screen();
            kill(t.program_pid(), e.sig);
            int status = t.status();
            // A request to end comes back as the shell's 128 + N; SIGQUIT and SIGXCPU still
            // take their default action (a core dump where the limits allow one).
            EXPECT_EQ(status, 128 + e.sig);
            EXPECT_TRUE(t.terminal_as_before()) << "stty settings differ";
            EXPECT_EQ(t.pane("#{alternate_on}"), "0");
            EXPECT_EQ(t.pane("#{cursor_flag}"), "1");
            if (p.needs_device) {
                EXPECT_TRUE(dev.as_found()) << "the device's modes differ";
            }
            if (*p.link) {
                EXPECT_FALSE(exists(dir / p.link)) << "the pty link is gone";
            }
        }
    }
}

// An interactive shell in the pane, so that a stopped program is a job that `fg` resumes.
// Without line editing it reads its commands in the terminal's cooked mode.
class Shell {
  public:
    explicit Shell(const TempDir& dir)
        : d_(dir.path),
          t_(dir,
             "sh -c 'export PS1=\"ready$ \"; exec bash --norc --noprofile --noediting -i 2>&1'") {}
    const Tmux& tmux() const { return t_; }
    // Starts `command` as a job of the shell; its pid.
    pid_t start(const std::string& command) {
        t_.type("sh -c \"echo \\$\\$ > " + d_ + "/.job; exec " + command + "\"");
        t_.keys("Enter");
        std::string s;
        wait_for([&] { return !(s = slurp(d_ + "/.job")).empty(); });
        return static_cast<pid_t>(std::atoi(s.c_str()));
    }
    // The pane's terminal modes as the program sees them now.
    bool modes(termios& t) const {
        std::string tty = t_.pane("#{pane_tty}");
        int fd = ::open(tty.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
        if (fd < 0) return false;
        bool ok = tcgetattr(fd, &t) == 0;
        ::close(fd);
        return ok;
    }
    bool raw() const {
        termios t{};
        return modes(t) && !(t.c_lflag & (ICANON | ECHO | ISIG));
    }
    bool cooked() const {
        termios t{};
        return modes(t) && (t.c_lflag & ICANON) && (t.c_lflag & ECHO) && (t.c_lflag & ISIG);
    }

  private:
    std::string d_;
    Tmux t_;
};

TEST(WaysOut, AfterAStopAndFgTheProgramIsRawAgainAndDrawsItsScreenWhole) {
    if (!have_tmux() || sh("bash --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "tmux or bash is not installed";
    for (const Program& p : kPrograms) {
        SCOPED_TRACE(p.name);
        Device dev;
        TempDir dir;
        Shell shell(dir);
        const Tmux& t = shell.tmux();
        ASSERT_TRUE(t.shows("ready$")) << t.screen();
        pid_t pid = shell.start(command_of(p, dev));
        ASSERT_TRUE(t.shows(p.ready)) << t.screen();
        ASSERT_TRUE(wait_for([&] { return shell.raw(); }));
        const bool full_screen = t.pane("#{alternate_on}") == "1";

        kill(pid, SIGTSTP);
        ASSERT_TRUE(t.shows("Stopped")) << t.screen();
        EXPECT_TRUE(wait_for([&] { return shell.cooked(); })) << "the shell's modes while stopped";
        EXPECT_EQ(t.pane("#{alternate_on}"), "0");
        EXPECT_EQ(t.pane("#{cursor_flag}"), "1");

        // Wipe what the pane shows, so only a redraw can bring the program's screen back.
        t.type("clear");
        t.keys("Enter");
        ASSERT_TRUE(t.lacks("Stopped")) << t.screen();
        t.type("fg");
        t.keys("Enter");
        EXPECT_TRUE(wait_for([&] { return shell.raw(); })) << "raw again after fg";
        if (full_screen) {
            EXPECT_TRUE(t.shows(p.ready)) << t.screen();
            EXPECT_EQ(t.pane("#{alternate_on}"), "1");
        }

        // The keyboard is the program's again: keys reach it one by one, unechoed.
        if (p.needs_device) {
            t.type("k");
            char got = 0;
            ASSERT_TRUE(wait_for([&] {
                fcntl(dev.master, F_SETFL, O_NONBLOCK);
                return ::read(dev.master, &got, 1) == 1;
            })) << "a key after fg reaches the device at once";
            EXPECT_EQ(got, 'k');
            t.keys("C-z");
        } else if (std::string(p.name) == "linetap") {
            t.keys("Up Enter");  // Quit
        } else {
            t.type("x");  // a normal test, which ends the program
        }
        ASSERT_TRUE(t.shows("ready$")) << t.screen();
        EXPECT_TRUE(wait_for([&] { return shell.cooked(); }));
        EXPECT_EQ(t.pane("#{alternate_on}"), "0");
        if (p.needs_device) {
            EXPECT_TRUE(dev.as_found()) << "the device's modes differ";
        }
    }
}

}  // namespace
