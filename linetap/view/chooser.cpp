// The format chooser the viewers open with.
#include "hw/keys.h"
#include "linetap/formats.h"
#include "linetap/shell/screen.h"
#include "linetap/view/view.h"

namespace linetap {

namespace {

using namespace hw::keys;
}

// The answer is left in lt: fyl_ok tells whether a format was taken, type_y which one. The ano
// argument changes just the title. Each call starts again at format 0.
void text_type(Linetap& lt, int ano) {
    plat::Pc& pc = lt.pc;
    error_msg(lt, 15, 0);
    pc.textcolor(4);
    pc.textbackground(15);
    pc.gotoxy(33, 8);
    pc.cprintf("%s", ano == 2 ? " Open  data as " : " Group data as ");
    uart_color(lt, 36, 11, 8);
    lt.type_y = 0;
    for (;;) {
        pc.textcolor(0);
        pc.textbackground(2);
        pc.gotoxy(37, 11);
        pc.cprintf("%s", kFormats[lt.type_y].label);
        switch (pc.getch()) {
            case kDown:
                lt.type_y = static_cast<std::int16_t>((lt.type_y + 1) % kFormatCount);
                break;
            case kUp:
                // Adding kFormatCount - 1 steps back without going negative: from 0 it gives the
                // last format, where a plain subtraction would index kFormats at -1.
                lt.type_y =
                    static_cast<std::int16_t>((lt.type_y + kFormatCount - 1) % kFormatCount);
                break;
            case kEnter:
                lt.fyl_ok = 1;
                return;
            case kEsc:
                // type_y keeps the format last shown, so callers must test fyl_ok first.
                lt.fyl_ok = 0;
                return;
            default:
                break;
        }
    }
}

}  // namespace linetap
