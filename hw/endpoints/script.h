#pragma once
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "hw/endpoint.h"
#include "hw/machine.h"

namespace hw {

// A programmable device for tests: sends bytes and changes its lines at chosen machine
// times, and records what reaches it, with times. Bytes it sends are paced by the UART's
// receiver (back-pressure through Uart::wire_byte), so a long string takes its real time.
class ScriptEndpoint : public Endpoint {
  public:
    explicit ScriptEndpoint(Machine& m) : m_(m) {}

    // Queue bytes to send from machine time `when` on (now, if that has passed).
    void send_at(Micros when, const std::string& bytes, std::uint8_t lsr_errors = 0);
    void send(const std::string& bytes, std::uint8_t lsr_errors = 0) {
        send_at(m_.now(), bytes, lsr_errors);
    }
    // CTS, DSR, RI, DCD (MSR bits 4-7) as this device drives them, from `when` on.
    void lines_at(Micros when, std::uint8_t lines);
    void break_at(Micros when, bool on);

    struct Received {
        Micros at;  // when the start bit left the UART
        std::uint8_t byte;
        Micros frame;
    };
    const std::vector<Received>& received() const { return received_; }
    std::string received_bytes() const;
    // DTR and RTS as they reached this device, with times.
    struct Outputs {
        Micros at;
        bool dtr, rts;
    };
    const std::vector<Outputs>& outputs() const { return outputs_; }
    const LineFormat& format() const { return format_; }
    // Every format the UART gave, the one at connect first.
    const std::vector<LineFormat>& formats() const { return formats_; }
    std::size_t unsent() const { return pending_.size(); }

    void tx_byte(std::uint8_t b, Micros frame) override;
    void modem_outputs(bool dtr, bool rts) override;
    void line_format(const LineFormat& f) override {
        format_ = f;
        formats_.push_back(f);
    }
    void wire_room() override { pump(); }

  private:
    struct Pending {
        std::uint8_t byte;
        std::uint8_t errors;
    };
    void pump();

    Machine& m_;
    std::deque<Pending> pending_;
    std::vector<Received> received_;
    std::vector<Outputs> outputs_;
    LineFormat format_{};
    std::vector<LineFormat> formats_;
};

}  // namespace hw
