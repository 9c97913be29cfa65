#pragma once
// Helpers of the tests that run real binaries: where the programs are, a temporary
// directory, reading and writing files, running a shell command or a program in the
// background, and waiting for a condition with a deadline generous enough for a loaded
// machine.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

// The programs' directory, as an absolute path (tests run programs from directories of
// their own): LT_BIN (set by ctest), or bin/ beside the directory of the running test
// binary (build/tests/test_x -> build/bin).
inline std::string bin_dir() {
    if (const char* dir = std::getenv("LT_BIN")) return std::filesystem::absolute(dir).string();
    char self[4096];
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "build/bin";
    std::filesystem::path exe(std::string(self, static_cast<std::size_t>(n)));
    return (exe.parent_path().parent_path() / "bin").string();
}

// The path of a built program, e.g. bin("linetap"), bin("console/devchat").
inline std::string bin(const std::string& name) {
    return bin_dir() + "/" + name;
}

inline std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

inline void spit(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The exit status of a shell command, as std::system gives it.
inline int sh(const std::string& cmd) {
    return std::system(cmd.c_str());
}

// What the command wrote on its standard output; its exit status into `status` when given
// (-1 when it did not exit by itself).
inline std::string shell_output(const std::string& cmd, int* status = nullptr) {
    std::string out;
    int wait_status = -1;
    if (std::FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        wait_status = ::pclose(p);
    }
    if (status)
        *status = wait_status != -1 && WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    return out;
}

// Host descriptors the process holds now.
inline int open_descriptors() {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)e;
        ++n;
    }
    return n - 1;  // the iterator's own
}

