// The Linux edge primitives on real descriptors: everything written through a full pipe,
// a write to a pipe nobody reads as an error, ptys in raw mode, links that only go while
// they still point at their pty, and the guard that removes them on every way out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "edge/guard.h"
#include "edge/io.h"
#include "edge/pty.h"
#include "testing/host_helpers.h"

namespace {

using testing_support::TempDir;

TEST(WriteAll, AFullNonBlockingPipeIsWaitedForAndEveryByteArrives) {
    int p[2];
    ASSERT_EQ(pipe2(p, O_NONBLOCK), 0);
    const std::string sent(1 << 20, 'x');  // far more than a pipe holds
    std::string got;
    std::thread reader([&] {
        char buf[4096];
        for (;;) {
            ssize_t n = ::read(p[0], buf, sizeof buf);
            if (n == 0) break;
            if (n > 0)
                got.append(buf, static_cast<std::size_t>(n));
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    EXPECT_TRUE(edge::write_all(p[1], sent));
    ::close(p[1]);
    reader.join();
    ::close(p[0]);
    EXPECT_EQ(got.size(), sent.size());
    EXPECT_EQ(got, sent);
}

TEST(WriteAll, APipeWhoseReaderLeftIsAnErrorWithWhatWentOut) {
    struct sigaction ignore {
    }, before{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &before);
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    ::close(p[0]);
    std::size_t written = 99;
    errno = 0;
    EXPECT_FALSE(edge::write_all(p[1], "abc", 3, written));
    EXPECT_EQ(errno, EPIPE);
    EXPECT_EQ(written, 0u);
    ::close(p[1]);
    sigaction(SIGPIPE, &before, nullptr);
}

TEST(Pty, TheSlaveIsRawForItsOwnerOnlyAndBytesPassUntouched) {
    edge::Pty pty;
    std::string error;
    ASSERT_TRUE(edge::open_pty(pty, error)) << error;
    struct stat st {};
    ASSERT_EQ(stat(pty.path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    termios t{};
    ASSERT_EQ(tcgetattr(pty.slave, &t), 0);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    // CR, LF, Ctrl-C and Ctrl-Z go through the line as they are.
    const std::string bytes = "a\r\n\x03\x1a\x7f";
    ASSERT_TRUE(edge::write_all(pty.master, bytes));
    std::string got;
    ASSERT_TRUE(testing_support::wait_for([&] {
        char buf[64];
        ssize_t n = ::read(pty.slave, buf, sizeof buf);
        if (n > 0) got.append(buf, static_cast<std::size_t>(n));
        return got.size() >= bytes.size();
    }));
    EXPECT_EQ(got, bytes);
    edge::close_pty(pty);
    EXPECT_EQ(pty.master, -1);
}

TEST(Links, OnlyAUsersOwnLinkIsReplacedAndALinkGoesOnlyWhileItIsOurs) {
    TempDir dir;
    const std::string link = dir / "port";
    std::string why;
    // Nothing there: made.
    ASSERT_TRUE(edge::make_link(AT_FDCWD, link, "/dev/pts/991", why)) << why;
    // A link of ours: replaced.
    ASSERT_TRUE(edge::make_link(AT_FDCWD, link, "/dev/pts/992", why)) << why;
    char target[64] = {};
    ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "/dev/pts/992");
    // Someone pointed it elsewhere meanwhile: it stays.
    edge::remove_link(AT_FDCWD, link, "/dev/pts/991");
    struct stat st {};
    EXPECT_EQ(lstat(link.c_str(), &st), 0) << "a link to another pty is not ours to remove";
    edge::remove_link(AT_FDCWD, link, "/dev/pts/992");
    EXPECT_NE(lstat(link.c_str(), &st), 0);
    // A file that is no link is never replaced.
    testing_support::spit(link, "data");
    EXPECT_FALSE(edge::make_link(AT_FDCWD, link, "/dev/pts/993", why));
    EXPECT_EQ(why, "it exists and is not a symbolic link");
    EXPECT_EQ(testing_support::slurp(link), "data");
}

// However many links a process registers (a program with dozens of pty links), a fault
// or SIGQUIT takes every one of them away.
TEST(Guard, EveryRegisteredLinkGoesOnAFault) {
    constexpr int kLinks = 150;
    TempDir dir;
    for (int sig : {SIGQUIT, SIGSEGV}) {
        SCOPED_TRACE(strsignal(sig));
        const pid_t child = testing_support::start_child([&] {
            rlimit no_core{0, 0};
            setrlimit(RLIMIT_CORE, &no_core);
            int wake[2];
            if (pipe2(wake, O_NONBLOCK) != 0) return 2;
            edge::guard_signals(wake[1]);
            std::string why;
            for (int i = 0; i < kLinks; ++i) {
                const std::string name = dir / ("link" + std::to_string(i));
                const std::string target = "/dev/pts/" + std::to_string(900 + i);
                if (!edge::make_link(AT_FDCWD, name, target, why) ||
                    edge::guard_link(AT_FDCWD, name, target) < 0)
                    return 3;
            }
            raise(sig);
            return 4;
        });
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), sig);
        int left = 0;
        struct stat st {};
        for (int i = 0; i < kLinks; ++i)
            left += lstat((dir / ("link" + std::to_string(i))).c_str(), &st) == 0;
        EXPECT_EQ(left, 0) << "links left behind";
    }
}

}  // namespace
