#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "hw/time.h"

namespace hw {

// Events due at machine times, run in order of time and, at the same time, in the order
// they were scheduled. Background events (a periodic tick, a demo device's chatter) never
// count as "something is about to happen" when a test harness decides that a program is
// idle for good.
//
// Each event lives in a slot of a pool that is reused, so scheduling allocates nothing once
// the pool and the heaps have grown to the load (a callback whose captures fit
// std::function's small buffer, such as `this` and a byte or two, is stored in place).
// Foreground and background events have a binary heap each of small records; a cancelled
// event's record stays in its heap until it comes to the top, where it is dropped, so the
// top of each heap is always a live event and next() is a look at two tops.
class Scheduler {
public:
    using Fn = std::function<void()>;
    using Id = std::uint64_t;  // never 0

    Id at(Micros when, Fn fn, bool background = false);
    bool cancel(Id id);
    bool pending(Id id) const;

    // Earliest event time; with foreground_only, the earliest non-background one.
    std::optional<Micros> next(bool foreground_only = false) const;

    // Removes and runs the earliest event due at or before now. False when none is due.
    bool run_one(Micros now);

    bool empty() const { return live_ == 0; }
    // Events run since the scheduler was made (for benchmarks).
    std::uint64_t events_run() const { return runs_; }

private:
    struct Rec {
        Micros when;
        std::uint64_t seq;
        std::uint32_t slot;
    };
    struct Slot {
        Fn fn;
        std::uint64_t seq = 0;  // of the event in the slot; 0 while the slot is free
        std::uint64_t gen = 0;  // counts the slot's events, for their ids
    };
    using Heap = std::vector<Rec>;

    struct Later {
        bool operator()(const Rec& a, const Rec& b) const {
            return a.when != b.when ? a.when > b.when : a.seq > b.seq;
        }
    };
    static constexpr Later later{};
    bool live(const Rec& r) const { return slots_[r.slot].seq == r.seq; }
    void free_slot(std::uint32_t slot);
    void pop(Heap& h);
    void drop_dead_top(Heap& h);
    void compact(Heap& h);

    std::vector<Slot> slots_;
    std::vector<std::uint32_t> free_;
    Heap fg_, bg_;
    std::size_t live_ = 0;
    std::uint64_t seq_ = 0;
    std::uint64_t runs_ = 0;
};

}  // namespace hw
