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

// The operations of a driver's dispatcher, which the system reaches through its hook slot:
// AL names the operation and DL the port; CL is the byte to send, CX a count or a number
// of ticks; SS:BP is the operation's parameter block. AX is the result: 0 for success,
// 0xFF / 0 for yes / no, kRefused for an operation or a port the driver does not have.
enum class Op : std::uint8_t {
    kInputChar = 0,
    kInputStatus = 1,
    kOutputChar = 2,
    kOutputStatus = 3,
    kReadBlock = 4,
    kWriteBlock = 5,
    kNone6 = 6,  // returns at once, setting no result
    kNone7 = 7,  // likewise
    kSetParams = 8,
    kGetParams = 9,
    kLineHold = 10,
};
constexpr int kOpCount = 11;
constexpr std::uint16_t kRefused = 0xFFFF;

// The operation parameter block: bytes 0-5 are the system's, the driver uses 6 to 12.
// A block transfer (read_block, write_block) finds its buffer and count here and leaves
// them advanced by what it moved.
constexpr int kParamBufferOffset = 6, kParamBufferSegment = 8, kParamCount = 10;  // 16-bit
// The port's settings (set_port_params, get_port_params), one byte each; in a set block
// kUnchanged leaves a setting as it is. kParamModem is the modem control bits to set
// (bit 0 DTR, bit 1 RTS) and the last modem status got; kParamLineStatus is got only.
constexpr int kParamBaudIndex = 6, kParamFlowMode = 7, kParamModem = 8, kParamLineControl = 9,
              kParamXoff = 10, kParamXon = 11, kParamLineStatus = 12;
constexpr int kParamFirstSetting = kParamBaudIndex, kParamLastSetting = kParamXon;
constexpr std::uint8_t kUnchanged = 0xFF;

// A port's flow-control modes (kParamFlowMode).
constexpr std::uint8_t kFlowNone = 0, kFlowXonXoff = 1, kFlowDtrDsr = 2, kFlowRtsCts = 4;

// The most ports a driver serves: port numbers are 0 to kMaxPorts-1.
constexpr int kMaxPorts = 16;

// Timer ticks after INIT during which a driver's ports take no data (its start-up period):
// the driver counts them down, the host offers the ports once they are over.
constexpr std::uint16_t kStartupTicks = 200;
constexpr const char* kModuleEntry = "xios_driver_module";
using ModuleEntry = const DriverModule* (*)();

}  // namespace xios
