#pragma once
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "hw/console.h"
#include "hw/farptr.h"
#include "hw/host_wait.h"
#include "hw/iodevice.h"
#include "hw/pic.h"
#include "hw/scheduler.h"
#include "hw/time.h"

namespace hw {

struct MachineConfig {
    bool virtual_clock = false;
    std::uint8_t master_mask = 0xB8;
    std::uint8_t slave_mask = 0x3F;
};

// Thrown out of a wait when the machine can never make progress again (a test's key
// script has run out while the program waits, or nothing at all can happen).
struct Halt {
    std::string why;
};

// Why a program waits; the harness treats a timed delay differently from idling.
enum class WaitReason { kKey, kPoll, kDelay };

// The test harness (or anything else driving a machine without a person) gets a say
// whenever the program waits for a key, and whenever it would sleep in a polling loop with
// no foreground event due. It may add keys or schedule events and return true, return
// false to let the wait go on, or throw Halt to end the run. On the real clock it hears
// only of key waits.
class IdleHook {
  public:
    virtual ~IdleHook() = default;
    virtual bool idle(WaitReason why, bool foreground_pending) = 0;
};

// A line the host side has to tell the person running the program as it runs (a client
// that came or left, a connection lost).
struct HostMessage {
    std::string text;
    int uart = -1;             // the I/O base of the UART it is about, -1 for none
    bool again_after = false;  // to be told once more after the program's screen is gone
};

// The emulated PC: clock and event scheduler, I/O port bus, real-mode memory with the
// interrupt vector table, the CPU's interrupt flag, the two 8259s, the timer tick, the
// text screen and the keyboard buffer. Everything runs on one thread: interrupt handlers
// are delivered at the program's next platform call while the interrupt flag is set.
class Machine {
  public:
    // `host` is how the machine waits on host fds; without one it can watch none, and a
    // real-clock sleep is a plain sleep of the thread.
    explicit Machine(MachineConfig cfg = {}, std::unique_ptr<HostWait> host = nullptr);
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // --- time and events
    Micros now() const;
    bool virtual_clock() const { return cfg_.virtual_clock; }
    Scheduler& scheduler() { return sched_; }
    Scheduler::Id at(Micros when, Scheduler::Fn fn, bool background = false) {
        return sched_.at(when, std::move(fn), background);
    }
    Scheduler::Id after(Micros delay, Scheduler::Fn fn, bool background = false) {
        return sched_.at(now() + delay, std::move(fn), background);
    }

    // Host file descriptors the machine sleeps on (terminal, ptys, ttys), with poll()'s
    // event bits. Asking for events on a machine without a host wait is a logic_error.
    int watch(int fd, short events, std::function<void(short revents)> cb);
    void set_watch_events(int id, short events);
    // A time on the host's clock (host_now()) by which the watch wants to hear of its fd:
    // when it passes with the fd not ready, the callback runs once with revents 0. A
    // program waiting for input on either clock waits for it in real time.
    void set_watch_deadline(int id, std::optional<Micros> host_time);
    void unwatch(int id);
    // The host's clock in microseconds since the machine was switched on: the wall clock,
    // on either clock of the machine. On the real clock now() follows it (and lags while
    // events are overdue).
    Micros host_now() const;

    // Output for the host gathered while the machine runs (a relay's bytes whose stop bits
    // have passed): `flush` runs once before the machine next looks at the host fds, so
    // the bytes of a burst that fell due together go out in one write.
    void gather_output(const void* owner, std::function<void()> flush);
    void forget_output(const void* owner);

    // A device with more input waiting than its line takes now (a relay whose host side
    // sent faster than the line's rate) says so: its bytes already wait their turn on the
    // line, so the machine may gather its wake-ups into batches (see batch_sleep).
    void set_backlog(const void* owner, bool waiting);

