#pragma once
// Pseudo-terminals that stand for a serial line, and the links that name them.
#include <string>

namespace edge {

struct Pty {
    int master = -1;   // ours: non-blocking, closed on exec
    int slave = -1;    // held open too, so the master never hangs up between two clients
    std::string path;  // the slave's name (/dev/pts/N), which other programs open
};

// Opens a pseudo-terminal that only its owner can open, its slave in raw mode. False with
// `error` set (one line) when it cannot; nothing is left open then.
bool open_pty(Pty& p, std::string& error);
void close_pty(Pty& p);

// Makes `name` (relative to `dir_fd`; AT_FDCWD for a path) a symbolic link to `target`.
// Only a symbolic link of the user's own is replaced. False with `why` set to the reason
// (without the name) when it cannot.
bool make_link(int dir_fd, const std::string& name, const std::string& target, std::string& why);
// Removes the link, but only while it still points at `target`: someone may have pointed
// the name elsewhere meanwhile. Safe in a signal handler.
void remove_link(int dir_fd, const char* name, const char* target);
inline void remove_link(int dir_fd, const std::string& name, const std::string& target) {
    remove_link(dir_fd, name.c_str(), target.c_str());
}

}  // namespace edge
