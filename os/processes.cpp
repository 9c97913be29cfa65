#include "os/processes.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <boost/context/detail/fcontext.hpp>
#include <cstddef>
#include <new>

// The sanitizers must hear of every switch between stacks.
#if defined(__SANITIZE_ADDRESS__)
#define LT_FIBER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LT_FIBER_ASAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define LT_FIBER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define LT_FIBER_TSAN 1
#endif
#endif

extern "C" {
#ifdef LT_FIBER_ASAN
void __sanitizer_start_switch_fiber(void** fake_stack_save, const void* bottom, std::size_t size);
void __sanitizer_finish_switch_fiber(void* fake_stack_save, const void** bottom_old,
                                     std::size_t* size_old);
#endif
#ifdef LT_FIBER_TSAN
void* __tsan_get_current_fiber();
void* __tsan_create_fiber(unsigned flags);
void __tsan_destroy_fiber(void* fiber);
void __tsan_switch_to_fiber(void* fiber, unsigned flags);
#endif
}

namespace os {

namespace ctx = boost::context::detail;

namespace {

#ifdef LT_FIBER_ASAN
constexpr std::size_t kStackSize = std::size_t{4} << 20;  // sanitized frames are larger
#else
constexpr std::size_t kStackSize = std::size_t{512} << 10;
#endif

// Both halves of one switch between stacks, as the sanitizers want to hear of it. `to_*`
// describe the stack being entered; a `dying` stack is never entered again.
void before_switch(void** fake_stack, const void* to_bottom, std::size_t to_size, void* to_fiber,
                   bool dying) {
#ifdef LT_FIBER_ASAN
    __sanitizer_start_switch_fiber(dying ? nullptr : fake_stack, to_bottom, to_size);
#else
    (void)fake_stack, (void)to_bottom, (void)to_size, (void)dying;
#endif
#ifdef LT_FIBER_TSAN
    // TSan holds a signal that came while a stack ran until that stack next makes a call
    // it intercepts; one that came just before a switch away would wait until the stack
    // runs again, perhaps never (a stop request lost). This call lets it through now.
    sigset_t pending;
    sigpending(&pending);
    __tsan_switch_to_fiber(to_fiber, 0);
#else
    (void)to_fiber;
#endif
}

void after_switch(void* fake_stack, const void** from_bottom, std::size_t* from_size) {
#ifdef LT_FIBER_ASAN
    __sanitizer_finish_switch_fiber(fake_stack, from_bottom, from_size);
#else
    (void)fake_stack, (void)from_bottom, (void)from_size;
#endif
}

}  // namespace

struct Processes::Proc {
    Processes* owner = nullptr;
    int id = 0;
    std::function<void()> body;
    void* mapping = nullptr;  // the stack, with a guard page below it
    std::size_t mapped = 0;
    ctx::fcontext_t ctx = nullptr;
    void* fiber = nullptr;
    bool started = false, done = false, stop = false;
    Kind kind = Kind::kWait;
    const std::function<bool()>* ready = nullptr;  // while it waits
    WaitList* on = nullptr;                        // ... on a list: `ready` is asked when due
    bool due = false;                              // in due_: its list was notified
    xios::Regs regs;
    bool iflag = true;
    std::exception_ptr error;

