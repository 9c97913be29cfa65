#include "host/tty_relay.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "host/endpoint_kinds.h"
#include "hw/uart.h"

namespace host {

FdRelay::FdRelay(hw::Machine& m, int fd) : m_(m), fd_(fd) {
    watch_ = m_.watch(fd_, 0, [this](short revents) { on_ready(revents); });
}

FdRelay::~FdRelay() {
    // The UART may be gone already: the line names it as it was when attached.
    if (dropped_ > 0)
        say(m_, uart_label_ + ": " + std::to_string(dropped_) + " bytes sent to " + peer_ +
                    " were dropped in all, as it did not read them in time");
    m_.forget_output(this);
    m_.set_backlog(this, false);
    // What has fallen due and the descriptor takes now goes out; nothing waits for more.
    if (fd_ >= 0 && !dead_ && !out_.empty()) {
        ssize_t n = write(fd_, out_.data(), out_.size());
        (void)n;
    }
    m_.unwatch(watch_);
    m_.scheduler().cancel(send_event_);
    m_.scheduler().cancel(lost_event_);
    m_.scheduler().cancel(gather_event_);
    if (fd_ >= 0) close(fd_);
}

void FdRelay::replace_fd(int fd) {
    end_dropping();
    m_.unwatch(watch_);
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
    dead_ = false;
    m_.scheduler().cancel(lost_event_);
    lost_event_ = 0;
    out_.clear();
    out_blocked_ = false;
    watch_ = m_.watch(fd_, 0, [this](short revents) { on_ready(revents); });
    update_events();
}

void FdRelay::to_line(const std::uint8_t* p, std::size_t n, std::uint8_t errors) {
    for (std::size_t i = 0; i < n; ++i)
        in_.push_back(InByte{p[i], i == 0 ? errors : std::uint8_t{0}});
    feed_uart();
}

void FdRelay::drop_pending(bool to_line, bool from_line) {
    if (to_line) in_.clear();
    if (from_line) sending_.clear();  // what is in out_ may be part of a protocol's message
    tell_backlog();
    update_events();
}

void FdRelay::write_fd(const std::string& bytes) {
    if (fd_ < 0 || dead_) return;
    out_ += bytes;
    flush_out();
    update_events();
}

void FdRelay::attach(hw::Uart& uart) {
    Endpoint::attach(uart);
    uart_label_ = uart_name(uart);
    update_events();
}

void FdRelay::tx_byte(std::uint8_t b, hw::Micros frame) {
    sending_.emplace_back(m_.now() + frame, b);
    if (!m_.scheduler().pending(send_event_))
        send_event_ = m_.at(sending_.front().first, [this] { send_due(); });
}

void FdRelay::wire_room() {
    feed_uart();
    update_events();
}

void FdRelay::set_held(bool held) {
    if (held == held_) return;
    held_ = held;
    feed_uart();
    update_events();
}

void FdRelay::set_waiting(bool waiting) {
    if (waiting == waiting_) return;
    waiting_ = waiting;
    feed_uart();
    update_events();
}

void FdRelay::send_due() {
    hw::Micros now = m_.now();
    const bool had = !out_.empty();
    while (!sending_.empty() && sending_.front().first <= now) {
        if (connected() && out_.size() < kMaxPendingOut) {
            to_fd(sending_.front().second, out_);
        } else if (connected()) {
            ++dropping_;
            ++dropped_;
        }
        sending_.pop_front();
    }
    if (!sending_.empty()) send_event_ = m_.at(sending_.front().first, [this] { send_due(); });
    if (out_.empty()) return;
    // While more follows on the wire, a stream's bytes wait for more of it, so the far end
    // gets a block, not a write every few bytes.
    const bool more = !sending_.empty() || (uart_ && uart_->tx_queued());
    if (more && out_.size() < kGatherBytes) {
        if (!had) {
            m_.scheduler().cancel(gather_event_);
            gather_event_ = m_.after(kGatherTime, [this] {
                gather_event_ = 0;
                write_soon();
            });
        }
        if (m_.scheduler().pending(gather_event_)) return;
    }
    write_soon();
}

// Written when the machine next looks at the host: bytes that fell due together (a burst
// the machine caught up with at once) go out in one write.
void FdRelay::write_soon() {
    m_.scheduler().cancel(gather_event_);
    gather_event_ = 0;
    m_.gather_output(this, [this] {
        flush_out();
        update_events();
    });
}

void FdRelay::on_ready(short revents) {
    if (revents & POLLNVAL) fail();
    if (!dead_ && (revents & (POLLIN | POLLHUP | POLLERR))) read_some();
    if (!dead_ && (revents & POLLOUT)) flush_out();
    update_events();
}

// The descriptor is done for; the subclass hears of it once the current step is over, so
// that it may replace the descriptor.
void FdRelay::fail() {
    if (dead_) return;
    dead_ = true;
    m_.scheduler().cancel(lost_event_);
    lost_event_ = m_.at(m_.now(), [this] {
        lost_event_ = 0;
        fd_lost();
    });
}

void FdRelay::read_some() {
    std::uint8_t buf[kReadChunk];
    const std::size_t room = in_.size() < kReadChunk ? kReadChunk - in_.size() : 1;
    ssize_t n = read(fd_, buf, room);
    if (n > 0) {
        from_fd(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        fail();
    }
}

void FdRelay::feed_uart() {
    // A held line still takes nothing more; one that is not keeps the UART's wire queue
    // short, so a hold stops the flow within a couple of characters.
    while (uart_ && !held() && !in_.empty() &&
           uart_->wire_byte(in_.front().byte, in_.front().errors, kBacklog))
        in_.pop_front();
    tell_backlog();
}

// Input that waits for the line is sustained traffic, while the line's flow control lets
// it go; input held back waits for the program, not for the line.
void FdRelay::tell_backlog() {
    m_.set_backlog(this, !in_.empty() && !held());
}

// What the descriptor does not take now waits for POLLOUT, which is asked for only then.
void FdRelay::flush_out() {
    out_blocked_ = false;
    while (!dead_ && !out_.empty()) {
        ssize_t n = write(fd_, out_.data(), out_.size());
        if (n > 0) {
            out_.erase(0, static_cast<std::size_t>(n));
            if (out_.size() <= kMaxPendingOut / 2) end_dropping();
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            if (n < 0 && errno != EAGAIN) fail();
            out_blocked_ = !dead_;
            break;
        }
    }
}

// A stretch of dropped bytes is over (the peer reads again, or another takes its place):
// one line says how many, while the screen is up after it and in the trace.
void FdRelay::end_dropping() {
    if (dropping_ == 0 || !uart_) return;
    say(*uart_, uart_label_ + ": " + std::to_string(dropping_) + " bytes sent to " + peer_ +
                    " were dropped, as it did not read them in time");
    dropping_ = 0;
}

std::size_t FdRelay::refill_below() const {
    const hw::Micros frame = std::max<hw::Micros>(1, uart_->format().frame_us());
    return std::clamp<std::size_t>(static_cast<std::size_t>(kRefillTime / frame), 1,
                                   kReadChunk / 2);
}

void FdRelay::update_events() {
    short events = 0;
    if (fd_ >= 0 && !dead_) {
        if (uart_ && in_.size() < refill_below() && !held() && out_.size() <= read_pause_above_)
            events |= POLLIN;
        if (out_blocked_ && !out_.empty()) events |= POLLOUT;
    }
    m_.set_watch_events(watch_, events);
}

}  // namespace host
