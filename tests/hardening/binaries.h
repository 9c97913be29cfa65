/*
 * Forks a child that becomes the program under test, reads its output and errors side by side
 * until both end, and turns its exit into one value that tests can compare. The deadline covers
 * that reading, so a program that hangs becomes a result and not a stuck test. The using lines let
 * tests reach the shared helpers through this one namespace.
 */
#pragma once
// Running the real binaries from a pipe, in a directory of the test's choosing; the
// terminal ones run under testing/tmux.h.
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

#include "testing/host_helpers.h"
#include "testing/tmux.h"

namespace hardening {

using testing_support::bin;
using testing_support::have_tmux;
using testing_support::sh;
using testing_support::shell_output;
using testing_support::slurp;
using testing_support::spit;
using testing_support::TempDir;
using testing_support::Tmux;
using testing_support::wait_for;

constexpr auto kDeadline = std::chrono::seconds(30);

// lstat does not follow links, so a link whose pty is gone still counts as there.
inline bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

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
        // Drops the child's spare pipe ends; a kept copy of keys[1] would stop its own standard
        // input from ever ending.
        for (int fd = 3; fd < 256; ++fd) close(fd);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    // Without this the parent's own write ends would keep both reads from reaching end of file.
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
        // The 100 ms limit brings the loop back to the deadline check when nothing arrives.
        if (poll(fds, 2, 100) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (!fds[i].revents) continue;
            char buf[4096];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                into[i]->append(buf, static_cast<std::size_t>(n));
            } else {
                // poll skips an entry with a negative descriptor, so an ended pipe is not counted
                // twice.
                fds[i].fd = -1;
                --open_pipes;
            }
        }
    }
    close(out[0]);
    close(err[0]);
    // A program past the deadline has to be killed first, or waitpid could block.
    if (open_pipes > 0) kill(pid, SIGKILL);
    int ws = 0;
    waitpid(pid, &ws, 0);
    if (open_pipes > 0) return o;
    // Death by SIGKILL, signal 9, would give 137.
    o.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    return o;
}

}  // namespace hardening
