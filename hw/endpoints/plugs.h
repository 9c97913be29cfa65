#pragma once
#include <memory>

#include "hw/endpoint.h"

namespace hw {

// Loopback plugs: what the connector sends comes straight back.
enum class PlugKind {
    kRs232,  // data back, DTR to DSR and RI, RTS to CTS and DCD
    kRs422,  // data back, RTS to CTS
    kRs423,  // data back, DTR to DSR
};

// Nothing connected: sent bytes are lost, the inputs stay inactive.
std::unique_ptr<Endpoint> make_no_endpoint();
std::unique_ptr<Endpoint> make_loop_plug(PlugKind kind);

// What a receiver programmed for `rx` makes of character `b` sent with `tx` (LSR error
// bits): at another rate or word length it is garbled (framing error); with another parity
// it gets the wrong parity bit, or a parity bit where it expects the stop bit.
std::uint8_t receive_errors(std::uint8_t b, const LineFormat& tx, const LineFormat& rx);

// A null-modem cable between two UARTs: data crossed, RTS to CTS, DTR to DSR and DCD, in
// both directions. The returned pair are its two ends; plug the first into `a` and the
// second into `b` (Uart::connect).
struct CableEnds {
    std::unique_ptr<Endpoint> a, b;
};
CableEnds make_null_modem_cable();

}  // namespace hw
