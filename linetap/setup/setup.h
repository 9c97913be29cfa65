#pragma once
// The UART setup dialog and its hardware probes.
#include <cstdint>
#include <string>

#include "linetap/linetap.h"
#include "linetap/preset.h"

namespace linetap {

// The entries of the dialog's lists; an entry is chosen by its index (`baud_y`, ...), and
// `baud` shares its index with the divisors of `baudrate`.
constexpr float baud[19] = {50,   75,   110,  134.5f, 150,  300,   600,   1200,  1800,  2000,
                            2400, 3600, 4800, 7200,   9600, 19200, 38400, 56000, 115200};
constexpr std::int16_t word[4] = {5, 6, 7, 8};
constexpr float stop[3] = {1.0f, 1.5f, 2.0f};
constexpr char paren[2] = {'Y', 'N'};
constexpr std::int16_t irq[10] = {2, 3, 4, 5, 7, 10, 11, 12, 14, 15};

void uart_menu(Linetap& lt);
// What OK in the dialog stores, for the ports and entries of a preset, after the same
// probes and checks as its fields; false with the one-line reason in `error` when a port
// or an IRQ is refused.
bool preset_setup(Linetap& lt, const Preset& p, std::string& error);
std::uint16_t port1_add(Linetap& lt, int row);
std::uint16_t port2_add(Linetap& lt, int row);
void addr_test(Linetap& lt, std::uint16_t base);
void irq_test(Linetap& lt, std::int16_t irq_select);

}  // namespace linetap
