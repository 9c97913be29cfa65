// Placeholder until the save dialog lands: no files, the mode does not start.
#include "linetap/view/view.h"

namespace linetap {

void saving(Linetap& lt) { lt.fyl_ok = 0; }
int save_clr(Linetap&) { return 0; }

}  // namespace linetap
