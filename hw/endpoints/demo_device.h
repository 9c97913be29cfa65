#pragma once
// What the built-in devices have in common: they talk through the UART's own receiver, so
// whatever they send arrives at the rate and in the format the UART is programmed for, and
// they hear a byte the UART sent once its last stop bit has arrived.
#include <deque>
#include <functional>
#include <string>
#include <utility>

#include "hw/endpoint.h"
#include "hw/machine.h"
#include "hw/uart.h"

namespace hw {

class DemoDevice : public Endpoint {
  public:
    explicit DemoDevice(Machine& m) : m_(m) {}
    ~DemoDevice() override {
        m_.scheduler().cancel(timer_);
        m_.scheduler().cancel(heard_event_);
    }
    DemoDevice(const DemoDevice&) = delete;
    DemoDevice& operator=(const DemoDevice&) = delete;

    void wire_room() override { send_queued(); }

    void tx_byte(std::uint8_t b, Micros frame) override {
        heard_.emplace_back(m_.now() + frame, b);
        if (!m_.scheduler().pending(heard_event_))
            heard_event_ = m_.at(heard_.front().first, [this] { hear_due(); });
    }

  protected:
    // A byte the UART sent, once its last stop bit has arrived.
    virtual void heard(std::uint8_t b) { (void)b; }

    void send(const std::string& text) {
        out_.insert(out_.end(), text.begin(), text.end());
        send_queued();
    }
    bool sending() const { return !out_.empty(); }

    // Background: a demo device's chatter never keeps an idle test run going. One round at
    // a time: a new one (or quiet()) ends the one before.
    void every(Micros first, Micros period, std::function<void()> fn) {
        m_.scheduler().cancel(timer_);
        timer_ = m_.after(
            first,
            [this, period, fn] {
                fn();
                every(period, period, fn);
            },
            true);
    }

    void quiet() {
        m_.scheduler().cancel(timer_);
        timer_ = 0;
    }

    Machine& m_;

  private:
    void send_queued() {
        while (uart_ && !out_.empty() && uart_->wire_byte(out_.front())) out_.pop_front();
    }

    void hear_due() {
        Micros now = m_.now();
        while (!heard_.empty() && heard_.front().first <= now) {
            std::uint8_t b = heard_.front().second;
            heard_.pop_front();
            heard(b);
        }
        if (!heard_.empty()) heard_event_ = m_.at(heard_.front().first, [this] { hear_due(); });
    }

    std::deque<std::uint8_t> out_;
    std::deque<std::pair<Micros, std::uint8_t>> heard_;
    Scheduler::Id heard_event_ = 0;
    Scheduler::Id timer_ = 0;
};

}  // namespace hw
