#pragma once
// The runner's end of the process guard (edge/guard.h): it installs the guard's signal
// handling for the run and acts on what the handlers report. A request to end (SIGTERM,
// SIGUSR1, SIGALRM ...) ends the program as plat::Exit{128 + N}, so every clean-up on the
// way out runs, unless the program takes such requests itself (`on_end`); a resize or a
// return from a stop goes to the front end.
#include <functional>

#include "host/frontend.h"
#include "hw/machine.h"

namespace host {

class SignalWatch {
  public:
    SignalWatch(hw::Machine& m, std::function<void(int sig)> on_end = nullptr);
    ~SignalWatch();
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;

    void set_front_end(FrontEndSession* session) { session_ = session; }
    // The signal of a request to end that came after the program's last wait, 0 if none:
    // the program ended without seeing it, and the status should still say so.
    int late_request();

  private:
    void on_wake();

    hw::Machine& m_;
    int pipe_[2] = {-1, -1};
    int watch_ = 0;
    FrontEndSession* session_ = nullptr;
    std::function<void(int sig)> on_end_;
};

}  // namespace host
