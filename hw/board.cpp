/*
 * Merges the interrupt outputs of a group of UARTs onto IRQ lines and answers reads of the
 * register showing which request service. Each UART's interrupt callback runs update(), which
 * touches a line only on a change, while the register is computed afresh at each read.
 */
#include "hw/board.h"

#include "hw/machine.h"

namespace hw {

Board::Board(Machine& m, const BoardLayout& layout, const UartChip& chip) : m_(m), layout_(layout) {
    // Sized once, as each port's address identifies it to drive_irq.
    ports_.resize(static_cast<std::size_t>(layout.uarts));
    for (int i = 0; i < layout.uarts; ++i) {
        auto base = static_cast<std::uint16_t>(layout.base + layout.type->uart_spacing * i);
        ports_[i].uart = std::make_unique<Uart>(m, base, chip);
        ports_[i].uart->on_interrupt = [this, i](bool) { update(i); };
    }
    m_.map_io(layout.vect_port, 1, this);  // after the UARTs: it wins over a scratch register
}

Board::~Board() {
    for (auto& p : ports_)
        if (p.driven_irq >= 0) m_.drive_irq(p.driven_irq, &p, false);
    ports_.clear();
    m_.unmap_io(layout_.vect_port, 1);
}

void Board::set_port_faults(int i, const BoardPortFaults& f) {
    ports_[i].faults = f;
    update(i);
    m_.touch();
}

void Board::update(int i) {
    Port& p = ports_[i];
    int irq = -1;
    if (p.uart->interrupt() && !p.faults.no_irq)
        irq = p.faults.irq >= 0 ? p.faults.irq : layout_.irq;
    if (irq == p.driven_irq) return;
    // Releasing first keeps a port on one line: moved from IRQ 5 to 7 mid-request, it drops 5,
    // then raises 7.
    if (p.driven_irq >= 0) m_.drive_irq(p.driven_irq, &p, false);
    p.driven_irq = irq;
    if (irq >= 0) m_.drive_irq(irq, &p, true);
}

std::uint8_t Board::vector_register() const {
    unsigned requests = 0;
    for (int i = 0; i < size(); ++i) {
        const Port& p = ports_[i];
        // A no_irq port still shows its request here.
        if (!p.uart->interrupt()) continue;
        const int bit = p.faults.vector_bit >= 0 ? p.faults.vector_bit : i;
        requests |= 1u << (bit % layout_.type->vector_bits);
    }
    // With 8 vector bits, requests from UARTs 0 and 2 read 0x05, or 0xFA when request_bit is 0.
    return static_cast<std::uint8_t>(layout_.type->request_bit ? requests : ~requests);
}

std::uint8_t Board::io_read(std::uint16_t) {
    return vector_register();
}

void Board::io_write(std::uint16_t, std::uint8_t value) {
    // Latches: no later write clears it.
    if (value == layout_.type->enable_value && !enabled_) {
        enabled_ = true;
        m_.touch();
    }
}

}  // namespace hw
