// The drop-down menu under File and the two menu-bar titles.
#include "linetap/shell/menu.h"

#include "linetap/shell/screen.h"

namespace linetap {

namespace {

constexpr int kPlainBack = 15, kHighlightBack = 2;
constexpr int kTextBlack = 0, kHotRed = 4;

// Paints the whole item in black, its hot letter included, so hot_letter must come after it. The
// padding blanks in the text carry the background across the full width of the box.
void item_text(Linetap& lt, int n, int back) {
    const MenuItem& it = kMenuItems[n - 1];
    lt.pc.textbackground(back);
    lt.pc.textcolor(kTextBlack);
    write_at(lt, kMenuColumn, it.row, it.text);
}

void hot_letter(Linetap& lt, int n, int back) {
    const MenuItem& it = kMenuItems[n - 1];
    lt.pc.textbackground(back);
    lt.pc.textcolor(kHotRed);
    lt.pc.gotoxy(it.hot_column, it.row);
    // The screen column is turned into an index in the text: for "Go Monitor " the hot column 8
    // less 5 gives index 3, the M.
    lt.pc.cprintf("%c", it.text[it.hot_column - kMenuColumn]);
}

// "File" black on green with a red F.
void file_title(Linetap& lt) {
    lt.pc.textbackground(kHighlightBack);
    lt.pc.textcolor(kTextBlack);
    write_at(lt, 5, 1, "ile");
    lt.pc.textcolor(kHotRed);
    write_at(lt, 4, 1, "F");
}

// Every drawer but setup_menu: relies on the box being on screen.
void highlight(Linetap& lt, int selected) {
    // Repaints all seven items, so it needn't know which one was highlighted before.
    for (int n = 1; n <= kMenuItemCount; ++n)
        if (n != selected) item_text(lt, n, kPlainBack);
    file_title(lt);
    item_text(lt, selected, kHighlightBack);
    hot_letter(lt, selected, kHighlightBack);
    for (int n = 1; n <= kMenuItemCount; ++n)
        if (n != selected) hot_letter(lt, n, kPlainBack);
}

}  // namespace

void setup_menu(Linetap& lt) {
    plat::Pc& pc = lt.pc;
    pc.textbackground(kPlainBack);
    pc.textcolor(kTextBlack);
    // The frame runs on rows 2 and 10 and columns 4 and 16, leaving rows 3 to 9 and columns 5 to
    // 15 for seven items of 11 characters. The other drawers need this box drawn first.
    framed_box(lt, 3, 2, 17, 10);

    for (int n = 2; n <= kMenuItemCount; ++n) item_text(lt, n, kPlainBack);
    file_title(lt);
    item_text(lt, 1, kHighlightBack);
    hot_letter(lt, 1, kHighlightBack);
    for (int n = 2; n <= kMenuItemCount; ++n) hot_letter(lt, n, kPlainBack);
}

void open_menu(Linetap& lt) {
    highlight(lt, 2);
}
void record_menu(Linetap& lt) {
    highlight(lt, 3);
}
void go_menu(Linetap& lt) {
    highlight(lt, 4);
}
void host_menu(Linetap& lt) {
    highlight(lt, 5);
}
void trans_menu(Linetap& lt) {
    highlight(lt, 6);
}
void quit_menu(Linetap& lt) {
    highlight(lt, 7);
}

void file_menu(Linetap& lt) {
    file_title(lt);
    lt.pc.textbackground(kPlainBack);
    lt.pc.textcolor(kTextBlack);
    write_at(lt, 11, 1, "elp");
    lt.pc.textcolor(kHotRed);
    write_at(lt, 10, 1, "H");
}

// The reverse of file_menu: Help goes on green and "File" is rewritten without its red F. Calling
// file_menu turns Help plain again.
void help_key(Linetap& lt) {
    lt.pc.textbackground(kHighlightBack);
    lt.pc.textcolor(kTextBlack);
    write_at(lt, 11, 1, "elp");
    lt.pc.textcolor(kHotRed);
    write_at(lt, 10, 1, "H");
    lt.pc.gotoxy(4, 1);
    lt.pc.printf("File");
}

void status_text(Linetap& lt, const char* text) {
    lt.pc.gotoxy(26, 1);
    // The padding wipes a longer earlier text. The field covers columns 26 to 79, and a text over
    // 54 characters would run past it; the Go Host status fills it exactly.
    lt.pc.printf("%54s", text);
}

}  // namespace linetap
