#include "linetap/view/render.h"

#include "hw/keys.h"

namespace linetap {

namespace {
using namespace hw::keys;
constexpr int kYellow = 14, kBlack = 0;  // the viewers' colours
}  // namespace

void show_byte(Linetap& lt, const Format& f, std::uint8_t b, int x, int y) {
    lt.pc.gotoxy(x, y);
    render_byte(lt, f, b, f.cells, kYellow, kBlack);
}

void show_entry(Linetap& lt, const Format& f, const char* chars, int x, int y) {
    lt.pc.gotoxy(x, y);
    render_entry(lt, f, chars, f.cells, kYellow, kBlack);
}

ViewStep view_step(std::uint8_t key, long& start, long row, bool more) {
    switch (key) {
        case kDown:
            // At the end of the data the key still counts as a move although start stays where it
            // is.
            if (more) start += row;
            return ViewStep::kMoved;
        case kPgDn:
            if (more) start += 8 * row;
            return ViewStep::kMoved;
        case kUp:
            // Clamped at 0 so that start never goes negative: with row 16, a start of 40 becomes
            // 24 and a start of 10 becomes 0.
            start = start > row ? start - row : 0;
            return ViewStep::kMoved;
        case kPgUp:
            start = start > 8 * row ? start - 8 * row : 0;
            return ViewStep::kMoved;
        case kTab:
        case kEsc:
            return ViewStep::kLeave;
        default:
            return ViewStep::kOther;
    }
}

}  // namespace linetap
