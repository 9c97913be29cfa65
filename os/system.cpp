#include "os/system.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>

namespace os {

namespace {

constexpr xios::FarPtr kInt21Entry{kSysCode, 0x00}, kIntE0Entry{kSysCode, 0x10},
    kXiosEntry{kSysCode, 0x20}, kFlagEntry{kSysCode, 0x30};
constexpr std::uint16_t kCurrentProcess = 0x68;  // offset of the running process's entry
constexpr std::uint16_t kProcessSegs = 0x3000;   // the segment each process is known by

// Flag entry functions and answers.
constexpr std::uint16_t kFlagWait = 0x84, kFlagSet = 0x85, kFlagBusy = 0x2A, kFlagBad = 0x2B;

xios::FarPtr sys(std::uint16_t off) {
    return xios::FarPtr{kSysData, off};
}

}  // namespace

// The processor as drivers see it, over the platform layer.
class System::SysCpu : public xios::Cpu {
  public:
    SysCpu(plat::Pc& pc, hw::Machine& m, Processes& procs) : pc_(pc), m_(m), procs_(procs) {}
    // A process that polls a register (the transmitter's line status, interrupts enabled,
    // no hardware interrupt in service) which has read the same a few times in a row with no
    // write in between loses its turn, as a dispatcher's tick would take it, only sooner. It
    // runs again once the register reads differently: the system reads it for the process,
    // as the process's own loop would.
    std::uint8_t inb(std::uint16_t port) override {
        // The system deals with polling itself (below), so the machine's own sleep on
        // repeated reads, which would hold every other process up, does not come in.
        // The machine is brought up to date only where that can matter. With interrupts
        // on, not at a read that repeats one which found the same: a poll's few reads are
        // a fraction of a microsecond apart, and it loses its turn before anything could be
        // due. With interrupts off or in a handler, only then: the handler's or the
        // guarded step's reads run as a fast CPU runs them, and a loop that waits there
        // for the chip still sees time go on.
        const bool held = interrupts_held();
        const bool repeat = port == polled_port_ && same_reads_ > 0;
        if (held == repeat) m_.service();
        std::uint8_t v = m_.in(port);
        if (port != polled_port_ || v != polled_value_) {
            polled_port_ = port;
            polled_value_ = v;
            same_reads_ = 0;
        } else if (++same_reads_ >= kSameReadsBeforePreempt && !held) {
            same_reads_ = 0;
            // While nothing in the device (or, for one that does not say, the machine) has
            // changed, the register reads as it did, so it is read again only once
            // something has happened. (The state lives here, on the process's stack, and
            // the predicate holds only its address: no allocation.)
            struct Poll {
                hw::Machine& m;
                std::uint16_t port;
                std::uint8_t value;
                std::uint64_t seen;
                bool differs;
                std::uint64_t stamp() const {
                    const hw::IoDevice* dev = m.device_at(port);
                    const std::uint64_t c = dev ? dev->changes() : 0;
                    return c ? c : m.version();
                }
                bool changed() {
                    if (stamp() == seen) return differs;
                    differs = m.in(port) != value;
                    seen = stamp();  // after the read, which may itself take in a byte
                    return differs;
                }
            } poll{m_, port, v, 0, false};
            poll.seen = poll.stamp();
            const std::function<bool()> changed = [&poll] { return poll.changed(); };
            procs_.preempt_until(changed);
        }
        return v;
    }
    void outb(std::uint16_t port, std::uint8_t v) override {
        forget_poll();
        if (interrupts_held()) {
            m_.out(port, v);
        } else {
            pc_.outb(port, v);
        }
    }
    // Interrupts are off, or a hardware interrupt's handler runs: nothing that comes due
    // now could be taken before the step is over.
    bool interrupts_held() const {
        return !m_.interrupts_enabled() || m_.master().isr() != 0 || m_.slave().isr() != 0;
    }
    // Another process is about to run: what this one polled is not its business.
    void forget_poll() {
        same_reads_ = 0;
        polled_port_ = 0;
    }
    void disable() override { pc_.disable(); }
    void enable() override { pc_.enable(); }
    xios::FarPtr getvect(int n) override { return pc_.getvect(n); }
    void setvect(int n, xios::FarPtr h) override { pc_.setvect(n, h); }
    std::uint8_t peek(xios::FarPtr at) override { return m_.peek(at); }
    void poke(xios::FarPtr at, std::uint8_t v) override { m_.poke(at, v); }
    void intr(int n) override { m_.interrupt(n); }
    void call_far(xios::FarPtr to) override { m_.call_far(to); }
    void add_code_at(xios::FarPtr at, std::function<void()> fn) override {
        m_.add_code_at(at, std::move(fn));
        added.push_back(at);
    }
    std::vector<xios::FarPtr> added;  // code addresses drivers have taken

