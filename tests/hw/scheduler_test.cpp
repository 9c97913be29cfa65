// The event scheduler against a plain model of it: events run by time and then by the order
// they were scheduled, cancelled ones never run, next() sees only live events, and an id
// whose event is gone stays gone after its slot is reused.
#include "hw/scheduler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

using hw::Micros;
using hw::Scheduler;

// order counts the at() calls. It breaks ties between equal times and is also the number the
// callback records, so ran and expected can be compared directly.
struct ModelEvent {
    Micros when;
    int order;
    bool background;
    Scheduler::Id id;
};

TEST(Scheduler, RunsInTimeThenSchedulingOrderThroughRandomCancelsAndReuse) {
    // The fixed seed repeats the same operations on each run, so a failing step number can be
    // reproduced.
    std::mt19937 rng(7);
    Scheduler s;
    std::vector<ModelEvent> model;  // live events
    std::vector<int> ran, expected;
    std::vector<Scheduler::Id> dead_ids;
    Micros now = 0;
    int order = 0;
    for (int step = 0; step < 20000; ++step) {
        int op = static_cast<int>(rng() % 10);
        // Half the steps schedule, a fifth cancel and the rest advance time; a cancel with nothing
        // live advances time instead.
        if (op < 5) {
            Micros when = now + static_cast<Micros>(rng() % 50);  // many equal times
            bool bg = rng() % 4 == 0;
            int o = order++;
            Scheduler::Id id = s.at(
                when, [&ran, o] { ran.push_back(o); }, bg);
            ASSERT_NE(id, 0u);
            ASSERT_TRUE(s.pending(id));
            model.push_back({when, o, bg, id});
        } else if (op < 7 && !model.empty()) {
            std::size_t i = rng() % model.size();
            ASSERT_TRUE(s.cancel(model[i].id));
            ASSERT_FALSE(s.pending(model[i].id));
            // A second cancel of the same id must report failure.
            ASSERT_FALSE(s.cancel(model[i].id));
            dead_ids.push_back(model[i].id);
            model.erase(model.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            now += static_cast<Micros>(rng() % 20);
            auto earliest = [&] {
                return std::min_element(model.begin(), model.end(), [](auto& a, auto& b) {
                    return a.when != b.when ? a.when < b.when : a.order < b.order;
                });
            };
            // The model works out the order first. The minimum is searched again each round
            // because erase invalidates iterators.
            while (!model.empty() && earliest()->when <= now) {
                auto it = earliest();
                expected.push_back(it->order);
                dead_ids.push_back(it->id);
                model.erase(it);
            }
            // run_one runs one due event per call and returns false once none is left, background
            // events included.
            while (s.run_one(now)) {
            }
            ASSERT_EQ(ran, expected) << "step " << step;
        }
        // next() counts all live events, next(true) leaves out background ones and is empty when
        // no others are live.
        std::optional<Micros> all, fg;
        for (const auto& e : model) {
            if (!all || e.when < *all) all = e.when;
            if (!e.background && (!fg || e.when < *fg)) fg = e.when;
        }
        ASSERT_EQ(s.next(), all) << "step " << step;
        ASSERT_EQ(s.next(true), fg) << "step " << step;
        ASSERT_EQ(s.empty(), model.empty());
        // The latest four dead ids are checked after later at() calls may have reused their slots.
        // The size test keeps the unsigned subtraction from wrapping.
        for (std::size_t k = dead_ids.size() > 4 ? dead_ids.size() - 4 : 0; k < dead_ids.size();
             ++k)
            ASSERT_FALSE(s.pending(dead_ids[k]));
    }
}

TEST(Scheduler, EventsScheduledAndCancelledFromACallbackTakeEffect) {
    Scheduler s;
    std::vector<int> ran;
    // Due at 20, within the pass up to 25, so only the cancel made at 10 keeps it from running.
    Scheduler::Id later = s.at(20, [&] { ran.push_back(3); });
    s.at(10, [&] {
        ran.push_back(1);
        s.cancel(later);
        s.at(10, [&] { ran.push_back(2); });  // due now: runs in the same pass
        s.at(30, [&] { ran.push_back(4); });
    });
    // The event at 10 and the one it adds for 10 both run in this loop; the one for 30 stays
    // pending.
    while (s.run_one(25)) {
    }
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
    EXPECT_EQ(s.next(), 30);
    EXPECT_TRUE(s.run_one(30));
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 4}));
    EXPECT_TRUE(s.empty());
    EXPECT_FALSE(s.next().has_value());
}

}  // namespace
