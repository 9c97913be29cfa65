#pragma once
// The stand-in system's processes. Exactly one runs at a time, as on the one CPU: the boot
// process on the caller's thread (number 0) or one of the spawned ones, each on a thread of
// its own that runs only while it holds the turn. A process that waits (a system flag, a
// delay) gives the turn back; while nobody can run, the machine sleeps until its next event.
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "hw/machine.h"
#include "os/driver_abi.h"

namespace os {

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
    // processes run. Each process keeps its own registers and interrupt flag.
    void block_until(const std::function<bool()>& ready);
    // The running process lets the others that can run have a turn first.
    void pass_turn();
    // Called with the number of the process that is about to run.
    std::function<void(int)> on_switch;

  private:
    struct Proc;
    struct Stop {};
    void run_machine_until(const std::function<bool()>& ready);
    Proc* runnable();
    void resume(Proc& p);
    void yield(Proc& p);
    void trampoline(Proc& p);

    hw::Machine& m_;
    xios::Cpu& cpu_;
    std::vector<std::unique_ptr<Proc>> procs_;
    std::mutex mu_;
    std::condition_variable main_cv_;
    bool main_turn_ = true;
    int current_ = 0;
    std::size_t last_ = 0;  // the process resumed last: the search for the next starts after it
};

}  // namespace os
