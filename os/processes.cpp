#include "os/processes.h"

namespace os {

struct Processes::Proc {
    int id = 0;
    std::function<void()> body;
    std::thread thread;
    std::condition_variable cv;
    bool started = false, turn = false, done = false, stop = false;
    std::function<bool()> ready;
    xios::Regs regs;
    bool iflag = true;
    std::exception_ptr error;
};

Processes::Processes(hw::Machine& m, xios::Cpu& cpu) : m_(m), cpu_(cpu) {}

// The processes still waiting are ended one at a time, so that exactly one thread runs
// while each unwinds.
Processes::~Processes() {
    for (auto& p : procs_) {
        if (!p->thread.joinable()) continue;
        {
            std::lock_guard<std::mutex> lock(mu_);
            p->stop = true;
            p->cv.notify_one();
        }
        p->thread.join();
    }
}

int Processes::spawn(std::function<void()> body) {
    auto p = std::make_unique<Proc>();
    p->id = static_cast<int>(procs_.size()) + 1;
    p->body = std::move(body);
    procs_.push_back(std::move(p));
    return procs_.back()->id;
}

bool Processes::finished(int id) const {
    return procs_.at(id - 1)->done;
}

void Processes::block_until(const std::function<bool()>& ready) {
    if (ready()) return;
    if (current_ == 0) {
        run_machine_until(ready);
        return;
    }
    Proc& p = *procs_[current_ - 1];
    p.ready = ready;
    while (!ready()) yield(p);
    p.ready = nullptr;
}

void Processes::pass_turn() {
    if (current_ == 0) return;
    Proc& p = *procs_[current_ - 1];
    p.ready = [] { return true; };
    yield(p);
    p.ready = nullptr;
}

Processes::Proc* Processes::runnable() {
    for (std::size_t i = 1; i <= procs_.size(); ++i) {
        std::size_t k = (last_ + i) % procs_.size();
        Proc* p = procs_[k].get();
        if (p->done) continue;
        if (!p->started || (p->ready && p->ready())) {
            last_ = k;
            return p;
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
    if (on_switch) on_switch(p.id);
    {
        std::unique_lock<std::mutex> lock(mu_);
        main_turn_ = false;
        p.turn = true;
        if (!p.started) {
            p.started = true;
            p.thread = std::thread([this, &p] { trampoline(p); });
        } else {
            p.cv.notify_one();
        }
        main_cv_.wait(lock, [this] { return main_turn_; });
    }
    current_ = 0;
    if (on_switch) on_switch(0);
    m_.sti();
    if (p.done) {
        p.thread.join();
        if (p.error) std::rethrow_exception(p.error);
    }
}

void Processes::yield(Proc& p) {
    p.regs = cpu_.regs;
    p.iflag = m_.interrupts_enabled();
    {
        std::unique_lock<std::mutex> lock(mu_);
        main_turn_ = true;
        main_cv_.notify_one();
        p.cv.wait(lock, [&] { return p.turn || p.stop; });
        p.turn = false;
        if (p.stop) throw Stop{};
    }
    cpu_.regs = p.regs;
    if (p.iflag) {
        m_.sti();
    } else {
        m_.cli();
    }
}

void Processes::trampoline(Proc& p) {
    {
        std::unique_lock<std::mutex> lock(mu_);
        p.cv.wait(lock, [&] { return p.turn || p.stop; });
        p.turn = false;
        if (p.stop) return;
    }
    cpu_.regs = xios::Regs{};
    try {
        p.body();
    } catch (const Stop&) {
        return;
    } catch (...) {
        p.error = std::current_exception();
    }
    std::lock_guard<std::mutex> lock(mu_);
    p.done = true;
    main_turn_ = true;
    main_cv_.notify_one();
}

}  // namespace os
