#pragma once
// Running the real binaries: from a pipe or under a private tmux server, in a directory of
// the test's choosing, waiting for what they do with a generous deadline.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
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

namespace hardening {

constexpr auto kDeadline = std::chrono::seconds(30);

inline std::string bin(const std::string& name) {
    const char* dir = std::getenv("LT_BIN");
    return std::string(dir ? dir : "build/bin") + "/" + name;
}

inline bool eventually(const std::function<bool()>& cond) {
    auto until = std::chrono::steady_clock::now() + kDeadline;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

inline std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

inline void spit(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

inline bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

inline int sh(const std::string& cmd) {
    return std::system(cmd.c_str());
}

inline std::string sh_out(const std::string& cmd) {
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    return out;
}

// A fresh directory, removed with everything in it (and what is mounted on it) at the end.
struct TempDir {
    std::string path;
    TempDir() {
        char tmpl[] = "/tmp/lt-harden-XXXXXX";
        path = mkdtemp(tmpl);
    }
    // Lazily unmounted: a program still running there must not keep the mount.
    ~TempDir() { sh("umount -l '" + path + "'/* 2>/dev/null; rm -rf '" + path + "'"); }
    std::string operator/(const std::string& name) const { return path + "/" + name; }
};

enum class Input { kDevNull, kClosed, kBytes };

struct Outcome {
    int status = -1;  // exit status, 128 + N after signal N, -1 when the deadline passed
    std::string out, err;
};

// Runs `argv` in `dir` with standard output and error on pipes; standard input is
// /dev/null, closed, or a pipe that gives `bytes` and then ends.
inline Outcome run(const std::vector<std::string>& argv, const std::string& dir,
                   Input in = Input::kDevNull, const std::string& bytes = "") {
    int out[2], err[2], keys[2];
    if (pipe(out) != 0 || pipe(err) != 0 || pipe(keys) != 0) std::abort();
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(126);
        dup2(out[1], 1);
        dup2(err[1], 2);
        if (in == Input::kBytes) {
            dup2(keys[0], 0);
        } else if (in == Input::kDevNull) {
            int fd = open("/dev/null", O_RDONLY);
            dup2(fd, 0);
        } else {
            close(0);
        }
        for (int fd = 3; fd < 256; ++fd) close(fd);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    close(keys[0]);
    if (in == Input::kBytes && !bytes.empty()) {
        if (write(keys[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
            std::abort();
    }
    close(keys[1]);
    Outcome o;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* into[2] = {&o.out, &o.err};
    auto until = std::chrono::steady_clock::now() + kDeadline;
    int open_pipes = 2;
    while (open_pipes > 0 && std::chrono::steady_clock::now() < until) {
        if (poll(fds, 2, 100) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (!fds[i].revents) continue;
            char buf[4096];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                into[i]->append(buf, static_cast<std::size_t>(n));
            } else {
                fds[i].fd = -1;
                --open_pipes;
            }
        }
    }
    close(out[0]);
    close(err[0]);
    if (open_pipes > 0) kill(pid, SIGKILL);
    int ws = 0;
    waitpid(pid, &ws, 0);
    if (open_pipes > 0) return o;
    o.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    return o;
}

// A program in a real terminal: a private tmux server whose one pane runs a script that
// records the terminal's settings before and after the program, and its exit status, then
// keeps the pane open so its state can be read.
class Tmux {
  public:
    Tmux(const TempDir& dir, const std::string& command, int cols = 80, int rows = 25)
        : d_(dir.path), socket_(dir / "tmux.sock") {
        spit(dir / "run.sh", "cd '" + d_ + "'\nstty -g > .stty.before\nsh -c 'echo $$ > " + d_ +
                                 "/.pid; exec \"$@\"' sh " + command +
                                 " 2> .stderr\necho $? > .status\nstty -g > .stty.after\n"
                                 "exec sleep 600\n");
        sh(tmux("new-session -d -s t -x " + std::to_string(cols) + " -y " + std::to_string(rows) +
                " 'sh " + d_ + "/run.sh'"));
    }
    ~Tmux() { sh(tmux("kill-server") + " >/dev/null 2>&1"); }

    std::string tmux(const std::string& args) const {
        return "tmux -S '" + socket_ + "' -f /dev/null " + args;
    }
    std::string screen() const { return sh_out(tmux("capture-pane -p -t t")); }
    bool shows(const std::string& text) const {
        return eventually([&] { return screen().find(text) != std::string::npos; });
    }
    bool lacks(const std::string& text) const {
        return eventually([&] { return screen().find(text) == std::string::npos; });
    }
    void keys(const std::string& names) const { sh(tmux("send-keys -t t " + names)); }
    void type(const std::string& literal) const { sh(tmux("send-keys -t t -l '" + literal + "'")); }
    std::string pane(const std::string& format) const {
        std::string s = sh_out(tmux("display-message -p -t t '" + format + "'"));
        while (!s.empty() && s.back() == '\n') s.pop_back();
        return s;
    }
    // The pid of the program, once it has started.
    pid_t program_pid() const {
        std::string s;
        eventually([&] { return !(s = slurp(d_ + "/.pid")).empty(); });
        return static_cast<pid_t>(std::atoi(s.c_str()));
    }
    // The exit status once the program has ended, -1 when it has not within the deadline.
    int status() const {
        std::string s;
        if (!eventually([&] { return !(s = slurp(d_ + "/.status")).empty(); })) return -1;
        return std::atoi(s.c_str());
    }
    std::string stderr_text() const { return slurp(d_ + "/.stderr"); }
    bool terminal_as_before() const {
        return eventually([&] { return !slurp(d_ + "/.stty.after").empty(); }) &&
               slurp(d_ + "/.stty.before") == slurp(d_ + "/.stty.after");
    }

  private:
    std::string d_, socket_;
};

inline bool have_tmux() {
    return sh("tmux -V >/dev/null 2>&1") == 0;
}

}  // namespace hardening
