#include "host/terminal_tty.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace host {

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kFatalSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE};
constexpr std::size_t kMaxRestoreOutput = 128;

// Signal handlers can reach nothing but process-wide data, so what they need to put the
// terminal back lives here, filled in before they are installed. One session at a time.
struct SignalState {
    volatile sig_atomic_t armed = 0;         // the terminal still needs restoring
    volatile sig_atomic_t stop_pending = 0;  // a stop signal waits for the session
    int wake_fd = -1;
    char output[kMaxRestoreOutput];
    std::size_t output_len = 0;
    int input_fd = -1;
    termios input_modes{};
    bool exit_hook = false;
    struct sigaction previous[NSIG];
    bool installed[NSIG];
};
SignalState g_signals;

void write_all(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
}

void on_stop_signal(int sig) {
    int saved_errno = errno;
    if (g_signals.stop_pending) {
        restore_terminal_now();
        _exit(128 + sig);
    }
    g_signals.stop_pending = 1;
    auto b = static_cast<unsigned char>(sig);
    if (::write(g_signals.wake_fd, &b, 1) < 0) {
    }
    errno = saved_errno;
}

void on_resize_signal(int) {
    int saved_errno = errno;
    unsigned char b = kResizeByte;
    if (::write(g_signals.wake_fd, &b, 1) < 0) {
    }
    errno = saved_errno;
}

void on_fatal_signal(int sig) {
    restore_terminal_now();
    ::signal(sig, SIG_DFL);
    ::raise(sig);  // delivered, with its default action, as the handler returns
}

void handle(int sig, void (*fn)(int)) {
    struct sigaction sa {};
    sa.sa_handler = fn;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    g_signals.installed[sig] = sigaction(sig, &sa, &g_signals.previous[sig]) == 0;
}

}  // namespace

bool enter_raw_input(int fd, termios& saved) {
    if (tcgetattr(fd, &saved) != 0) return false;
    termios raw = saved;
    raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                          ICRNL | IXON | IXOFF);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    raw.c_cflag |= CS8;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    return tcsetattr(fd, TCSANOW, &raw) == 0;
}

bool terminal_size(int fd, int& cols, int& rows) {
    winsize ws{};
    if (ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) return false;
    cols = ws.ws_col;
    rows = ws.ws_row;
    return true;
}

void install_terminal_signals(int wake_fd, const TerminalRestore& restore) {
    g_signals.wake_fd = wake_fd;
    g_signals.output_len = std::min(restore.output.size(), kMaxRestoreOutput);
    std::memcpy(g_signals.output, restore.output.data(), g_signals.output_len);
    g_signals.input_fd = restore.input_fd;
    g_signals.input_modes = restore.input_modes;
    g_signals.stop_pending = 0;
    g_signals.armed = 1;
    if (!g_signals.exit_hook) {
        std::atexit(restore_terminal_now);
        g_signals.exit_hook = true;
    }
    for (int sig : kStopSignals) handle(sig, on_stop_signal);
    for (int sig : kFatalSignals) handle(sig, on_fatal_signal);
    handle(SIGWINCH, on_resize_signal);
}

void remove_terminal_signals() {
    for (int sig = 1; sig < NSIG; ++sig) {
        if (!g_signals.installed[sig]) continue;
        sigaction(sig, &g_signals.previous[sig], nullptr);
        g_signals.installed[sig] = false;
    }
    g_signals.armed = 0;
    g_signals.wake_fd = -1;
}

void restore_terminal_now() {
    if (!g_signals.armed) return;
    g_signals.armed = 0;
    write_all(STDOUT_FILENO, g_signals.output, g_signals.output_len);
    if (g_signals.input_fd >= 0) tcsetattr(g_signals.input_fd, TCSANOW, &g_signals.input_modes);
}

}  // namespace host
