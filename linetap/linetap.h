#pragma once
// Program-wide state of the monitor. Every routine of linetap reads and writes these
// fields directly; a fresh Linetap is a fresh program.
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>

#include "platform/pc.h"

namespace linetap {

constexpr int kBlockSize = 3072;  // each of the three heap blocks
constexpr int kRingSize = 3062;   // bytes of a block that take part in its ring

// Divisor for each rate index (1.8432 MHz clock: 115200 / rate, rounded down).
constexpr std::int16_t baudrate[19] = {2304, 1536, 1047, 857, 768, 384, 192, 96, 64, 58,
                                       48,   32,   24,   16,  12,  6,   3,   2,  1};

struct Linetap {
    explicit Linetap(plat::Pc& pc_) : pc(pc_) {}
    plat::Pc& pc;

    // How the three blocks are obtained; a test can make a request fail.
    std::function<std::uint8_t*(std::size_t)> allocate = [](std::size_t n) {
        return static_cast<std::uint8_t*>(std::malloc(n));
    };
    std::unique_ptr<std::uint8_t, decltype(&std::free)> block1{nullptr, &std::free};
    std::unique_ptr<std::uint8_t, decltype(&std::free)> block2{nullptr, &std::free};
    std::unique_ptr<std::uint8_t, decltype(&std::free)> block3{nullptr, &std::free};

    // --- line settings, written together by the setup dialog on OK
    std::int16_t port1_addr = 0, port2_addr = 0;
    std::uint16_t irq1 = 0, irq2 = 0;
    float bauding = 0.0f;
    std::int16_t rating = 0;
    std::uint16_t wordlength = 0;
    float stopbit = 0.0f;
    char parenable = 0;
    std::uint16_t paritybit = 0;
    char uart_opt = 'l';  // 'Y' once the setup dialog has been closed with OK

    // --- mode and flow state
    std::int16_t host = 0;     // 0 monitor, 1 host, 2 transparent
    std::int16_t uart_ok = 0;  // 1: the live mode may start
    std::int16_t type_y = 0;   // presentation format: a row of kFormats (linetap/formats.h)
    std::int16_t fyl_ok = 0;   // 0 no files, 1 files open, 2 go on without saving
    std::int16_t handler1 = 0, handler2 = 0;
    char file1[14] = {}, file2[14] = {};
    std::int16_t irq1_dis = 0, irq2_dis = 0;  // 1 master, 2 slave
    hw::FarPtr old_int_com1{}, old_int_com2{};
    // Far addresses of com1_intrp and com2_intrp, made at the first live mode and reused.
    hw::FarPtr com1_entry{}, com2_entry{};
    std::uint16_t bin[9] = {};
    std::uint8_t mem_key = 0;
    std::int16_t uart_qc = 0;
    std::int16_t irq_passed = 0;
    std::int16_t port1_y = 0, port2_y = 0;
    std::uint16_t port_addr1 = 0, port_addr2 = 0;
    std::int16_t port1_rel_val[6] = {}, port2_rel_val[6] = {};

    // --- setup dialog state, kept for the life of the program
    std::int16_t irq1_y = 0, irq2_y = 0, baud_y = 0, word_y = 0, stop_y = 0, paren_y = 0,
                 parbit_y = 0;
    std::int16_t portemp1_addr = 0, portemp2_addr = 0;
    std::int16_t irq1tmp = 0, irq2tmp = 0;

    // --- capture rings (the first two blocks) and the scratch block
    std::uint8_t* buffer_start_com1 = nullptr;
    std::uint8_t* buffer_start_com2 = nullptr;
    std::uint8_t* buffer_end_com1 = nullptr;
    std::uint8_t* buffer_end_com2 = nullptr;
    std::uint8_t* buffer_in_com1 = nullptr;
    std::uint8_t* buffer_in_com2 = nullptr;
    std::uint8_t* buffer_out_com1 = nullptr;
    std::uint8_t* buffer_out_com2 = nullptr;
    std::uint8_t* buffer_temp_start = nullptr;
    std::uint8_t* buffer_temp = nullptr;
    // Pending counts: stored by a handler and not yet taken by the live-mode loop.
    std::int64_t count_com1 = 0, count_com2 = 0;
    std::uint32_t full_cnt1 = 0, full_cnt2 = 0;
    std::uint32_t buffer_full1 = 0, buffer_full2 = 0;

    // A run without a screen, which no key ends: the signal that asked it to end from
    // outside, 0 while none came (always, in a run with a screen).
    const int* end_request = nullptr;
    // Told each time a live mode has programmed both UARTs and listens to their lines.
    std::function<void()> on_listening;

    // --- traffic counters, named after the device that sees the traffic.
    // Wide integers, printed with "%10.0f" like the float counters they stand for.
    std::uint64_t cnt_txd1 = 0, cnt_txd2 = 0, cnt_rxd1 = 0, cnt_rxd2 = 0;
};

// Asks for the three blocks, all three before any result is looked at, and makes the
// first two the capture rings and the third the scratch block. False when one was refused.
bool take_blocks(Linetap& lt);

// Counters and other wide integers print as the float counters did.
inline double as_float(std::uint64_t v) {
    return static_cast<double>(v);
}

struct Preset;
// The whole program, from start-up to Quit, with what the command line presets.
void run(Linetap& lt, const Preset& preset);
void run(Linetap& lt);

}  // namespace linetap
