#pragma once
// A program in a real terminal: a private tmux server (its own socket in the test's
// directory, no configuration file) whose one pane "t" runs the program under a shell
// that notes the terminal's settings before and after it, the program's pid and its exit
// status, shows "status=N" and keeps the pane open so its state can still be read.
#include <sys/types.h>

#include <cstdlib>
#include <string>

#include "testing/host_helpers.h"

namespace testing_support {

inline bool have_tmux() {
    return sh("tmux -V >/dev/null 2>&1") == 0;
}

class Tmux {
  public:
    // `command` is shell words run in `dir` after the lines of `env` (by default the
    // colour depth is left to the terminal's own description).
    Tmux(const std::string& dir, const std::string& command, int cols = 80, int rows = 25,
         const std::string& env = "unset COLORTERM")
        : d_(dir) {
        spit(d_ + "/run.sh", "cd '" + d_ + "'\n" + env + "\nstty -g > .stty.before\n" +
                                 "sh -c 'echo $$ > " + d_ + "/.pid; exec \"$@\"' sh " + command +
                                 " 2> .stderr\nstatus=$?\nstty -g > .stty.after\n"
                                 "echo $status > .status\necho status=$status\nexec sleep 600\n");
        // A server that exits at the moment a client connects ("server exited
        // unexpectedly", seen on a loaded machine) leaves the pane's script unstarted or
        // hung up: start again on a fresh socket, with the notes cleared.
        for (int attempt = 1; attempt <= 3 && !started_; ++attempt) {
            if (attempt > 1) {
                sh(tmux("kill-server") + " >/dev/null 2>&1");
                sh("cd '" + d_ + "' && rm -f .stty.before .stty.after .pid .status .stderr");
            }
            socket_ = d_ + "/tmux" + std::to_string(attempt) + ".sock";
            started_ =
                sh(tmux("new-session -d -s t -x " + std::to_string(cols) + " -y " +
                        std::to_string(rows) + " 'sh " + d_ + "/run.sh'") +
                   " >/dev/null 2>&1") == 0 &&
                wait_for([&] { return sh(tmux("has-session -t t") + " 2>/dev/null") == 0; }, 10);
        }
    }
    Tmux(const TempDir& dir, const std::string& command, int cols = 80, int rows = 25,
         const std::string& env = "unset COLORTERM")
        : Tmux(dir.path, command, cols, rows, env) {}
    ~Tmux() { sh(tmux("kill-server") + " >/dev/null 2>&1"); }
    Tmux(const Tmux&) = delete;
    Tmux& operator=(const Tmux&) = delete;

    // Whether the server and its pane are up (every call below needs them).
    bool started() const { return started_; }
    // A tmux command line on this server, to run with sh() or shell_output().
    std::string tmux(const std::string& args) const {
        return "tmux -S '" + socket_ + "' -f /dev/null " + args;
    }
    // The pane's text, one line a row.
    std::string screen() const { return shell_output(tmux("capture-pane -p -t t 2>/dev/null")); }
    // The same with the cells' colours and attributes as SGR sequences, lines not joined.
    std::string screen_sgr() const {
        return shell_output(tmux("capture-pane -p -e -N -t t 2>/dev/null"));
    }
    bool shows(const std::string& text) const {
        return wait_for([&] { return screen().find(text) != std::string::npos; });
    }
    bool lacks(const std::string& text) const {
        return wait_for([&] { return screen().find(text) == std::string::npos; });
    }
    // Keys by tmux's names ("Enter", "C-z", "F1"), or typed literally.
    void keys(const std::string& names) const { sh(tmux("send-keys -t t " + names)); }
    void type(const std::string& literal) const { sh(tmux("send-keys -t t -l '" + literal + "'")); }
    void resize(int cols, int rows) const {
        sh(tmux("resize-window -t t -x " + std::to_string(cols) + " -y " + std::to_string(rows)));
    }
    // A tmux format of the pane, e.g. "#{pane_tty}", "#{alternate_on} #{cursor_flag}".
    std::string pane(const std::string& format) const {
        std::string s = shell_output(tmux("display-message -p -t t '" + format + "'"));
        while (!s.empty() && s.back() == '\n') s.pop_back();
        return s;
    }
    // The pid of the program, once it has started; -1 when it has not within the deadline.
    pid_t program_pid() const {
        std::string s;
        if (!wait_for([&] { return !(s = slurp(d_ + "/.pid")).empty(); })) return -1;
        return static_cast<pid_t>(std::atoi(s.c_str()));
    }
    // The exit status once the program has ended, -1 when it has not within the deadline.
    int status() const {
        std::string s;
        if (!wait_for([&] { return !(s = slurp(d_ + "/.status")).empty(); })) return -1;
        return std::atoi(s.c_str());
    }
    std::string stderr_text() const { return slurp(d_ + "/.stderr"); }
    // The terminal's settings after the program are the ones it had before.
    bool terminal_as_before() const {
        return wait_for([&] { return !slurp(d_ + "/.status").empty(); }) &&
               !slurp(d_ + "/.stty.before").empty() &&
               slurp(d_ + "/.stty.before") == slurp(d_ + "/.stty.after");
    }

  private:
    std::string d_, socket_;
    bool started_ = false;
};

}  // namespace testing_support
