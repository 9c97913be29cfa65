#include "hw/machine.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace hw {

namespace {

// How often, in host time, a machine that never sleeps looks at the host fds.
constexpr Micros kHostPollInterval = 1000;
// Sustained traffic: once some device's input has waited for its line this long, the
// machine wakes at most every kBatch and runs what fell due meanwhile, each event at its
// own machine time.
constexpr Micros kBusyWarmup = 2000;
// A backlog that comes and goes (a feeder writing every few milliseconds) is one stretch of
// traffic as long as its gaps are shorter than this.
constexpr Micros kBusyLinger = 3000;
// The batch: long enough that a few ports' streams cost a wake-up and a look at the host
// per batch, not per byte; short against what the relays and rings keep for the line.
constexpr Micros kBatch = 2000;
constexpr Micros kPresentInterval = 16667;  // at most about 60 frames a second
// How long screen and buffered output may wait while the machine sleeps only briefly.
constexpr Micros kHousekeepInterval = kPresentInterval;
constexpr int kSameReadsBeforeSleep = 4;  // unchanged reads of one port before a sleep
// While behind, machine time moves a microsecond a platform call, and while a batch is
// caught up with, a microsecond every kBatchCallsPerMicro calls.
constexpr int kBatchCallsPerMicro = 10;
constexpr FarPtr kBiosTickCount{0x0040, 0x006C};

std::int64_t monotonic_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The two controllers' ports on the bus.
class PicPorts : public IoDevice {
  public:
    PicPorts(Pic& master, Pic& slave) : master_(master), slave_(slave) {}
    std::uint8_t io_read(std::uint16_t port) override { return pic(port).read(port & 1); }
    void io_write(std::uint16_t port, std::uint8_t value) override {
        pic(port).write(port & 1, value);
    }

  private:
    Pic& pic(std::uint16_t port) { return (port & 0x80) ? slave_ : master_; }
    Pic& master_;
    Pic& slave_;
};

}  // namespace

Machine::Machine(MachineConfig cfg, std::unique_ptr<HostWait> host)
    : cfg_(cfg),
      real_start_ns_(monotonic_ns()),
      host_(std::move(host)),
      io_(65536, nullptr),
      mem_(kMemMask + 1, 0),
      master_(0x08, cfg.master_mask),
      slave_(0x70, cfg.slave_mask) {
    slave_.on_output = [this](bool level) { master_.set_line(Pic::kCascadeInput, level); };
    master_.on_change = [this] { touch(); };
    slave_.on_change = [this] { touch(); };
    auto* ports = own(std::make_unique<PicPorts>(master_, slave_));
    map_io(Pic::kMasterBase, 2, ports);
    map_io(Pic::kSlaveBase, 2, ports);

    add_code_at(kBiosIret, [] {});
    add_code_at(kBiosTimer, [this] { bios_timer(); });
    add_code_at(kBiosIrqMaster, [this] { bios_irq_eoi(false); });
    add_code_at(kBiosIrqSlave, [this] { bios_irq_eoi(true); });
    for (int n = 0; n < 256; ++n) poke_far(FarPtr{0, static_cast<std::uint16_t>(n * 4)}, kBiosIret);
    for (int n = 0; n < 8; ++n) {
        poke_far(FarPtr{0, static_cast<std::uint16_t>((0x08 + n) * 4)}, kBiosIrqMaster);
        poke_far(FarPtr{0, static_cast<std::uint16_t>((0x70 + n) * 4)}, kBiosIrqSlave);
    }
    poke_far(FarPtr{0, 0x08 * 4}, kBiosTimer);
}

Machine::~Machine() = default;

Micros Machine::host_now() const {
    return (monotonic_ns() - real_start_ns_) / 1000;
}

Micros Machine::now() const {
    return cfg_.virtual_clock ? vnow_ : sim_;
}

