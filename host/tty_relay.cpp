#include "host/tty_relay.h"

#include <unistd.h>

#include <cerrno>

#include "hw/uart.h"

namespace host {

FdRelay::FdRelay(hw::Machine& m, int fd) : m_(m), fd_(fd) {
    watch_ = m_.watch(fd_, 0, [this](short revents) { on_ready(revents); });
}

FdRelay::~FdRelay() {
    m_.unwatch(watch_);
    m_.scheduler().cancel(send_event_);
    close(fd_);
}

void FdRelay::attach(hw::Uart& uart) {
    Endpoint::attach(uart);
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

void FdRelay::send_due() {
    hw::Micros now = m_.now();
    while (!sending_.empty() && sending_.front().first <= now) {
        if (out_.size() < kMaxPendingOut)
            out_.push_back(static_cast<char>(sending_.front().second));
        sending_.pop_front();
    }
    if (!sending_.empty()) send_event_ = m_.at(sending_.front().first, [this] { send_due(); });
    flush_out();
    update_events();
}

void FdRelay::on_ready(short revents) {
    if (revents & POLLNVAL) dead_ = true;
    if (!dead_ && (revents & (POLLIN | POLLHUP | POLLERR))) read_some();
    if (!dead_ && (revents & POLLOUT)) flush_out();
    update_events();
}

void FdRelay::read_some() {
    std::uint8_t buf[kReadChunk];
    ssize_t n = read(fd_, buf, sizeof buf);
    if (n > 0) {
        in_.insert(in_.end(), buf, buf + n);
        feed_uart();
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        dead_ = true;
    }
}

void FdRelay::feed_uart() {
    while (uart_ && !in_.empty() && uart_->wire_byte(in_.front())) in_.pop_front();
}

void FdRelay::flush_out() {
    while (!dead_ && !out_.empty()) {
        ssize_t n = write(fd_, out_.data(), out_.size());
        if (n > 0) {
            out_.erase(0, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            if (n < 0 && errno != EAGAIN) dead_ = true;
            break;
        }
    }
}

void FdRelay::update_events() {
    short events = 0;
    if (!dead_) {
        if (uart_ && in_.empty()) events |= POLLIN;
        if (!out_.empty()) events |= POLLOUT;
    }
    m_.set_watch_events(watch_, events);
}

}  // namespace host