  private:
    static constexpr int kSameReadsBeforePreempt = 2;
    plat::Pc& pc_;
    hw::Machine& m_;
    Processes& procs_;
    std::uint16_t polled_port_ = 0;
    std::uint8_t polled_value_ = 0;
    int same_reads_ = 0;
};

System::System(plat::Pc& pc, hw::Machine& m, Settings settings)
    : pc_(pc),
      m_(m),
      settings_(std::move(settings)),
      cpu_(std::make_unique<SysCpu>(pc, m, procs_)),  // keeps only a reference to procs_
      procs_(m_, *cpu_),
      flags_(kFlagCount) {
    m_.add_code_at(kInt21Entry, [this] { int21(); });
    m_.add_code_at(kIntE0Entry, [this] { inte0(); });
    m_.add_code_at(kXiosEntry, [this] { xios_entry(); });
    m_.add_code_at(kFlagEntry, [this] { flag_entry(); });
    m_.set_vector(0x21, kInt21Entry);
    m_.set_vector(0xE0, kIntE0Entry);
    m_.poke_far(sys(0x00), kFlagEntry);
    m_.poke_far(sys(0x28), kXiosEntry);
    procs_.on_switch = [this](int p) { switch_to(p); };
    switch_to(0);
}

xios::Cpu& System::cpu() {
    return *cpu_;
}

System::~System() {
    for (xios::FarPtr at : cpu_->added) m_.remove_code(at);
    for (xios::FarPtr at : {kInt21Entry, kIntE0Entry, kXiosEntry, kFlagEntry}) m_.remove_code(at);
}

void System::switch_to(int process) {
    cpu_->forget_poll();
    // Only the running process's entry is read, and it is written at each switch, so
    // processes past the table's last slot share its slots.
    auto entry = static_cast<std::uint16_t>(kProcessTable + 0x20 * (process % kProcessSlots));
    m_.poke16(sys(kCurrentProcess), entry);
    m_.poke16(sys(static_cast<std::uint16_t>(entry + 0x10)),
              static_cast<std::uint16_t>(kProcessSegs + process));
}

// ---------------------------------------------------------------- loading

LoadResult System::load(const std::string& device_line, const std::string& driver_dir) {
    LoadResult r;
    const std::size_t path_end = std::min(device_line.find_first_of(" \t\r\n"), device_line.size());
    std::string path = device_line.substr(0, path_end);
    if (path.find('/') == std::string::npos) path = driver_dir + "/" + path;
    // dlopen would wait for ever on a FIFO or a device: only a regular file can be a driver.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        r.error = path + ": not a driver file (not a regular file)";
        return r;
    }
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        r.error = dlerror();
        return r;
    }
    // The handle stays open: the machine keeps the driver's routines until it is gone.
    auto entry = reinterpret_cast<xios::ModuleEntry>(dlsym(handle, xios::kModuleEntry));
    const xios::DriverModule* mod = entry ? entry() : nullptr;
    if (!mod || mod->abi_version != xios::kAbiVersion) {
        r.error = path + ": not a driver file";
        return r;
    }
    r.seg = next_seg_;
    if (r.seg * 16u + mod->image_size > kDriverSeg * 16u + kDriversSize) {
        r.error = path + ": no room left for the driver's image";
        return r;
    }
    r.image_size = mod->image_size;
    for (std::uint16_t i = 0; i < mod->image_size; ++i)
        m_.poke(xios::FarPtr{r.seg, i}, mod->image[i]);
    const std::size_t codes_before = cpu_->added.size();
    mod->attach(*cpu_, r.seg);

    // The driver reads the line as a DOS system hands it over: its path with DOS
    // separators, so the path's slashes are not taken for options.
    std::string line = device_line + "\r";
    for (std::size_t i = 0; i < path_end && i < line.size(); ++i)
        if (line[i] == '/') line[i] = '\\';
    for (std::size_t i = 0; i < line.size() && i < 0xFFFF; ++i)
        m_.poke(xios::FarPtr{kLineSeg, static_cast<std::uint16_t>(i)},
                static_cast<std::uint8_t>(line[i]));
    const xios::FarPtr rh = sys(kRequestHeader);
    for (int i = 0; i < 26; ++i) m_.poke(sys(static_cast<std::uint16_t>(kRequestHeader + i)), 0);
    m_.poke(rh, 26);
    m_.poke_far(sys(kRequestHeader + 18), xios::FarPtr{kLineSeg, 0});
    driver_seg_ = r.seg;
    std::vector<std::string> messages;  // one per string output
    init_messages_ = &messages;
    request(0);
    init_messages_ = nullptr;
    r.status = m_.peek16(sys(kRequestHeader + 3));
    r.break_address = m_.peek_far(sys(kRequestHeader + 14));
    r.loaded = r.status == 0x0100 && r.break_address.seg == r.seg;
    if (!r.loaded) {
        const std::string why = messages.size() >= 2 ? messages[messages.size() - 2] : "";
        r.failure = why.rfind("...", 0) == 0 ? why.substr(3) : "INIT failed";
    }

    // What lies beyond the break address is given back; after a failure that is everything.
    std::uint16_t keep = r.loaded ? r.break_address.off : 0;
    if (keep > mod->image_size) keep = mod->image_size;
    for (std::uint16_t i = keep; i < mod->image_size; ++i) m_.poke(xios::FarPtr{r.seg, i}, 0);
    if (r.loaded) {
        next_seg_ = static_cast<std::uint16_t>(next_seg_ + (keep + 15) / 16);
    } else {
        for (std::size_t i = codes_before; i < cpu_->added.size(); ++i)
            m_.remove_code(cpu_->added[i]);
        cpu_->added.resize(codes_before);
        driver_seg_ = 0;
    }
    return r;
}

