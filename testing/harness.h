#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "hw/machine.h"
#include "platform/pc.h"

namespace testing_support {

// Runs a program from its start on a machine with a virtual clock and no terminal, with
// scripted keys. Keys are typed when the program waits for one, or when it polls with
// nothing else about to happen; when the script has run out at such a point, the run ends.
class Harness : public hw::IdleHook {
  public:
    explicit Harness(hw::MachineConfig cfg = virtual_config(),
                     plat::StdoutTo out = plat::StdoutTo::kConsole);
    ~Harness() override;

    static hw::MachineConfig virtual_config() {
        hw::MachineConfig c;
        c.virtual_clock = true;
        return c;
    }

    hw::Machine& machine() { return *machine_; }
    plat::Pc& pc() { return *pc_; }

    // --- the key script
    Harness& keys(const std::string& bytes);  // typed one after another
    Harness& key(std::uint8_t b) { return keys(std::string(1, static_cast<char>(b))); }
    Harness& ext(std::uint8_t scan);          // an extended key: 0, then its scan code
    Harness& then(std::function<void()> fn);  // runs once the keys before it are consumed
    Harness& pause(hw::Micros us);            // lets machine time pass before what follows
    bool script_done() const { return script_.empty(); }

    // Runs the program; its exit status, or -1 when it ended waiting for a key that never came.
    int run(const std::function<void(plat::Pc&)>& program);
    bool halted() const { return halted_; }

    // --- what the user sees
    std::string text(int col, int row, int len) const;
    std::uint8_t attr(int col, int row) const;
    std::uint8_t ch(int col, int row) const;
    std::string dump() const { return machine_->console().dump(); }

    // hw::IdleHook
    bool idle(hw::WaitReason why, bool foreground_pending) override;

  private:
    struct Pause {
        hw::Micros us;
    };
    using Item = std::variant<std::string, std::function<void()>, Pause>;

    std::unique_ptr<hw::Machine> machine_;
    std::unique_ptr<plat::Pc> pc_;
    std::deque<Item> script_;
    hw::Micros pause_until_ = -1;
    bool halted_ = false;
};

}  // namespace testing_support
