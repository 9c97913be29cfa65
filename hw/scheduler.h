#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <unordered_map>

#include "hw/time.h"

namespace hw {

// Events due at machine times. Background events (a periodic tick, a demo device's chatter)
// never count as "something is about to happen" when a test harness decides that a program
// is idle for good.
class Scheduler {
public:
    using Fn = std::function<void()>;
    using Id = std::uint64_t;

    Id at(Micros when, Fn fn, bool background = false);
    bool cancel(Id id);
    bool pending(Id id) const { return ids_.count(id) != 0; }

    // Earliest event time; with foreground_only, the earliest non-background one.
    std::optional<Micros> next(bool foreground_only = false) const;

    // Removes and runs the earliest event due at or before now. False when none is due.
    bool run_one(Micros now);

    bool empty() const { return queue_.empty(); }

private:
    struct Key {
        Micros when;
        std::uint64_t seq;
        auto operator<=>(const Key&) const = default;
    };
    struct Event {
        Fn fn;
        bool background;
        Id id;
    };
    std::map<Key, Event> queue_;
    std::unordered_map<Id, Key> ids_;
    std::uint64_t seq_ = 0;
};

}  // namespace hw