std::uint16_t System::request(std::uint8_t command) {
    const xios::FarPtr rh = sys(kRequestHeader);
    if (driver_seg_ == 0) return 0;
    m_.poke(sys(kRequestHeader + 2), command);
    m_.poke16(sys(kRequestHeader + 3), 0);
    xios::Cpu& c = *cpu_;
    xios::Regs saved = c.regs;
    c.regs.es = rh.seg;
    c.regs.bx = rh.off;
    c.call_far(xios::FarPtr{driver_seg_, m_.peek16(xios::FarPtr{driver_seg_, 6})});
    c.call_far(xios::FarPtr{driver_seg_, m_.peek16(xios::FarPtr{driver_seg_, 8})});
    c.regs = saved;
    return m_.peek16(sys(kRequestHeader + 3));
}

xios::Regs System::dispatch(const xios::Regs& in) {
    cpu_->regs = in;
    m_.call_far(m_.peek_far(sys(settings_.hook_answer)));
    return cpu_->regs;
}

// ---------------------------------------------------------------- system calls

void System::int21() {
    xios::Regs& r = cpu_->regs;
    r.carry = false;
    if (r.ax == 0x4451) {
        if (settings_.bad_version) {
            r.ax = 0x0001;
            r.carry = true;
        } else {
            r.ax = 0x1466;
        }
        return;
    }
    if (r.ah() == 0x09) {
        std::string text;
        for (std::uint16_t off = r.dx;; ++off) {
            auto c = static_cast<char>(m_.peek(xios::FarPtr{r.ds, off}));
            if (c == '$' || text.size() >= 0xFFFF) break;
            text += c;
        }
        output_ += text;
        if (init_messages_) init_messages_->push_back(text);
        pc_.dos_print(text + "$");
        return;
    }
    r.carry = true;
}

void System::inte0() {
    xios::Regs& r = cpu_->regs;
    switch (r.cl()) {
        case 0x9A:
            r.es = kSysData;
            break;
        case 0x57:
            if (flags_taken_ < settings_.free_flags && flags_taken_ < 0xFF) {
                r.ax = static_cast<std::uint16_t>((r.ax & 0xFF00) | flags_taken_++);
            } else {
                r.ax = static_cast<std::uint16_t>(r.ax | 0x00FF);
            }
            break;
        case 0x8D:
            delay_ticks(r.dx);
            break;
        default:
            r.ax = 0xFFFF;
            break;
    }
}