    // Heartbeat, called by every platform operation: runs due events, looks at the host
    // side now and then, presents the screen, and delivers pending interrupts.
    void service();
    // Sleeps until something happens (an event is due, a host fd is ready, a key arrives)
    // or until `until`, whichever comes first.
    void wait(WaitReason why, std::optional<Micros> until = std::nullopt);
    // The idle rule. A key check that finds no key puts the machine to sleep only when
    // nothing at all happened since the previous key check: no device changed state (a
    // port write that changed something, a received byte, a line change), no delay, no
    // change on the screen, no interrupt, no key. A register read that found nothing new
    // sleeps once the same port has read so several times in a row with nothing at all in
    // between. A polling loop thus costs one wake-up per event, and a program that does
    // anything between its checks (a test run, a wait) never sleeps through its own work.
    void idle_key_check();
    void idle_read(std::uint16_t port);
    // Anything a polling program could notice has changed.
    void touch() { ++version_; }
    std::uint64_t version() const { return version_; }
    // Everything the idle rule counts as something happening.
    std::uint64_t activity() const { return version_ + console_.content_changes(); }

    // --- I/O ports
    void map_io(std::uint16_t base, int count, IoDevice* dev);
    void unmap_io(std::uint16_t base, int count);
    IoDevice* device_at(std::uint16_t port) const { return io_[port]; }
    std::uint8_t in(std::uint16_t port);
    void out(std::uint16_t port, std::uint8_t value);

    // --- memory and vectors
    std::uint8_t* memory() { return mem_.data(); }
    std::uint8_t peek(FarPtr p) const { return mem_[p.linear() & kMemMask]; }
    void poke(FarPtr p, std::uint8_t v) { mem_[p.linear() & kMemMask] = v; }
    std::uint16_t peek16(FarPtr p) const;
    void poke16(FarPtr p, std::uint16_t v);
    FarPtr peek_far(FarPtr p) const;
    void poke_far(FarPtr p, FarPtr v);
    FarPtr get_vector(int n) const {
        return peek_far(FarPtr{0, static_cast<std::uint16_t>(n * 4)});
    }
    void set_vector(int n, FarPtr handler);

    // Code addresses: a far address that stands for a routine of ours. Those of add_code
    // lie in the program area, the 64 KB from kProgramCodeSeg:0.
    static constexpr std::uint16_t kProgramCodeSeg = 0x1000;
    FarPtr add_code(std::function<void()> fn);              // next free address in the program area
    void add_code_at(FarPtr at, std::function<void()> fn);  // at a chosen address
    void remove_code(FarPtr at);
    void call_far(FarPtr at);  // far call or jump to our routine at that address

    // --- CPU
    bool interrupts_enabled() const { return iflag_; }
    void cli() { iflag_ = false; }
    void sti() { iflag_ = true; }
    // Runs the handler of vector n as the CPU does for INT n or a hardware interrupt.
    void interrupt(int n);
    // Hardware interrupts delivered so far: what only an interrupt handler changes (a
    // driver's receive ring) can have changed only when this has moved.
    std::uint64_t interrupts_delivered() const { return interrupts_delivered_; }

    // --- interrupt controllers and IRQ lines
    Pic& master() { return master_; }
    Pic& slave() { return slave_; }
    void set_irq(int irq, bool level);  // IRQ 0-15 input line level (2 arrives as 9)
    // One device's drive of a line that several may share (COM ports on one IRQ, a board's
    // ports): the line is high while any of its drivers holds it high.
    void drive_irq(int irq, const void* source, bool level);
    // BIOS addresses of the default handlers.
    static constexpr FarPtr kBiosTimer{0xF000, 0xFEA5};
    static constexpr FarPtr kBiosIret{0xF000, 0xFF53};
    static constexpr FarPtr kBiosIrqMaster{0xF000, 0xE000};
    static constexpr FarPtr kBiosIrqSlave{0xF000, 0xE010};
    std::uint32_t bios_ticks() const;

    // --- screen, keyboard, speaker
    Console& console() { return console_; }
    void set_front_end(FrontEnd* fe) { front_ = fe; }
    void present_now();
    void push_key(std::uint8_t b);
    bool key_waiting() const { return !keys_.empty(); }
    std::optional<std::uint8_t> pop_key();
    void tone(int hz);
    // Sounds made, for tests: (time, frequency; 0 = silence).
    std::vector<std::pair<Micros, int>> tones;

