#pragma once
// Running the real binaries from a pipe, in a directory of the test's choosing; the
// terminal ones run under testing/tmux.h.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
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

constexpr int kDeadline = 30;  // seconds

// lstat does not follow links, so a link whose pty is gone still counts as there.
inline bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

using testing_support::Input;
using testing_support::Outcome;

// Runs `argv` in `dir` with standard output and error on pipes; standard input is
// /dev/null, closed, or a pipe that gives `bytes` and then ends.
inline Outcome run(const std::vector<std::string>& argv, const std::string& dir,
                   Input in = Input::kDevNull, const std::string& bytes = "") {
    return testing_support::run_program(argv, {in, bytes, dir, kDeadline, nullptr});
}

}  // namespace hardening
