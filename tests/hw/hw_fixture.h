#pragma once
// A machine on the virtual clock with nothing else plugged in, and a way to let time pass.
#include "hw/machine.h"

namespace hwtest {

inline hw::MachineConfig virtual_clock() {
    hw::MachineConfig c;
    c.virtual_clock = true;
    return c;
}

struct MachineFixture {
    hw::Machine m{virtual_clock()};

    // Runs every event due up to machine time t, and stops there.
    void run_until(hw::Micros t) {
        while (m.now() < t) m.wait(hw::WaitReason::kDelay, t);
        m.service();
    }
    void run_for(hw::Micros d) { run_until(m.now() + d); }
};

}  // namespace hwtest
