/*
 * Holds an IRQ line at the UART's interrupt output gated by OUT2, re-evaluated on either callback,
 * and releases it on destruction.
 */
#include "hw/comport.h"

#include "hw/machine.h"

namespace hw {

ComPort::ComPort(Machine& m, std::uint16_t base, int irq, const UartChip& chip)
    : m_(m), uart_(m, base, chip), irq_(irq) {
    uart_.on_interrupt = [this](bool) { update(); };
    uart_.on_out2 = [this] { update(); };
}

ComPort::~ComPort() {
    m_.drive_irq(irq_, this, false);
}

void ComPort::update() {
    m_.drive_irq(irq_, this, uart_.interrupt() && uart_.out2_pin());
}

}  // namespace hw
