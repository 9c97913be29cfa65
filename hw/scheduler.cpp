#include "hw/scheduler.h"

#include <algorithm>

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
    s.seq = ++seq_;
    s.gen = (s.gen + 1) & kGenMask;
    if (!s.gen) s.gen = 1;
    ++live_;
    Heap& h = background ? bg_ : fg_;
    h.push_back(Rec{when, s.seq, slot});
    std::push_heap(h.begin(), h.end(), later);
    return (s.gen << kSlotBits) | slot;
}

bool Scheduler::pending(Id id) const {
    std::uint64_t slot = id & kSlotMask;
    return slot < slots_.size() && slots_[slot].seq && slots_[slot].gen == id >> kSlotBits;
}

void Scheduler::free_slot(std::uint32_t slot) {
    slots_[slot].fn = nullptr;
    slots_[slot].seq = 0;
    free_.push_back(slot);
    --live_;
}

bool Scheduler::cancel(Id id) {
    if (!pending(id)) return false;
    free_slot(static_cast<std::uint32_t>(id & kSlotMask));
    drop_dead_top(fg_);
    drop_dead_top(bg_);
    // Dead records deep in a heap (events cancelled long before they were due) are swept
    // out once they outnumber the live ones.
    if (fg_.size() + bg_.size() > 2 * live_ + 64) {
        compact(fg_);
        compact(bg_);
    }
    return true;
}

void Scheduler::pop(Heap& h) {
    std::pop_heap(h.begin(), h.end(), later);
    h.pop_back();
}

void Scheduler::drop_dead_top(Heap& h) {
    while (!h.empty() && !live(h.front())) pop(h);
}

void Scheduler::compact(Heap& h) {
    std::erase_if(h, [this](const Rec& r) { return !live(r); });
    std::make_heap(h.begin(), h.end(), later);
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
    if (!bg_.empty() && (!h || later(fg_.front(), bg_.front()))) h = &bg_;
    if (!h || h->front().when > now) return false;
    std::uint32_t slot = h->front().slot;
    pop(*h);
    drop_dead_top(*h);
    Fn fn = std::move(slots_[slot].fn);
    free_slot(slot);
    ++runs_;
    fn();
    return true;
}

}  // namespace hw
