// Monitor mode: the PC sits between the two devices, relays data (in the receive handlers)
// and handshake lines (in the poll), and shows and captures both directions.
#include "linetap/capture/capture.h"
#include "linetap/capture/live.h"
#include "linetap/shell/screen.h"

namespace linetap {

void main_1(Linetap& lt) {
    plat::Pc& pc = lt.pc;
    Live lv;
    live_start(lt, lv);
    display_2(lt);
    pc.textbackground(15);
    pc.textcolor(128);
    pc.gotoxy(32, 1);
    pc.cprintf("<< Monitor >>");
    go_hlp(lt);

    for (;;) {
        live_pass(lt, lv);
        if (end_requested(lt)) end_as_requested(lt, lv);
        if (pc.kbhit()) break;
    }
    pc.getch();  // of a two-byte key the second byte is left for the menu
    live_end(lt, lv);
}

}  // namespace linetap
