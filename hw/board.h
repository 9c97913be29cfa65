#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "hw/board_type.h"
#include "hw/iodevice.h"
#include "hw/uart.h"

namespace hw {

class Machine;

// Where one group of a multi-port board sits, and what board it is.
struct BoardLayout {
    std::uint16_t base = 0;       // first UART; the others follow type->uart_spacing apart
    int uarts = 8;                // 4 or 8, at most type->vector_bits
    int irq = 5;                  // the group's shared interrupt line
    std::uint16_t vect_port = 0;  // the interrupt vector register
    const BoardType* type = &kBoardTypes[0];

    unsigned span() const { return static_cast<unsigned>(type->uart_spacing * uarts); }
};

// Faults of one board port beyond its connector (those are in Uart::faults()).
struct BoardPortFaults {
    bool no_irq = false;  // its interrupt never reaches the line
    int vector_bit = -1;  // its request shows at this vector-register bit instead of its own
    int irq = -1;         // its interrupt goes to this IRQ instead of the group's
};

// One group of a multi-port board: 4 or 8 UARTs whose interrupt outputs are OR-ed onto one
// IRQ line (no OUT2 gate), and the interrupt vector register, which reads one bit per UART
// that tells whether it requests service (as the board's type says). Where the register's
// address falls on a UART's scratch register, the register answers.
class Board : public IoDevice {
  public:
    Board(Machine& m, const BoardLayout& layout, const UartChip& chip = kUartChips[0]);
    ~Board() override;
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    const BoardLayout& layout() const { return layout_; }
    int size() const { return static_cast<int>(ports_.size()); }
    Uart& uart(int i) { return *ports_[i].uart; }
    void set_port_faults(int i, const BoardPortFaults& f);
    const BoardPortFaults& port_faults(int i) const { return ports_[i].faults; }

    std::uint8_t vector_register() const;
    // The type's enable value has been written to the register.
    bool enabled() const { return enabled_; }

    std::uint8_t io_read(std::uint16_t port) override;
    void io_write(std::uint16_t port, std::uint8_t value) override;

  private:
    struct Port {
        std::unique_ptr<Uart> uart;
        BoardPortFaults faults;
        int driven_irq = -1;  // the line this port holds high, or -1
    };
    void update(int i);

    Machine& m_;
    BoardLayout layout_;
    std::vector<Port> ports_;
    bool enabled_ = false;
};

}  // namespace hw