// Real clock: the machine's time follows the wall clock but never passes an event it has
// not yet run. When events are overdue (the host thread was held up, or a batched sleep is
// over), time catches up a small step per platform call, or goes straight to the next event
// when the program sleeps. The emulated CPU is fast, not infinitely fast: a handler reading
// a FIFO keeps ahead of the bytes arriving in it. Nor slow: a batch's work is all done
// while behind, and it must fit in the time the batch covers (at a microsecond a call, the
// polling and interrupts of sixteen busy ports outgrew their batch, and each transmitter
// stood idle between bytes), so then the step is a tenth of that. After a lone stall the
// step stays a microsecond, so a busy program is soon back on time.
void Machine::catch_up(bool idle) {
    std::optional<Micros> due = sched_.next();
    // Still behind the clock as last read: no need to read it again.
    if (!idle && due && *due <= wall_seen_) {
        if (++catch_up_calls_ < calls_per_micro_) return;
        catch_up_calls_ = 0;
        sim_ = std::max(sim_, std::min(sim_ + 1, wall_seen_));
        return;
    }
    Micros wall = wall_seen_ = host_now();
    if (!due || *due > wall) {
        sim_ = std::max(sim_, wall);
        return;
    }
    if (!idle && ++catch_up_calls_ < calls_per_micro_) return;
    catch_up_calls_ = 0;
    Micros target = idle ? *due : sim_ + 1;
    sim_ = std::max(sim_, std::min(target, wall));
}

// ---------------------------------------------------------------- host fds

int Machine::watch(int fd, short events, std::function<void(short)> cb) {
    int id = next_watch_id_++;
    watches_.push_back(Watch{id, fd, events, std::move(cb)});
    sync_fd(fd);
    return id;
}

void Machine::set_watch_events(int id, short events) {
    for (auto& w : watches_) {
        if (w.id != id || w.events == events) continue;
        w.events = events;
        sync_fd(w.fd);
    }
}

void Machine::set_watch_deadline(int id, std::optional<Micros> host_time) {
    for (auto& w : watches_)
        if (w.id == id) w.deadline = host_time;
}

void Machine::unwatch(int id) {
    auto it =
        std::find_if(watches_.begin(), watches_.end(), [id](const Watch& w) { return w.id == id; });
    if (it == watches_.end()) return;
    const int fd = it->fd;
    watches_.erase(it);
    sync_fd(fd);
}

std::optional<Micros> Machine::next_watch_deadline() const {
    std::optional<Micros> first;
    for (const auto& w : watches_)
        if (w.deadline && (!first || *w.deadline < *first)) first = w.deadline;
    return first;
}

// What the watches of an fd ask for together is what the host wait hears of.
void Machine::sync_fd(int fd) {
    if (fd < 0) return;
    short want = 0;
    for (const auto& w : watches_)
        if (w.fd == fd) want = static_cast<short>(want | w.events);
    if (!host_) {
        if (want != 0) throw std::logic_error("a machine without a host wait watches no fds");
        return;
    }
    host_->set_interest(fd, want);
}

void Machine::look_at_host() {
    poll_host(0);
}

// Until `deadline` (machine time), or without end when there is none; a watch's own
// deadline ends it too.
void Machine::wait_on_host(std::optional<Micros> deadline) {
    std::optional<Micros> wait_us;
    if (deadline)
        wait_us = std::max<Micros>(0, *deadline - (cfg_.virtual_clock ? vnow_ : host_now()));
    poll_host(wait_us);
}

void Machine::sleep_for(Micros time) {
    if (host_) {
        host_->sleep(time);
    } else {
        std::this_thread::sleep_for(std::chrono::microseconds(std::max<Micros>(0, time)));
    }
}

