// The UART setup dialog (to come): for now it is left at once.
#include "linetap/setup/setup.h"

namespace linetap {

void uart_menu(Linetap& lt) {
    lt.pc.cursor_type(0);
}

}  // namespace linetap