void System::xios_entry() {
    xios::Regs& r = cpu_->regs;
    if (r.ax == 0x0E) {
        r.ax = r.cx == 8 ? settings_.hook_answer : 0xFFFF;
        return;
    }
    if (r.ax == 0x34) {
        params_at_ = xios::FarPtr{r.es, r.di};
        if (settings_.params_refused || r.dx != 0 || (r.cx != 8 && r.cx != 16)) {
            r.ax = 0xFFFF;
            return;
        }
        // The per-port tables follow a reserved field of 16 bits (16 ports) or 8 bits.
        const int tables = r.cx == 16 ? 6 : 5;
        auto field = [&](int off) {
            return xios::FarPtr{r.es, static_cast<std::uint16_t>(r.di + off)};
        };
        if (settings_.port_count) m_.poke16(field(2), *settings_.port_count);
        for (auto [port, index] : settings_.baud_index)
            if (port >= 0 && port < r.cx) m_.poke(field(tables + port), index);
        r.ax = 0;
        return;
    }
    r.ax = 0xFFFF;
}

void System::flag_entry() {
    xios::Regs& r = cpu_->regs;
    const int k = r.dx;
    if (k >= flags_taken_) {
        r.ax = 0xFFFF;
        r.cx = kFlagBad;
        return;
    }
    if (r.cx == kFlagWait) {
        flag_wait(k);
    } else if (r.cx == kFlagSet) {
        flag_set(k);
    } else {
        r.ax = 0xFFFF;
        r.cx = kFlagBad;
    }
}

// A flag set while nobody waits is kept, and the next wait returns at once.
void System::flag_wait(int k) {
    Flag& f = flags_[k];
    xios::Regs& r = cpu_->regs;
    if (f.set) {
        f.set = false;
        r.ax = 0;
        return;
    }
    if (f.waiter >= 0) {  // one waiter per flag
        r.ax = 0xFFFF;
        r.cx = kFlagBad;
        return;
    }
    f.waiter = procs_.current();
    f.woken = false;
    block_until([&f] { return f.woken; }, &f.waiting);
    f.waiter = -1;
    cpu_->regs.ax = 0;
}

void System::flag_set(int k) {
    Flag& f = flags_[k];
    xios::Regs& r = cpu_->regs;
    ++flag_sets_;
    if (settings_.busy_sets > 0) {
        --settings_.busy_sets;
        r.ax = 0xFFFF;
        r.cx = kFlagBusy;
        return;
    }
    if (f.waiter >= 0) {
        f.woken = true;
        procs_.notify(f.waiting);
    } else {
        f.set = true;
    }
    r.ax = 0;
}

void System::delay_ticks(std::uint16_t ticks) {
    const hw::Micros until = m_.now() + hw::Micros{ticks} * hw::kTick;
    WaitList timer;
    struct Event {
        hw::Machine& m;
        hw::Scheduler::Id id;
        ~Event() { m.scheduler().cancel(id); }
    } due{m_, m_.at(until, [this, &timer] { procs_.notify(timer); })};
    block_until([this, until] { return m_.now() >= until; }, &timer);
}

void System::block_until(const std::function<bool()>& ready, WaitList* on) {
    // Without a deadline the predicate is asked directly. With one, on every round of the
    // dispatcher, so that the deadline is seen.
    if (!deadline_) {
        procs_.block_until(ready, on);
        return;
    }
    procs_.block_until([this, &ready] {
        if (deadline_ && m_.now() > *deadline_) throw hw::Halt{"a wait outlasted the deadline"};
        return ready();
    });
}

void System::block_until_fd(int fd, short events, const std::function<bool()>& also) {
    bool ready = false;
    WaitList fd_ready;
    int id = 0;
    id = m_.watch(fd, events, [this, &ready, &id, &fd_ready](short) {
        ready = true;
        m_.set_watch_events(id, 0);
        procs_.notify(fd_ready);
    });
    struct Unwatch {
        hw::Machine& m;
        int id;
        ~Unwatch() { m.unwatch(id); }
    } unwatch{m_, id};
    // What `also` tests is not known here: it is asked on every round.
    block_until([&] { return ready || (also && also()); }, also ? nullptr : &fd_ready);
}

}  // namespace os
