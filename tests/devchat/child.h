#pragma once
// Running devchat as a real binary on pseudo terminals, pipes and files, and waiting for
// what it does with a generous deadline.
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "testing/host_helpers.h"

extern char** environ;

namespace devchat_test {

using testing_support::bin;
inline const std::string kStream = "devchat";
inline const std::string kConsole = "console/devchat";

using testing_support::wait_for;

inline void make_raw(int fd) {
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
}

// A pseudo terminal: the test holds the master (the far end) and a slave descriptor of its
// own, which keeps the line open and shows the slave's modes and input queue.
struct Pty {
    int master = -1, slave = -1;
    std::string name;
    std::string got;  // everything read from the master so far
    Pty() {
        char n[128];
        openpty(&master, &slave, n, nullptr, nullptr);
        name = n;
        fcntl(master, F_SETFL, O_NONBLOCK);
        fcntl(master, F_SETFD, FD_CLOEXEC);
        fcntl(slave, F_SETFD, FD_CLOEXEC);
    }
    ~Pty() {
        if (master >= 0) close(master);
        if (slave >= 0) close(slave);
    }
    void send(const std::string& s) const {
        if (write(master, s.data(), s.size()) != static_cast<ssize_t>(s.size())) std::abort();
    }
    void drain() {
        char buf[4096];
        ssize_t n;
        while ((n = read(master, buf, sizeof buf)) > 0)
            got.append(buf, static_cast<std::size_t>(n));
    }
    bool receives(const std::string& s) {
        return wait_for([&] {
            drain();
            return got.find(s) != std::string::npos;
        });
    }
    void hang_up() {
        close(master);
        master = -1;
    }
};

struct Child {
    pid_t pid = -1;
    int status = -1;
    bool done = false;

    // `err` -1 leaves standard error as the test's.
    Child(const std::string& tool, const std::vector<std::string>& args, int in, int out,
          int err = -1) {
        std::vector<std::string> argv_s{bin(tool)};
        argv_s.insert(argv_s.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : argv_s) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in, 0);
        posix_spawn_file_actions_adddup2(&fa, out, 1);
        if (err >= 0) posix_spawn_file_actions_adddup2(&fa, err, 2);
        posix_spawnattr_t at;
        posix_spawnattr_init(&at);
        posix_spawnattr_setflags(&at, POSIX_SPAWN_SETSID);  // no controlling terminal of ours
        posix_spawn(&pid, argv[0], &fa, &at, argv.data(), environ);
        posix_spawnattr_destroy(&at);
        posix_spawn_file_actions_destroy(&fa);
    }
    ~Child() {
        if (!done && pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    bool poll_exit() {
        if (done) return true;
        int ws = 0;
        if (waitpid(pid, &ws, WNOHANG) != pid) return false;
        done = true;
        status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
        return true;
    }
    // The exit status, or -1 when it did not end before the deadline.
    int wait_exit() {
        return wait_for([&] { return poll_exit(); }) ? status : -1;
    }
    bool running() { return !poll_exit(); }
    // Bytes the program has taken in through read calls so far (/proc/PID/io).
    long bytes_read() const {
        std::string path = "/proc/" + std::to_string(pid) + "/io";
        FILE* f = std::fopen(path.c_str(), "r");
        if (!f) return -1;
        long n = -1;
        if (std::fscanf(f, "rchar: %ld", &n) != 1) n = -1;
        std::fclose(f);
        return n;
    }
    // Sends `s` to the far end of `dev` and waits until the program has read it all.
    template <class Far>
    bool feed(Far& dev, const std::string& s) {
        if (!wait_for([&] { return state() == 'S'; })) return false;  // in its loop
        long before = bytes_read();
        dev.send(s);
        return wait_for([&] { return bytes_read() >= before + static_cast<long>(s.size()); });
    }
    // 'R' running, 'S' asleep, ... from /proc.
    char state() const {
        std::string path = "/proc/" + std::to_string(pid) + "/stat";
        FILE* f = std::fopen(path.c_str(), "r");
        if (!f) return '?';
        char buf[512] = {};
        std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
        std::fclose(f);
        std::string s(buf, n);
        auto close_paren = s.rfind(')');
        return close_paren == std::string::npos || close_paren + 2 >= s.size() ? '?'
                                                                               : s[close_paren + 2];
    }
};

struct Pipe {
    int r = -1, w = -1;
    Pipe() {
        int p[2];
        if (pipe2(p, O_CLOEXEC) != 0) std::abort();
        r = p[0];
        w = p[1];
    }
    ~Pipe() {
        close_read();
        close_write();
    }
    void close_read() {
        if (r >= 0) close(r);
        r = -1;
    }
    void close_write() {
        if (w >= 0) close(w);
        w = -1;
    }
    void send(const std::string& s) const {
        if (write(w, s.data(), s.size()) != static_cast<ssize_t>(s.size())) std::abort();
    }
    std::string read_all() {
        std::string out;
        char buf[4096];
        ssize_t n;
        while ((n = read(r, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
        return out;
    }
};

}  // namespace devchat_test
