// The capture-file viewer: two files side by side, grouped in the chosen format.
#include <string>

#include "hw/keys.h"
#include "linetap/shell/screen.h"
#include "linetap/view/render.h"
#include "linetap/view/view.h"

namespace linetap {

namespace {

using namespace hw::keys;

constexpr int kRowsPerWindow = 9;
constexpr int kFirstCol = 2;
constexpr int kEndCol = 62;

// The name as the file system gets it: the typed characters without the padding blanks.
std::string file_name(const char* padded) {
    std::string s(padded);
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

struct FileWindow {
    int top;          // 3 or 15
    int counter_row;  // 6 or 18
    std::int16_t& handle;
    const char* name;
};

// Draws the window from the handle's current position (the window start w); true when it
// was filled. Leaves the position after the last entry in (x, r).
bool draw(Linetap& lt, FileWindow& fw, std::uint32_t w, bool long_count, int& x, int& r) {
    plat::Pc& pc = lt.pc;
    plat::Files& files = pc.files();
    for (int row = fw.top; row < fw.top + kRowsPerWindow; ++row) {
        pc.gotoxy(kFirstCol, row);
        pc.cprintf("%*s", kEndCol - kFirstCol + 1, "");
    }
    const Format& format = format_of(lt);
    x = kFirstCol;
    r = fw.top;
    std::uint32_t c = w / static_cast<std::uint32_t>(format.chars);
    while (r < fw.top + kRowsPerWindow) {
        char entry[kMaxFormatChars];
        int got = 0;
        std::uint8_t ch;
        while (got < format.chars && files.read_byte(fw.handle, &ch) == 1)
            entry[got++] = static_cast<char>(ch);
        if (got < format.chars) {
            // A cut-off last entry shows as far as it goes.
            pc.gotoxy(x, r);
            pc.cputs(std::string(entry, static_cast<std::size_t>(got)));
            break;
        }
        show_entry(lt, format, entry, x, r);
        ++c;
        x += format.cells;
        if (x >= kEndCol) {
            x = kFirstCol;
            ++r;
        }
    }
    pc.gotoxy(70, fw.counter_row);
    if (long_count) {
        pc.printf("%10.0f", as_float(c));
    } else {
        pc.printf("%10i", static_cast<int>(c));
    }
    return r >= fw.top + kRowsPerWindow;
}

// Closes and opens the file again, then moves to the window start. Reading and dropping
// w characters and seeking to w leave the file at the same place; seeking keeps a step
// near the end of a large file as quick as one near its start.
void reopen_at(Linetap& lt, FileWindow& fw, std::uint32_t w) {
    plat::Files& files = lt.pc.files();
    files.close(fw.handle);
    fw.handle = static_cast<std::int16_t>(files.open_read(file_name(fw.name)));
    if (w > 0 && fw.handle >= 0) files.seek(fw.handle, static_cast<long>(w));
}

void save_show(Linetap& lt, FileWindow fw) {
    int x, r;
    draw(lt, fw, 0, false, x, r);
    lt.pc.cursor_type(2);
}

void see_files(Linetap& lt, FileWindow fw) {
    plat::Pc& pc = lt.pc;
    pc.cursor_type(2);
    std::uint32_t w = 0;
    const Format& format = format_of(lt);
    const long row = format.bytes_per_row * format.chars;
    for (;;) {
        int x, r;
        bool full = draw(lt, fw, w, true, x, r);
        if (full) {
            pc.gotoxy(kEndCol, fw.top + kRowsPerWindow - 1);
        } else {
            pc.gotoxy(x, r);
        }
        for (bool moved = false; !moved;) {
            lt.mem_key = static_cast<std::uint8_t>(pc.getch());
            if (pc.kbhit()) lt.mem_key = static_cast<std::uint8_t>(pc.getch());
            long start = w;
            ViewStep step = view_step(lt.mem_key, start, row, full);
            if (step == ViewStep::kLeave) {
                pc.cursor_type(0);
                return;
            }
            w = static_cast<std::uint32_t>(start);
            moved = step == ViewStep::kMoved;
        }
        reopen_at(lt, fw, w);
    }
}

void show_name(Linetap& lt, int row, const char* name) {
    plat::Pc& pc = lt.pc;
    pc.gotoxy(33, row);
    pc.printf("%14s", "");
    pc.gotoxy(34, row);
    pc.printf("%s", name);
}

}  // namespace

void save_window(Linetap& lt) {
    plat::Pc& pc = lt.pc;
    FileWindow upper{3, 6, lt.handler1, lt.file1};
    FileWindow lower{15, 18, lt.handler2, lt.file2};
    display_2(lt);
    mem_hlp(lt);
    pc.textcolor(14);
    pc.textbackground(0);
    if (lt.handler2 != -1) {
        show_name(lt, 14, lt.file2);
        save_show(lt, lower);
    }
    while (lt.handler1 != -1 || lt.handler2 != -1) {
        if (lt.handler1 != -1) {
            show_name(lt, 2, lt.file1);
            reopen_at(lt, upper, 0);
            see_files(lt, upper);
            if (lt.mem_key == kEsc) break;
        }
        if (lt.handler2 == -1) continue;
        show_name(lt, 14, lt.file2);
        reopen_at(lt, lower, 0);
        see_files(lt, lower);
        if (lt.mem_key != kTab) break;
    }
    display_2(lt);
    setup_menu(lt);
    menu_hlp(lt);
    if (lt.handler1 != -1) pc.files().close(lt.handler1);
    if (lt.handler2 != -1) pc.files().close(lt.handler2);
    lt.handler1 = lt.handler2 = -1;
}

}  // namespace linetap
