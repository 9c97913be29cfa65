#include "linetap/view/render.h"

namespace linetap {

namespace {
constexpr int kYellow = 14, kBlack = 0;  // the viewers' colours
}

void show_byte(Linetap& lt, const Format& f, std::uint8_t b, int x, int y) {
    lt.pc.gotoxy(x, y);
    render_byte(lt, f, b, f.cells, kYellow, kBlack);
}

void show_entry(Linetap& lt, const Format& f, const char* chars, int x, int y) {
    lt.pc.gotoxy(x, y);
    render_entry(lt, f, chars, f.cells, kYellow, kBlack);
}

}  // namespace linetap
