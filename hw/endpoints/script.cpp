/*
 * Plays timed actions against a UART and logs what the UART sends and how its outputs move. Each
 * action is a scheduled event; bytes go through one queue, drained when an event adds to it or the
 * UART has room again.
 */
#include "hw/endpoints/script.h"

#include "hw/uart.h"

namespace hw {

void ScriptEndpoint::send_at(Micros when, const std::string& bytes, std::uint8_t lsr_errors) {
    m_.at(when, [this, bytes, lsr_errors] {
        for (char c : bytes) pending_.push_back(Pending{static_cast<std::uint8_t>(c), lsr_errors});
        pump();
    });
}

void ScriptEndpoint::lines_at(Micros when, std::uint8_t lines) {
    m_.at(when, [this, lines] {
        if (uart_) uart_->set_modem_inputs(lines);
    });
}

void ScriptEndpoint::break_at(Micros when, bool on) {
    m_.at(when, [this, on] {
        if (uart_) uart_->wire_break(on);
    });
}

void ScriptEndpoint::pump() {
    while (uart_ && !pending_.empty()) {
        // A refused byte stays at the front, so nothing is lost or reordered; wire_room() resumes
        // from it.
        if (!uart_->wire_byte(pending_.front().byte, pending_.front().errors)) return;
        pending_.pop_front();
    }
}

std::string ScriptEndpoint::received_bytes() const {
    std::string s;
    for (const auto& r : received_) s.push_back(static_cast<char>(r.byte));
    return s;
}

void ScriptEndpoint::tx_byte(std::uint8_t b, Micros frame) {
    received_.push_back(Received{m_.now(), b, frame});
}

void ScriptEndpoint::modem_outputs(bool dtr, bool rts) {
    outputs_.push_back(Outputs{m_.now(), dtr, rts});
}

}  // namespace hw
