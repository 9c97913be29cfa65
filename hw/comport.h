#pragma once
#include <cstdint>

#include "hw/uart.h"

namespace hw {

class Machine;

// A standard PC serial port: one UART whose interrupt output reaches its IRQ line through
// the OUT2 gate. While OUT2 is off (and always in internal loopback, where the pin is
// inactive) the port leaves the line alone.
class ComPort {
  public:
    ComPort(Machine& m, std::uint16_t base, int irq, const UartChip& chip = kUartChips[0]);
    ~ComPort();
    ComPort(const ComPort&) = delete;
    ComPort& operator=(const ComPort&) = delete;

    Uart& uart() { return uart_; }
    int irq() const { return irq_; }

  private:
    void update();

    Machine& m_;
    Uart uart_;
    int irq_;
};

}  // namespace hw
