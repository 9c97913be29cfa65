#pragma once
// The stand-in system's processes. Exactly one runs at a time, as on the one CPU: the boot
// process on the caller's stack (number 0) or one of the spawned ones, each a coroutine
// with a stack of its own, all on the caller's thread. A turn passes only where a process
// gives it up: when it waits (a system flag, a delay, a host descriptor), or when the
// system preempts it because it polls a register that keeps reading the same.
//
// The boot process is the dispatcher: while it waits, it hands the turn to the next ready
// process, and when none is ready it lets the machine sleep until its next event. Processes
// made ready by what they waited for come first; those whose turn was taken from them (a
// poll preempted, a turn passed) come after, each group in turns.
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include "hw/machine.h"
#include "os/driver_abi.h"

namespace os {

// What processes wait on (a system flag, a port's descriptor, a buffer between two of
// them). A process waiting on a list has its test asked again only once Processes::notify
// was called for the list, so a round of the dispatcher costs what may be ready, not a test
// per process.
class WaitList {
    friend class Processes;
    std::vector<int> waiting_;  // process numbers
};

class Processes {
  public:
    Processes(hw::Machine& m, xios::Cpu& cpu);
    ~Processes();
    Processes(const Processes&) = delete;
    Processes& operator=(const Processes&) = delete;

    // A new process running `body`; it first runs when the running one waits.
    int spawn(std::function<void()> body);
    int current() const { return current_; }
    bool finished(int id) const;
    // The running process waits until `ready` holds; meanwhile the machine and the other
    // processes run. Each process keeps its own registers and interrupt flag. With `on`,
    // `ready` is asked only after a notify of that list (whoever changes what it tests
    // notifies); without, on every round.
    void block_until(const std::function<bool()>& ready, WaitList* on = nullptr);
    // The processes waiting on `list` have their tests asked again.
    void notify(WaitList& list);
    // The running process's turn is taken until `ready` holds (it polls something that does
    // not change); ready processes that waited for an event go first.
    void preempt_until(const std::function<bool()>& ready);
    // The running process lets the others that can run have a turn first.
    void pass_turn();
    // Called with the number of the process that is about to run.
    std::function<void(int)> on_switch;
    // Turns handed from one process to another so far.
    std::uint64_t switches() const { return switches_; }

  private:
    struct Proc;
    struct Stop {};
    enum class Kind { kWait, kSlice };
    void run_machine_until(const std::function<bool()>& ready);
    void give_up_turn(const std::function<bool()>& ready, Kind kind, WaitList* on);
    Proc* runnable();
    void resume(Proc& p);
    void yield(Proc& p);
    friend struct ProcessStart;
    void run_body(Proc& p);

    hw::Machine& m_;
    xios::Cpu& cpu_;
    std::vector<std::unique_ptr<Proc>> procs_;
    int current_ = 0;
    std::uint64_t switches_ = 0;
    std::deque<Proc*> due_;    // waiting on a list that was notified
    std::deque<Proc*> fresh_;  // spawned, not yet run
    // Waiting without a list (asked every round): those that wait for something, and those
    // whose turn was taken; for each, where the last search found one.
    std::vector<Proc*> polled_[2];
    std::size_t last_[2] = {0, 0};
    void* boot_ctx_ = nullptr;  // the boot process's context while another one runs
    // What the sanitizers are told of the boot process's stack.
    const void* boot_stack_ = nullptr;
    std::size_t boot_stack_size_ = 0;
    void* boot_fiber_ = nullptr;
};

}  // namespace os
