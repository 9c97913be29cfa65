#include "hw/scheduler.h"

namespace hw {

Scheduler::Id Scheduler::at(Micros when, Fn fn, bool background) {
    Key key{when, ++seq_};
    Id id = key.seq;
    queue_.emplace(key, Event{std::move(fn), background, id});
    ids_.emplace(id, key);
    return id;
}

bool Scheduler::cancel(Id id) {
    auto it = ids_.find(id);
    if (it == ids_.end()) return false;
    queue_.erase(it->second);
    ids_.erase(it);
    return true;
}

std::optional<Micros> Scheduler::next(bool foreground_only) const {
    for (const auto& [key, ev] : queue_) {
        if (!foreground_only || !ev.background) return key.when;
    }
    return std::nullopt;
}

bool Scheduler::run_one(Micros now) {
    auto it = queue_.begin();
    if (it == queue_.end() || it->first.when > now) return false;
    Fn fn = std::move(it->second.fn);
    ids_.erase(it->second.id);
    queue_.erase(it);
    fn();
    return true;
}

}  // namespace hw
