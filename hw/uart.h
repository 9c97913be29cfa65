#pragma once
// Contract of the UART model. (Declarations first; the model fills them in.)
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>

#include "hw/endpoint.h"
#include "hw/io_regs.h"
#include "hw/iodevice.h"
#include "hw/scheduler.h"
#include "hw/time.h"
#include "hw/uart_chip.h"

namespace hw {

class Machine;

// Faults at one UART's connector (the chip's own loopback still works).
struct ConnectorFaults {
    bool dtr_dead = false, rts_dead = false;  // outputs never rise
    bool cts_dead = false, dsr_dead = false, ri_dead = false, dcd_dead = false;  // inputs dead
    int stuck_data_bit = -1;  // 0-7: that data bit reads 0 on the wire, both directions
};

class Uart;

// A format as the line control register holds it (word length, stop bits, parity; neither
// break nor DLAB), and the format a divisor and a line control value stand for: the one
// mapping between the chip's registers and LineFormat, which Uart::format() reads with.
// Stop bits above one are 1.5 with five data bits and 2 otherwise, as the chip has it.
std::uint8_t line_control_of(const LineFormat& f);
LineFormat line_format_of(std::uint16_t divisor, std::uint8_t line_control);

// Who watches what crosses a UART's connector (a wire trace). Called at machine times as
// things happen; bytes that go round the chip's internal loop are not reported.
class UartTap {
  public:
    virtual ~UartTap() = default;
    // A byte's start bit leaves the connector now; its stop bit ends at `end`.
    virtual void sent(Uart& u, std::uint8_t b, Micros end, Micros frame) = 0;
    // A byte's stop bit has arrived (it ended at `end`, now or just before when the host
    // was late), with its kPe / kFe / kBi errors; `lost` when the receiver had no room for
    // it (overrun).
    virtual void received(Uart& u, std::uint8_t b, std::uint8_t errors, bool lost, Micros end) = 0;
    // DTR or RTS at the connector, or CTS, DSR, RI, DCD as the chip takes them from it.
    virtual void lines(Uart& u) = 0;
    virtual void format(Uart& u) = 0;
    virtual void break_sent(Uart& u, bool on) = 0;
};

// A UART of the 8250 family at a base address, 8 registers (offsets 0-7); what its chip
// has (FIFOs, trigger levels, scratch register) is its row of hw/uart_chip.h.
class Uart : public IoDevice, public UartRegs {
  public:
    // Register and bit names: hw/io_regs.h.
    Uart(Machine& m, std::uint16_t base, const UartChip& chip = kUartChips[0]);
    ~Uart() override;

    std::uint16_t base() const { return base_; }
    const UartChip& chip() const { return chip_; }
    Machine& machine() const { return m_; }

    // Bus side (absolute port numbers, base..base+7).
    std::uint8_t io_read(std::uint16_t port) override { return read(port - base_); }
    void io_write(std::uint16_t port, std::uint8_t v) override { write(port - base_, v); }
    std::uint64_t changes() const override { return changes_; }
    std::uint8_t read(int offset);
    void write(int offset, std::uint8_t value);

    // Interrupt output level, and who hears its changes (a COM port's OUT2 gate, a board).
    bool interrupt() const;
    std::function<void(bool)> on_interrupt;
    // The OUT2 pin as it stands at the chip's edge (inactive while looping internally).
    bool out2_pin() const;
    // Who hears changes of the OUT2 pin.
    std::function<void()> on_out2;

    // Connector side.
    void connect(Endpoint* ep);
    Endpoint* endpoint() const { return endpoint_; }
    // A byte arrives on the receive line: its start bit now, or right behind the byte that
    // is still arriving. False (byte not taken) when `max_backlog` bytes already wait.
    bool wire_byte(std::uint8_t b, std::uint8_t lsr_errors = 0, int max_backlog = 16);
    int wire_backlog();
    // Bytes in the holding register or transmit FIFO, waiting for the shift register.
    bool tx_queued() const { return !tx_.empty(); }
    void wire_break(bool on);
    // CTS, DSR, RI, DCD at the connector, as MSR bits 4-7.
    void set_modem_inputs(std::uint8_t lines);
    // The same as the chip's receivers pass them on (dead inputs inactive).
    std::uint8_t connector_inputs() const;
    // Who watches the connector from now on (nullptr: no one). What the receiver holds
    // by then stays the program's to read; the tap hears what crosses after.
    void set_tap(UartTap* t);
    UartTap* tap() const { return tap_; }
    bool dtr_pin() const;  // as seen at the connector
    bool rts_pin() const;
    // The format the registers hold now (while DLAB is set, one part-way to being written);
    // the endpoint hears only the format the registers hold with DLAB clear.
    LineFormat format() const;
    ConnectorFaults& faults() { return faults_; }
    // Call after changing faults(): the connector's lines are looked at again.
    void faults_changed();

    // Receive FIFO level, for tests and probes.
    int rx_level() {
        catch_up_rx();
        return static_cast<int>(rx_.size());
    }

