// Placeholders until the open dialog lands.
#include "linetap/view/view.h"

namespace linetap {

void file_open(Linetap& lt) { lt.fyl_ok = 0; }
int see_clr(Linetap&) { return 0; }

}  // namespace linetap
