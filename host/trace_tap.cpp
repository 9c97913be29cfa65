#include "host/trace_tap.h"

#include <cerrno>
#include <cstring>
#include <set>

#include "hw/trace.h"
#include "hw/uart.h"

namespace host {

namespace {

class Tap : public hw::UartTap, public TraceSession {
public:
    explicit Tap(hw::Machine& m) : m_(m) {}
    ~Tap() override {
        for (hw::Uart* u : uarts_) u->tap = nullptr;
    }

    bool start(const std::string& path, std::string& error) {
        if (!trace_.open(path)) {
            error = "--trace " + path + ": " + std::strerror(errno);
            return false;
        }
        std::set<hw::Uart*> seen;
        for (int port = 0; port < 0x10000; ++port) {
            auto* u = dynamic_cast<hw::Uart*>(m_.device_at(static_cast<std::uint16_t>(port)));
            if (!u || !u->endpoint() || !seen.insert(u).second) continue;
            uarts_.push_back(u);
            trace_.add_port(u->base());
            u->tap = this;
        }
        m_.before_sleep.push_back([this] { trace_.flush(m_.now()); });
        return true;
    }

    void finish() override { trace_.close(m_.now()); }

    void sent(hw::Uart& u, std::uint8_t b, hw::Micros end, hw::Micros frame) override {
        trace_.byte(u.base(), true, b, end, frame);
    }
    void received(hw::Uart& u, std::uint8_t b, std::uint8_t errors, bool lost) override {
        hw::Micros now = m_.now();
        if (errors & hw::Uart::kBi) {
            trace_.event(u.base(), hw::WireTrace::kBreak, now);
            return;
        }
        if (errors & hw::Uart::kFe) trace_.event(u.base(), hw::WireTrace::kFramingError, now);
        if (errors & hw::Uart::kPe) trace_.event(u.base(), hw::WireTrace::kParityError, now);
        trace_.byte(u.base(), false, b, now, u.format().frame_us());
        if (lost) trace_.event(u.base(), hw::WireTrace::kOverflow, now);
    }
    void lines(hw::Uart& u) override {
        std::uint8_t in = u.connector_inputs(), bits = 0;
        if (u.dtr_pin()) bits |= hw::WireTrace::kDtr;
        if (u.rts_pin()) bits |= hw::WireTrace::kRts;
        if (in & hw::Uart::kCts) bits |= hw::WireTrace::kCts;
        if (in & hw::Uart::kDsr) bits |= hw::WireTrace::kDsr;
        if (in & hw::Uart::kRi) bits |= hw::WireTrace::kRing;
        if (in & hw::Uart::kDcd) bits |= hw::WireTrace::kDcd;
        trace_.lines(u.base(), bits, m_.now());
    }
    void format(hw::Uart& u) override { trace_.format(u.base(), u.format(), m_.now()); }
    void break_sent(hw::Uart& u, bool on) override {
        if (on) trace_.event(u.base(), hw::WireTrace::kBreak, m_.now());
    }

private:
    hw::Machine& m_;
    hw::WireTrace trace_;
    std::vector<hw::Uart*> uarts_;
};

}  // namespace

std::unique_ptr<TraceSession> start_trace(hw::Machine& m, const std::string& path,
                                          std::string& error) {
    auto tap = std::make_unique<Tap>(m);
    if (!tap->start(path, error)) return nullptr;
    return tap;
}

}  // namespace host