  private:
    // Something a program could see has changed: the machine's version and the chip's own.
    void touch();
    std::uint64_t changes_ = 1;
    // A FIFO of at most kFifoCapacity entries in place (the deepest chip's).
    static constexpr int kFifoCapacity = 64;
    template <typename T>
    class Fifo {
      public:
        int size() const { return n_; }
        bool empty() const { return n_ == 0; }
        void clear() { head_ = n_ = 0; }
        T& front() { return buf_[head_]; }
        T& back() { return buf_[(head_ + n_ - 1) % kFifoCapacity]; }
        void push_back(const T& v) { buf_[(head_ + n_++) % kFifoCapacity] = v; }
        void pop_front() {
            head_ = (head_ + 1) % kFifoCapacity;
            --n_;
        }

      private:
        T buf_[kFifoCapacity];
        int head_ = 0, n_ = 0;
    };
    struct RxChar {
        std::uint8_t byte;
        std::uint8_t errors;  // kOe, kPe, kFe, kBi
    };
    int fifo_depth() const {
        return !fifo_on_ ? 1 : long_fifo_ ? chip_.long_fifo_depth : chip_.fifo_depth;
    }
    int trigger() const {
        return (long_fifo_ ? chip_.long_trigger_levels : chip_.trigger_levels)[trigger_bits_];
    }
    bool loop() const { return mcr_ & kLoop; }
    double frame_exact() const { return frame_; }  // one character time, in microseconds
    std::uint8_t data_mask() const;

    std::uint8_t read_register(int offset);
    void write_register(int offset, std::uint8_t value);
    void update_irq();
    std::uint8_t read_lsr();
    std::uint8_t read_msr();
    std::uint8_t read_rbr();
    void write_thr(std::uint8_t v);
    void write_fcr(std::uint8_t v);
    void write_lcr(std::uint8_t v);
    void write_mcr(std::uint8_t v);
    void write_ier(std::uint8_t v);
    void clear_rx();
    void clear_tx();

    void start_tx(double start);
    void tx_done(std::uint8_t b, bool looped);
    void receive(std::uint8_t b, std::uint8_t errors, Micros at);
    void latch_top_errors();
    void arm_timeout(Micros from);
    bool rx_needs_event(int level, const RxChar& c) const;
    void wire_rx_front(Micros at);
    void set_wire_end(double end);
    void catch_up_rx();
    void reschedule_rx();
    void wire_due();
    void timeout_due();
    void loop_break();

    std::uint8_t modem_lines() const;  // CTS, DSR, RI, DCD as the chip sees them (bits 4-7)
    void modem_lines_changed();
    void pins_changed();
    void format_changed();
    void tap_lines();

    Machine& m_;
    std::uint16_t base_;
    const UartChip& chip_;
    Endpoint* endpoint_ = nullptr;
    ConnectorFaults faults_;

    // Registers.
    std::uint8_t ier_ = 0, lcr_ = 0x03, mcr_ = 0, scr_ = 0, dll_ = 12, dlm_ = 0;
    std::uint8_t iir_ = kIirNone;
    bool irq_out_ = false;
    bool fifo_on_ = false;
    bool long_fifo_ = false;  // FCR bit 5
    int trigger_bits_ = 0;    // FCR bits 7-6

    // Receiver.
    Fifo<RxChar> rx_;
    int rx_error_chars_ = 0;  // characters in rx_ with an error
    // LSR bit 7: set while an error character is in the FIFO, kept until an LSR read
    // finds none left.
    bool fifo_err_ = false;
    std::uint8_t lsr_errors_ = 0;
    std::uint8_t last_rbr_ = 0;
    bool timeout_pending_ = false;
    bool timeout_armed_ = false;  // counting towards the time-out, due at timeout_at_
    Micros timeout_at_ = 0;
    Scheduler::Id timeout_event_ = 0;
    Micros timeout_event_at_ = 0;

    // Transmitter.
    Fifo<std::uint8_t> tx_;
    bool tsr_busy_ = false;
    bool thre_pending_ = false;
    double tx_end_ = 0;
    Scheduler::Id tx_event_ = 0;

    // Modem status.
    std::uint8_t msr_changes_ = 0;
    std::uint8_t lines_ = 0;
    std::uint8_t wire_inputs_ = 0;

    // The receive line at the connector: the byte arriving now (its stop bit ends at
    // wire_end_) and those right behind it. A byte whose arrival changes nothing a program
    // could see at once (it joins a FIFO that already holds data and stays below the
    // trigger level) has no event of its own: it is taken in when the chip is next used
    // or at the event of the next byte that matters (wire_event_).
    std::deque<RxChar> wire_queue_;
    bool wire_full_ = false;  // a wire_byte was refused; tell the endpoint when room comes
    bool wire_break_ = false;
    double wire_end_ = 0;
    Scheduler::Id wire_event_ = 0;
    Micros wire_event_at_ = 0;
    Micros wire_end_us_ = 0;  // wire_end_ rounded
    bool rx_dirty_ = true;    // something the receiver's events depend on has changed
    UartTap* tap_ = nullptr;
    Scheduler::Id break_event_ = 0;

    // What the connector last showed the endpoint.
    bool pin_dtr_ = false, pin_rts_ = false, pin_out2_ = false, pin_break_ = false;
    LineFormat pin_format_{};
    LineFormat settled_format_{};  // the last format the endpoint and the tap were told
    double frame_ = 0;             // one character time of pin_format_, in microseconds
    Micros frame_us_ = 0;          // the same as LineFormat::frame_us()
    Micros timeout_delay_ = 0;     // four of them, rounded
    std::uint8_t tapped_lines_ = 0;
};

}  // namespace hw
