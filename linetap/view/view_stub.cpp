// Placeholders until the viewers land: every dialog is left at once.
#include "linetap/view/view.h"

namespace linetap {

void text_type(Linetap& lt, int) { lt.fyl_ok = 0; }
void memory_window(Linetap&) {}
void buffer_trans1(Linetap&) {}
void buffer_trans2(Linetap&) {}
void file_open(Linetap& lt) { lt.fyl_ok = 0; }
int see_clr(Linetap&) { return 0; }
void save_window(Linetap&) {}

}  // namespace linetap
