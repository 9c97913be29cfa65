/*
 * Stores each callback in a slot and queues a small record that names the slot, in the foreground
 * or background heap. Both heaps draw on one sequence counter, so run_one can compare their tops
 * and keep a single order across them. Running and cancelling both take the record out first and
 * then free the slot, whose index the next at() may reuse.
 */
#include "hw/scheduler.h"

namespace hw {

namespace {

// An id is its slot and the slot's count of events (40 bits, never 0), so that a stale id
// (its event ran or was cancelled, and the slot holds another since) is told apart.
constexpr int kSlotBits = 24;
constexpr std::uint64_t kSlotMask = (std::uint64_t{1} << kSlotBits) - 1;
constexpr std::uint64_t kGenMask = (std::uint64_t{1} << (64 - kSlotBits)) - 1;

}  // namespace

Scheduler::Id Scheduler::at(Micros when, Fn fn, bool background) {
    std::uint32_t slot;
    if (!free_.empty()) {
        slot = free_.back();
        free_.pop_back();
    } else {
        slot = static_cast<std::uint32_t>(slots_.size());
        slots_.emplace_back();
    }
    Slot& s = slots_[slot];
    s.fn = std::move(fn);
    s.gen = (s.gen + 1) & kGenMask;
    // Skipping 0 on wrap keeps the id non-zero even for slot 0. Slot 3 with gen 2 gives 2 * 2^24 +
    // 3 = 33554435.
    if (!s.gen) s.gen = 1;
    s.live = true;
    s.background = background;
    Heap& h = heap_of(s);
    h.push_back(Rec{when, ++seq_, slot});
    s.pos = static_cast<std::uint32_t>(h.size() - 1);
    sift_up(h, h.size() - 1);
    return (s.gen << kSlotBits) | slot;
}

bool Scheduler::pending(Id id) const {
    std::uint64_t slot = id & kSlotMask;
    // gen alone is not enough: a freed slot keeps its gen until it is reused, so live must be
    // checked too.
    return slot < slots_.size() && slots_[slot].live && slots_[slot].gen == id >> kSlotBits;
}

bool Scheduler::cancel(Id id) {
    if (!pending(id)) return false;
    auto slot = static_cast<std::uint32_t>(id & kSlotMask);
    remove(heap_of(slots_[slot]), slots_[slot].pos);
    free_slot(slot);
    return true;
}

void Scheduler::free_slot(std::uint32_t slot) {
    slots_[slot].fn = nullptr;
    slots_[slot].live = false;
    free_.push_back(slot);
}

// Heap moves go through here so that the slot's pos stays right; cancel relies on it to find the
// record.
void Scheduler::place(Heap& h, std::size_t i, const Rec& r) {
    h[i] = r;
    slots_[r.slot].pos = static_cast<std::uint32_t>(i);
}

void Scheduler::sift_up(Heap& h, std::size_t i) {
    Rec r = h[i];
    while (i > 0) {
        std::size_t parent = (i - 1) / 2;
        if (!before(r, h[parent])) break;
        place(h, i, h[parent]);
        i = parent;
    }
    place(h, i, r);
}

void Scheduler::sift_down(Heap& h, std::size_t i) {
    Rec r = h[i];
    const std::size_t n = h.size();
    for (;;) {
        std::size_t child = 2 * i + 1;
        if (child >= n) break;
        if (child + 1 < n && before(h[child + 1], h[child])) ++child;
        if (!before(h[child], r)) break;
        place(h, i, h[child]);
        i = child;
    }
    place(h, i, r);
}

// Takes record i out of its heap: the last record fills its place and moves up or down.
void Scheduler::remove(Heap& h, std::size_t i) {
    std::size_t last = h.size() - 1;
    if (i != last) {
        Rec moved = h[last];
        h.pop_back();
        place(h, i, moved);
        // The last record may come from another branch and be earlier than its new parent. In
        // times 1, 10, 2, 11, 12, 3, removing 11 puts 3 below 10, so it must move up.
        if (i > 0 && before(moved, h[(i - 1) / 2])) {
            sift_up(h, i);
        } else {
            sift_down(h, i);
        }
    } else {
        h.pop_back();
    }
}

std::optional<Micros> Scheduler::next(bool foreground_only) const {
    std::optional<Micros> t;
    if (!fg_.empty()) t = fg_.front().when;
    if (!foreground_only && !bg_.empty() && (!t || bg_.front().when < *t)) t = bg_.front().when;
    return t;
}

bool Scheduler::run_one(Micros now) {
    Heap* h = nullptr;
    if (!fg_.empty()) h = &fg_;
    if (!bg_.empty() && (!h || before(bg_.front(), fg_.front()))) h = &bg_;
    if (!h || h->front().when > now) return false;
    std::uint32_t slot = h->front().slot;
    remove(*h, 0);
    // The callback is moved out and its slot freed before the call, because it may schedule events
    // itself, which can reuse the slot or reallocate slots_. Inside the callback its own id is
    // therefore no longer pending.
    Fn fn = std::move(slots_[slot].fn);
    free_slot(slot);
    ++runs_;
    fn();
    return true;
}

}  // namespace hw