    void set_idle_hook(IdleHook* h) { idle_hook_ = h; }
    // Where the host side's messages go; whoever runs the program decides when they are
    // printed (host::say prints them at once while this is empty).
    std::function<void(const HostMessage&)> on_message;
    // Work to do before the machine sleeps (flushing buffered files).
    std::vector<std::function<void()>> before_sleep;
    // Devices owned by the machine (UARTs, boards, endpoints) live as long as it does.
    template <class T>
    T* own(std::unique_ptr<T> p) {
        T* raw = p.get();
        owned_.push_back(std::shared_ptr<void>(std::move(p)));
        return raw;
    }

  private:
    // 1 MiB of real-mode memory; an address past its end wraps to the start, as on a PC
    // with the A20 line off.
    static constexpr std::uint32_t kMemMask = 0xFFFFF;
    void run_due();
    void catch_up(bool idle);
    bool housekeep(WaitReason why, std::optional<Micros> sleep_end);
    void deliver_interrupts();
    void look_at_host();
    void wait_on_host(std::optional<Micros> deadline);
    void poll_host(std::optional<Micros> wait_us);
    void write_gathered();
    std::optional<Micros> batch_sleep(WaitReason why, std::optional<Micros> until,
                                      std::optional<Micros> deadline);
    void arm_tick(bool on);
    void tick();
    void bios_timer();
    void bios_irq_eoi(bool slave);

    MachineConfig cfg_;
    Scheduler sched_;
    std::int64_t real_start_ns_ = 0;
    Micros vnow_ = 0;
    Micros sim_ = 0;           // real clock: the machine's time, at most the wall clock
    int catch_up_calls_ = 0;   // platform calls since machine time last moved while behind
    int calls_per_micro_ = 1;  // ... of which it takes this many for a microsecond
    std::uint64_t version_ = 1;
    std::uint64_t key_checked_at_ = 0;  // activity() at the previous key check
    struct PolledRead {
        std::uint16_t port = 0;
        std::uint64_t at = 0;  // activity() at the previous read of the port
        int repeats = 0;       // reads in a row of it with nothing in between
    };
    std::array<PolledRead, 8> polled_reads_{};
    std::size_t next_polled_read_ = 0;

    struct Watch {
        int id;
        int fd;
        short events;
        std::function<void(short)> cb;
        std::optional<Micros> deadline;  // host_now() time
    };
    std::optional<Micros> next_watch_deadline() const;
    void sync_fd(int fd);
    void sleep_for(Micros time);
    std::vector<Watch> watches_;
    std::unique_ptr<HostWait> host_;
    int next_watch_id_ = 1;
    Micros last_host_poll_ = 0;  // host time
    Micros wall_seen_ = 0;       // the host clock at its last reading
    std::vector<std::pair<const void*, std::function<void()>>> gathered_;
    // Sustained traffic: who has input waiting, the host time the present stretch of it
    // began (-1: none) and the last backlog ended, and the host time the last sleep ended.
    std::vector<const void*> backlogged_;
    Micros busy_since_ = -1;
    Micros backlog_ended_ = 0;
    Micros last_wake_ = 0;
    Micros next_present_ = 0;
    Micros next_housekeep_ = 0;
    std::uint64_t presented_version_ = 0;

    std::vector<IoDevice*> io_;
    std::vector<std::uint8_t> mem_;
    std::unordered_map<std::uint32_t, std::shared_ptr<const std::function<void()>>> code_;
    std::uint16_t next_code_off_ = 0;

    bool iflag_ = true;
    std::uint64_t interrupts_delivered_ = 0;
    Pic master_;
    Pic slave_;
    std::vector<const void*> irq_drivers_[16];
    bool tick_armed_ = false;
    Scheduler::Id tick_event_ = 0;
    std::int64_t tick_index_ = 0;
    Micros tick_origin_ = 0;

    Console console_;
    FrontEnd* front_ = nullptr;
    std::deque<std::uint8_t> keys_;
    IdleHook* idle_hook_ = nullptr;
    std::vector<std::shared_ptr<void>> owned_;
};

}  // namespace hw
