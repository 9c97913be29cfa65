#pragma once
// Where the system stand-in and xios-host keep things in emulated memory: every region in
// this one map, by segment and size, in address order with at least kMargin bytes free
// between one and the next. The machine's own regions lie below the map (the vector table
// at 0, the BIOS data area at 0x400) and inside it (the program area of code addresses).
#include <cstdint>

#include "hw/machine.h"
#include "os/driver_abi.h"

namespace os {

struct MemoryRegion {
    std::uint16_t seg;  // the region starts at seg:0
    std::uint32_t size;
    constexpr std::uint32_t start() const { return seg * 16u; }
    constexpr std::uint32_t end() const { return start() + size; }
};

constexpr std::uint32_t kMargin = 0x100;

// The system's entry points (INT 21h, INT E0h, XIOS, flag entry), 16 bytes each.
constexpr std::uint16_t kSysCode = 0x0060;
// The system data segment: its fields up to kHookSlot (flag entry at 0, XIOS entry at
// 0x28, the running process's entry at 0x68), the hook slot, the request header, then the
// process table, 32 bytes per process.
constexpr std::uint16_t kSysData = 0x0080;
constexpr std::uint16_t kHookSlot = 0x0200;  // XIOS 0x0E's answer unless a test says otherwise
constexpr std::uint16_t kRequestHeader = 0x0300;
constexpr std::uint16_t kProcessTable = 0x0400;
constexpr int kProcessSlots = 256;
// Loaded drivers, one after another from kDriverSeg; each keeps what lies below its
// break address.
constexpr std::uint16_t kDriverSeg = 0x0300;
constexpr std::uint32_t kDriversSize = 0x7000;
// xios-host's Linux ports: for each port kPortParamBlocks operation parameter blocks
// (receiving, sending, settings) and two buffers (receiving, sending).
constexpr std::uint16_t kParamBlockSize = 16;
constexpr int kPortParamBlocks = 3;
constexpr std::uint16_t kPortBufferSize = 256;
constexpr std::uint16_t kPortParamsSeg = 0x0A10;
constexpr std::uint16_t kPortBuffersSeg = 0x0A50;
// xios-host's TCP ports: one parameter block for each port's settings.
constexpr std::uint16_t kTcpParamsSeg = 0x0C70;
// The device line of the driver being loaded, up to 64 KB.
constexpr std::uint16_t kLineSeg = 0x2010;

inline constexpr MemoryRegion kMemoryMap[] = {
    {0x0040, 0x100},  // the BIOS data area (the machine's)
    {kSysCode, 4 * 16},
    {kSysData, kProcessTable + 32u * kProcessSlots},
    {kDriverSeg, kDriversSize},
    {kPortParamsSeg, kPortParamBlocks* kParamBlockSize* xios::kMaxPorts},
    {kPortBuffersSeg, 2u * kPortBufferSize* xios::kMaxPorts},
    {kTcpParamsSeg, kParamBlockSize* xios::kMaxPorts},
    {hw::Machine::kProgramCodeSeg, 0x10000},  // the machine's code addresses
    {kLineSeg, 0x10000},
};

static_assert([] {
    for (std::size_t i = 1; i < std::size(kMemoryMap); ++i)
        if (kMemoryMap[i - 1].end() + kMargin > kMemoryMap[i].start()) return false;
    return kMemoryMap[std::size(kMemoryMap) - 1].end() <= 0x100000;
}());

}  // namespace os
