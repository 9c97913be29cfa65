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
// line rate through Uart::wire_byte; the descriptor is read only while little waits for
// the UART, so a line that cannot keep up holds its writer back. Bytes the UART sends are
// written when their last stop bit has left the chip.
// A line that carries more than bytes (a network session) changes what goes through the
// descriptor with from_fd and to_fd.
class FdRelay : public hw::Endpoint {
  public:
    // `fd` may be -1: nothing is connected until replace_fd.
    FdRelay(hw::Machine& m, int fd);
    ~FdRelay() override;
    FdRelay(const FdRelay&) = delete;
    FdRelay& operator=(const FdRelay&) = delete;

    void attach(hw::Uart& uart) override;
    void tx_byte(std::uint8_t b, hw::Micros frame) override;
    void wire_room() override;

  protected:
    // What was read from the descriptor; by default every byte is line data.
    virtual void from_fd(const std::uint8_t* p, std::size_t n) { to_line(p, n, 0); }
    // One byte the UART has sent, as it goes to the descriptor; by default as it is.
    virtual void to_fd(std::uint8_t b, std::string& out) { out.push_back(static_cast<char>(b)); }
    // The descriptor reached its end or failed; nothing more moves through it.
    virtual void fd_lost() {}

    // Bytes for the UART's receive line, the first of them with `errors` (LSR bits).
    void to_line(const std::uint8_t* p, std::size_t n, std::uint8_t errors);
    // Bytes for the descriptor besides the line's own (a protocol's messages), never dropped.
    void write_fd(const std::string& bytes);
    // Closes the descriptor in use (if any) and goes on with `fd` (-1 for none). Bytes sent
    // by the UART and not yet written are dropped; those waiting for the UART stay.
    void replace_fd(int fd);
    // Drops what waits for the UART's receive line, and / or what the UART is still
    // sending.
    void drop_pending(bool to_line, bool from_line);
    bool connected() const { return fd_ >= 0 && !dead_; }
    // Bytes for the descriptor that it has not taken yet.
    std::size_t unwritten() const { return out_.size(); }
    // Stops reading the descriptor while more than this waits to be written to it: a peer
    // whose requests we answer and that never reads the answers is held back by TCP.
    void pause_reading_above(std::size_t bytes) { read_pause_above_ = bytes; }
    // While held (the UART's RTS off, for an end that honours it), nothing more is read
    // from the descriptor or given to the UART, as a device with hardware flow control
    // stops after the character on the wire.
    void set_held(bool held);
    // Until the program listens to the line (`waiting` false), nothing is read from the
    // descriptor: what the far end writes waits there. Not flow control, only a start.
    void set_waiting(bool waiting);
    // How the lines about dropped bytes name what is at the descriptor ("/dev/pts/5").
    void name_peer(std::string name) { peer_ = std::move(name); }

    hw::Machine& m_;
    int fd_;

  private:
    // Bytes sent by the UART waiting to be written; beyond this the line drops them, as a
    // line with no one listening would. They are counted: a line when the peer reads again
    // (out of what waits, half has gone) says how many one stretch dropped, and the end of
    // the run says how many in all.
    static constexpr std::size_t kMaxPendingOut = 64 * 1024;
    void end_dropping();
    // The descriptor is read while what waits for the UART lasts less than kRefillTime on
    // the line, up to kReadChunk waiting: a machine that wakes once a batch under
    // traffic never leaves the line idle in between, and a writer that keeps ahead of the
    // line is read once a block, not asked to wait and then woken again each time.
    static constexpr std::size_t kReadChunk = 256;
    static constexpr hw::Micros kRefillTime = 16 * hw::kMillisecond;
    // While the line streams (more follows on the wire), what it sent is written to the
    // descriptor in one write once this much has come or the first of it has waited this
    // long; the last byte of a burst, or a lone one, goes at once.
    static constexpr std::size_t kGatherBytes = 256;
    static constexpr hw::Micros kGatherTime = 4 * hw::kMillisecond;
    std::size_t refill_below() const;
    static constexpr int kBacklog = 2;  // characters queued on the UART's wire

    void on_ready(short revents);
    void read_some();
    void feed_uart();
    void tell_backlog();
    void send_due();
    void write_soon();
    void flush_out();
    void update_events();
    void fail();

    int watch_ = 0;
    std::size_t read_pause_above_ = static_cast<std::size_t>(-1);
    bool held() const { return held_ || waiting_; }

    bool held_ = false;
    bool waiting_ = false;
    bool dead_ = false;  // the descriptor failed (device gone): nothing more moves
    struct InByte {
        std::uint8_t byte;
        std::uint8_t errors;
    };
    std::deque<InByte> in_;
    std::deque<std::pair<hw::Micros, std::uint8_t>> sending_;  // stop-bit time, byte
    hw::Scheduler::Id send_event_ = 0;
    hw::Scheduler::Id lost_event_ = 0;
    hw::Scheduler::Id gather_event_ = 0;  // the end of the wait for more of a stream
    std::string out_;
    bool out_blocked_ = false;  // the descriptor took less than it was given: POLLOUT
    std::string peer_ = "the host side";
    std::string uart_label_;      // the UART's name, for the line said at the end
    std::uint64_t dropped_ = 0;   // bytes dropped in all
    std::uint64_t dropping_ = 0;  // ... since the peer last read
};

}  // namespace host