// Polls until the condition holds; false when the deadline passed first.
inline bool wait_for(const std::function<bool()>& cond, int seconds = 60) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// A fresh directory under /tmp, removed with everything in it at the end. What a test
// mounted below it is detached lazily first, so a program still running there cannot keep
// the mount.
struct TempDir {
    std::string path;
    explicit TempDir(const std::string& prefix = "lt-test") {
        std::string tmpl = "/tmp/" + prefix + "-XXXXXX";
        if (!::mkdtemp(tmpl.data())) std::abort();
        path = tmpl;
    }
    ~TempDir() {
        std::vector<std::string> below;
        std::ifstream mounts("/proc/self/mounts");
        std::string dev, at, rest;
        while (mounts >> dev >> at && std::getline(mounts, rest))
            if (at.rfind(path + "/", 0) == 0) below.push_back(at);
        for (auto it = below.rbegin(); it != below.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string operator/(const std::string& name) const { return path + "/" + name; }
};

// A temporary directory that is the current directory while it lives (programs that make
// their files there, as linetap's capture files).
struct TempCwd : TempDir {
    std::string before;
    explicit TempCwd(const std::string& prefix = "lt-cwd") : TempDir(prefix) {
        char buf[4096];
        before = ::getcwd(buf, sizeof buf) ? buf : "/";
        if (::chdir(path.c_str()) != 0) std::abort();
    }
    ~TempCwd() {
        if (::chdir(before.c_str()) != 0) std::abort();
    }
};

// What a child's standard input, output and error are: a descriptor of ours (given to it
// as that one), kDevNull, kClosed, or kInherit (the test's own).
constexpr int kInherit = -1, kDevNull = -2, kClosed = -3;
struct Stdio {
    int in = kInherit, out = kInherit, err = kInherit;
};

// The one way tests fork: a child with `io` as its standard descriptors, in `dir` when one
// is given, runs `body` and exits with what it returns (126 when its set-up failed). Other
// descriptors stay open for `body`.
inline pid_t start_child(const std::function<int()>& body, const Stdio& io = {},
                         const std::string& dir = "") {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    ::signal(SIGPIPE, SIG_DFL);  // the test's own may be ignored (run_program)
    // Each new descriptor first goes above 2, so that none is dropped by the next one's dup2.
    const int given[3] = {io.in, io.out, io.err};
    int fds[3];
    for (int fd = 0; fd < 3; ++fd) {
        fds[fd] = given[fd];
        if (given[fd] == kDevNull) {
            const int null = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
            fds[fd] = null < 0 ? -1 : ::fcntl(null, F_DUPFD, 3);
        } else if (given[fd] >= 0) {
            fds[fd] = ::fcntl(given[fd], F_DUPFD, 3);
        }
        if (given[fd] != kInherit && given[fd] != kClosed && fds[fd] < 0) ::_exit(126);
    }
    for (int fd = 0; fd < 3; ++fd) {
        if (fds[fd] == kClosed) ::close(fd);
        if (fds[fd] < 0) continue;
        if (::dup2(fds[fd], fd) < 0) ::_exit(126);
        ::close(fds[fd]);
    }
    if (!dir.empty() && ::chdir(dir.c_str()) != 0) ::_exit(126);
    ::_exit(body());
}

// A program (argv[0] its path) started as start_child starts a body, with every descriptor
// but 0-2 closed; `in_child` runs just before the exec (limits, a user to become). Exit
// status 127 when it cannot be run.
inline pid_t start_program(const std::vector<std::string>& argv, const Stdio& io = {},
                           const std::string& dir = "",
                           const std::function<void()>& in_child = nullptr) {
    return start_child(
        [&] {
            std::vector<char*> args;
            for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            ::close_range(3, ~0u, 0);
            if (in_child) in_child();
            ::execv(args[0], args.data());
            return 127;
        },
        io, dir);
}

// The exit status of child `pid` once it has ended (128 + N after signal N), or -1 when it
// has not within the deadline (it is still running then).
inline int wait_exit(pid_t pid, int seconds = 60) {
    int status = -1;
    wait_for(
        [&] {
            int ws = 0;
            if (::waitpid(pid, &ws, WNOHANG) != pid) return false;
            status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
            return true;
        },
        seconds);
    return status;
}

// A child that is to end now: its exit status as wait_exit gives it, after `sig` (none
// for 0); one still running at the deadline is killed and reaped, and gives -1.
inline int end_child(pid_t pid, int sig = SIGTERM, int seconds = 60) {
    if (sig) ::kill(pid, sig);
    const int status = wait_exit(pid, seconds);
    if (status < 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    return status;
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

// A program run to its end: what it wrote on its standard output and error, and its exit
// status (128 + N after signal N; -1 when it was still running at the deadline and was
// killed).
struct Outcome {
    int status = -1;
    std::string out, err;
};
// Its standard input: bytes through a pipe that then ends, /dev/null, or closed.
enum class Input { kBytes, kDevNull, kClosed };
struct RunOptions {
    Input in = Input::kBytes;
    std::string bytes;
    std::string dir;  // where it runs; empty: where the test does
    int seconds = 60;
    std::function<void()> in_child;  // as start_program's
};

inline Outcome run_program(const std::vector<std::string>& argv, const RunOptions& o = {}) {
    int out[2], err[2], in[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0 || ::pipe2(in, O_CLOEXEC) != 0)
        std::abort();
    const int stdin_is = o.in == Input::kBytes     ? in[0]
                         : o.in == Input::kDevNull ? kDevNull
                                                   : kClosed;
    ::signal(SIGPIPE, SIG_IGN);  // a program that leaves before reading all its input
    const pid_t pid = start_program(argv, {stdin_is, out[1], err[1]}, o.dir, o.in_child);
    for (int fd : {out[1], err[1], in[0]}) ::close(fd);
    Outcome r;
    std::size_t sent = 0;
    int feed = o.in == Input::kBytes ? in[1] : -1;
    if (feed < 0 || o.bytes.empty()) {
        ::close(in[1]);
        feed = -1;
    }
    pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {feed, POLLOUT, 0}};
    std::string* into[2] = {&r.out, &r.err};
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(o.seconds);
    while ((fds[0].fd >= 0 || fds[1].fd >= 0) && std::chrono::steady_clock::now() < until) {
        if (::poll(fds, 3, 100) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (!fds[i].revents) continue;
            char buf[4096];
            const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                into[i]->append(buf, static_cast<std::size_t>(n));
            } else {
                ::close(fds[i].fd);
                fds[i].fd = -1;
            }
        }
        if (fds[2].fd >= 0 && fds[2].revents) {
            const ssize_t n = ::write(fds[2].fd, o.bytes.data() + sent, o.bytes.size() - sent);
            if (n > 0) sent += static_cast<std::size_t>(n);
            if (n < 0 || sent == o.bytes.size()) {
                ::close(fds[2].fd);
                fds[2].fd = -1;
            }
        }
    }
    for (const pollfd& p : fds)
        if (p.fd >= 0) ::close(p.fd);
    if (fds[0].fd >= 0 || fds[1].fd >= 0) {
        end_child(pid, SIGKILL);
        return r;
    }
    r.status = end_child(pid, 0);
    return r;
}

// A program run in the background in `dir` with no terminal: standard input /dev/null,
// standard output and error into the files "out" and "err" there. Killed at the end of the
// test if it is still running.
class Background {
  public:
    Background(const std::vector<std::string>& argv, const std::string& dir) : dir_(dir) {
        const int out =
            ::open((dir + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const int err =
            ::open((dir + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (out >= 0 && err >= 0) pid_ = start_program(argv, {kDevNull, out, err}, dir);
        for (int fd : {out, err})
            if (fd >= 0) ::close(fd);
    }
    ~Background() {
        if (status_ < 0 && pid_ > 0) end_child(pid_, SIGKILL);
    }
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    void signal(int sig) const { ::kill(pid_, sig); }
    // The exit status once it has ended (128 + N after signal N), -1 when it has not within
    // the deadline.
    int wait(int seconds = 60) {
        if (status_ < 0) status_ = wait_exit(pid_, seconds);
        return status_;
    }
    std::string out() const { return slurp(dir_ + "/out"); }
    std::string err() const { return slurp(dir_ + "/err"); }

  private:
    std::string dir_;
    pid_t pid_ = -1;
    int status_ = -1;
};

}  // namespace testing_support
