#pragma once
#include <cstdint>
#include <functional>

#include "hw/machine.h"

namespace host {

// The modem-control lines of a host serial device. DTR and RTS are set through the
// device; CTS, DSR, RI and DCD are read back every few milliseconds while the device is
// ours (the kernel's wait for a line change cannot be polled). On a virtual clock the
// inputs are read once: time jumps there, and a reading every few machine milliseconds
// would keep the machine from ever sleeping.
class ModemLines {
  public:
    using Report = std::function<void(std::uint8_t msr_lines)>;  // as MSR bits 4-7

    ModemLines(hw::Machine& m, int fd);
    ~ModemLines();
    ModemLines(const ModemLines&) = delete;
    ModemLines& operator=(const ModemLines&) = delete;

    // False when the device cannot report its lines (a pty, some adapters).
    bool start(Report report);
    void set_outputs(bool dtr, bool rts);

  private:
    static constexpr hw::Micros kPollInterval = 10 * hw::kMillisecond;
    bool read_inputs(std::uint8_t& lines) const;
    void poll();

    hw::Machine& m_;
    int fd_;
    bool supported_;
    Report report_;
    std::uint8_t last_ = 0;
    hw::Scheduler::Id timer_ = 0;
};

}  // namespace host
