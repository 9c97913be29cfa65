#pragma once
// Receive handlers, the live-mode start dialog and the three live modes.
#include "linetap/linetap.h"

namespace linetap {

void com1_intrp(Linetap& lt);
void com2_intrp(Linetap& lt);
void confirm(Linetap& lt);
void main_1(Linetap& lt);     // monitor mode
void main_host(Linetap& lt);  // host and transparent modes

}  // namespace linetap
