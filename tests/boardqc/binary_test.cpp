// The real tester binary with its output through a pipe and the choice key on standard
// input: plain-text lines and exit status 0.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "testing/host_helpers.h"

namespace {

struct Finished {
    bool ended = false;
    int status = -1;
    std::string out;
};

// Runs the program with `input` on its standard input and collects its standard output,
// for at most `deadline`.
Finished run_piped(const std::vector<std::string>& argv, const std::string& input,
                   std::chrono::seconds deadline) {
    Finished f;
    int in_pipe[2], out_pipe[2];
    if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0) return f;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        close(in_pipe[1]);
        close(out_pipe[0]);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(in_pipe[0]);
    close(out_pipe[1]);
    if (write(in_pipe[1], input.data(), input.size()) != static_cast<ssize_t>(input.size()))
        ADD_FAILURE() << "could not write the key";
    close(in_pipe[1]);

    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{out_pipe[0], POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buf[4096];
        ssize_t n = read(out_pipe[0], buf, sizeof buf);
        if (n <= 0) break;  // end of output: the program has closed its side
        f.out.append(buf, static_cast<std::size_t>(n));
    }
    close(out_pipe[0]);
    int status = 0;
    for (;;) {
        pid_t w = waitpid(pid, &status, WNOHANG);
        if (w == pid) {
            f.ended = WIFEXITED(status);
            f.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return f;
        }
        if (std::chrono::steady_clock::now() >= end) break;
        usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return f;
}

std::vector<std::string> split_lines(const std::string& s) {
    std::vector<std::string> v;
    std::string cur;
    for (char c : s) {
        if (c == '\r') continue;
        if (c == '\n') {
            v.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) v.push_back(cur);
    return v;
}

TEST(QcBinary, CleanRunThroughAPipePrintsPlainLinesAndExitsZero) {
    // "extra" is not a machine option: the tester ignores it.
    Finished f = run_piped({testing_support::bin("boardqc-232x4"), "--clock", "virtual", "extra"},
                           "x", std::chrono::seconds(60));
    ASSERT_TRUE(f.ended) << "output so far:\n" << f.out;
    EXPECT_EQ(f.status, 0);
    auto lines = split_lines(f.out);
    ASSERT_GE(lines.size(), 20u) << f.out;
    EXPECT_EQ(lines[0],
              "VANTO 4 PORT RS232    Serial Number : MXXX????            QC PROGRAM V1.0");
    EXPECT_EQ(lines[14], "                      Choice :x");
    EXPECT_EQ(lines[15], "              Internal Loopback Test : #0");
    EXPECT_EQ(lines[17], "PORT  1  (baud=2400)   Pass");
    EXPECT_EQ(lines[26], "              External Loopback Test : #8");
    EXPECT_EQ(lines[35], "PORT  4  (baud=9600)   Pass");
    EXPECT_EQ(lines.back(), "Test Complete !!    Total Test Count : 16    Total Error Count : 0");
}

}  // namespace
