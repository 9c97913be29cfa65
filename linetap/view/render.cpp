#include "linetap/view/render.h"

#include "linetap/capture/render.h"

namespace linetap {

namespace {
constexpr int kYellow = 14, kBlack = 0;  // the viewers' colours
}

void show_char_cell(Linetap& lt, std::uint8_t b, int x, int y) {
    lt.pc.gotoxy(x, y);
    render_byte(lt, b, 0, 2, kYellow, kBlack);
}

void show_byte(Linetap& lt, int type, std::uint8_t b, int x, int y) {
    lt.pc.gotoxy(x, y);
    render_byte(lt, b, type, 2, kYellow, kBlack);
}

}  // namespace linetap
