/*
 * Asks for two file names in a box and reports how the user left it. run_name_dialog repeats
 * dialog_once, which draws the box, reads file1 and then file2, refuses equal names and hands over
 * to the buttons. Each stage answers with a Step, and whatever isn't a finished name or a restart
 * ends the dialog. The names stay in lt, padded with blanks, and file_name strips them for the
 * file system. The message helpers share the box's bottom line, so a message must be followed by a
 * redraw of that line.
 */
#include "linetap/view/name_dialog.h"

#include <cctype>
#include <cstring>

#include "hw/keys.h"
#include "linetap/shell/screen.h"

namespace linetap {

namespace {

using namespace hw::keys;
constexpr int kNameLen = 12;  // typed characters; position 12 is always a blank

// kName stays inside dialog_once and kRestart inside run_name_dialog; the other three become a
// NameOutcome.
enum class Step { kName, kRestart, kOk, kWithout, kGiveUp };

void draw_dialog(Linetap& lt, const NameDialogLook& look) {
    plat::Pc& pc = lt.pc;
    pc.textbackground(15);
    pc.textcolor(15);
    framed_box(lt, 20, 6, 47, 19);
    pc.textbackground(1);
    pc.textcolor(15);
    // Clears both fields on each restart. Typed characters later appear in these colours, because
    // keep_char_at keeps what is on screen.
    for (int row : {10, 13}) write_at(lt, 23, row, "                  ");
    look.legend(lt);
    if (look.with_f1) {
        pc.textbackground(15);
        pc.textcolor(4);
        write_at(lt, 23, 15, "F1");
        pc.textcolor(0);
        write_at(lt, 25, 15, "Continue w/out saving");
    }
    pc.textbackground(2);
    pc.textcolor(0);
    write_at(lt, 25, 17, "   OK   ");
    write_at(lt, 35, 17, " Cancel ");
    pc.gotoxy(23, 9);
    pc.printf("%s", look.label1);
    pc.gotoxy(23, 12);
    pc.printf("%s", look.label2);
    pc.gotoxy(27, 6);
    pc.printf("%s", look.title);
    pc.cursor_type(2);
}

bool accepted(int c, int p) {
    // Must come before isalnum, which is defined only for unsigned char values and EOF.
    if (c > 127) return false;
    if (std::isalnum(c)) return true;
    return c == '.' && p > 0;
}

// Reads one name into `name` (13 characters, blank-padded, zero at 13) on `row`.
Step enter_name(Linetap& lt, char* name, int row, bool with_f1) {
    plat::Pc& pc = lt.pc;
    int p = 0;
    for (;;) {
        while (p < kNameLen) {
            const int col = 24 + p;
            pc.gotoxy(col, row);
            int c = pc.getch();
            // Stored before it is checked: a refused key is overwritten by the next one, as p
            // doesn't move. After F1 or Esc the key is still in the buffer, so the name counts
            // only when kName is returned.
            name[p] = static_cast<char>(c);
            if (with_f1 && c == kF1) return Step::kWithout;
            if (c == kEsc) return Step::kGiveUp;
            if (c == kTab || c == kEnter) {
                // Overwrites the ending key too. "AB" and Enter gives p = 2, so 11 blanks fill
                // positions 2 to 12. Enter at once gives an all-blank name. The buffer needs 14
                // bytes.
                std::memset(name + p, ' ', 13 - p);
                keep_char_at(lt, col, row, ' ');
                name[13] = 0;
                return Step::kName;
            }
            if (accepted(c, p)) {
                keep_char_at(lt, col, row, static_cast<std::uint8_t>(c));
                ++p;
            } else if (c == kBackspace) {
                keep_char_at(lt, col, row, ' ');
                // At the first position p stays 0 and just the cell is blanked.
                if (p > 0) --p;
                keep_char_at(lt, 24 + p, row, ' ');
            } else {
                keep_char_at(lt, col, row, ' ');
            }
        }
        // All twelve typed: the cursor waits after the field for the end of the name.
        pc.gotoxy(36, row);
        // A blank ends the name here, though it is refused earlier. Other keys leave p at 12, so
        // the inner loop is skipped and the wait goes on; Backspace reopens position 11, column
        // 35.
        int c = pc.getch();
        if (with_f1 && c == kF1) return Step::kWithout;
        if (c == kEsc) return Step::kGiveUp;
        if (c == kTab || c == kEnter || c == ' ') {
            name[12] = ' ';
            name[13] = 0;
            return Step::kName;
        }
        if (c == kBackspace) {
            keep_char_at(lt, 35, row, ' ');
            p = kNameLen - 1;
        }
    }
}

void show_button(Linetap& lt, int x, const char* text, bool focused) {
    plat::Pc& pc = lt.pc;
    pc.textbackground(2);
    pc.textcolor(focused ? 15 : 0);
    write_at(lt, x, 17, text);
}

// Tab goes from OK to Cancel and from there back to typing, through kRestart.
Step buttons(Linetap& lt, bool with_f1) {
    plat::Pc& pc = lt.pc;
    pc.cursor_type(0);
    show_button(lt, 25, "   OK   ", true);
    bool on_ok = true;
    for (;;) {
        int c = pc.getch();
        if (with_f1 && c == kF1) return Step::kWithout;
        if (on_ok) {
            if (c == kEnter) return Step::kOk;
            if (c == kEsc) return Step::kGiveUp;
            if (c == kTab) {
                show_button(lt, 25, "   OK   ", false);
                show_button(lt, 35, " Cancel ", true);
                on_ok = false;
            }
        } else {
            if (c == kEnter || c == kEsc) return Step::kGiveUp;
            if (c == kTab) {
                show_button(lt, 35, " Cancel ", false);
                pc.cursor_type(2);
                return Step::kRestart;
            }
        }
    }
}

Step dialog_once(Linetap& lt, const NameDialogLook& look) {
    plat::Pc& pc = lt.pc;
    draw_dialog(lt, look);
    Step s = enter_name(lt, lt.file1, 10, look.with_f1);
    if (s != Step::kName) return s;
    s = enter_name(lt, lt.file2, 13, look.with_f1);
    if (s != Step::kName) return s;
    // Blank padding makes a comparison of 13 bytes enough. Two empty names are equal as well and
    // are refused.
    if (std::memcmp(lt.file1, lt.file2, 13) == 0) {
        pc.cursor_type(0);
        frame_message(lt, " Same file  not allowed ");
        pc.getch();
        pc.cursor_type(2);
        redraw_frame_line(lt);
        return Step::kRestart;
    }
    return buttons(lt, look.with_f1);
}

}  // namespace

NameOutcome run_name_dialog(Linetap& lt, const NameDialogLook& look) {
    Step s;
    do {
        s = dialog_once(lt, look);
    } while (s == Step::kRestart);
    // Leaving from the name entry would otherwise keep the cursor visible.
    lt.pc.cursor_type(0);
    if (s == Step::kOk) return NameOutcome::kOk;
    return s == Step::kWithout ? NameOutcome::kWithout : NameOutcome::kGiveUp;
}

void frame_message(Linetap& lt, const char* text) {
    lt.pc.textcolor(4 + 128);
    lt.pc.textbackground(0);
    write_at(lt, 22, 19, text);
}

void redraw_frame_line(Linetap& lt) {
    plat::Pc& pc = lt.pc;
    pc.textcolor(15);
    pc.textbackground(15);
    pc.gotoxy(22, 19);
    // Covers columns 22 to 45, the line between the frame's corners, so a message may have at most
    // 24 characters.
    for (int i = 0; i < 24; ++i) pc.cprintf("%c", 0xC4);
}

int ask_yes_no(Linetap& lt, const char* question) {
    frame_message(lt, question);
    int c;
    do {
        // Small y and n count too; other keys, Esc included, are ignored.
        c = std::toupper(lt.pc.getch());
    } while (c != 'Y' && c != 'N');
    redraw_frame_line(lt);
    return c == 'Y' ? 1 : 0;
}

std::string file_name(const char* stored) {
    // Takes 13 characters whatever they hold, so the stored name must be padded. "LOG.TXT" with
    // six blanks has its last character at index 6 and gives 7 characters; all blanks give an
    // empty string.
    std::string s(stored, 13);
    std::size_t end = s.find_last_not_of(' ');
    return end == std::string::npos ? std::string() : s.substr(0, end + 1);
}

}  // namespace linetap
