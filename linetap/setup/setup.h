#pragma once
// The UART setup dialog and its hardware probes.
#include <cstdint>

#include "linetap/linetap.h"

namespace linetap {

void uart_menu(Linetap& lt);
std::uint16_t port1_add(Linetap& lt, int row);
std::uint16_t port2_add(Linetap& lt, int row);
void addr_test(Linetap& lt, std::uint16_t base);
void irq_test(Linetap& lt, std::int16_t irq_select);

}  // namespace linetap
