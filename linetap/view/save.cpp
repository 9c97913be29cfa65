// The save dialog before a live mode: two capture-file names, the same-name check, and the
// creation of both files (or none).
#include <cctype>
#include <cstring>
#include <string>

#include "linetap/shell/screen.h"
#include "linetap/view/view.h"

namespace linetap {

namespace {

constexpr int kBackspace = 8, kTab = 9, kEnter = 13, kEsc = 27, kF1 = 59;
constexpr int kNameLen = 12;  // typed characters; position 12 is always a blank

enum class Outcome { kName, kRestart, kWithout, kGiveUp, kCreated };

void at(plat::Pc& pc, int x, int y, const char* text) {
    pc.gotoxy(x, y);
    pc.cprintf("%s", text);
}

void put_char(plat::Pc& pc, int x, int y, std::uint8_t c) {
    pc.gotoxy(x, y);
    pc.printf("%c", c);
}

void draw_dialog(Linetap& lt) {
    plat::Pc& pc = lt.pc;
    pc.textbackground(15);
    pc.textcolor(15);
    for (int row = 6; row <= 19; ++row) at(pc, 20, row, "                            ");
    for (int col = 21; col <= 46; ++col) {
        for (int row : {6, 19}) {
            pc.gotoxy(col, row);
            pc.cprintf("%c", 0xC4);
        }
    }
    for (int row = 6; row <= 19; ++row) {
        for (int col : {21, 46}) {
            pc.gotoxy(col, row);
            pc.cprintf("%c", 0xB3);
        }
    }
    const int corner_x[] = {21, 46, 21, 46}, corner_y[] = {6, 6, 19, 19};
    const std::uint8_t corner_ch[] = {0xDA, 0xBF, 0xC0, 0xD9};
    for (int i = 0; i < 4; ++i) {
        pc.gotoxy(corner_x[i], corner_y[i]);
        pc.cprintf("%c", corner_ch[i]);
    }
    pc.textbackground(1);
    pc.textcolor(15);
    for (int row : {10, 13}) at(pc, 23, row, "                  ");
    save_hlp(lt);
    pc.textbackground(15);
    pc.textcolor(4);
    at(pc, 23, 15, "F1");
    pc.textcolor(0);
    at(pc, 25, 15, "Continue w/out saving");
    pc.textbackground(2);
    pc.textcolor(0);
    at(pc, 25, 17, "   OK   ");
    at(pc, 35, 17, " Cancel ");
    pc.gotoxy(23, 9);
    pc.printf("Dte1");
    pc.gotoxy(23, 12);
    pc.printf("Dte2/Dce2");
    pc.gotoxy(27, 6);
    pc.printf(" Save File As ");
    pc.cursor_type(2);
}

// A message over the bottom frame line, waiting for a key.
void frame_message(plat::Pc& pc, const char* text) {
    pc.textcolor(4 + 128);
    pc.textbackground(0);
    at(pc, 22, 19, text);
}

void redraw_frame_line(plat::Pc& pc) {
    pc.textcolor(15);
    pc.textbackground(15);
    pc.gotoxy(22, 19);
    for (int i = 0; i < 24; ++i) pc.cprintf("%c", 0xC4);
}

bool accepted(int c, int p) {
    if (c > 127) return false;
    if (std::isalnum(c)) return true;
    return c == '.' && p > 0;
}

// Reads one name into `name` (13 characters, blank-padded, zero at 13) on `row`.
Outcome enter_name(plat::Pc& pc, char* name, int row) {
    int p = 0;
    for (;;) {
        while (p < kNameLen) {
            const int col = 24 + p;
            pc.gotoxy(col, row);
            int c = pc.getch();
            name[p] = static_cast<char>(c);
            if (c == kF1) return Outcome::kWithout;
            if (c == kEsc) return Outcome::kGiveUp;
            if (c == kTab || c == kEnter) {
                std::memset(name + p, ' ', 13 - p);
                put_char(pc, col, row, ' ');
                name[13] = 0;
                return Outcome::kName;
            }
            if (accepted(c, p)) {
                put_char(pc, col, row, static_cast<std::uint8_t>(c));
                ++p;
            } else if (c == kBackspace) {
                put_char(pc, col, row, ' ');
                if (p > 0) --p;
                put_char(pc, 24 + p, row, ' ');
            } else {
                put_char(pc, col, row, ' ');
            }
        }
        // All twelve typed: the cursor waits after the field for the end of the name.
        pc.gotoxy(36, row);
        int c = pc.getch();
        if (c == kF1) return Outcome::kWithout;
        if (c == kEsc) return Outcome::kGiveUp;
        if (c == kTab || c == kEnter || c == ' ') {
            name[12] = ' ';
            name[13] = 0;
            return Outcome::kName;
        }
        if (c == kBackspace) {
            put_char(pc, 35, row, ' ');
            p = kNameLen - 1;
        }
    }
}

// The name given to the file system: the stored name without its padding blanks.
std::string file_name(const char* name) {
    std::string s(name, 13);
    std::size_t end = s.find_last_not_of(' ');
    return end == std::string::npos ? std::string() : s.substr(0, end + 1);
}

// Both files or neither: a failure on the second removes the first again.
Outcome create_files(Linetap& lt) {
    plat::Pc& pc = lt.pc;
    const std::string name1 = file_name(lt.file1), name2 = file_name(lt.file2);
    int h1 = name1.empty() ? -1 : pc.files().create_text(name1);
    if (h1 >= 0) {
        int h2 = name2.empty() ? -1 : pc.files().create_text(name2);
        if (h2 >= 0) {
            lt.handler1 = static_cast<std::int16_t>(h1);
            lt.handler2 = static_cast<std::int16_t>(h2);
            return Outcome::kCreated;
        }
        pc.files().close(h1);
        plat::Files::remove(name1);
    }
    frame_message(pc, "Disk or File Name error ");
    pc.getch();
    redraw_frame_line(pc);
    return save_clr(lt) ? Outcome::kWithout : Outcome::kGiveUp;
}

void show_button(plat::Pc& pc, int x, const char* text, bool focused) {
    pc.textbackground(2);
    pc.textcolor(focused ? 15 : 0);
    at(pc, x, 17, text);
}

Outcome buttons(Linetap& lt) {
    plat::Pc& pc = lt.pc;
    pc.cursor_type(0);
    show_button(pc, 25, "   OK   ", true);
    bool on_ok = true;
    for (;;) {
        int c = pc.getch();
        if (c == kF1) return Outcome::kWithout;
        if (on_ok) {
            if (c == kEnter) return create_files(lt);
            if (c == kEsc) return Outcome::kGiveUp;
            if (c == kTab) {
                show_button(pc, 25, "   OK   ", false);
                show_button(pc, 35, " Cancel ", true);
                on_ok = false;
            }
        } else {
            if (c == kEnter || c == kEsc) return Outcome::kGiveUp;
            if (c == kTab) {
                show_button(pc, 35, " Cancel ", false);
                pc.cursor_type(2);
                return Outcome::kRestart;
            }
        }
    }
}

Outcome dialog_once(Linetap& lt) {
    plat::Pc& pc = lt.pc;
    draw_dialog(lt);
    Outcome o = enter_name(pc, lt.file1, 10);
    if (o != Outcome::kName) return o;
    o = enter_name(pc, lt.file2, 13);
    if (o != Outcome::kName) return o;
    if (std::memcmp(lt.file1, lt.file2, 13) == 0) {
        pc.cursor_type(0);
        frame_message(pc, " Same file  not allowed ");
        pc.getch();
        pc.cursor_type(2);
        redraw_frame_line(pc);
        return Outcome::kRestart;
    }
    return buttons(lt);
}

}  // namespace

void saving(Linetap& lt) {
    Outcome o;
    do {
        o = dialog_once(lt);
    } while (o == Outcome::kRestart);
    lt.fyl_ok = o == Outcome::kCreated ? 1 : o == Outcome::kWithout ? 2 : 0;
    lt.pc.cursor_type(0);
}

int save_clr(Linetap& lt) {
    plat::Pc& pc = lt.pc;
    frame_message(pc, "  Continue W/O saving?  ");
    int c;
    do {
        c = std::toupper(pc.getch());
    } while (c != 'Y' && c != 'N');
    redraw_frame_line(pc);
    return c == 'Y' ? 1 : 0;
}

}  // namespace linetap
