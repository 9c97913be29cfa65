/*
 * Waits for file descriptors on a kernel epoll set and reports readiness in poll's terms.
 * set_interest keeps fds_ in step with that set, wait fills found_ with at most 64 events, and
 * ready answers from those two without a system call. Its answer for an fd in the set is therefore
 * as old as the last wait.
 */
#include "host/epoll_wait.h"

#include <poll.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace host {

namespace {

std::uint32_t to_epoll(short events) {
    std::uint32_t e = 0;
    if (events & POLLIN) e |= EPOLLIN;
    if (events & POLLPRI) e |= EPOLLPRI;
    if (events & POLLOUT) e |= EPOLLOUT;
    return e;
}

short from_epoll(std::uint32_t e) {
    short r = 0;
    if (e & EPOLLIN) r |= POLLIN;
    if (e & EPOLLPRI) r |= POLLPRI;
    if (e & EPOLLOUT) r |= POLLOUT;
    if (e & EPOLLERR) r |= POLLERR;
    if (e & EPOLLHUP) r |= POLLHUP;
    return r;
}

timespec to_timespec(hw::Micros us) {
    // 1,500,000 microseconds become 1 s and 500,000,000 ns; the remainder keeps tv_nsec below one
    // second, as ppoll requires.
    return timespec{static_cast<time_t>(us / hw::kSecond),
                    static_cast<long>((us % hw::kSecond) * 1000)};
}

}  // namespace

EpollWait::EpollWait() : epfd_(epoll_create1(EPOLL_CLOEXEC)) {
    // Timer slack belongs to the calling thread, so the object should be made on the thread that
    // will wait.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
}

EpollWait::~EpollWait() {
    if (epfd_ >= 0) close(epfd_);
}

void EpollWait::set_interest(int fd, short events) {
    if (fd < 0) return;
    auto it = fds_.find(fd);
    if (it != fds_.end() && it->second.events == events) return;
    const bool in_set = it != fds_.end() && it->second.kind == Kind::kEpoll;
    // An fd outside the set is uncounted here and counted again below if epoll still refuses it,
    // so always_ready_ keeps matching fds_.
    if (it != fds_.end() && !in_set) --always_ready_;
    if (events == 0) {
        if (in_set) epoll_ctl(epfd_, EPOLL_CTL_DEL, fd, nullptr);
        if (it != fds_.end()) fds_.erase(it);
        return;
    }
    epoll_event ev{};
    ev.events = to_epoll(events);
    ev.data.fd = fd;
    int rc = epoll_ctl(epfd_, in_set ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &ev);
    if (rc < 0 && errno == ENOENT)
        rc = epoll_ctl(epfd_, EPOLL_CTL_ADD, fd, &ev);  // closed and reopened
    if (rc < 0 && errno == EEXIST) rc = epoll_ctl(epfd_, EPOLL_CTL_MOD, fd, &ev);
    Kind kind = Kind::kEpoll;
    if (rc < 0) kind = errno == EPERM ? Kind::kAlwaysReady : Kind::kBad;
    if (kind != Kind::kEpoll) ++always_ready_;
    fds_[fd] = Fd{events, kind};
}

// A wait is a ppoll on the set itself (to the microsecond, and a blocking call that signal
// handlers and the sanitizers' interceptors know), then the set is taken; a look is the
// taking alone.
bool EpollWait::wait(std::optional<hw::Micros> timeout) {
    if (always_ready_ > 0) timeout = 0;
    // Starting at 1 sends a zero timeout straight to epoll_wait. A ppoll that times out (0) or
    // fails (-1, as on a signal) skips it and leaves no events found; only the failure returns
    // false.
    int n = 1;
    if (timeout != 0) {
        const timespec ts = to_timespec(timeout.value_or(0));
        pollfd set{epfd_, POLLIN, 0};
        n = ppoll(&set, 1, timeout ? &ts : nullptr, nullptr);
    }
    if (n > 0) n = epoll_wait(epfd_, found_.data(), static_cast<int>(found_.size()), 0);
    found_count_ = std::max(n, 0);
    return n >= 0;
}

short EpollWait::ready(int fd, short events) const {
    if (fd < 0 || events == 0) return 0;
    // As with poll(), these conditions are reported even when the caller did not ask for them.
    const auto always = static_cast<short>(POLLERR | POLLHUP | POLLNVAL);
    short r = 0;
    if (auto it = fds_.find(fd); it != fds_.end() && it->second.kind != Kind::kEpoll) {
        // A regular file asked about POLLIN yields POLLIN alone, since the mask below removes
        // POLLOUT.
        r = it->second.kind == Kind::kBad ? POLLNVAL : static_cast<short>(POLLIN | POLLOUT);
    } else {
        for (int i = 0; i < found_count_; ++i)
            if (found_[i].data.fd == fd) {
                r = from_epoll(found_[i].events);
                break;
            }
    }
    return static_cast<short>(r & (events | always));
}

void EpollWait::sleep(hw::Micros time) {
    const timespec ts = to_timespec(std::max<hw::Micros>(0, time));
    ppoll(nullptr, 0, &ts, nullptr);
}

}  // namespace host