// Waits for the host fds for `wait_us` at most (none: without end) or until a watch's own
// deadline, then runs the callbacks of the ready ones and of those whose deadline has
// passed.
void Machine::poll_host(std::optional<Micros> wait_us) {
    write_gathered();
    if (auto wd = next_watch_deadline()) {
        Micros until_watch = std::max<Micros>(0, *wd - host_now());
        if (!wait_us || until_watch < *wait_us) wait_us = until_watch;
    }
    bool found = true;
    if (host_) {
        found = host_->wait(wait_us);
    } else if (wait_us) {
        sleep_for(*wait_us);
    } else {
        throw Halt{"the machine waits for something that cannot happen"};
    }
    // What the host hands over happens now: a byte read from a pty starts its frame at
    // the time it came, not at the time the machine went to sleep.
    if (!cfg_.virtual_clock) catch_up(true);
    const Micros host = cfg_.virtual_clock ? host_now() : wall_seen_;
    last_host_poll_ = host;
    if (!found) return;
    std::vector<int> ids;
    ids.reserve(watches_.size());
    for (const auto& w : watches_) ids.push_back(w.id);
    for (int id : ids) {
        for (auto& w : watches_) {
            if (w.id != id) continue;
            const short revents = host_ ? host_->ready(w.fd, w.events) : short{0};
            const bool timed_out = !revents && w.deadline && *w.deadline <= host;
            if (!revents && !timed_out) break;
            if (timed_out) w.deadline.reset();
            auto cb = w.cb;  // the callback may unwatch itself
            cb(revents);
            touch();
            break;
        }
    }
}

void Machine::gather_output(const void* owner, std::function<void()> flush) {
    for (const auto& g : gathered_)
        if (g.first == owner) return;
    gathered_.emplace_back(owner, std::move(flush));
}

void Machine::forget_output(const void* owner) {
    std::erase_if(gathered_, [owner](const auto& g) { return g.first == owner; });
}

void Machine::write_gathered() {
    while (!gathered_.empty()) {
        auto [owner, flush] = std::move(gathered_.front());
        gathered_.erase(gathered_.begin());
        flush();
    }
}

// ---------------------------------------------------------------- heartbeat

// Events due at the same time run one after another with the interrupts they raise
// delivered in between (while interrupts are enabled), as they would have been on time.
void Machine::run_due() {
    while (sched_.run_one(now())) {
        touch();
        deliver_interrupts();
    }
}

void Machine::service() {
    if (!cfg_.virtual_clock) catch_up(false);
    run_due();
    if (!cfg_.virtual_clock && (!watches_.empty() || !gathered_.empty()) &&
        wall_seen_ - last_host_poll_ >= kHostPollInterval) {
        look_at_host();
    }
    if (front_ && console_.version() != presented_version_ && now() >= next_present_) present_now();
    deliver_interrupts();
}

void Machine::deliver_interrupts() {
    while (iflag_ && master_.output()) {
        int n = master_.acknowledge();
        int vec;
        if (n == 2) {
            vec = slave_.vector_base() + slave_.acknowledge();
        } else {
            vec = master_.vector_base() + n;
        }
        touch();
        ++interrupts_delivered_;
        interrupt(vec);
    }
}

// Before a sleep the screen is presented and buffered output (files, standard output,
// the trace) flushed. Under traffic the machine sleeps between bytes, a fraction of a
// millisecond each time, and doing it before each of those sleeps would cost a terminal
// write and a file write per byte. So it is done before a key wait, before a sleep with
// no foreground event in sight or one at least kHousekeepInterval long, and otherwise at
// most every kHousekeepInterval: a short sleep that skips it ends by then.
bool Machine::housekeep(WaitReason why, std::optional<Micros> sleep_end) {
    const Micros t = now();
    const bool long_sleep = why == WaitReason::kKey || !sched_.next(true) || !sleep_end ||
                            *sleep_end - t >= kHousekeepInterval;
    if (!long_sleep && t < next_housekeep_) return false;
    for (auto& fn : before_sleep) fn();
    present_now();
    next_housekeep_ = t + kHousekeepInterval;
    return true;
}

