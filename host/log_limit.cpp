#include "host/log_limit.h"

namespace host {

namespace {

constexpr hw::Micros kPeriod = hw::kSecond;
constexpr int kBurst = 3;  // lines of one kind said at once within a period

}  // namespace

LogLimit::LogLimit(hw::Machine& m, std::function<void(const std::string&)> out)
    : m_(m), out_(std::move(out)) {}

LogLimit::~LogLimit() {
    // What is held is said before the end: the last state is the one that counts.
    for (auto& [key, k] : kinds_) {
        m_.scheduler().cancel(k.due);
        if (k.count > 0) say_held(k);
    }
}

void LogLimit::say(const std::string& key, const std::string& line) {
    Kind& k = kinds_[key];
    const hw::Micros now = m_.now();
    if (k.count == 0 && (k.said == 0 || now - k.since >= kPeriod)) {
        k.since = now;
        k.said = 0;
    }
    if (k.count == 0 && k.said < kBurst) {
        ++k.said;
        out_(line);
        return;
    }
    k.held = line;
    if (k.count++ == 0)
        k.due = m_.at(
            k.since + kPeriod, [this, &k] { say_held(k); }, true);
}

void LogLimit::say_held(Kind& k) {
    out_(k.count > 1 ? k.held + " (last of " + std::to_string(k.count) + " in 1 s)" : k.held);
    k.count = 0;
    k.due = 0;
    k.since = m_.now();
    k.said = 1;
}

}  // namespace host
