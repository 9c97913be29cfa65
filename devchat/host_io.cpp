/*
 * Runs the terminal program's device, keyboard, output stream and stop signals on file
 * descriptors, leaving the sleeping to the machine's watches. Device and keyboard input is read in
 * blocks and handed out byte by byte, while output collects until a block is full or it is
 * flushed. The close calls undo what the open and raw calls changed, from state kept in each
 * struct. Those structs must not move while open, because watch callbacks hold references to them.
 * The signal handlers reach the rest only through g_restore and g_stop_fd.
 */
#include "devchat/host_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "edge/io.h"
#include "platform/pc.h"

namespace devchat {

namespace {

// The terminals to put back if a fatal signal ends the process: a signal handler can reach
// nothing but process-wide data. A slot is filled while its terminal is in raw mode.
struct Restore {
    int fd = -1;
    termios t{};
};
Restore g_restore[2];  // 0 the keyboard, 1 the device
int g_stop_fd = -1;

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

void put_back(int slot) {
    if (g_restore[slot].fd >= 0) tcsetattr(g_restore[slot].fd, TCSANOW, &g_restore[slot].t);
    g_restore[slot].fd = -1;
}

// Only passes the signal number on as one byte; the watch set in stop_signals_open does the rest
// outside the handler. errno is kept because the interrupted code may be about to test it.
void on_stop_signal(int sig) {
    int saved = errno;
    char c = static_cast<char>(sig);
    if (g_stop_fd >= 0 && ::write(g_stop_fd, &c, 1) < 0) {
        // the pipe is full: a stop is pending already
    }
    errno = saved;
}

void on_fatal_signal(int sig) {
    put_back(0);
    put_back(1);
    // With the default action back, the raised signal ends the process as that signal would have
    // without a handler. It is blocked while this handler runs, so it takes effect on return.
    signal(sig, SIG_DFL);
    raise(sig);
}

// Failures that mean "try again" and not that the device is gone. EINTR counts, since a signal can
// interrupt a call before it moves a byte.
bool would_block(int e) {
    return e == EAGAIN || e == EWOULDBLOCK || e == EINTR;
}

}  // namespace

// ---------------------------------------------------------------- device

bool device_open(hw::Machine& m, Device& d, const std::string& name) {
    // Non-blocking from the start: a serial line without carrier must not hold up the open,
    // and a read must come back at once when nothing has arrived.
    d.fd = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (d.fd < 0) return false;
    d.tty = isatty(d.fd) != 0;
    d.watch = m.watch(d.fd, POLLIN, [&m, &d](short rev) {
        // A hangup that comes with POLLIN still has bytes to deliver, so it is left for
        // device_read to find. Without POLLIN the watch is dropped, because poll reports POLLHUP
        // whether asked for or not and would end each sleep at once.
        if ((rev & (POLLHUP | POLLERR | POLLNVAL)) && !(rev & POLLIN)) {
            d.hangup = true;
            m.unwatch(d.watch);
            d.watch = 0;
        }
    });
    return true;
}

void device_raw(Device& d) {
    if (!d.tty || tcgetattr(d.fd, &d.saved) != 0) return;
    termios t = d.saved;
    t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
    t.c_oflag &= ~OPOST;
    t.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    // The slot is filled before the mode changes, so a fatal signal arriving in between still
    // finds the settings to restore. It is emptied again if the change fails.
    g_restore[1] = Restore{d.fd, d.saved};
    if (tcsetattr(d.fd, TCSANOW, &t) == 0) {
        d.mode_changed = true;
    } else {
        g_restore[1].fd = -1;
    }
}

namespace {
void device_end(hw::Machine& m, Device& d) {
    d.ended = true;
    if (d.watch) m.unwatch(d.watch);
    d.watch = 0;
}
}  // namespace

// Buffered bytes go out before any hangup or end is reported. A hangup gives kError once, and
// later calls give kEnded.
ReadResult device_read(hw::Machine& m, Device& d, std::uint8_t& b) {
    if (d.in_pos >= d.in_len) {
        if (d.ended) return ReadResult::kEnded;
        if (d.hangup) {
            device_end(m, d);
            return ReadResult::kError;
        }
        ssize_t n = ::read(d.fd, d.in.data(), d.in.size());
        if (n < 0 && would_block(errno)) return ReadResult::kNone;
        if (n <= 0) {
            // Hung up (an unplugged adapter, a closed pty) or at the end of a file: stop
            // watching it, or every sleep would end at once.
            device_end(m, d);
            return n == 0 ? ReadResult::kEnded : ReadResult::kError;
        }
        d.in_len = static_cast<std::size_t>(n);
        d.in_pos = 0;
    }
    b = d.in[d.in_pos++];
    m.touch();
    return ReadResult::kByte;
}

// Tries the write first and sleeps only when the device is full. give_up is looked at after a
// failed attempt, so a byte that fits is still sent after a stop request.
bool device_write(hw::Machine& m, Device& d, std::uint8_t b, const bool& give_up) {
    int room = 0;
    bool ok = false;
    for (;;) {
        ssize_t n = ::write(d.fd, &b, 1);
        if (n == 1) {
            ok = true;
            break;
        }
        if (n == 0 || !would_block(errno) || give_up) break;
        if (errno == EINTR) continue;
        if (!room) {
            room = m.watch(d.fd, POLLOUT, [](short) {});
            // Input is not read during this loop, so a readable device would end each wait at
            // once; its POLLIN is switched off until the byte is settled.
            if (d.watch) m.set_watch_events(d.watch, 0);
        }
        m.wait(hw::WaitReason::kPoll);
    }
    if (room) {
        m.unwatch(room);
        // d.watch is tested again because a hangup during the wait may have removed it.
        if (d.watch) m.set_watch_events(d.watch, POLLIN);
    }
    return ok;
}

void device_close(hw::Machine& m, Device& d) {
    if (d.fd < 0) return;
    if (d.mode_changed) {
        tcsetattr(d.fd, TCSANOW, &d.saved);
        g_restore[1].fd = -1;
        d.mode_changed = false;
    }
    if (d.watch) m.unwatch(d.watch);
    d.watch = 0;
    ::close(d.fd);
    d.fd = -1;
}

// ---------------------------------------------------------------- keyboard

namespace {
// Takes what standard input has; on its end (or an error) no key is ever waiting again.
void keyboard_fill(hw::Machine& m, Keyboard& k) {
    std::uint8_t tmp[512];
    ssize_t n;
    do {
        n = ::read(0, tmp, sizeof tmp);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {
        k.ended = true;
        if (k.watch) m.unwatch(k.watch);
        k.watch = 0;
        return;
    }
    k.buf.assign(tmp, tmp + n);
    k.pos = 0;
    // Waiting input would otherwise keep waking the machine; keyboard_read asks for POLLIN again
    // once the buffer is empty.
    if (k.watch) m.set_watch_events(k.watch, 0);  // until these keys are read
    m.touch();
}
}  // namespace

void keyboard_open(hw::Machine& m, Keyboard& k) {
    struct stat st {};
    if (fstat(0, &st) != 0) {
        k.ended = true;
        return;
    }
    k.regular = S_ISREG(st.st_mode);
    k.tty = isatty(0) != 0;
    if (k.tty && tcgetattr(0, &k.saved) == 0) {
        termios t = k.saved;
        t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
        t.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        g_restore[0] = Restore{0, k.saved};
        k.raw = tcsetattr(0, TCSANOW, &t) == 0;
        if (!k.raw) g_restore[0].fd = -1;
    }
    // Poll reports a regular file as ready all the time, so a file gets no watch and
    // keyboard_waiting reads it directly.
    if (!k.regular) k.watch = m.watch(0, POLLIN, [&m, &k](short) { keyboard_fill(m, k); });
}

bool keyboard_waiting(Keyboard& k) {
    if (k.pos < k.buf.size()) return true;
    if (k.regular && !k.ended) {
        std::uint8_t tmp[512];
        ssize_t n;
        do {
            n = ::read(0, tmp, sizeof tmp);
        } while (n < 0 && errno == EINTR);
        if (n <= 0) {
            k.ended = true;
            return false;
        }
        k.buf.assign(tmp, tmp + n);
        k.pos = 0;
        return true;
    }
    return false;
}

// Call only after keyboard_waiting returned true: the buffer is indexed without a check.
std::uint8_t keyboard_read(hw::Machine& m, Keyboard& k) {
    std::uint8_t b = k.buf[k.pos++];
    if (k.pos >= k.buf.size()) {
        k.buf.clear();
        k.pos = 0;
        if (k.watch) m.set_watch_events(k.watch, POLLIN);
    }
    m.touch();
    return b;
}

void keyboard_close(hw::Machine& m, Keyboard& k) {
    if (k.raw) {
        tcsetattr(0, TCSANOW, &k.saved);
        g_restore[0].fd = -1;
        k.raw = false;
    }
    if (k.watch) m.unwatch(k.watch);
    k.watch = 0;
}

// ---------------------------------------------------------------- standard output

void output_open(Output& o) {
    struct stat st {};
    o.device = fstat(1, &st) == 0 && S_ISCHR(st.st_mode);
    o.block = o.device ? 4096 : 512;
    o.buf.reserve(o.block);
}

namespace {
// The limit is tested after each byte, so a line end can be split. With 512-byte blocks and 511
// bytes held, 0x0D completes the block and 0x0A starts the next.
void output_byte(Output& o, char c) {
    o.buf.push_back(c);
    if (o.buf.size() >= o.block) output_flush(o);
}
}  // namespace

void output_put(Output& o, std::uint8_t b) {
    if (b == 0x0A) output_byte(o, 0x0D);
    output_byte(o, static_cast<char>(b));
}

void output_text(Output& o, const std::string& text) {
    for (char c : text) output_put(o, static_cast<std::uint8_t>(c));
}

void output_flush(Output& o) {
    // The first error is kept and stops later writes. EIO stands in when errno is 0, because an
    // error of 0 means no failure.
    if (o.error == 0 && !edge::write_all(STDOUT_FILENO, o.buf)) o.error = errno != 0 ? errno : EIO;
    o.buf.clear();
    // Nothing written from now on can arrive (a pipe whose reader left, a full disk): the
    // program ends, once.
    if (o.error != 0 && !o.told) {
        o.told = true;
        throw plat::StdoutFailed{o.error};
    }
}

// ---------------------------------------------------------------- signals

void stop_signals_open(hw::Machine& m, StopSignals& s) {
    if (pipe2(s.pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    // Set before the handlers are installed, so the first signal already has a pipe to write to.
    g_stop_fd = s.pipe[1];
    s.watch = m.watch(s.pipe[0], POLLIN, [&s](short) {
        char c[16];
        // Empties the pipe until the non-blocking read fails; the newest signal wins, so SIGINT
        // (2) followed by SIGTERM (15) leaves 15.
        ssize_t n;
        while ((n = ::read(s.pipe[0], c, sizeof c)) > 0) s.signal = c[n - 1];
        s.stop = true;
    });
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = on_stop_signal;
    for (int sig : kStopSignals) sigaction(sig, &sa, &s.saved[sig]);
    sa.sa_handler = on_fatal_signal;
    sa.sa_flags = SA_RESETHAND;
    for (int sig : kFatalSignals) sigaction(sig, &sa, &s.saved[sig]);
    // With SIGPIPE ignored, writing to a pipe whose reader has left fails with EPIPE, which
    // output_flush can report, and does not kill the process.
    sa.sa_handler = SIG_IGN;
    sa.sa_flags = 0;
    sigaction(SIGPIPE, &sa, &s.saved[SIGPIPE]);
    s.installed = true;
}

void stop_signals_close(hw::Machine& m, StopSignals& s) {
    if (!s.installed) return;
    // The old handlers return before the pipe closes, so on_stop_signal cannot write to a closed
    // or reused descriptor.
    for (int sig : kStopSignals) sigaction(sig, &s.saved[sig], nullptr);
    for (int sig : kFatalSignals) sigaction(sig, &s.saved[sig], nullptr);
    sigaction(SIGPIPE, &s.saved[SIGPIPE], nullptr);
    g_stop_fd = -1;
    m.unwatch(s.watch);
    ::close(s.pipe[0]);
    ::close(s.pipe[1]);
    s.installed = false;
}

}  // namespace devchat