void Machine::wait(WaitReason why, std::optional<Micros> until) {
    if (why == WaitReason::kDelay) touch();  // the program's own wait is something it did
    if (cfg_.virtual_clock) {
        std::optional<Micros> end = sched_.next();
        if (until && (!end || *until < *end)) end = until;
        housekeep(why, end);
        // What the host already has (a key, the end of standard input) comes first, so
        // that a key wait with input at its end ends as it does on the real clock.
        if (!watches_.empty()) look_at_host();
        if (why == WaitReason::kKey && key_waiting()) return;
        // The host holds part of a key: a program waiting for input waits for the rest
        // in real time, as long as the host gives it.
        if (why != WaitReason::kDelay && next_watch_deadline()) {
            wait_on_host(std::nullopt);
            return;
        }
        if (idle_hook_ && why != WaitReason::kDelay) {
            bool foreground = sched_.next(true).has_value();
            if ((why == WaitReason::kKey || !foreground) && idle_hook_->idle(why, foreground))
                return;
        }
        std::optional<Micros> deadline = sched_.next();
        if (until && (!deadline || *until < *deadline)) deadline = until;
        if (!deadline) {
            if (watches_.empty()) throw Halt{"the machine waits for something that cannot happen"};
            wait_on_host(std::nullopt);
            return;
        }
        if (*deadline > vnow_) vnow_ = *deadline;
        run_due();
        return;
    }
    // Real clock: whoever drives the machine still hears of a key wait (the front end ends
    // the program when its standard input has ended and no key can come).
    const bool kept = why == WaitReason::kKey && housekeep(why, std::nullopt);
    if (idle_hook_ && why == WaitReason::kKey &&
        idle_hook_->idle(why, sched_.next(true).has_value()))
        return;
    std::optional<Micros> deadline = sched_.next();
    // Overdue as the clock last read (a batch being caught up with): nothing to sleep for,
    // and no need to read the clock again.
    if (!deadline || *deadline > wall_seen_) {
        catch_up(true);
        deadline = sched_.next();
    } else {
        sim_ = std::max(sim_, *deadline);
    }
    if (deadline && *deadline <= sim_) {  // overdue: nothing to sleep for
        run_due();
        return;
    }
    if (until && (!deadline || *until < *deadline)) deadline = until;
    write_gathered();  // the line's bytes before the screen and the files
    if (!kept && !housekeep(why, deadline) && (!deadline || next_housekeep_ < *deadline))
        deadline = next_housekeep_;
    const std::optional<Micros> end = batch_sleep(why, until, deadline);
    calls_per_micro_ = end != deadline ? kBatchCallsPerMicro : 1;
    if (end != deadline) {
        // A batch: the host fds are looked at when it is over, not each time one of them
        // stirs (a feeder writing a few bytes at a time would end every batch early).
        sleep_for(*end - host_now());
        look_at_host();
    } else {
        wait_on_host(deadline);
    }
    last_wake_ = wall_seen_;
    catch_up(true);
    run_due();
    // Caught up with the clock: what the events gathered for the host goes out now, not
    // once the program has gone round its loop to the next sleep.
    if (std::optional<Micros> next = sched_.next(); !next || *next > wall_seen_) write_gathered();
}

// Under sustained traffic (some device's input has waited for its line for a while) a
// polling program's sleep lasts until a batch's worth of time has passed since the last
// wake-up: what fell due meanwhile then runs at once, each event at its own machine time
// and with the interrupts it raises delivered before the next, so nothing is lost or
// reordered and the lines keep their rates; only the host sees the bytes in batches, a
// batch at most behind. A lone byte, a key, a delay or a wait with an end of its own
// is never held.
std::optional<Micros> Machine::batch_sleep(WaitReason why, std::optional<Micros> until,
                                           std::optional<Micros> deadline) {
    if (backlogged_.empty() && wall_seen_ - backlog_ended_ >= kBusyLinger) busy_since_ = -1;
    if (!deadline || why != WaitReason::kPoll || until || busy_since_ < 0 ||
        wall_seen_ - busy_since_ < kBusyWarmup)
        return deadline;
    // A real-clock deadline is read against the host clock.
    const Micros end = last_wake_ + kBatch;
    if (end <= *deadline) return deadline;
    if (auto wd = next_watch_deadline(); wd && *wd < end) return deadline;  // a key's grace
    return end;
}

