// The dialog before a live mode: refuses without settings, shows them, takes the format,
// and hands over to the save dialog.
#include "hw/keys.h"
#include "linetap/capture/capture.h"
#include "linetap/formats.h"
#include "linetap/shell/screen.h"
#include "linetap/view/view.h"

namespace linetap {

namespace {

using namespace hw::keys;

// The message stays up until a key is pressed; uart_ok then ends at 0, the same result as a
// cancelled dialog.
void refuse(Linetap& lt) {
    plat::Pc& pc = lt.pc;
    error_msg(lt, 15, 0);
    pc.textcolor(128);
    pc.gotoxy(34, 10);
    pc.cprintf("Setup the UART ");
    pc.gotoxy(34, 11);
    pc.cprintf("    first!!    ");
    pc.getch();
    lt.uart_ok = 0;
}

void draw_summary(Linetap& lt) {
    plat::Pc& pc = lt.pc;
    pc.textbackground(15);
    pc.textcolor(15);
    framed_box(lt, 20, 6, 47, 19);
    write_at(lt, 26, 6, " * UART SETUP * ");

    pc.textcolor(1);
    const char* labels[] = {
        "Port 1 Address: ", "IRQ for Port 1: ", "Port 2 Address: ", "IRQ for Port 2: ",
        "Baudrate: ",       "Word length: ",    "Stop bit: ",       "Parity: "};
    // Label i lands on row 7 + i, so this order has to match the fixed rows of the values below:
    // parity is i = 7, row 14.
    for (int i = 0; i < 8; ++i) write_at(lt, 22, 7 + i, labels[i]);

    pc.textcolor(0);
    pc.gotoxy(38, 7);
    // Going through uint16_t keeps a signed address from being sign-extended: the bits 83F8 print
    // as 83f8, not ffff83f8.
    pc.cprintf("%x Hex", static_cast<unsigned>(static_cast<std::uint16_t>(lt.port1_addr)));
    pc.gotoxy(38, 8);
    pc.cprintf("%d", lt.irq1);
    pc.gotoxy(38, 9);
    pc.cprintf("%x Hex", static_cast<unsigned>(static_cast<std::uint16_t>(lt.port2_addr)));
    pc.gotoxy(38, 10);
    pc.cprintf("%d", lt.irq2);
    pc.gotoxy(32, 11);
    // 134.5 is exact in a float, so the comparison holds; without a decimal that rate would lose
    // its half.
    pc.cprintf(lt.bauding == 134.5f ? "%6.1f bps" : "%6.0f bps", static_cast<double>(lt.bauding));
    pc.gotoxy(35, 12);
    pc.cprintf("%d bits", lt.wordlength);
    pc.gotoxy(32, 13);
    // Without its decimal, 1.5 would be rounded and read as 2 stop bits.
    pc.cprintf(lt.stopbit == 1.5f ? "%1.1f-bit" : "%1.0f-bit", static_cast<double>(lt.stopbit));
    // paritybit counts only while parenable is 'Y'; line_control in live.cpp makes the same choice
    // for the UART, so change both together.
    const char* parity = lt.parenable != 'Y' ? "Disable" : lt.paritybit == 0 ? "Even" : "Odd";
    write_at(lt, 30, 14, parity);
    irq_hlp(lt);
}

void draw_buttons(Linetap& lt) {
    plat::Pc& pc = lt.pc;
    pc.textbackground(2);
    pc.textcolor(0);
    write_at(lt, 25, 18, "   OK   ");
    write_at(lt, 35, 18, " Cancel ");
}

// A field handler runs until a key leaves it and returns the field that gets the keys next; kDone
// closes the dialog.
enum class Focus { kFormat, kOk, kCancel, kDone };

Focus format_field(Linetap& lt) {
    plat::Pc& pc = lt.pc;
    pc.textbackground(15);
    pc.textcolor(15);
    write_at(lt, 24, 16, "Format");
    uart_color(lt, 30, 16, 8);
    draw_buttons(lt);
    // The value indexes kFormats in the loop, so one out of range falls back to the first format
    // before it is used.
    if (lt.type_y < 0 || lt.type_y >= kFormatCount) lt.type_y = 0;
    for (;;) {
        pc.textbackground(2);
        pc.textcolor(0);
        write_at(lt, 31, 16, kFormats[lt.type_y].label);
        int c = pc.getch();
        if (c == kUp) --lt.type_y;
        if (c == kDown) ++lt.type_y;
        // Wraps both ways: Down on the last entry gives 0, Up on entry 0 gives -1 and then
        // kFormatCount - 1.
        if (lt.type_y >= kFormatCount) lt.type_y = 0;
        if (lt.type_y < 0) lt.type_y = static_cast<std::int16_t>(kFormatCount - 1);
        if (c == kTab || c == kEnter) return Focus::kOk;
        if (c == kEsc) {
            lt.uart_ok = 0;
            return Focus::kDone;
        }
    }
}

Focus ok_button(Linetap& lt) {
    plat::Pc& pc = lt.pc;
    pc.textbackground(15);
    pc.textcolor(0);
    write_at(lt, 24, 16, "Format");
    pc.textbackground(2);
    pc.textcolor(15);
    write_at(lt, 25, 18, "   OK   ");
    for (;;) {
        int c = pc.getch();
        if (c == kEnter) {
            // The 1 survives only if fyl_ok is nonzero after the save dialog; a 0 there cancels
            // the start as well.
            lt.uart_ok = 1;
            saving(lt);
            if (lt.fyl_ok == 0) lt.uart_ok = 0;
            return Focus::kDone;
        }
        if (c == kEsc) {
            lt.uart_ok = 0;
            return Focus::kDone;
        }
        if (c == kTab) return Focus::kCancel;
    }
}

Focus cancel_button(Linetap& lt) {
    plat::Pc& pc = lt.pc;
    pc.textbackground(2);
    pc.textcolor(0);
    write_at(lt, 25, 18, "   OK   ");
    pc.textcolor(15);
    write_at(lt, 35, 18, " Cancel ");
    for (;;) {
        int c = pc.getch();
        if (c == kEnter || c == kEsc) {
            lt.uart_ok = 0;
            return Focus::kDone;
        }
        if (c == kTab) return Focus::kFormat;
    }
}

}  // namespace

// Passes control from field to field until one returns kDone; the outcome is left in uart_ok.
void confirm(Linetap& lt) {
    if (lt.uart_opt != 'Y') {
        refuse(lt);
        return;
    }
    draw_summary(lt);
    Focus focus = Focus::kFormat;
    while (focus != Focus::kDone) {
        switch (focus) {
            case Focus::kFormat:
                focus = format_field(lt);
                break;
            case Focus::kOk:
                focus = ok_button(lt);
                break;
            case Focus::kCancel:
                focus = cancel_button(lt);
                break;
            case Focus::kDone:
                break;
        }
    }
}

}  // namespace linetap
