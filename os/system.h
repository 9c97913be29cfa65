#pragma once
// The multi-user system that the driver runs under, as far as the driver meets it: the
// version query and DOS string output (INT 21h), the system calls of INT E0h (system data
// segment, flag allocation, delay), the XIOS entry and the internal flag entry in the system
// data segment, the DOS device-driver request interface, and the hook slot through which
// the system calls a driver's dispatcher.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "os/driver_abi.h"
#include "os/memory_map.h"
#include "os/processes.h"
#include "platform/pc.h"

namespace os {

constexpr int kFlagCount = 64;

// Answers the system gives that a test can change (to make a load fail, for instance).
struct Settings {
    bool bad_version = false;                 // the version query fails
    std::uint16_t hook_answer = kHookSlot;    // XIOS 0x0E's AX; 0 or 0xFFFF is a refusal
    bool params_refused = false;              // XIOS 0x34 answers 0xFFFF
    int free_flags = kFlagCount;              // flags the allocation call can still give
    std::optional<std::uint16_t> port_count;  // what XIOS 0x34 writes into port_count
    std::map<int, std::uint8_t> baud_index;   // ... and into baud_index[port]
    int busy_sets = 0;                        // the next set-flag calls answer 0x2A
};

struct LoadResult {
    bool loaded = false;  // INIT reported success
    std::string error;    // the loader could not even run INIT (file, entry)
    // Why INIT failed, as the driver gave it: the load-time message it wrote just before
    // its last one (which says it was not installed), without the leading "...".
    std::string failure;
    std::uint16_t status = 0;
    xios::FarPtr break_address;
    std::uint16_t seg = 0;  // the driver's segment
    std::uint16_t image_size = 0;
};

class System {
  public:
    // `m` is the machine `pc` runs on: the system stands in for what lies under the
    // programs, so it reaches the machine itself (its scheduler, memory, idle sleeps).
    System(plat::Pc& pc, hw::Machine& m, Settings settings = {});
    ~System();
    System(const System&) = delete;
    System& operator=(const System&) = delete;

    Settings& settings() { return settings_; }
    hw::Machine& machine() { return m_; }
    xios::Cpu& cpu();
    Processes& processes() { return procs_; }

    // Loads the driver named by the device line's first word with the DOS INIT request, the
    // line (without its CR) followed by CR being what the driver reads. A first word with a
    // '/' is a path taken as it stands; a bare name is a file in `driver_dir`.
    LoadResult load(const std::string& device_line, const std::string& driver_dir = ".");
    // Sends any other request (a command code) to the loaded driver; returns its status.
    std::uint16_t request(std::uint8_t command);

    // Calls the dispatcher in the hook slot with these registers; returns them as it left them.
    xios::Regs dispatch(const xios::Regs& in);

    // Everything written through DOS string output, byte for byte.
    const std::string& output() const { return output_; }
    // Where XIOS 0x34 was told port_params lies (zero before the call).
    xios::FarPtr params_address() const { return params_at_; }
    std::uint16_t hook_offset() const { return settings_.hook_answer; }
    // The number of set-flag calls made so far (answered or not).
    int flag_sets() const { return flag_sets_; }
    // A wait that outlasts this machine time ends the run with hw::Halt (tests).
    void set_deadline(hw::Micros at) { deadline_ = at; }

    // Blocks the running process until `ready` holds (or the deadline passes); with `on`,
    // `ready` is asked only after a notify of that list (Processes::block_until).
    void block_until(const std::function<bool()>& ready, WaitList* on = nullptr);
    // Blocks the running process until the host fd is ready for `events` (poll's bits), or
    // until `also` holds.
    void block_until_fd(int fd, short events, const std::function<bool()>& also = nullptr);

  private:
    class SysCpu;
    struct Flag {
        bool set = false;
        bool woken = false;
        int waiter = -1;
        WaitList waiting;
    };
    void int21();
    void inte0();
    void xios_entry();
    void flag_entry();
    void flag_wait(int k);
    void flag_set(int k);
    void delay_ticks(std::uint16_t ticks);
    void switch_to(int process);

    plat::Pc& pc_;
    hw::Machine& m_;
    Settings settings_;
    std::unique_ptr<SysCpu> cpu_;
    Processes procs_;
    std::vector<Flag> flags_;
    int flags_taken_ = 0;
    int flag_sets_ = 0;
    std::string output_;
    std::vector<std::string>* init_messages_ = nullptr;  // while INIT runs: what it writes
    xios::FarPtr params_at_;
    std::uint16_t next_seg_ = kDriverSeg;
    std::uint16_t driver_seg_ = 0;
    std::optional<hw::Micros> deadline_;
};

}  // namespace os
