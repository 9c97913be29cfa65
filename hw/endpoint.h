#pragma once
#include <cstdint>

#include "hw/time.h"

namespace hw {

class Uart;

// The character format a UART is programmed for, as the far end of its line sees it.
struct LineFormat {
    std::uint16_t divisor = 12;  // 115200 / divisor bit/s; 0 stands for 65536
    int data_bits = 8;           // 5-8
    char parity = 'N';           // N, O, E, M (mark), S (space)
    int stop_halves = 2;         // stop bits times two: 2, 3 (1.5) or 4
    bool operator==(const LineFormat&) const = default;

    double bit_rate() const { return 115200.0 / (divisor ? divisor : 65536); }
    int frame_bits_x2() const {
        return 2 * (1 + data_bits + (parity == 'N' ? 0 : 1)) + stop_halves;
    }
    // Time of one character on the wire, start bit to end of the stop bits.
    Micros frame_us() const {
        return static_cast<Micros>(frame_bits_x2() * 1e6 / (2 * bit_rate()) + 0.5);
    }
    // The stop bits as people write them: "1", "1.5" or "2".
    const char* stop_text() const {
        return stop_halves == 3 ? "1.5" : stop_halves == 4 ? "2" : "1";
    }
};

// What is plugged into a UART's connector. The UART calls these as things happen on its
// side of the line; the endpoint answers through Uart::wire_byte and Uart::set_modem_inputs.
class Endpoint {
  public:
    virtual ~Endpoint() = default;
    // Once, when the endpoint is plugged in.
    virtual void attach(Uart& uart) { uart_ = &uart; }
    // A byte's start bit leaves the connector now; its last stop bit ends `frame` later.
    virtual void tx_byte(std::uint8_t b, Micros frame) { (void)b, (void)frame; }
    // DTR and RTS as they stand at the connector (both off while the UART loops internally).
    virtual void modem_outputs(bool dtr, bool rts) { (void)dtr, (void)rts; }
    virtual void line_format(const LineFormat& f) { (void)f; }
    virtual void break_state(bool on) { (void)on; }
    // The UART's wire queue has room again after wire_byte said it was full.
    virtual void wire_room() {}

  protected:
    Uart* uart_ = nullptr;
};

}  // namespace hw
