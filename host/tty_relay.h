#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>

#include "hw/endpoint.h"
#include "hw/machine.h"

namespace host {

// Moves bytes between a UART and a non-blocking host file descriptor (a pty master, a
// serial device) without ever blocking the machine. Received bytes go into the UART at its
// line rate through Uart::wire_byte; while its wire queue is full the descriptor is not
// read. Bytes the UART sends are written when their last stop bit has left the chip.
class FdRelay : public hw::Endpoint {
  public:
    FdRelay(hw::Machine& m, int fd);
    ~FdRelay() override;
    FdRelay(const FdRelay&) = delete;
    FdRelay& operator=(const FdRelay&) = delete;

    void attach(hw::Uart& uart) override;
    void tx_byte(std::uint8_t b, hw::Micros frame) override;
    void wire_room() override;

  protected:
    hw::Machine& m_;
    int fd_;

  private:
    // Bytes sent by the UART waiting to be written; beyond this the line drops them, as a
    // line with no one listening would.
    static constexpr std::size_t kMaxPendingOut = 64 * 1024;
    static constexpr std::size_t kReadChunk = 64;

    void on_ready(short revents);
    void read_some();
    void feed_uart();
    void send_due();
    void flush_out();
    void update_events();

    int watch_ = 0;
    bool dead_ = false;  // the descriptor failed (device gone): nothing more moves
    std::deque<std::uint8_t> in_;
    std::deque<std::pair<hw::Micros, std::uint8_t>> sending_;  // stop-bit time, byte
    hw::Scheduler::Id send_event_ = 0;
    std::string out_;
};

}  // namespace host
