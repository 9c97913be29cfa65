#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hw/machine.h"

namespace host {

// What --trace and its companions ask for.
struct TraceOptions {
    std::string path;
    double gap_chars = 1.0;  // --trace-gap: silence, in character times, that ends a burst
    // Named in the file's section header: the program and the words it was started with.
    std::string program = "linetap";
    std::vector<std::string> args;
    // Told once, with the one-line reason, when the trace stops writing before the end.
    std::function<void(const std::string&)> on_stop;
};

// Records every UART of the machine that has something plugged in (--trace FILE).
class TraceSession {
  public:
    virtual ~TraceSession() = default;
    virtual void finish() = 0;  // writes out what is buffered and closes the file
    // What the program told its user now, as a comment in the trace (on the UART's
    // interface when it is about one).
    virtual void note(const hw::HostMessage& m) = 0;
    // Why the trace stopped writing before the end (one line), or empty.
    virtual std::string stopped() const = 0;
};

// Nullptr with `error` set when the file cannot be created.
std::unique_ptr<TraceSession> start_trace(hw::Machine& m, const TraceOptions& options,
                                          std::string& error);

}  // namespace host