void Machine::set_backlog(const void* owner, bool waiting) {
    auto it = std::find(backlogged_.begin(), backlogged_.end(), owner);
    if (waiting == (it != backlogged_.end())) return;
    const Micros t = cfg_.virtual_clock ? vnow_ : wall_seen_;
    if (waiting) {
        if (busy_since_ < 0) busy_since_ = t;
        backlogged_.push_back(owner);
    } else {
        backlogged_.erase(it);
        if (backlogged_.empty()) backlog_ended_ = t;
    }
}

void Machine::idle_key_check() {
    if (activity() != key_checked_at_) {
        key_checked_at_ = activity();
        return;
    }
    wait(WaitReason::kPoll);
    key_checked_at_ = activity();
}

void Machine::idle_read(std::uint16_t port) {
    auto it = std::find_if(polled_reads_.begin(), polled_reads_.end(),
                           [port](const PolledRead& r) { return r.at && r.port == port; });
    if (it == polled_reads_.end()) {
        it = polled_reads_.begin() + static_cast<std::ptrdiff_t>(next_polled_read_);
        next_polled_read_ = (next_polled_read_ + 1) % polled_reads_.size();
        *it = PolledRead{port, 0, 0};
    }
    if (it->at != activity()) {
        it->at = activity();
        it->repeats = 0;
        return;
    }
    if (++it->repeats < kSameReadsBeforeSleep) return;
    it->repeats = 0;
    wait(WaitReason::kPoll);
}

void Machine::present_now() {
    if (!front_ || console_.version() == presented_version_) return;
    front_->present(console_);
    presented_version_ = console_.version();
    next_present_ = now() + kPresentInterval;
}

// ---------------------------------------------------------------- I/O ports

void Machine::map_io(std::uint16_t base, int count, IoDevice* dev) {
    for (int i = 0; i < count; ++i) io_[(base + i) & 0xFFFF] = dev;
}

void Machine::unmap_io(std::uint16_t base, int count) {
    map_io(base, count, nullptr);
}

std::uint8_t Machine::in(std::uint16_t port) {
    IoDevice* dev = io_[port];
    return dev ? dev->io_read(port) : 0xFF;
}

void Machine::out(std::uint16_t port, std::uint8_t value) {
    if (IoDevice* dev = io_[port]) dev->io_write(port, value);
}

// ---------------------------------------------------------------- memory and code

std::uint16_t Machine::peek16(FarPtr p) const {
    std::uint32_t a = p.linear();
    return static_cast<std::uint16_t>(mem_[a & kMemMask] | (mem_[(a + 1) & kMemMask] << 8));
}

void Machine::poke16(FarPtr p, std::uint16_t v) {
    std::uint32_t a = p.linear();
    mem_[a & kMemMask] = static_cast<std::uint8_t>(v);
    mem_[(a + 1) & kMemMask] = static_cast<std::uint8_t>(v >> 8);
}

FarPtr Machine::peek_far(FarPtr p) const {
    FarPtr seg_at{p.seg, static_cast<std::uint16_t>(p.off + 2)};
    return FarPtr{peek16(seg_at), peek16(p)};
}

void Machine::poke_far(FarPtr p, FarPtr v) {
    poke16(p, v.off);
    poke16(FarPtr{p.seg, static_cast<std::uint16_t>(p.off + 2)}, v.seg);
}

void Machine::set_vector(int n, FarPtr handler) {
    poke_far(FarPtr{0, static_cast<std::uint16_t>((n & 0xFF) * 4)}, handler);
    if ((n & 0xFF) == 0x08) arm_tick(!(handler == kBiosTimer));
}

