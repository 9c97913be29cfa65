#pragma once
#include <cstdint>
#include <functional>

#include "hw/io_regs.h"

namespace hw {

// One 8259A programmable interrupt controller in the PC's edge-triggered mode.
// Requests are latched into IRR on a rising input edge; the INT output is a level that
// says "an unmasked request of higher priority than everything in service is waiting".
class Pic : public PicRegs {
  public:
    // Port offsets and command words: hw/io_regs.h.

    Pic(std::uint8_t vector_base, std::uint8_t initial_mask);

    void reset(std::uint8_t vector_base, std::uint8_t mask);
    std::uint8_t read(int offset);
    void write(int offset, std::uint8_t value);

    // Input line n (0-7) goes to the given level.
    void set_line(int n, bool level);
    bool line(int n) const { return lines_ & (1u << n); }

    bool output() const { return output_; }
    // CPU (or master, for a slave) acknowledges: moves the best request into service and
    // returns its input number, or 7 (spurious) when nothing is requesting.
    int acknowledge();

    std::uint8_t vector_base() const { return vector_base_; }
    std::uint8_t irr() const { return irr_; }
    std::uint8_t isr() const { return isr_; }
    std::uint8_t imr() const { return imr_; }

    // Called whenever the INT output level changes.
    std::function<void(bool)> on_output;
    // Called after every state change (so the machine can see something happened).
    std::function<void()> on_change;

  private:
    int best_request() const;  // input number of the request that would be served, or -1
    void update();

    std::uint8_t vector_base_;
    std::uint8_t irr_ = 0, isr_ = 0, imr_ = 0;
    std::uint8_t lines_ = 0;
    bool output_ = false;
    bool read_isr_ = false;
    int init_step_ = 0;  // 0: operating; 2..4: next ICW expected
    bool need_icw4_ = false;
    bool single_ = false;
};

}  // namespace hw
