#pragma once
#include <sys/epoll.h>

#include <array>
#include <unordered_map>

#include "hw/host_wait.h"

namespace host {

// The machine's wait on Linux: the watched fds are one epoll set that the kernel keeps, so
// a wait costs the same however many fds are watched, and the set changes only when what
// an fd is watched for changes. An fd epoll refuses (a regular file, a device without
// poll) is always ready, as poll() has it; one that is not open reads as POLLNVAL.
// Sleeps are to the microsecond (the thread's timer slack is set to 1 ns): frames end on
// timers a fraction of a millisecond apart.
class EpollWait : public hw::HostWait {
  public:
    EpollWait();
    ~EpollWait() override;
    EpollWait(const EpollWait&) = delete;
    EpollWait& operator=(const EpollWait&) = delete;

    void set_interest(int fd, short events) override;
    bool wait(std::optional<hw::Micros> timeout) override;
    short ready(int fd, short events) const override;
    void sleep(hw::Micros time) override;

  private:
    enum class Kind { kEpoll, kAlwaysReady, kBad };
    struct Fd {
        short events;
        Kind kind;
    };
    int epfd_ = -1;
    std::unordered_map<int, Fd> fds_;
    int always_ready_ = 0;  // fds of kind kAlwaysReady or kBad: a wait does not block
    std::array<epoll_event, 64> found_{};  // what the last wait found
    int found_count_ = 0;
};

}  // namespace host
