#pragma once
// Running devchat as a real binary on pseudo terminals, pipes and files, and waiting for
// what it does with a generous deadline.
#include <fcntl.h>
#include <signal.h>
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

namespace devchat_test {

using testing_support::bin;
inline const std::string kStream = "devchat";
inline const std::string kConsole = "console/devchat";

using testing_support::Pipe;
using testing_support::Pty;
using testing_support::wait_for;

inline void make_raw(int fd) {
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
}

struct Child {
    pid_t pid = -1;
    int status = -1;
    bool done = false;

    // `err` -1 leaves standard error as the test's.
    Child(const std::string& tool, const std::vector<std::string>& args, int in, int out,
          int err = -1) {
        std::vector<std::string> argv{bin(tool)};
        argv.insert(argv.end(), args.begin(), args.end());
        pid = testing_support::start_program(
            argv, {in, out, err >= 0 ? err : testing_support::kInherit}, "",
            [] { setsid(); });  // no controlling terminal of ours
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

}  // namespace devchat_test
