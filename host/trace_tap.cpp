#include "host/trace_tap.h"

#include <poll.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <set>

#include "host/trace_file.h"
#include "hw/trace.h"
#include "hw/uart.h"

namespace host {

namespace {

// Where the trace's times come from: the machine's clock, dated by the wall clock when
// the machine runs on the real one (so the trace lines up with other captures), from 0
// on the virtual one.
struct TraceClock {
    hw::Machine& m;
    hw::Micros now() const { return m.now(); }
    // Gives the wall time of machine time 0: with the wall clock at 5,000,000 and host_now() at
    // 2,000,000 it is 3,000,000, so machine time 2,000,000 is dated 5,000,000.
    hw::Micros epoch() const {
        if (m.virtual_clock()) return 0;
        auto wall = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
        // the machine's own wall reference: its time may not have moved since it was made
        return static_cast<hw::Micros>(wall) - m.host_now();
    }
};

std::string describe(const TraceOptions& o) {
    std::string s = o.program;
    for (const std::string& a : o.args) s += " " + a;
    return s;
}

class Tap : public hw::UartTap, public TraceSession {
  public:
    explicit Tap(hw::Machine& m) : m_(m), clock_{m} {}
    ~Tap() override {
        for (hw::Uart* u : uarts_) u->set_tap(nullptr);
        if (timer_) m_.scheduler().cancel(timer_);
        if (reader_watch_) m_.unwatch(reader_watch_);
    }

    bool start(const TraceOptions& o, std::string& error) {
        hw::TraceSetup setup;
        setup.application = o.program;
        setup.comment = describe(o);
        setup.epoch = clock_.epoch();
        setup.gap_chars = o.gap_chars;
        on_stop_ = o.on_stop;
        file_ = open_trace_file(trace_, o.path, setup);
        if (!file_) {
            error = "--trace " + o.path + ": " + std::strerror(errno);
            return false;
        }
        std::set<hw::Uart*> seen;
        for (int port = 0; port < 0x10000; ++port) {
            auto* u = dynamic_cast<hw::Uart*>(m_.device_at(static_cast<std::uint16_t>(port)));
            if (!u || !u->endpoint() || !seen.insert(u).second) continue;
            uarts_.push_back(u);
            trace_.add_port(u->base());
            u->set_tap(this);
            format(*u);  // the format in force, so a line that keeps it is not left untold
        }
        flush();
        m_.before_sleep.push_back([this] { flush(); });
        return true;
    }

    void finish() override {
        if (timer_) m_.scheduler().cancel(timer_);
        timer_ = 0;
        if (reader_watch_) m_.unwatch(reader_watch_);
        reader_watch_ = 0;
        trace_.close();
        tell_stop();
    }
    std::string stopped() const override { return trace_.stopped(); }
    void note(const hw::HostMessage& m) override {
        std::optional<std::uint16_t> base;
        if (m.uart >= 0) base = static_cast<std::uint16_t>(m.uart);
        trace_.note(base, m.text, clock_.now());
    }

    void sent(hw::Uart& u, std::uint8_t b, hw::Micros end, hw::Micros frame) override {
        trace_.byte(u.base(), true, b, end, frame);
        arm();
    }
    void received(hw::Uart& u, std::uint8_t b, std::uint8_t errors, bool lost,
                  hw::Micros end) override {
        // A break is recorded as an event alone; the byte that came with it is left out.
        if (errors & hw::Uart::kBi) {
            trace_.event(u.base(), hw::WireTrace::kBreak, end);
            return;
        }
        // Error events go in before their byte, the overflow event after it.
        if (errors & hw::Uart::kFe) trace_.event(u.base(), hw::WireTrace::kFramingError, end);
        if (errors & hw::Uart::kPe) trace_.event(u.base(), hw::WireTrace::kParityError, end);
        trace_.byte(u.base(), false, b, end, u.format().frame_us());
        if (lost) trace_.event(u.base(), hw::WireTrace::kOverflow, end);
        arm();
    }
    void lines(hw::Uart& u) override {
        std::uint8_t in = u.connector_inputs(), bits = 0;
        if (u.dtr_pin()) bits |= hw::WireTrace::kDtr;
        if (u.rts_pin()) bits |= hw::WireTrace::kRts;
        if (in & hw::Uart::kCts) bits |= hw::WireTrace::kCts;
        if (in & hw::Uart::kDsr) bits |= hw::WireTrace::kDsr;
        if (in & hw::Uart::kRi) bits |= hw::WireTrace::kRing;
        if (in & hw::Uart::kDcd) bits |= hw::WireTrace::kDcd;
        trace_.lines(u.base(), bits, clock_.now());
    }
    void format(hw::Uart& u) override { trace_.format(u.base(), u.format(), clock_.now()); }
    void break_sent(hw::Uart& u, bool on) override {
        // Only the start of a break is recorded; its end adds nothing.
        if (on) trace_.event(u.base(), hw::WireTrace::kBreak, clock_.now());
    }

  private:
    void flush() {
        trace_.flush(clock_.now());
        follow_reader();
        tell_stop();
    }
    // The descriptor a FIFO's reader is written through is watched for its error (POLLPRI
    // never comes on a pipe), so the trace hears at once that the reader left.
    void follow_reader() {
        const int fd = file_->reader_fd();
        if (fd == reader_fd_) return;
        if (reader_watch_) m_.unwatch(reader_watch_);
        reader_watch_ = fd >= 0 ? m_.watch(fd, POLLPRI, [this](short) { flush(); }) : 0;
        reader_fd_ = fd;
    }
    void tell_stop() {
        if (told_ || trace_.stopped().empty()) return;
        told_ = true;
        if (on_stop_) on_stop_(trace_.stopped());
    }

    // A burst is written out as soon as it is over, not at the machine's next sleep, which
    // may be long in coming: a reader of a live trace sees each record promptly.
    void arm() {
        auto due = trace_.burst_due();
        if (!due) return;
        hw::Micros when = *due + 1;
        if (timer_ && m_.scheduler().pending(timer_) && timer_at_ <= when) return;
        if (timer_) m_.scheduler().cancel(timer_);
        timer_at_ = when;
        timer_ = m_.at(
            when,
            [this] {
                timer_ = 0;
                flush();
                arm();
            },
            true);
    }

    hw::Machine& m_;
    TraceClock clock_;
    hw::WireTrace trace_;
    TraceFile* file_ = nullptr;  // trace_'s
    std::vector<hw::Uart*> uarts_;
    hw::Scheduler::Id timer_ = 0;
    hw::Micros timer_at_ = 0;
    int reader_watch_ = 0, reader_fd_ = -1;
    std::function<void(const std::string&)> on_stop_;
    bool told_ = false;
};

}  // namespace

std::unique_ptr<TraceSession> start_trace(hw::Machine& m, const TraceOptions& options,
                                          std::string& error) {
    auto tap = std::make_unique<Tap>(m);
    if (!tap->start(options, error)) return nullptr;
    return tap;
}

}  // namespace host
