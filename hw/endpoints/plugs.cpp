/*
 * Passive far ends for a UART: nothing at all, a loopback plug, or a cable joining two UARTs. The
 * plug and the cable turn the transmit, break and modem-output calls straight into wire and
 * modem-input calls, on the same UART or on the one at the other end. The cable also derives
 * receive errors from the two formats.
 */
#include "hw/endpoints/plugs.h"

#include "hw/uart.h"

namespace hw {

namespace {

class LoopPlug : public Endpoint {
  public:
    explicit LoopPlug(PlugKind kind) : kind_(kind) {}

    void tx_byte(std::uint8_t b, Micros) override { uart_->wire_byte(b); }
    void break_state(bool on) override { uart_->wire_break(on); }
    void modem_outputs(bool dtr, bool rts) override {
        // Built from zero on each call, so an output that drops also clears the inputs wired to
        // it.
        std::uint8_t in = 0;
        switch (kind_) {
            case PlugKind::kRs232:
                if (dtr) in |= Uart::kDsr | Uart::kRi;
                if (rts) in |= Uart::kCts | Uart::kDcd;
                break;
            case PlugKind::kRs422:
                if (rts) in |= Uart::kCts;
                break;
            case PlugKind::kRs423:
                if (dtr) in |= Uart::kDsr;
                break;
        }
        uart_->set_modem_inputs(in);
    }

  private:
    PlugKind kind_;
};

// The parity bit a transmitter sends after the data bits of b (1 for no parity: the first
// stop bit stands where a receiver would look for it).
int parity_bit(std::uint8_t b, const LineFormat& f) {
    // Only the bits really sent count: with 7 data bits the mask is 0x7F. 0x41 has two ones, so
    // even parity sends 0 and odd sends 1.
    int ones = __builtin_popcount(b & (0xFFu >> (8 - f.data_bits)));
    switch (f.parity) {
        case 'E':
            return ones & 1;
        case 'O':
            return !(ones & 1);
        case 'S':
            return 0;
        default:
            return 1;  // mark parity, or the stop bit
    }
}

}  // namespace

std::uint8_t receive_errors(std::uint8_t b, const LineFormat& tx, const LineFormat& rx) {
    if (tx.divisor != rx.divisor || tx.data_bits != rx.data_bits) return Uart::kFe;
    int sent = parity_bit(b, tx);
    // The receiver expects a stop bit where the parity bit arrives, so a 1 passes unnoticed and a
    // 0 is a framing error.
    if (rx.parity == 'N') return sent ? 0 : Uart::kFe;
    return sent == parity_bit(b, rx) ? 0 : Uart::kPe;
}

namespace {

class CableEnd : public Endpoint {
  public:
    CableEnd* other = nullptr;

    void tx_byte(std::uint8_t b, Micros) override {
        // Until the other end is plugged in, the byte is lost.
        if (!other || !other->uart_) return;
        other->uart_->wire_byte(b, receive_errors(b, uart_->format(), other->uart_->format()));
    }
    void break_state(bool on) override {
        if (other && other->uart_) other->uart_->wire_break(on);
    }
    void modem_outputs(bool dtr, bool rts) override {
        // Remembered even while the other end is unplugged; its attach() then picks up these
        // levels through feed().
        dtr_ = dtr;
        rts_ = rts;
        if (other) other->feed();
    }
    void attach(Uart& u) override {
        // Must come first: feed() does nothing while uart_ is null.
        Endpoint::attach(u);
        feed();
    }

  private:
    // The far end's outputs onto this end's inputs.
    void feed() {
        if (!uart_ || !other) return;
        std::uint8_t in = 0;
        if (other->rts_) in |= Uart::kCts;
        if (other->dtr_) in |= Uart::kDsr | Uart::kDcd;
        uart_->set_modem_inputs(in);
    }
    bool dtr_ = false, rts_ = false;
};

}  // namespace

std::unique_ptr<Endpoint> make_no_endpoint() {
    return std::make_unique<Endpoint>();
}

std::unique_ptr<Endpoint> make_loop_plug(PlugKind kind) {
    return std::make_unique<LoopPlug>(kind);
}

CableEnds make_null_modem_cable() {
    auto a = std::make_unique<CableEnd>();
    auto b = std::make_unique<CableEnd>();
    a->other = b.get();
    b->other = a.get();
    return CableEnds{std::move(a), std::move(b)};
}

}  // namespace hw
