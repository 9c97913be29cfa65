#pragma once
// Helpers of the tests that run real binaries: where the programs are, a temporary
// directory, reading and writing files, running a shell command or a program in the
// background, and waiting for a condition with a deadline generous enough for a loaded
// machine.
#include <fcntl.h>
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

// A program run in the background in `dir` with no terminal: standard input /dev/null,
// standard output and error into the files "out" and "err" there. Killed at the end of the
// test if it is still running.
class Background {
  public:
    Background(const std::vector<std::string>& argv, const std::string& dir) : dir_(dir) {
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        const std::string out = dir + "/out", err = dir + "/err";
        pid_ = ::fork();
        if (pid_ != 0) return;
        const int fds[3] = {::open("/dev/null", O_RDONLY),
                            ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644),
                            ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)};
        for (int fd = 0; fd < 3; ++fd)
            if (fds[fd] < 0 || ::dup2(fds[fd], fd) < 0) ::_exit(126);
        for (int fd = 3; fd < 256; ++fd) ::close(fd);
        if (::chdir(dir.c_str()) != 0) ::_exit(126);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ~Background() {
        if (status_ >= 0 || pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    void signal(int sig) const { ::kill(pid_, sig); }
    // The exit status once it has ended (128 + N after signal N), -1 when it has not within
    // the deadline.
    int wait(int seconds = 60) {
        wait_for(
            [&] {
                int ws = 0;
                if (status_ < 0 && ::waitpid(pid_, &ws, WNOHANG) == pid_)
                    status_ = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
                return status_ >= 0;
            },
            seconds);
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
