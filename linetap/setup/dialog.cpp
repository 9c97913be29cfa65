// The UART setup dialog: both ports' addresses and IRQs and the common line settings.
#include "hw/keys.h"
#include "linetap/setup/frame_line.h"
#include "linetap/setup/setup.h"
#include "linetap/shell/screen.h"
#include "platform/format.h"

namespace linetap {

namespace {

using namespace hw::keys;
// kWhite and kGrey share the number 15: the first is used for text, the second as a background.
constexpr int kBlack = 0, kBlue = 1, kGreen = 2, kYellow = 14, kWhite = 15, kGrey = 15;

// y also places the field's box, and the value of a port or IRQ field. The other fields write
// their values to literal rows, which have to move along with it.
struct Label {
    const char* text;
    int x, y;
};
constexpr Label kPort1{"Port 1", 23, 7}, kIrq1{"IRQ 1", 39, 7}, kPort2{"Port 2", 23, 9},
    kIrq2{"IRQ 2", 39, 9}, kBaud{"Baudrate", 25, 11}, kWord{"Word length", 25, 13},
    kStop{"Stop bit", 25, 15}, kParen{"Parity enable", 25, 17}, kParity{"Parity", 25, 19};

void text_at(Linetap& lt, int x, int y, int fg, int bg, const char* text) {
    lt.pc.textcolor(fg);
    lt.pc.textbackground(bg);
    write_at(lt, x, y, text);
}

void label(Linetap& lt, const Label& l, int fg) {
    text_at(lt, l.x, l.y, fg, kGrey, l.text);
}

void blanks(Linetap& lt, int x, int y, int n, int bg) {
    lt.pc.textbackground(bg);
    lt.pc.gotoxy(x, y);
    for (int i = 0; i < n; ++i) lt.pc.cprintf(" ");
}

// The current entry of a list, white on green at (x, y).
void value_at(Linetap& lt, int x, int y, const std::string& text) {
    text_at(lt, x, y, kWhite, kGreen, text.c_str());
}

// Paints the whole dialog once per opening; afterwards the fields and buttons repaint only their
// own cells.
void draw_dialog(Linetap& lt) {
    plat::Pc& pc = lt.pc;
    pc.textcolor(kWhite);
    pc.textbackground(kGrey);
    framed_box(lt, 20, 5, 53, 22);
    pc.gotoxy(27, 5);
    pc.cprintf(" *** UART SETUP *** ");

    // x and size have to agree with the cells the fields blank later: Stop bit has 34 and 3,
    // Parity 31 and 4, the same numbers show_stop and fields pass to blanks.
    struct Field {
        const Label& label;
        int x, size;
    };
    const Field fields[] = {{kPort1, 29, 6}, {kIrq1, 44, 4},  {kPort2, 29, 6},
                            {kIrq2, 44, 4},  {kBaud, 33, 10}, {kWord, 36, 3},
                            {kStop, 34, 3},  {kParen, 38, 3}, {kParity, 31, 4}};
    for (const Field& f : fields) {
        label(lt, f.label, kBlack);
        uart_color(lt, static_cast<std::int16_t>(f.x), static_cast<std::int16_t>(f.label.y),
                   static_cast<std::int16_t>(f.size));
    }

    text_at(lt, 27, 21, kBlack, kGreen, "   OK   ");
    text_at(lt, 37, 21, kBlack, kGreen, " Cancel ");

    // The rows of the two ports. This comes after the loop above because the green cells, columns
    // 30 to 33, lie inside the port boxes that start at 29.
    for (int y : {7, 9}) {
        blanks(lt, 35, y, 1, kGrey);
        blanks(lt, 30, y, 4, kGreen);
    }
}

// One list field: shows the current entry, Up and Down step through the entries.
// True when the entry was accepted (Enter or Tab), false on Esc.
template <class Show, class Step>
bool pick(Linetap& lt, Show show, Step step) {
    // show runs before each key is read, so step only has to change the index; a key without a
    // meaning here just repaints the entry.
    for (;;) {
        show();
        switch (lt.pc.getch()) {
            case kDown:
                step(+1);
                break;
            case kUp:
                step(-1);
                break;
            case kEnter:
            case kTab:
                return true;
            case kEsc:
                return false;
            default:
                break;
        }
    }
}

// Moves a list index by one, wrapping at both ends.
auto wrapping(std::int16_t& index, int count) {
    // Adding count keeps the dividend from going negative, as % would then give a negative index:
    // from 0, Up in a list of 19 gives (0 - 1 + 19) % 19 = 18. The index is held by reference, so
    // the caller's field changes at once, even if the user then leaves with Esc.
    return [&index, count](int dir) {
        index = static_cast<std::int16_t>((index + dir + count) % count);
    };
}

// An IRQ field; an IRQ that is in use, or that port 1 already has, is refused.
bool irq_field(Linetap& lt, const Label& l, std::int16_t& index, std::int16_t address,
               std::int16_t& accepted, bool second_port) {
    label(lt, l, kYellow);
    irq_hlp(lt);
    // The two standard addresses choose the starting entry each time the field is entered,
    // replacing an earlier choice; with another address the last index stays.
    if (address == 0x3F8) index = 2;
    if (address == 0x2F8) index = 1;
    for (;;) {
        bool ok = pick(
            lt, [&] { value_at(lt, 45, l.y, plat::format("%2d", irq[index])); },
            wrapping(index, 10));
        if (!ok) return false;
        irq_test(lt, irq[index]);
        // Has to follow irq_test, whose verdict in irq_passed it overrides. irq1tmp is already
        // valid because fields completes port 1 first.
        if (second_port && irq[index] == lt.irq1tmp) lt.irq_passed = 0;
        if (lt.irq_passed == 1) break;
        // The refused entry stays selected, and the loop lets the user step on from it.
        frame_line_message(lt, plat::format(" Error! IRQ %d Not Available ", irq[index]));
    }
    accepted = irq[index];
    label(lt, l, kBlack);
    return true;
}

bool address_field(Linetap& lt, const Label& l, std::int16_t& accepted, bool second_port) {
    label(lt, l, kYellow);
    addr_hlp(lt);
    std::uint16_t a = second_port ? port2_add(lt, l.y) : port1_add(lt, l.y);
    // Zero means the user left the field, so it can never be taken as a port address.
    if (a == 0) return false;
    label(lt, l, kBlack);
    accepted = static_cast<std::int16_t>(a);
    return true;
}

// A plain list field: label yellow while it is active, black once it is left.
template <class Show, class Step>
bool list_field(Linetap& lt, const Label& l, Show show, Step step) {
    label(lt, l, kYellow);
    if (!pick(lt, show, step)) return false;
    label(lt, l, kBlack);
    return true;
}

// Brings stop_y in line with the word length before showing it, because the word length may have
// changed since stop_y was chosen. With 8 data bits and 2 stop bits (stop_y 2), a later switch to
// 5 data bits turns it into 1, shown as 1.5. fields always passes through here, so store gets a
// matching pair.
void show_stop(Linetap& lt) {
    // 1.5 stop bits go with 5-bit words only, 2 with longer ones.
    if (lt.word_y == 0 && lt.stop_y == 2) lt.stop_y = 1;
    if (lt.word_y != 0 && lt.stop_y == 1) lt.stop_y = 2;
    if (lt.stop_y == 1) {
        value_at(lt, 34, 15, plat::format("%1.1f", stop[1]));
    } else {
        // "1.5" fills columns 34 to 36 and a single digit only 35, so the old text is cleared
        // first.
        blanks(lt, 34, 15, 3, kBlue);
        value_at(lt, 35, 15, plat::format("%1.0f", stop[lt.stop_y]));
    }
}

// Fields from Port 1 to Parity, in their fixed order; false when the user left with Esc.
bool fields(Linetap& lt) {
    // The order matters: each IRQ field reads the address accepted just before it, and the second
    // one compares with port 1's IRQ.
    if (!address_field(lt, kPort1, lt.portemp1_addr, false)) return false;
    if (!irq_field(lt, kIrq1, lt.irq1_y, lt.portemp1_addr, lt.irq1tmp, false)) return false;
    if (!address_field(lt, kPort2, lt.portemp2_addr, true)) return false;
    if (!irq_field(lt, kIrq2, lt.irq2_y, lt.portemp2_addr, lt.irq2tmp, true)) return false;

    auto show_baud = [&] {
        // Entry 3 has a fraction that "%6.0f" would round away. Both formats are six wide, so a
        // short rate fully covers "115200".
        const char* fmt = lt.baud_y == 3 ? "%6.1f" : "%6.0f";
        value_at(lt, 35, 11, plat::format(fmt, static_cast<double>(baud[lt.baud_y])));
    };
    // The counts given to wrapping are literals and must follow the lengths of the lists; 19 is
    // also the size of baudrate.
    if (!list_field(lt, kBaud, show_baud, wrapping(lt.baud_y, 19))) return false;

    auto show_word = [&] { value_at(lt, 37, 13, plat::format("%d", word[lt.word_y])); };
    if (!list_field(lt, kWord, show_word, wrapping(lt.word_y, 4))) return false;

    // The direction is ignored since each word length allows just two values: 1 or 1.5 with 5 data
    // bits, 1 or 2 otherwise.
    auto toggle_stop = [&](int) {
        lt.stop_y = static_cast<std::int16_t>(lt.stop_y != 0 ? 0 : lt.word_y == 0 ? 1 : 2);
    };
    if (!list_field(
            lt, kStop, [&] { show_stop(lt); }, toggle_stop))
        return false;

    auto show_paren = [&] { value_at(lt, 39, 17, plat::format("%c", paren[lt.paren_y])); };
    if (!list_field(lt, kParen, show_paren, wrapping(lt.paren_y, 2))) return false;

    // Without parity the last field is skipped. parbit_y keeps its old value and store still
    // copies it, so paritybit counts only when parenable is not 'N'.
    if (paren[lt.paren_y] == 'N') {
        blanks(lt, 31, 19, 4, kBlue);
        return true;
    }
    auto show_parity = [&] {
        // "ODD" is one cell shorter than "EVEN" and would leave its N standing.
        if (lt.parbit_y == 1) blanks(lt, 31, 19, 4, kBlue);
        value_at(lt, 31, 19, lt.parbit_y == 0 ? "EVEN" : "ODD");
    };
    return list_field(lt, kParity, show_parity, wrapping(lt.parbit_y, 2));
}

// Copies the dialog's working state into the line settings without checking it, so callers must
// have tested ports and IRQs first. bauding gets the rate, rating its index in the list.
void store(Linetap& lt) {
    lt.port1_addr = lt.portemp1_addr;
    lt.irq1 = static_cast<std::uint16_t>(lt.irq1tmp);
    lt.port2_addr = lt.portemp2_addr;
    lt.irq2 = static_cast<std::uint16_t>(lt.irq2tmp);
    lt.bauding = baud[lt.baud_y];
    lt.rating = lt.baud_y;
    lt.wordlength = static_cast<std::uint16_t>(word[lt.word_y]);
    lt.stopbit = stop[lt.stop_y];
    lt.parenable = paren[lt.paren_y];
    lt.paritybit = static_cast<std::uint16_t>(lt.parbit_y);
    lt.uart_opt = 'Y';
}

// kLeave is Enter on Cancel or Esc on either button; kAgain is Tab past Cancel, which leads back
// to Port 1.
enum class Buttons { kOk, kLeave, kAgain };

Buttons buttons(Linetap& lt) {
    text_at(lt, 27, 21, kWhite, kGreen, "   OK   ");
    for (;;) {
        int key = lt.pc.getch();
        if (key == kEnter) return Buttons::kOk;
        if (key == kEsc) return Buttons::kLeave;
        if (key == kTab) break;
    }
    text_at(lt, 27, 21, kBlack, kGreen, "   OK   ");
    text_at(lt, 37, 21, kWhite, kGreen, " Cancel ");
    for (;;) {
        int key = lt.pc.getch();
        if (key == kEnter || key == kEsc) return Buttons::kLeave;
        if (key == kTab) break;
    }
    text_at(lt, 37, 21, kBlack, kGreen, " Cancel ");
    return Buttons::kAgain;
}

// The index of an IRQ in the dialog's list.
std::int16_t irq_index(std::int16_t n) {
    // The search stops at 9, the last entry, so a number missing from the list would also give 9;
    // n has to be one that irq_offered accepts.
    std::int16_t i = 0;
    while (i < 9 && irq[i] != n) ++i;
    return i;
}

}  // namespace

// Does the dialog's work without drawing or keys. addr_test and irq_test answer through uart_qc
// and irq_passed, so each answer is read before the next call of the same test. The working state
// and line settings are assigned only after the last check has passed.
bool preset_setup(Linetap& lt, const Preset& p, std::string& error) {
    auto refuse = [&error](std::string why) {
        error = std::move(why);
        return false;
    };
    // The checks of the address and IRQ fields, in their order.
    addr_test(lt, p.addr1);
    if (lt.uart_qc == 0) return refuse(plat::format("port 1: no UART found at %X", p.addr1));
    irq_test(lt, p.irq1);
    if (lt.irq_passed != 1) return refuse(plat::format("port 1: IRQ %d is not available", p.irq1));
    addr_test(lt, p.addr2);
    if (lt.uart_qc == 0) return refuse(plat::format("port 2: no UART found at %X", p.addr2));
    if (p.addr2 == p.addr1) return refuse(plat::format("port 2: %X is port 1's", p.addr2));
    irq_test(lt, p.irq2);
    // Asked before irq_passed so that a shared IRQ gets its own message rather than "not
    // available".
    if (p.irq2 == p.irq1) return refuse(plat::format("port 2: IRQ %d is port 1's", p.irq2));
    if (lt.irq_passed != 1) return refuse(plat::format("port 2: IRQ %d is not available", p.irq2));

    // store reads these fields, and the dialog, if opened later, starts its lists from them.
    lt.portemp1_addr = static_cast<std::int16_t>(p.addr1);
    lt.portemp2_addr = static_cast<std::int16_t>(p.addr2);
    lt.irq1tmp = p.irq1;
    lt.irq2tmp = p.irq2;
    lt.irq1_y = irq_index(p.irq1);
    lt.irq2_y = irq_index(p.irq2);
    lt.baud_y = p.baud_y;
    lt.word_y = p.word_y;
    lt.stop_y = p.stop_y;
    lt.paren_y = p.paren_y;
    lt.parbit_y = p.parbit_y;
    store(lt);
    return true;
}

void uart_menu(Linetap& lt) {
    lt.port1_y = 1;
    lt.port2_y = 1;
    draw_dialog(lt);
    // Only OK reaches store. Leaving in another way keeps the previous line settings, though the
    // choices made so far stay in the working state for the next opening.
    for (;;) {
        if (!fields(lt)) break;
        Buttons b = buttons(lt);
        if (b == Buttons::kOk) store(lt);
        if (b != Buttons::kAgain) break;
    }
    // Both ways out of the loop are breaks, so this runs however the dialog ends.
    lt.pc.cursor_type(0);
}

}  // namespace linetap
