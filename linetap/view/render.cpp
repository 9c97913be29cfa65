#include "linetap/view/render.h"

#include "linetap/shell/screen.h"

namespace linetap {

namespace {

// The control bytes that would move the cursor, and the colour of the block shown instead.
int control_colour(std::uint8_t b) {
    switch (b) {
        case 7:
            return 4;  // bell: red
        case 8:
            return 2;  // backspace: green
        case 10:
            return 1;  // line feed: blue
        case 13:
            return 5;  // carriage return: magenta
        default:
            return -1;
    }
}

}  // namespace

void show_char_cell(Linetap& lt, std::uint8_t b, int x, int y) {
    plat::Pc& pc = lt.pc;
    pc.gotoxy(x, y);
    int colour = control_colour(b);
    if (colour < 0) {
        pc.cprintf("%c", b);
        return;
    }
    std::uint8_t saved = pc.text_attr();
    pc.textcolor(colour);
    pc.textbackground(0);
    pc.cprintf("%c", 0xB0);
    pc.set_text_attr(saved);
}

void show_byte(Linetap& lt, int type, std::uint8_t b, int x, int y) {
    plat::Pc& pc = lt.pc;
    switch (type) {
        case 0:
            show_char_cell(lt, b, x, y);
            break;
        case 1:
            binary(lt, b);
            pc.gotoxy(x, y);
            for (int k = 8; k >= 1; --k) pc.cprintf("%i", lt.bin[k]);
            pc.cprintf("  ");
            break;
        default:
            pc.gotoxy(x, y);
            if (b <= 0x0F) {
                pc.cprintf("0%X ", b);
            } else {
                pc.cprintf("%X ", b);
            }
    }
}

}  // namespace linetap
