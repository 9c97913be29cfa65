#pragma once
#include <optional>

#include "hw/time.h"

namespace hw {

// What the machine sleeps on besides its own clock: the host's file descriptors (terminal,
// ptys, ttys, sockets). The machine says what each fd is watched for and asks for a wait;
// the host's side plugs in an implementation when it makes the machine (host/epoll_wait.h
// on Linux). Event bits are poll()'s.
class HostWait {
  public:
    virtual ~HostWait() = default;
    // What the watches of `fd` ask for together; 0: nothing, the fd is forgotten.
    virtual void set_interest(int fd, short events) = 0;
    // Waits until a watched fd is ready or `timeout` has passed (none: without end; 0: a
    // look only). False when the wait was cut short (a signal) and found nothing.
    virtual bool wait(std::optional<Micros> timeout) = 0;
    // What the last wait found `fd` ready for, of `events` and of what is always reported
    // (an error, a hang-up, an fd that is not open); nothing when `events` is 0.
    virtual short ready(int fd, short events) const = 0;
    // Sleeps for `time` without looking at the fds.
    virtual void sleep(Micros time) = 0;
};

}  // namespace hw
