#include "edge/guard.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "edge/io.h"
#include "edge/pty.h"

namespace edge {

namespace {

constexpr int kBlockSlots = 32;  // slots are added in blocks of this many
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

// The slots in blocks that never move once made: a new block is linked at the end (with a
// release store, before any of its slots is used), so a handler that walks the list sees
// whole blocks only, whenever it comes.
struct Block {
    Slot slots[kBlockSlots];
    std::atomic<Block*> next{nullptr};
};
static_assert(std::atomic<Block*>::is_always_lock_free);

// Signal handlers can reach nothing but process-wide data, so what they put back lives
// here, registered before it is needed.
struct Guard {
    Block first;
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

// Runs `f` on every slot, used or not, in the order they were made.
template <class F>
void each_slot(F f) {
    for (Block* b = &g.first; b; b = b->next.load(std::memory_order_acquire))
        for (Slot& s : b->slots) f(s);
}

Slot* slot_at(int index) {
    if (index < 0) return nullptr;
    Block* b = &g.first;
    for (int i = index / kBlockSlots; b && i > 0; --i) b = b->next.load(std::memory_order_acquire);
    return b ? &b->slots[index % kBlockSlots] : nullptr;
}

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
    int fd = -1;
    each_slot([&fd](const Slot& s) {
        if (fd < 0 && s.used && s.terminal) fd = s.fd;
    });
    return fd >= 0 ? fd : g.leave_len > 0 ? STDOUT_FILENO : -1;
}

// Back in the foreground: raw again, and the program draws its screen whole.
void continued() {
    int fd = terminal_fd();
    if (fd < 0) return;
    pid_t fg = tcgetpgrp(fd);
    if (fg >= 0 && fg != getpgrp()) return;  // continued in the background: still the shell's
    each_slot([](Slot& s) {
        if (s.used && s.terminal) tcsetattr(s.fd, TCSANOW, &s.raw);
    });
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
    each_slot([](Slot& s) {
        if (s.used && s.terminal) s.put_back(s.fd, s.saved);
    });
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

// A free slot filled in (not yet marked used), its index; the table grows by a block when
// every slot is taken. -1 only when no memory is left for one.
int take_slot(int fd, void (*put_back)(int, const void*), const void* saved, std::size_t n) {
    int index = 0;
    for (Block* b = &g.first;; b = b->next.load(std::memory_order_acquire)) {
        for (Slot& s : b->slots) {
            if (!s.used) {
                s.fd = fd;
                s.put_back = put_back;
                std::memcpy(s.saved, saved, std::min(n, kSavedBytes));
                s.terminal = false;
                return index;
            }
            ++index;
        }
        if (!b->next.load(std::memory_order_acquire)) {
            Block* more = new (std::nothrow) Block;
            if (!more) return -1;
            b->next.store(more, std::memory_order_release);
        }
    }
}

// A terminal (`raw` given: it is put back while the process is stopped and made raw again
// when it continues) or a device (`raw` null: put back on the way out only) whose modes
// were `saved`; the slot, or -1 when no slot can be had.
int guard_modes(int fd, const termios& saved, const termios* raw) {
    int i = take_slot(fd, put_back_modes, &saved, sizeof saved);
    Slot* s = slot_at(i);
    if (!s) return -1;
    if (raw) {
        s->terminal = true;
        s->raw = *raw;
    }
    s->used = 1;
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
    if (Slot* s = slot_at(i)) s->used = 1;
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
    if (Slot* s = slot_at(slot)) s->used = 0;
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

void guard_end_on(int sig) {
    handle(sig, on_end_request);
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
    each_slot([](Slot& s) {
        if (!s.used) return;
        s.used = 0;
        s.put_back(s.fd, s.saved);
    });
}

}  // namespace edge
