/*
 * Plays a script of keys, callbacks and pauses to a program running on its own machine. The script
 * calls append to script_, and idle(), installed as the machine's hook, takes items from the
 * front. An empty script ends the run through hw::Halt, which run() turns into -1.
 */
#include "testing/harness.h"

#include "host/epoll_wait.h"

namespace testing_support {

Harness::Harness(hw::MachineConfig cfg, plat::StdoutTo out)
    : machine_(std::make_unique<hw::Machine>(cfg, std::make_unique<host::EpollWait>())),
      pc_(std::make_unique<plat::Pc>(*machine_, out)) {
    machine_->set_idle_hook(this);
}

Harness::~Harness() {
    // The Pc goes first because its destructor still uses the machine.
    pc_.reset();
    machine_->set_idle_hook(nullptr);
}

Harness& Harness::keys(const std::string& bytes) {
    script_.emplace_back(bytes);
    return *this;
}

Harness& Harness::ext(std::uint8_t scan) {
    // The character list keeps the leading zero, which would end a C string.
    return keys(std::string{'\0', static_cast<char>(scan)});
}

Harness& Harness::then(std::function<void()> fn) {
    script_.emplace_back(std::move(fn));
    return *this;
}

Harness& Harness::pause(hw::Micros us) {
    script_.emplace_back(Pause{us});
    return *this;
}

bool Harness::idle(hw::WaitReason why, bool foreground_pending) {
    if (machine_->now() < pause_until_) return false;
    while (!script_.empty()) {
        Item item = std::move(script_.front());
        // Removed before it is acted on, so a callback may append to the script.
        script_.pop_front();
        if (auto* k = std::get_if<std::string>(&item)) {
            for (char c : *k) machine_->push_key(static_cast<std::uint8_t>(c));
            return true;
        }
        if (auto* fn = std::get_if<std::function<void()>>(&item)) {
            (*fn)();
            continue;
        }
        pause_until_ = machine_->now() + std::get<Pause>(item).us;
        // The empty event gives the clock a point to advance to: a 500 pause at 1000 ends at 1500.
        machine_->at(pause_until_, [] {});
        return true;
    }
    if (why == hw::WaitReason::kPoll && foreground_pending) return false;
    throw hw::Halt{"the key script has run out"};
}

int Harness::run(const std::function<void(plat::Pc&)>& program) {
    halted_ = false;
    try {
        program(*pc_);
        return 0;
    } catch (const plat::Exit& e) {
        // Other exceptions, such as StdoutFailed, pass through to the caller.
        return e.status;
    } catch (const hw::Halt&) {
        halted_ = true;
        return -1;
    }
}

std::string Harness::text(int col, int row, int len) const {
    return machine_->console().text(col, row, len);
}

std::uint8_t Harness::attr(int col, int row) const {
    return machine_->console().cell(col, row).attr;
}

std::uint8_t Harness::ch(int col, int row) const {
    return machine_->console().cell(col, row).ch;
}

}  // namespace testing_support
