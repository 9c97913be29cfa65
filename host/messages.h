#pragma once
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "hw/machine.h"

namespace host {

// What a run has to tell the person running it besides its screen: an endpoint's client
// that came or left, a capture file that lost bytes, a trace that stopped. One line each,
// on standard error after the program's name. While the program's screen is up the lines
// wait, in the order they came, and are printed once the terminal is back; otherwise they
// are printed at once. Where a trace is written each line also goes into it, at its time.
class Messages {
  public:
    explicit Messages(std::string program, std::FILE* to = stderr)
        : program_(std::move(program)), to_(to) {}

    void say(const hw::HostMessage& m);
    void say(const std::string& text) { say(hw::HostMessage{text}); }

    // The screen is up: lines wait from now on.
    void hold() { held_ = true; }
    // The terminal is back: what waits is printed, after the lines told before the screen
    // that were to be told again (a pty's name), and lines are printed at once from now on.
    void release();

    // Each line said while this is set also goes to the trace.
    std::function<void(const hw::HostMessage&)> to_trace;

    // What waits is bounded, whatever a peer does while the screen is up (a client that
    // connects again and again): past this many lines only their number is kept.
    static constexpr std::size_t kMaxWaiting = 1000;

  private:
    void print(const std::string& text);

    std::string program_;
    std::FILE* to_;
    bool held_ = false;
    // Lines that wait for the screen to go, and lines already printed that are to be told
    // again then, in the order they came.
    std::vector<std::string> lines_;
    std::size_t dropped_ = 0;  // lines past kMaxWaiting
};

// Sends the machine's host messages to `messages` for as long as it lives.
class MessageRoute {
  public:
    MessageRoute(hw::Machine& m, Messages& messages) : m_(m) {
        m_.on_message = [&messages](const hw::HostMessage& msg) { messages.say(msg); };
    }
    ~MessageRoute() { m_.on_message = nullptr; }
    MessageRoute(const MessageRoute&) = delete;
    MessageRoute& operator=(const MessageRoute&) = delete;

  private:
    hw::Machine& m_;
};

}  // namespace host
