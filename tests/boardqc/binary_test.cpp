// The real tester binary with its output through a pipe and the choice key on standard
// input: plain-text lines and exit status 0.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "testing/host_helpers.h"

namespace {

using testing_support::Outcome;

// Runs the program with `input` on its standard input and collects its standard output.
Outcome run_piped(const std::vector<std::string>& argv, const std::string& input) {
    return testing_support::run_program(argv, {testing_support::Input::kBytes, input});
}

// The program running with pipes on its standard input and output, for a dialogue.
struct Child {
    pid_t pid = -1;
    int in = -1, out = -1;
};

Child spawn(const std::vector<std::string>& argv) {
    Child c;
    int in_pipe[2], out_pipe[2];
    if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0) return c;
    c.pid = testing_support::start_program(argv, {in_pipe[0], out_pipe[1]});
    close(in_pipe[0]);
    close(out_pipe[1]);
    c.in = in_pipe[1];
    c.out = out_pipe[0];
    return c;
}

void send(Child& c, const std::string& input) {
    if (write(c.in, input.data(), input.size()) != static_cast<ssize_t>(input.size()))
        ADD_FAILURE() << "could not write the key";
}

// Collects the output until `done` holds of it or the output ends; false when `end`
// came first.
bool read_until(Child& c, std::string& out, const std::function<bool(const std::string&)>& done,
                std::chrono::steady_clock::time_point end) {
    while (!done(out)) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{c.out, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buf[4096];
        ssize_t n = read(c.out, buf, sizeof buf);
        if (n <= 0) return true;  // end of output: the program has closed its side
        out.append(buf, static_cast<std::size_t>(n));
    }
    return true;
}

// Closes standard input, reads the output to its end and collects the exit status; a
// program still running at `end` is killed.
Outcome finish(Child& c, std::string out, std::chrono::steady_clock::time_point end) {
    close(c.in);
    read_until(
        c, out, [](const std::string&) { return false; }, end);
    close(c.out);
    Outcome r;
    r.out = std::move(out);
    const auto left =
        std::chrono::duration_cast<std::chrono::seconds>(end - std::chrono::steady_clock::now());
    r.status =
        testing_support::end_child(c.pid, 0, static_cast<int>(std::max<long>(left.count(), 1)));
    return r;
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
    Outcome f =
        run_piped({testing_support::bin("boardqc-232x4"), "--clock", "virtual", "extra"}, "x");
    ASSERT_NE(f.status, -1) << "output so far:\n" << f.out;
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

// --exit-status lets a factory script tell a bad board: 1 once the run counted errors, 0
// for a clean one; without it the status is 0 either way.
TEST(QcBinary, ExitStatusTellsABoardWithErrors) {
    const std::string qc = testing_support::bin("boardqc-232x4");
    const struct {
        std::vector<std::string> options;
        int status;
    } rows[] = {
        {{"--exit-status", "--fault", "2:dtr-dead"}, 1},
        {{"--exit-status", "--no-plug"}, 1},
        {{"--exit-status"}, 0},
        {{"--fault", "2:dtr-dead"}, 0},
    };
    for (const auto& r : rows) {
        std::vector<std::string> argv = {qc, "--clock", "virtual"};
        argv.insert(argv.end(), r.options.begin(), r.options.end());
        Outcome f = run_piped(argv, "x");
        ASSERT_NE(f.status, -1) << f.out;
        EXPECT_EQ(f.status, r.status) << r.options[0] << " " << split_lines(f.out).back();
        EXPECT_EQ(split_lines(f.out).back().find("Test Complete !!"), 0u) << f.out;
    }
}

// On the virtual clock a key wait ends when standard input has ended, as on the real one.
TEST(QcBinary, VirtualClockKeyWaitEndsWithStandardInput) {
    const char* bin = std::getenv("LT_BIN");
    ASSERT_NE(bin, nullptr);
    Outcome f = run_piped({std::string(bin) + "/boardqc-232x4", "--clock", "virtual"}, "");
    ASSERT_NE(f.status, -1) << "output so far:\n" << f.out;
    EXPECT_EQ(f.status, 3);
    EXPECT_EQ(split_lines(f.out).back(), "                      Choice :");
}

// Heavy-duty mode on the virtual clock without a plug: the runs go on one after another
// while no key has come, far faster than the wall clock.
TEST(QcBinary, VirtualClockHeavyDutyRunsManyTimesBeforeTheKey) {
    const char* bin = std::getenv("LT_BIN");
    ASSERT_NE(bin, nullptr);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    Child c = spawn({std::string(bin) + "/boardqc-232x4b", "--clock", "virtual", "--no-plug"});
    ASSERT_GE(c.pid, 0);
    send(c, "T");
    std::string out;
    EXPECT_TRUE(read_until(
        c, out,
        [](const std::string& o) { return o.find("Internal Loopback Test : #160\n") != o.npos; },
        end))
        << out.substr(out.size() > 2000 ? out.size() - 2000 : 0);
    send(c, "q");
    Outcome f = finish(c, std::move(out), end);
    ASSERT_NE(f.status, -1);
    EXPECT_EQ(f.status, 0);
    const std::string last = split_lines(f.out).back();
    const std::string head = "Test Complete !!    Total Test Count : ";
    ASSERT_EQ(last.substr(0, head.size()), head) << last;
    const int count = std::stoi(last.substr(head.size()));
    EXPECT_GE(count, 176);
    EXPECT_EQ(count % 16, 0);
    EXPECT_NE(last.find("Total Error Count : " + std::to_string(count / 2)), std::string::npos)
        << last;
}

}  // namespace
