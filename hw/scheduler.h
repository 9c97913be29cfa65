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
// Foreground and background events have a binary heap each of small records, and each slot
// knows where its record stands, so a cancelled event leaves its heap at once; next() is a
// look at the two tops.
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

    bool empty() const { return fg_.empty() && bg_.empty(); }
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
        std::uint64_t gen = 0;  // counts the slot's events, for their ids
        std::uint32_t pos = 0;  // of its record in its heap
        bool live = false;
        bool background = false;
    };
    using Heap = std::vector<Rec>;

    static bool before(const Rec& a, const Rec& b) {
        return a.when != b.when ? a.when < b.when : a.seq < b.seq;
    }
    Heap& heap_of(const Slot& s) { return s.background ? bg_ : fg_; }
    void place(Heap& h, std::size_t i, const Rec& r);
    void sift_up(Heap& h, std::size_t i);
    void sift_down(Heap& h, std::size_t i);
    void remove(Heap& h, std::size_t i);
    void free_slot(std::uint32_t slot);

    std::vector<Slot> slots_;
    std::vector<std::uint32_t> free_;
    Heap fg_, bg_;
    std::uint64_t seq_ = 0;
    std::uint64_t runs_ = 0;
};

}  // namespace hw
