#pragma once
// What the system hands a loadable driver, and what a driver file offers the system's
// loader. A driver is a shared object with one exported C entry, `xios_driver_module`;
// it links against nothing of ours and reaches the machine only through `Cpu`.
#include <cstdint>
#include <functional>

#include "hw/farptr.h"

namespace xios {

using hw::FarPtr;

// The processor's registers as a call or an interrupt leaves them.
struct Regs {
    std::uint16_t ax = 0, bx = 0, cx = 0, dx = 0, bp = 0, di = 0;
    std::uint16_t ds = 0, es = 0, ss = 0;
    bool carry = false;

    std::uint8_t al() const { return static_cast<std::uint8_t>(ax); }
    std::uint8_t ah() const { return static_cast<std::uint8_t>(ax >> 8); }
    std::uint8_t cl() const { return static_cast<std::uint8_t>(cx); }
    std::uint8_t dl() const { return static_cast<std::uint8_t>(dx); }
};

// The processor and the bus as a driver sees them: the register file, port I/O, the
// interrupt flag, real-mode memory, software interrupts and far calls.
class Cpu {
  public:
    virtual ~Cpu() = default;
    Regs regs;

    virtual std::uint8_t inb(std::uint16_t port) = 0;
    virtual void outb(std::uint16_t port, std::uint8_t value) = 0;
    virtual void disable() = 0;
    virtual void enable() = 0;
    virtual FarPtr getvect(int n) = 0;
    virtual void setvect(int n, FarPtr handler) = 0;
    virtual std::uint8_t peek(FarPtr at) = 0;
    virtual void poke(FarPtr at, std::uint8_t value) = 0;
    // INT n, with `regs` in and out.
    virtual void intr(int n) = 0;
    // A far call to the routine at `to`, with `regs` in and out.
    virtual void call_far(FarPtr to) = 0;
    // Makes `fn` the routine at the code address `at` (one of the driver's entry points).
    virtual void add_code_at(FarPtr at, std::function<void()> fn) = 0;

    std::uint16_t peek16(FarPtr at) {
        return static_cast<std::uint16_t>(peek(at) | (peek(next(at)) << 8));
    }
    void poke16(FarPtr at, std::uint16_t v) {
        poke(at, static_cast<std::uint8_t>(v));
        poke(next(at), static_cast<std::uint8_t>(v >> 8));
    }
    FarPtr peek_far(FarPtr at) {
        return FarPtr{peek16(FarPtr{at.seg, static_cast<std::uint16_t>(at.off + 2)}), peek16(at)};
    }
    void poke_far(FarPtr at, FarPtr v) {
        poke16(at, v.off);
        poke16(FarPtr{at.seg, static_cast<std::uint16_t>(at.off + 2)}, v.seg);
    }

  private:
    static FarPtr next(FarPtr at) { return FarPtr{at.seg, static_cast<std::uint16_t>(at.off + 1)}; }
};

// A driver file, as its entry point describes it.
struct DriverModule {
    int abi_version;  // kAbiVersion
    // The load image: the bytes to place at offset 0 of the driver's segment.
    const std::uint8_t* image;
    std::uint16_t image_size;
    // Puts the driver's routines at their code addresses in segment `seg`, where the image
    // has been placed. The driver keeps `cpu` for the life of the system.
    void (*attach)(Cpu& cpu, std::uint16_t seg);
};

constexpr int kAbiVersion = 1;
// Timer ticks after INIT during which a driver's ports take no data (its start-up period):
// the driver counts them down, the host offers the ports once they are over.
constexpr std::uint16_t kStartupTicks = 200;
constexpr const char* kModuleEntry = "xios_driver_module";
using ModuleEntry = const DriverModule* (*)();

}  // namespace xios
