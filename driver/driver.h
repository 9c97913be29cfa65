#pragma once
// The driver's routines. Its whole state lies in its segment in emulated memory, at the
// offsets of `kLayout`; `Driver` only says where that segment is and how to reach the bus.
#include <cstdint>

#include "driver/layout.h"
#include "hw/io_regs.h"
#include "os/driver_abi.h"

#ifndef VANTO_PORTS
#error "VANTO_PORTS (16 or 8) selects the build"
#endif

namespace vanto {

constexpr int kPorts = VANTO_PORTS;
static_assert((kPorts == 16 || kPorts == 8) && kPorts <= xios::kMaxPorts);
constexpr int kBoards = kPorts / 8;
constexpr Layout kLayout = make_layout(kPorts);

using xios::Cpu;
using xios::FarPtr;

// The UART's registers by name; the settings below are what the driver writes to them.
using Uart = hw::UartRegs;
using Pic = hw::PicRegs;
constexpr std::uint8_t kFifoSetting = 0xB7, kIerSetting = 0x29, kIerHeld = 0x20;

using xios::kFlowDtrDsr;
using xios::kFlowRtsCts;
using xios::kFlowXonXoff;
constexpr int kFlowThreshold = 33;  // at this many free ring bytes or fewer the peer is held
using xios::kStartupTicks;
constexpr int kDrainPasses = 1024;  // a UART that still requests service after these is none
constexpr std::uint16_t kGateOpen = 0xFFFF;
constexpr std::uint8_t kWaiting = 0xFF;
using xios::kRefused;

struct Driver {
    Cpu& cpu;
    std::uint16_t seg;
};

// --- the driver's data, by offset in its segment
inline FarPtr at(const Driver& d, int off) {
    return FarPtr{d.seg, static_cast<std::uint16_t>(off)};
}
inline std::uint8_t get8(Driver& d, int off) {
    return d.cpu.peek(at(d, off));
}
inline void set8(Driver& d, int off, std::uint8_t v) {
    d.cpu.poke(at(d, off), v);
}
inline std::uint16_t get16(Driver& d, int off) {
    return d.cpu.peek16(at(d, off));
}
inline void set16(Driver& d, int off, std::uint16_t v) {
    d.cpu.poke16(at(d, off), v);
}

inline std::uint16_t uart_base(Driver& d, int p) {
    return get16(d, kLayout.uart_base + 2 * p);
}
inline std::uint8_t flow_mode(Driver& d, int p) {
    return get8(d, kLayout.flow_mode + p);
}
inline std::uint16_t rx_head(Driver& d, int p) {
    return get16(d, kLayout.rx_head + 2 * p);
}
inline std::uint16_t rx_tail(Driver& d, int p) {
    return get16(d, kLayout.rx_tail + 2 * p);
}
inline std::uint16_t tx_enabled(Driver& d, int p) {
    return get16(d, kLayout.tx_enabled + 2 * p);
}
inline bool waiting(Driver& d, int k) {
    return get8(d, kLayout.waiter + k) != 0;
}
inline std::uint16_t system_data_segment(Driver& d) {
    return get16(d, kLayout.system_data_segment);
}

// --- UART registers of port p
inline std::uint8_t read_reg(Driver& d, int p, int reg) {
    return d.cpu.inb(static_cast<std::uint16_t>(uart_base(d, p) + reg));
}
// The emulated bus needs no recovery time between writes, so the driver's short pause
// after each UART register write has nothing to wait for.
inline void write_reg(Driver& d, int p, int reg, std::uint8_t v) {
    d.cpu.outb(static_cast<std::uint16_t>(uart_base(d, p) + reg), v);
}

// Number of bytes the ring can still take.
inline int free_slots(Driver& d, int p) {
    return 255 - ((rx_head(d, p) - rx_tail(d, p)) & 0xFF);
}

// Divisor for a baud index; 0 for an index the driver does not support.
std::uint16_t divisor_at(Driver& d, std::uint8_t index);

// --- load (device side)
void strategy(Driver& d);
void interrupt_entry(Driver& d);
void init(Driver& d);
void program_divisor(Driver& d, int p);
bool drain(Driver& d, int p);

// --- interrupt level
void board_interrupt(Driver& d);
void service_port(Driver& d, int p);
void receive_bytes(Driver& d, int p);
void modem_status_change(Driver& d, int p);
void discard_status(Driver& d, int p);
void tick_hook(Driver& d);
void wake_waiter(Driver& d, int k);

// --- process level
void serial_dispatch(Driver& d);
void wait_flag(Driver& d, int k);
std::uint16_t current_process(Driver& d);

}  // namespace vanto
