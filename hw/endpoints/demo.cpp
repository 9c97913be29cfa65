#include "hw/endpoints/demo.h"

#include <cctype>
#include <string>

#include "hw/endpoints/demo_device.h"
#include "hw/uart.h"

namespace hw {

namespace {

// ---------------------------------------------------------------- terminal

// A terminal through a null-modem cable: its RTS reaches the UART's CTS, its DTR the DSR
// and DCD. It talks only while its own DSR and CTS (the UART's DTR and RTS) are on, as a
// terminal with hardware handshake does: each time they come on it dials the demo modem,
// then types a few lines, and goes round again, a line every few seconds.
class DemoDte : public DemoDevice {
  public:
    using DemoDevice::DemoDevice;

    void attach(Uart& uart) override {
        DemoDevice::attach(uart);
        uart.set_modem_inputs(Uart::kCts | Uart::kDsr | Uart::kDcd);
    }

    void modem_outputs(bool dtr, bool rts) override {
        const bool ready = dtr && rts;
        if (ready == ready_) return;
        ready_ = ready;
        if (!ready) return quiet();
        next_ = 0;
        every(kFirstLine, kLinePeriod, [this] { type_line(); });
    }

    static constexpr Micros kFirstLine = kSecond;  // after the line comes up
    static constexpr Micros kLinePeriod = 3 * kSecond;

  private:
    void type_line() {
        if (sending()) return;  // a slow line has not finished the last one yet
        static constexpr const char* kLines[] = {
            "AT\r",
            "ATDT5550142\r",
            "Good morning from the demo terminal.\r\n",
            "The quick brown fox jumps over the lazy dog 0123456789.\r\n",
            "Line monitor demo: every byte you see was really sent.\r\n",
        };
        constexpr int kCount = sizeof kLines / sizeof kLines[0];
        send(kLines[next_]);
        next_ = (next_ + 1) % kCount;
    }

    bool ready_ = false;
    int next_ = 0;
};

// ---------------------------------------------------------------- modem

// A modem in command mode: "OK" to a line starting with AT, a CONNECT banner to ATD;
// anything else comes back as it was received. While its DTR (the UART's) is on it rings
// now and then, the first time a while after DTR came on.
class DemoDce : public DemoDevice {
  public:
    using DemoDevice::DemoDevice;

    void attach(Uart& uart) override {
        DemoDevice::attach(uart);
        uart.set_modem_inputs(kReady);
    }

    void modem_outputs(bool dtr, bool) override {
        if (dtr == dtr_) return;
        dtr_ = dtr;
        if (!dtr) {
            quiet();
            if (uart_) uart_->set_modem_inputs(kReady);  // a ring cut short
            return;
        }
        ring_step_ = 0;
        every(kFirstRing, kRingPeriod, [this] { ring_step(); });
    }

    static constexpr std::uint8_t kReady = Uart::kCts | Uart::kDsr | Uart::kDcd;
    // A ring is two pulses of RI, one second on and two off, every half minute.
    static constexpr Micros kFirstRing = 11 * kSecond;
    static constexpr Micros kRingPeriod = kSecond;
    static constexpr int kRingCycle = 30;  // steps of kRingPeriod

  protected:
    void heard(std::uint8_t b) override {
        if (b == '\r' || b == '\n') return end_of_line(b);
        char c = static_cast<char>(b);
        ++length_;
        if (command_) {
            if (command_text_.size() < kMaxCommand) command_text_.push_back(c);
        } else if (length_ == 1 && upper(c) == 'A') {
            held_ = c;  // may start a command: not echoed yet
        } else if (length_ == 2 && !held_.empty() && upper(c) == 'T') {
            command_ = true;
            command_text_ = "AT";
            held_.clear();
        } else {
            send(held_ + c);
            held_.clear();
        }
    }

  private:
    static constexpr std::size_t kMaxCommand = 40;

    static char upper(char c) {
        return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }

    void end_of_line(std::uint8_t b) {
        if (command_) {
            bool dial = command_text_.size() > 2 && upper(command_text_[2]) == 'D';
            send(dial ? "CONNECT " + std::to_string(rate()) + "\r\n" : std::string("OK\r\n"));
        } else {
            send(held_ + static_cast<char>(b));
        }
        length_ = 0;
        held_.clear();
        command_ = false;
        command_text_.clear();
    }

    long rate() const { return static_cast<long>(uart_->format().bit_rate() + 0.5); }

    void ring_step() {
        int step = ring_step_;
        ring_step_ = (ring_step_ + 1) % kRingCycle;
        bool on = step == 0 || step == 3;
        bool off = step == 1 || step == 4;
        if (!on && !off) return;
        uart_->set_modem_inputs(on ? kReady | Uart::kRi : kReady);
        if (on) send("RING\r\n");
    }

    bool dtr_ = false;
    int length_ = 0;        // characters in the line so far
    std::string held_;      // an A at the start of a line, until we know what follows
    bool command_ = false;  // the line started with AT
    std::string command_text_;
    int ring_step_ = 0;
};

}  // namespace

std::unique_ptr<Endpoint> make_demo_dte(Machine& m) {
    return std::make_unique<DemoDte>(m);
}
std::unique_ptr<Endpoint> make_demo_dce(Machine& m) {
    return std::make_unique<DemoDce>(m);
}

}  // namespace hw