FarPtr Machine::add_code(std::function<void()> fn) {
    FarPtr at{kProgramCodeSeg, next_code_off_};
    next_code_off_ = static_cast<std::uint16_t>(next_code_off_ + 16);
    add_code_at(at, std::move(fn));
    return at;
}

void Machine::add_code_at(FarPtr at, std::function<void()> fn) {
    code_[at.linear()] = std::make_shared<const std::function<void()>>(std::move(fn));
}

void Machine::remove_code(FarPtr at) {
    code_.erase(at.linear());
}

void Machine::call_far(FarPtr at) {
    auto it = code_.find(at.linear());
    if (it == code_.end()) return;
    // The routine may replace itself: it is kept until it returns (a copy of the pointer, not
    // of the routine and what it holds).
    const std::shared_ptr<const std::function<void()>> fn = it->second;
    (*fn)();
}

void Machine::interrupt(int n) {
    struct FlagGuard {
        bool& flag;
        bool saved;
        ~FlagGuard() { flag = saved; }
    } guard{iflag_, iflag_};
    iflag_ = false;
    call_far(get_vector(n));
}

// ---------------------------------------------------------------- IRQs and the tick

// IRQ 2 of the bus is wired to IRQ 9 on the slave, as on every PC with two controllers:
// the master's input 2 carries the slave's output.
void Machine::set_irq(int irq, bool level) {
    if (irq == 2) irq = 9;
    if (irq < 8) {
        master_.set_line(irq, level);
    } else {
        slave_.set_line(irq - 8, level);
    }
}

void Machine::drive_irq(int irq, const void* source, bool level) {
    if (irq < 0 || irq > 15) return;
    if (irq == 2) irq = 9;
    auto& drivers = irq_drivers_[irq];
    auto it = std::find(drivers.begin(), drivers.end(), source);
    if (level == (it != drivers.end())) return;
    if (level) {
        drivers.push_back(source);
    } else {
        drivers.erase(it);
    }
    set_irq(irq, !drivers.empty());
}

void Machine::bios_irq_eoi(bool slave) {
    if (slave) out(Pic::kSlaveCommand, Pic::kOcw2Eoi);
    out(Pic::kMasterCommand, Pic::kOcw2Eoi);
}

void Machine::bios_timer() {
    poke_far(kBiosTickCount, FarPtr{static_cast<std::uint16_t>((bios_ticks() + 1) >> 16),
                                    static_cast<std::uint16_t>(bios_ticks() + 1)});
    out(Pic::kMasterCommand, Pic::kOcw2Eoi);
}

std::uint32_t Machine::bios_ticks() const {
    FarPtr v = peek_far(kBiosTickCount);
    return (std::uint32_t{v.seg} << 16) | v.off;
}

// The tick only runs while someone has hooked INT 08h: the BIOS's own handler needs no
// wake-ups, so an idle program costs nothing.
void Machine::arm_tick(bool on) {
    if (on == tick_armed_) return;
    tick_armed_ = on;
    if (on) {
        tick_origin_ = now();
        tick_index_ = 0;
        tick_event_ = sched_.at(
            tick_origin_ + tick_time(1), [this] { tick(); }, true);
    } else {
        sched_.cancel(tick_event_);
    }
}

void Machine::tick() {
    set_irq(0, true);
    set_irq(0, false);
    ++tick_index_;
    Micros next = tick_origin_ + tick_time(tick_index_ + 1);
    tick_event_ = sched_.at(
        next, [this] { tick(); }, true);
}

// ---------------------------------------------------------------- keyboard and speaker

void Machine::push_key(std::uint8_t b) {
    keys_.push_back(b);
    touch();
}

std::optional<std::uint8_t> Machine::pop_key() {
    if (keys_.empty()) return std::nullopt;
    std::uint8_t b = keys_.front();
    keys_.pop_front();
    touch();
    return b;
}

void Machine::tone(int hz) {
    tones.emplace_back(now(), hz);
    if (front_) front_->tone(hz);
}

}  // namespace hw
