/*
 * Sets up a pseudo-terminal pair and manages the symbolic link that can name it. Opening goes
 * master, unlock, name, slave, then raw mode, and a failure after the master is open closes what
 * was opened. Links are checked before they are replaced or removed.
 */
#include "edge/pty.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "edge/raw_mode.h"

namespace edge {

bool open_pty(Pty& p, std::string& error) {
    p.master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (p.master < 0) {
        error = std::string("cannot open a pty: ") + std::strerror(errno);
        return false;
    }
    char name[128];
    if (grantpt(p.master) != 0 || unlockpt(p.master) != 0 ||
        ptsname_r(p.master, name, sizeof name) != 0) {
        // The message is built before close_pty, whose close calls could change errno.
        error = std::string("cannot set up a pty: ") + std::strerror(errno);
        close_pty(p);
        return false;
    }
    p.path = name;
    p.slave = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios t{};
    if (p.slave < 0 || fchmod(p.slave, 0600) != 0 || tcgetattr(p.slave, &t) != 0) {
        error = "cannot open " + p.path + ": " + std::strerror(errno);
        close_pty(p);
        return false;
    }
    raw_line(t);
    // CSIZE is a field of several bits, so it is cleared before CS8 is set.
    t.c_cflag = (t.c_cflag & ~static_cast<tcflag_t>(CSIZE | PARENB)) | CS8;
    tcsetattr(p.slave, TCSANOW, &t);
    return true;
}

void close_pty(Pty& p) {
    if (p.slave >= 0) ::close(p.slave);
    if (p.master >= 0) ::close(p.master);
    // With both at -1, a second call closes nothing, not a reused descriptor number.
    p.slave = p.master = -1;
}

bool make_link(int dir_fd, const std::string& name, const std::string& target, std::string& why) {
    struct stat st {};
    // The link itself is examined, not what it points at, so a dangling link is found too.
    if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!S_ISLNK(st.st_mode)) {
            why = "it exists and is not a symbolic link";
            return false;
        }
        if (st.st_uid != geteuid()) {
            why = "it is another user's symbolic link";
            return false;
        }
        if (unlinkat(dir_fd, name.c_str(), 0) != 0) {
            why = std::string("cannot replace it: ") + std::strerror(errno);
            return false;
        }
    }
    // This fails if the name exists, so anything created there since the check is not overwritten.
    if (symlinkat(target.c_str(), dir_fd, name.c_str()) != 0) {
        why = std::strerror(errno);
        return false;
    }
    return true;
}

void remove_link(int dir_fd, const char* name, const char* target) {
    char points_at[4096];
    ssize_t n = readlinkat(dir_fd, name, points_at, sizeof points_at);
    // readlinkat adds no ending zero, so lengths are compared first: "/dev/pts/3" does not match a
    // link to "/dev/pts/31".
    if (n < 0 || static_cast<std::size_t>(n) != std::strlen(target) ||
        std::memcmp(points_at, target, static_cast<std::size_t>(n)) != 0)
        return;
    unlinkat(dir_fd, name, 0);
}

}  // namespace edge