    const void* stack_bottom() const { return static_cast<const char*>(mapping) + getpagesize(); }
    std::size_t stack_size() const { return mapped - getpagesize(); }
    void release() {
        if (mapping) munmap(mapping, mapped);
        mapping = nullptr;
#ifdef LT_FIBER_TSAN
        if (fiber) __tsan_destroy_fiber(fiber);
#endif
        fiber = nullptr;
    }
    ~Proc() {
        release();
    }
};

// Where a process's coroutine begins: it takes the boot process's context, runs the body
// and goes back for good.
struct ProcessStart {
    static void run(ctx::transfer_t t) {
        auto& p = *static_cast<Processes::Proc*>(t.data);
        Processes& ps = *p.owner;
        after_switch(nullptr, &ps.boot_stack_, &ps.boot_stack_size_);
        ps.boot_ctx_ = t.fctx;
        ps.run_body(p);
        before_switch(nullptr, ps.boot_stack_, ps.boot_stack_size_, ps.boot_fiber_, true);
        ctx::jump_fcontext(ps.boot_ctx_, nullptr);
    }
};

Processes::Processes(hw::Machine& m, xios::Cpu& cpu) : m_(m), cpu_(cpu) {
#ifdef LT_FIBER_TSAN
    boot_fiber_ = __tsan_get_current_fiber();
#endif
}

// The processes still waiting are ended one at a time: each unwinds its stack, with its
// destructors, before the next.
Processes::~Processes() {
    on_switch = nullptr;
    for (auto& p : procs_) {
        if (!p->started || p->done) continue;
        p->stop = true;
        try {
            resume(*p);
        } catch (...) {
        }
    }
}

int Processes::spawn(std::function<void()> body) {
    auto p = std::make_unique<Proc>();
    p->owner = this;
    p->id = static_cast<int>(procs_.size()) + 1;
    p->body = std::move(body);
    fresh_.push_back(p.get());
    procs_.push_back(std::move(p));
    return procs_.back()->id;
}

bool Processes::finished(int id) const {
    return procs_.at(id - 1)->done;
}

void Processes::block_until(const std::function<bool()>& ready, WaitList* on) {
    give_up_turn(ready, Kind::kWait, on);
}

void Processes::preempt_until(const std::function<bool()>& ready) {
    give_up_turn(ready, Kind::kSlice, nullptr);
}

void Processes::notify(WaitList& list) {
    for (int id : list.waiting_) {
        Proc* p = procs_[id - 1].get();
        if (p->due) continue;
        p->due = true;
        due_.push_back(p);
    }
}

// A waiting process is on its list, or on the list of those asked every round, until its
// wait ends.
void Processes::give_up_turn(const std::function<bool()>& ready, Kind kind, WaitList* on) {
    if (ready()) return;
    if (current_ == 0) {
        run_machine_until(ready);
        return;
    }
    Proc& p = *procs_[current_ - 1];
    p.ready = &ready;
    p.kind = kind;
    p.on = on;
    std::vector<Proc*>& polled = polled_[kind == Kind::kSlice];
    if (on) {
        on->waiting_.push_back(p.id);
    } else {
        polled.push_back(&p);
    }
    struct Leave {
        Proc& p;
        std::vector<Proc*>& polled;
        ~Leave() {
            // A process stopped as the system ends leaves no lists: what holds them may
            // be gone already.
            if (p.stop) return;
            if (p.on) {
                std::erase(p.on->waiting_, p.id);
            } else {
                std::erase(polled, &p);
            }
            p.ready = nullptr;
            p.on = nullptr;
        }
    } leave{p, polled};
    while (!ready()) yield(p);
}

void Processes::pass_turn() {
    if (current_ == 0) return;
    const std::function<bool()> now = [] { return true; };
    Proc& p = *procs_[current_ - 1];
    std::vector<Proc*>& polled = polled_[1];
    p.ready = &now;
    p.kind = Kind::kSlice;
    polled.push_back(&p);
    struct Leave {
        Proc& p;
        std::vector<Proc*>& polled;
        ~Leave() {
            std::erase(polled, &p);
            p.ready = nullptr;
        }
    } leave{p, polled};
    yield(p);
}

// Those made ready by what they waited for first: the notified, in the order their lists
// were notified, the new, then those asked every round; then those whose turn was taken.
// The ones asked every round take turns.
Processes::Proc* Processes::runnable() {
    while (!due_.empty()) {
        Proc* p = due_.front();
        due_.pop_front();
        p->due = false;
        if (!p->done && p->ready && p->on && (*p->ready)()) return p;
    }
    if (!fresh_.empty()) {
        Proc* p = fresh_.front();
        fresh_.pop_front();
        return p;
    }
    for (int group : {0, 1}) {
        std::vector<Proc*>& polled = polled_[group];
        const std::size_t n = polled.size();
        std::size_t& last = last_[group];
        for (std::size_t i = 1; i <= n; ++i) {
            const std::size_t k = (last + i) % n;
            if ((*polled[k]->ready)()) {
                last = k;
                return polled[k];
            }
        }
    }
    return nullptr;
}

// The boot process's wait: it is also where the others get their turns.
void Processes::run_machine_until(const std::function<bool()>& ready) {
    const xios::Regs regs = cpu_.regs;
    const bool iflag = m_.interrupts_enabled();
    m_.sti();
    m_.service();
    while (!ready()) {
        if (Proc* p = runnable()) {
            resume(*p);
            continue;
        }
        m_.wait(hw::WaitReason::kPoll);
        m_.service();
    }
    cpu_.regs = regs;
    if (!iflag) m_.cli();
}

void Processes::resume(Proc& p) {
    current_ = p.id;
    ++switches_;
    if (on_switch) on_switch(p.id);
    if (!p.started) {
        p.started = true;
        const std::size_t page = static_cast<std::size_t>(getpagesize());
        p.mapped = kStackSize + page;
        p.mapping = mmap(nullptr, p.mapped, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
        if (p.mapping == MAP_FAILED) {
            p.mapping = nullptr;
            throw std::bad_alloc();
        }
        mprotect(p.mapping, page, PROT_NONE);
        p.ctx = ctx::make_fcontext(static_cast<char*>(p.mapping) + p.mapped, kStackSize,
                                   ProcessStart::run);
#ifdef LT_FIBER_TSAN
        p.fiber = __tsan_create_fiber(0);
#endif
    }
    void* fake_stack = nullptr;
    before_switch(&fake_stack, p.stack_bottom(), p.stack_size(), p.fiber, false);
    ctx::transfer_t t = ctx::jump_fcontext(p.ctx, &p);
    after_switch(fake_stack, nullptr, nullptr);
    p.ctx = t.fctx;
    current_ = 0;
    if (on_switch) on_switch(0);
    m_.sti();
    if (p.done) {
        p.release();
        if (p.error) std::rethrow_exception(p.error);
    }
}

void Processes::yield(Proc& p) {
    p.regs = cpu_.regs;
    p.iflag = m_.interrupts_enabled();
    void* fake_stack = nullptr;
    before_switch(&fake_stack, boot_stack_, boot_stack_size_, boot_fiber_, false);
    ctx::transfer_t t = ctx::jump_fcontext(boot_ctx_, nullptr);
    after_switch(fake_stack, &boot_stack_, &boot_stack_size_);
    boot_ctx_ = t.fctx;
    if (p.stop) throw Stop{};
    cpu_.regs = p.regs;
    if (p.iflag) {
        m_.sti();
    } else {
        m_.cli();
    }
}

void Processes::run_body(Proc& p) {
    cpu_.regs = xios::Regs{};
    if (!p.stop) {
        try {
            p.body();
        } catch (const Stop&) {
        } catch (...) {
            p.error = std::current_exception();
        }
    }
    p.done = true;
}

}  // namespace os
