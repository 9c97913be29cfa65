#include "edge/guard.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "edge/io.h"
#include "edge/pty.h"

namespace edge {

namespace {

constexpr int kSlots = 40;
constexpr std::size_t kSavedBytes = 512;
constexpr std::size_t kMaxLeave = 128;
static_assert(sizeof(termios) <= kSavedBytes);

constexpr int kEndRequests[] = {SIGINT,    SIGTERM, SIGHUP,  SIGUSR1, SIGUSR2, SIGALRM,
                                SIGVTALRM, SIGPROF, SIGXCPU, SIGIO,   SIGPWR,  SIGSTKFLT};
constexpr int kFaults[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS, SIGQUIT};
constexpr int kIgnored[] = {SIGPIPE, SIGXFSZ};
constexpr int kStops[] = {SIGTSTP, SIGTTIN, SIGTTOU};

struct Slot {
    volatile sig_atomic_t used = 0;
    int fd = -1;
    void (*put_back)(int fd, const void* saved) = nullptr;
    alignas(termios) unsigned char saved[kSavedBytes] = {};
    bool terminal = false;
    termios raw{};
};

// Signal handlers can reach nothing but process-wide data, so what they put back lives
// here, registered before it is needed.
struct Guard {
    Slot slots[kSlots];
    char leave[kMaxLeave] = {};
    volatile sig_atomic_t leave_len = 0;
    volatile sig_atomic_t wake_fd = -1;
    volatile sig_atomic_t end_pending = 0;
    volatile sig_atomic_t continued_seen = 0;  // SIGCONT has come since the last stop
    bool exit_hook = false;
    struct sigaction previous[NSIG] = {};
    bool installed[NSIG] = {};
};
Guard g;

void put_back_modes(int fd, const void* saved) {
    termios t;
    std::memcpy(&t, saved, sizeof t);
    tcsetattr(fd, TCSANOW, &t);
}

// A slot of guard_link: the link's name and its target, each ended by a zero byte.
void put_back_link(int dir_fd, const void* saved) {
    const char* name = static_cast<const char*>(saved);
    remove_link(dir_fd, name, name + std::strlen(name) + 1);
}

void wake(unsigned char b) {
    int fd = g.wake_fd;
    if (fd >= 0 && ::write(fd, &b, 1) < 0) {
        // the pipe is full: the program has a wake-up waiting already
    }
}

void write_leave() {
    if (g.leave_len > 0) write_all(STDOUT_FILENO, g.leave, static_cast<std::size_t>(g.leave_len));
}

// The terminal the process draws on or reads keys from, for the foreground test.
int terminal_fd() {
    for (const Slot& s : g.slots)
        if (s.used && s.terminal) return s.fd;
    return g.leave_len > 0 ? STDOUT_FILENO : -1;
}

// Back in the foreground: raw again, and the program draws its screen whole.
void continued() {
    int fd = terminal_fd();
    if (fd < 0) return;
    pid_t fg = tcgetpgrp(fd);
    if (fg >= 0 && fg != getpgrp()) return;  // continued in the background: still the shell's
    for (Slot& s : g.slots)
        if (s.used && s.terminal) tcsetattr(s.fd, TCSANOW, &s.raw);
    wake(kContinuedByte);
}

void on_end_request(int sig) {
    int saved_errno = errno;
    if (g.end_pending || g.wake_fd < 0) {
        guard_restore_now();
        _exit(128 + sig);
    }
    g.end_pending = 1;
    wake(static_cast<unsigned char>(sig));
    errno = saved_errno;
}

void on_fault(int sig) {
    guard_restore_now();
    ::signal(sig, SIG_DFL);
    ::raise(sig);  // delivered, with its default action, as the handler returns
}

void handle(int sig, void (*fn)(int));

void on_stop(int sig) {
    int saved_errno = errno;
    write_leave();
    for (Slot& s : g.slots)
        if (s.used && s.terminal) s.put_back(s.fd, s.saved);
    // Stop as the signal's default would, right here; a continue returns from the raise.
    g.continued_seen = 0;
    ::signal(sig, SIG_DFL);
    sigset_t only, old;
    sigemptyset(&only);
    sigaddset(&only, sig);
    ::raise(sig);
    sigprocmask(SIG_UNBLOCK, &only, &old);
    sigprocmask(SIG_SETMASK, &old, nullptr);
    handle(sig, on_stop);
    // SIGCONT's own handler has done this already, unless the stop was discarded (an
    // orphaned process group) and no SIGCONT came.
    if (!g.continued_seen) continued();
    errno = saved_errno;
}

void on_continue(int) {
    int saved_errno = errno;
    g.continued_seen = 1;
    continued();
    errno = saved_errno;
}

void on_resize(int) {
    int saved_errno = errno;
    wake(kResizedByte);
    errno = saved_errno;
}

void handle(int sig, void (*fn)(int)) {
    struct sigaction sa {};
    sa.sa_handler = fn;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    struct sigaction before {};
    if (sigaction(sig, &sa, &before) != 0) return;
    if (!g.installed[sig]) g.previous[sig] = before;
    g.installed[sig] = true;
}

int take_slot(int fd, void (*put_back)(int, const void*), const void* saved, std::size_t n) {
    for (int i = 0; i < kSlots; ++i) {
        Slot& s = g.slots[i];
        if (s.used) continue;
        s.fd = fd;
        s.put_back = put_back;
        std::memcpy(s.saved, saved, std::min(n, kSavedBytes));
        s.terminal = false;
        return i;
    }
    return -1;
}

// A terminal (`raw` given: it is put back while the process is stopped and made raw again
// when it continues) or a device (`raw` null: put back on the way out only) whose modes
// were `saved`; the slot, or -1 when every slot is taken.
int guard_modes(int fd, const termios& saved, const termios* raw) {
    int i = take_slot(fd, put_back_modes, &saved, sizeof saved);
    if (i < 0) return -1;
    if (raw) {
        g.slots[i].terminal = true;
        g.slots[i].raw = *raw;
    }
    g.slots[i].used = 1;
    return i;
}

}  // namespace

int guard_raw(int fd, termios& saved, void (*make_raw)(termios&), bool keyboard) {
    if (tcgetattr(fd, &saved) != 0) return -1;
    termios raw = saved;
    make_raw(raw);
    int slot = guard_modes(fd, saved, keyboard ? &raw : nullptr);
    if (slot < 0) return -1;
    if (tcsetattr(fd, TCSANOW, &raw) != 0) {
        guard_forget(slot);
        return -1;
    }
    return slot;
}

int guard_device(int fd, void (*put_back)(int fd, const void* saved), const void* saved,
                 std::size_t n) {
    int i = take_slot(fd, put_back, saved, n);
    if (i >= 0) g.slots[i].used = 1;
    return i;
}

int guard_link(int dir_fd, const std::string& name, const std::string& target) {
    char saved[kSavedBytes];
    if (name.size() + target.size() + 2 > sizeof saved) return -1;
    std::memcpy(saved, name.c_str(), name.size() + 1);
    std::memcpy(saved + name.size() + 1, target.c_str(), target.size() + 1);
    return guard_device(dir_fd, put_back_link, saved, name.size() + target.size() + 2);
}

void guard_forget(int slot) {
    if (slot >= 0 && slot < kSlots) g.slots[slot].used = 0;
}

void guard_leave_sequence(std::string_view bytes) {
    g.leave_len = 0;
    std::size_t n = std::min(bytes.size(), kMaxLeave);
    std::memcpy(g.leave, bytes.data(), n);
    g.leave_len = static_cast<sig_atomic_t>(n);
}

void guard_signals(int wake_fd) {
    g.wake_fd = wake_fd;
    g.end_pending = 0;
    if (!g.exit_hook) {
        std::atexit(guard_restore_now);
        g.exit_hook = true;
    }
    for (int sig : kEndRequests) handle(sig, on_end_request);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) handle(sig, on_end_request);
    for (int sig : kFaults) handle(sig, on_fault);
    for (int sig : kIgnored) handle(sig, SIG_IGN);
    for (int sig : kStops) handle(sig, on_stop);
    handle(SIGCONT, on_continue);
    handle(SIGWINCH, on_resize);
}

void guard_signals_off() {
    for (int sig = 1; sig < NSIG; ++sig) {
        if (!g.installed[sig]) continue;
        sigaction(sig, &g.previous[sig], nullptr);
        g.installed[sig] = false;
    }
    g.wake_fd = -1;
}

void guard_restore_now() {
    write_leave();
    g.leave_len = 0;
    for (Slot& s : g.slots) {
        if (!s.used) continue;
        s.used = 0;
        s.put_back(s.fd, s.saved);
    }
}

}  // namespace edge
