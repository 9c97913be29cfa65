// The built-in Modbus RTU devices: a master that polls unit 1 once a second and a slave
// with 100 holding registers. Both frame the line as RTU does: a frame is over once the
// line has been silent for 3.5 character times, and one with a silence of more than 1.5
// character times inside it is discarded whole.
#include <memory>
#include <string>

#include "hw/endpoints/demo.h"
#include "hw/endpoints/demo_device.h"
#include "modbus/rtu.h"

namespace hw {

namespace {

class ModbusDevice : public DemoDevice {
  public:
    using DemoDevice::DemoDevice;
    ~ModbusDevice() override { m_.scheduler().cancel(gap_event_); }

    void attach(Uart& uart) override {
        DemoDevice::attach(uart);
        uart.set_modem_inputs(Uart::kCts | Uart::kDsr | Uart::kDcd);
    }

    // The silence that ends a frame: 3.5 character times in the UART's format, and a fixed
    // 1.75 ms above 19200 bit/s, where the character time would make it too short for the
    // timers of real devices.
    Micros frame_gap() const {
        LineFormat f = uart_->format();
        if (f.bit_rate() > 19200.5) return 1750;
        return (7 * f.frame_us() + 1) / 2;
    }
    // The longest silence between two characters of one frame: 1.5 character times, and a
    // fixed 750 us above 19200 bit/s.
    Micros character_gap() const {
        LineFormat f = uart_->format();
        if (f.bit_rate() > 19200.5) return 750;
        return (3 * f.frame_us() + 1) / 2;
    }

  protected:
    // A whole frame, as it stood when the line fell silent.
    virtual void frame_heard(const modbus::Bytes& frame) = 0;

    void send_frame(const modbus::Bytes& frame) { send(std::string(frame.begin(), frame.end())); }

  private:
    // Each byte is heard at the end of its stop bit: the silence before it is the time
    // since the one before, less its own frame.
    void heard(std::uint8_t b) override {
        const Micros silence = m_.now() - last_heard_ - uart_->format().frame_us();
        if (!frame_.empty() && silence > character_gap()) broken_ = true;
        last_heard_ = m_.now();
        // One byte past the limit is enough to know the frame is too long.
        if (frame_.size() <= modbus::kMaxFrame) frame_.push_back(b);
        m_.scheduler().cancel(gap_event_);
        gap_event_ = m_.after(frame_gap(), [this] {
            gap_event_ = 0;
            modbus::Bytes frame;
            frame.swap(frame_);
            const bool whole = !broken_;
            broken_ = false;
            if (whole) frame_heard(frame);
        });
    }

    modbus::Bytes frame_;
    bool broken_ = false;  // a silence past character_gap() came inside the frame
    Micros last_heard_ = 0;
    Scheduler::Id gap_event_ = 0;
};

// ---------------------------------------------------------------- slave

// Unit 1 with 100 holding registers: functions 3, 6 and 16, exception 2 for addresses
// beyond them, silence for other units and for frames whose CRC is wrong.
class ModbusSlave : public ModbusDevice {
  public:
    using ModbusDevice::ModbusDevice;

    static constexpr std::uint8_t kUnit = 1;
    static constexpr std::size_t kRegisters = 100;

  private:
    void frame_heard(const modbus::Bytes& frame) override {
        if (auto answer = modbus::serve(kUnit, registers_, frame.data(), frame.size()))
            send_frame(*answer);
    }

    std::vector<std::uint16_t> registers_ = std::vector<std::uint16_t>(kRegisters, 0);
};

// ---------------------------------------------------------------- master

// Once a second: read holding registers 0 to 9 of unit 1, then write register 0 with a
// counter. Each request waits for its answer, or for the answer's time to run out.
class ModbusMaster : public ModbusDevice {
  public:
    using ModbusDevice::ModbusDevice;
    ~ModbusMaster() override {
        m_.scheduler().cancel(poll_timer_);
        m_.scheduler().cancel(timeout_);
    }

    void attach(Uart& uart) override {
        ModbusDevice::attach(uart);
        poll_timer_ = m_.after(
            kFirstPoll, [this] { poll(); }, true);
    }

    static constexpr Micros kFirstPoll = kSecond;
    static constexpr Micros kPollPeriod = kSecond;

  private:
    enum class Step { kIdle, kRead, kWrite };

    void poll() {
        poll_timer_ = m_.after(
            kPollPeriod, [this] { poll(); }, true);
        if (step_ != Step::kIdle) return;  // a slow line has not finished the last poll
        ask(Step::kRead, modbus::Request{1, modbus::kReadHoldingRegisters, 0, 10, {}});
    }

    void ask(Step step, const modbus::Request& r) {
        step_ = step;
        request_ = r;
        send_frame(modbus::encode(r));
        // The request and the longest answer on the line, and a moment for the slave.
        Micros line = static_cast<Micros>(r.values.size() * 2 + 9 + modbus::kMaxFrame) *
                      uart_->format().frame_us();
        m_.scheduler().cancel(timeout_);
        timeout_ = m_.after(
            kAnswerTime + line,
            [this] {
                timeout_ = 0;
                next();
            },
            true);
    }

    void frame_heard(const modbus::Bytes& frame) override {
        if (step_ == Step::kIdle) return;
        if (!modbus::parse_response(request_, frame.data(), frame.size())) return;
        m_.scheduler().cancel(timeout_);
        timeout_ = 0;
        next();
    }

    // After the read, the write; after the write, the next poll.
    void next() {
        if (step_ == Step::kRead) {
            ++counter_;
            ask(Step::kWrite, modbus::Request{1, modbus::kWriteSingleRegister, 0, 1, {counter_}});
        } else {
            step_ = Step::kIdle;
        }
    }

    static constexpr Micros kAnswerTime = 100 * kMillisecond;

    Step step_ = Step::kIdle;
    modbus::Request request_;
    std::uint16_t counter_ = 0;
    Scheduler::Id poll_timer_ = 0;
    Scheduler::Id timeout_ = 0;
};

}  // namespace

std::unique_ptr<Endpoint> make_demo_modbus_master(Machine& m) {
    return std::make_unique<ModbusMaster>(m);
}
std::unique_ptr<Endpoint> make_demo_modbus_slave(Machine& m) {
    return std::make_unique<ModbusSlave>(m);
}

}  // namespace hw
