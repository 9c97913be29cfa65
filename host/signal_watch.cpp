/*
 * Carries signals out of their handlers through a pipe, one byte each: a resize, a continue, or
 * the number of a signal asking to end. The machine's watch on the read end runs on_wake during
 * the program; late_request drains what is left afterwards.
 */
#include "host/signal_watch.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "edge/guard.h"
#include "platform/pc.h"

namespace host {

SignalWatch::SignalWatch(hw::Machine& m, std::function<void(int sig)> on_end)
    : m_(m), on_end_(std::move(on_end)) {
    // Non-blocking, so the read loops end once the pipe is empty instead of hanging.
    if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
        // -1 makes the destructor and late_request do nothing.
        pipe_[0] = pipe_[1] = -1;
        return;
    }
    edge::guard_signals(pipe_[1]);
    watch_ = m_.watch(pipe_[0], POLLIN, [this](short) { on_wake(); });
}

SignalWatch::~SignalWatch() {
    if (pipe_[0] < 0) return;
    // Before the pipe closes, so that no handler is left writing to a closed or reused descriptor.
    edge::guard_signals_off();
    m_.unwatch(watch_);
    ::close(pipe_[0]);
    ::close(pipe_[1]);
}

void SignalWatch::on_wake() {
    unsigned char buf[64];
    ssize_t n;
    while ((n = ::read(pipe_[0], buf, sizeof buf)) > 0) {
        for (ssize_t i = 0; i < n; ++i) {
            if (buf[i] == edge::kResizedByte) {
                if (session_) session_->resized();
            } else if (buf[i] == edge::kContinuedByte) {
                if (session_) session_->continued();
            } else if (on_end_) {
                on_end_(buf[i]);
            } else {
                // Asked to end from outside: the program ends here, and the runner
                // finishes the session on its way out.
                throw plat::Exit{128 + buf[i]};
            }
        }
    }
}

int SignalWatch::late_request() {
    if (pipe_[0] < 0) return 0;
    unsigned char buf[64];
    ssize_t n;
    // The last request wins: a leftover 15 makes run return 143.
    int sig = 0;
    while ((n = ::read(pipe_[0], buf, sizeof buf)) > 0)
        for (ssize_t i = 0; i < n; ++i)
            if (buf[i] != edge::kResizedByte && buf[i] != edge::kContinuedByte) sig = buf[i];
    return on_end_ ? 0 : sig;  // a program that takes requests itself has its own status
}

}  // namespace host
