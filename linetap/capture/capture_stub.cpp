// Placeholders until the live modes land: nothing starts.
#include "linetap/capture/capture.h"

namespace linetap {

void com1_intrp(Linetap&) {}
void com2_intrp(Linetap&) {}
void confirm(Linetap& lt) { lt.uart_ok = 0; }
void main_1(Linetap&) {}
void main_host(Linetap&) {}

}  // namespace linetap
