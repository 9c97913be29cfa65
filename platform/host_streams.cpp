/*
 * Moves bytes between a program and the host's descriptors, using the machine's poll watches to
 * know when to wake. Input is taken in blocks and handed out byte by byte. StdinKeys fills its
 * buffer from the watch callback, or on demand for a regular file, while the callback of
 * CharDevices only notes a hangup and its reads happen when asked for. A watch is silenced or
 * removed wherever leaving it active would end every sleep at once. Output in TextOut collects
 * until a block is full or a flush is asked for.
 */
#include "platform/host_streams.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "edge/guard.h"
#include "edge/io.h"
#include "edge/raw_mode.h"
#include "platform/pc.h"

namespace plat {

namespace {
// EINTR counts too: CharDevices::read() then reports that nothing has arrived, and the caller's
// next read tries again.
bool would_block(int e) {
    return e == EAGAIN || e == EWOULDBLOCK || e == EINTR;
}
}  // namespace

// ---------------------------------------------------------------- character devices

CharDevices::Device* CharDevices::get(int h) {
    if (h < 0 || h >= kDevices || !table_[h].used) return nullptr;
    return &table_[h];
}

int CharDevices::open(const std::string& name) {
    int h = 0;
    while (h < kDevices && table_[h].used) ++h;
    if (h == kDevices) return -1;
    // Non-blocking from the start: a serial line without carrier must not hold up the open,
    // and a read must come back at once when nothing has arrived.
    int fd = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    Device& d = table_[h];
    d = Device{};
    d.used = true;
    d.fd = fd;
    d.tty = isatty(fd) != 0;
    // A hangup reported together with POLLIN is not noted yet, as there are still bytes to read.
    // poll reports POLLHUP whatever events were asked for, so the watch has to be removed, not
    // just masked. Capturing `d` by reference works because table_ is a fixed array whose entries
    // don't move.
    d.watch = m_.watch(fd, POLLIN, [this, &d](short rev) {
        if ((rev & (POLLHUP | POLLERR | POLLNVAL)) && !(rev & POLLIN)) {
            d.hangup = true;
            m_.unwatch(d.watch);
            d.watch = 0;
        }
    });
    return h;
}

bool CharDevices::is_char(int h) {
    Device* d = get(h);
    return d && d->tty;
}

void CharDevices::raw(int h) {
    Device* d = get(h);
    // A second call must not save the settings again: `saved` would then hold the raw ones, and
    // close() would restore those.
    if (!d || !d->tty || d->guard_slot >= 0) return;
    d->guard_slot = edge::guard_raw(d->fd, d->saved, edge::raw_line, false);
}

void CharDevices::end(Device& d) {
    d.ended = true;
    if (d.watch) m_.unwatch(d.watch);
    d.watch = 0;
}

int CharDevices::read(int h, std::uint8_t& b) {
    Device* d = get(h);
    if (!d) return -1;
    // Bytes already held are handed out before an end or a hangup is reported.
    if (d->in_pos >= d->in_len) {
        if (d->ended) return -1;
        if (d->hangup) {
            end(*d);
            return -1;
        }
        ssize_t n = ::read(d->fd, d->in.data(), d->in.size());
        if (n < 0 && would_block(errno)) return 0;
        if (n <= 0) {
            // Hung up (an unplugged adapter, a closed pty) or at the end of a file: stop
            // watching it, or every sleep would end at once.
            end(*d);
            return -1;
        }
        d->in_len = static_cast<std::size_t>(n);
        d->in_pos = 0;
    }
    b = d->in[d->in_pos++];
    m_.touch();
    return 1;
}

std::size_t CharDevices::held(int h) {
    Device* d = get(h);
    return d ? d->in_len - d->in_pos : 0;
}

int CharDevices::write(int h, std::uint8_t b) {
    m_.service();
    Device* d = get(h);
    if (!d) return -1;
    int room = 0;
    int result = -1;
    for (;;) {
        ssize_t n = ::write(d->fd, &b, 1);
        if (n == 1) {
            result = 1;
            break;
        }
        if (n == 0 || !would_block(errno)) break;
        // An interrupted write is retried at once; only a full device leads to the sleep below.
        if (errno == EINTR) continue;
        if (!room) {
            // Made once, at the first full write. Input events are masked meanwhile, since unread
            // input would keep ending the sleep; both ways out of the loop, the exception
            // included, undo this.
            room = m_.watch(d->fd, POLLOUT, [](short) {});
            if (d->watch) m_.set_watch_events(d->watch, 0);
        }
        try {
            m_.wait(hw::WaitReason::kPoll);
        } catch (...) {
            m_.unwatch(room);  // ended from outside while waiting
            if (d->watch) m_.set_watch_events(d->watch, POLLIN);
            throw;
        }
    }
    if (room) {
        m_.unwatch(room);
        if (d->watch) m_.set_watch_events(d->watch, POLLIN);
    }
    return result;
}

void CharDevices::close(int h) {
    Device* d = get(h);
    if (!d) return;
    // The settings go back while the descriptor is still open, and the guard forgets them only
    // afterwards.
    if (d->guard_slot >= 0) {
        tcsetattr(d->fd, TCSANOW, &d->saved);
        edge::guard_forget(d->guard_slot);
        d->guard_slot = -1;
    }
    if (d->watch) m_.unwatch(d->watch);
    d->watch = 0;
    ::close(d->fd);
    *d = Device{};
}

void CharDevices::close_all() {
    for (int h = 0; h < kDevices; ++h) close(h);
}

// ---------------------------------------------------------------- keyboard on standard input

void StdinKeys::open() {
    if (opened_) return;
    opened_ = true;
    struct stat st {};
    if (fstat(STDIN_FILENO, &st) != 0) {
        ended_ = true;
        return;
    }
    regular_ = S_ISREG(st.st_mode);
    if (isatty(STDIN_FILENO)) {
        guard_slot_ = edge::guard_raw(STDIN_FILENO, saved_, edge::raw_keys, true);
        raw_ = guard_slot_ >= 0;
    }
    // poll always calls a regular file readable, so a watch on one would never let the machine
    // sleep; peek() reads it instead.
    if (!regular_) watch_ = m_.watch(STDIN_FILENO, POLLIN, [this](short) { fill(); });
}

// Takes what standard input has; on its end (or an error) no key is ever waiting again.
void StdinKeys::fill() {
    std::uint8_t tmp[512];
    ssize_t n;
    do {
        n = ::read(STDIN_FILENO, tmp, sizeof tmp);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {
        ended_ = true;
        if (watch_) m_.unwatch(watch_);
        watch_ = 0;
        return;
    }
    buf_.assign(tmp, tmp + n);
    pos_ = 0;
    // fill() replaces the whole buffer, so it must not run again while keys are left. read() turns
    // POLLIN back on after the last one.
    if (watch_) m_.set_watch_events(watch_, 0);  // until these keys are read
    m_.touch();
}

bool StdinKeys::peek() {
    if (pos_ < buf_.size()) return true;
    if (regular_ && !ended_) {
        std::uint8_t tmp[512];
        ssize_t n;
        do {
            n = ::read(STDIN_FILENO, tmp, sizeof tmp);
        } while (n < 0 && errno == EINTR);
        if (n <= 0) {
            ended_ = true;
            return false;
        }
        buf_.assign(tmp, tmp + n);
        pos_ = 0;
        return true;
    }
    return false;
}

// Servicing the machine first lets fill() run. If there is still no key, the idle check may sleep,
// so the buffer is looked at once more afterwards.
bool StdinKeys::waiting() {
    m_.service();
    if (peek()) return true;
    m_.idle_key_check();
    return peek();
}

// Doesn't check for an empty buffer: calling it without a successful waiting() would index past
// the end.
std::uint8_t StdinKeys::read() {
    std::uint8_t b = buf_[pos_++];
    if (pos_ >= buf_.size()) {
        buf_.clear();
        pos_ = 0;
        if (watch_) m_.set_watch_events(watch_, POLLIN);
    }
    m_.touch();
    return b;
}

// Clears raw_ and watch_, so the destructor's call after an explicit close() doesn't restore or
// unwatch a second time.
void StdinKeys::close() {
    if (raw_) {
        tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
        raw_ = false;
    }
    edge::guard_forget(guard_slot_);
    guard_slot_ = -1;
    if (watch_) m_.unwatch(watch_);
    watch_ = 0;
}

// ---------------------------------------------------------------- text output

void TextOut::open() {
    if (opened_) return;
    opened_ = true;
    struct stat st {};
    device_ = fstat(STDOUT_FILENO, &st) == 0 && S_ISCHR(st.st_mode);
    block_ = device_ ? 4096 : 512;
    buf_.reserve(block_);
}

void TextOut::byte(char c) {
    buf_.push_back(c);
    if (buf_.size() >= block_) flush();
}

// The pair may be split between blocks: with 511 of 512 bytes held, 0x0D fills and flushes the
// block and 0x0A starts the next.
void TextOut::put(std::uint8_t b) {
    if (b == 0x0A) byte(0x0D);
    byte(static_cast<char>(b));
}

void TextOut::flush(bool report) {
    if (error_ == 0 && !buf_.empty() && !edge::write_all(STDOUT_FILENO, buf_))
        error_ = errno != 0 ? errno : EIO;
    // Emptied even after a failure, so later output is dropped and the buffer can't grow.
    buf_.clear();
    // flush(false) leaves told_ unset, so a later reporting flush can still throw the failure.
    if (error_ != 0 && report && !told_) {
        told_ = true;
        throw StdoutFailed{error_};
    }
}

}  // namespace plat
