// The two port-address fields of the setup dialog: four hexadecimal digits, then a UART test.
#include <cctype>

#include "hw/keys.h"
#include "linetap/setup/frame_line.h"
#include "linetap/setup/setup.h"
#include "platform/format.h"

namespace linetap {

namespace {

using namespace hw::keys;
// Digit positions count from 1, so position p sits in column 29 + p: the digits take columns 30 to
// 33.
constexpr int kFirstDigitColumn = 30;

// One field's variables: digit cursor, digit values, composed address.
struct AddressField {
    // These refer to fields of Linetap, so a half-typed or finished address outlives the call. y
    // is the next position to fill, and 5 means that all four digits are in; rel_val is used from
    // index 1 to 4.
    std::int16_t& y;
    std::int16_t* rel_val;
    std::uint16_t& addr;
};

// Knows upper-case letters only; type_digits converts the key before it asks.
int digit_value(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void digit_colours(Linetap& lt) {
    lt.pc.textcolor(15);
    lt.pc.textbackground(2);
}

void blank_digit(Linetap& lt, int row, int position) {
    digit_colours(lt);
    lt.pc.gotoxy(kFirstDigitColumn - 1 + position, row);
    lt.pc.cprintf(" ");
}

// Typing until four digits are in; false on Esc.
bool type_digits(Linetap& lt, int row, AddressField& f) {
    // With y already at 5 the loop is skipped, so a finished address goes straight to the wait for
    // the go-ahead.
    while (f.y <= 4) {
        lt.pc.gotoxy(kFirstDigitColumn - 1 + f.y, row);
        lt.pc.cursor_type(2);
        int key = std::toupper(lt.pc.getch());
        int value = digit_value(key);
        if (value >= 0) {
            f.rel_val[f.y] = static_cast<std::int16_t>(value);
            digit_colours(lt);
            lt.pc.cprintf("%c", key);
            ++f.y;
        } else if (key == kBackspace) {
            // At the first position the cursor stays put, so y never drops below 1.
            if (f.y > 1) --f.y;
            blank_digit(lt, row, f.y);
        } else if (key == kEnter) {
            frame_line_message(lt, " Four Hexadecimal Numbers!! ");
            digit_colours(lt);
        } else if (key == kEsc) {
            return false;
        }
    }
    return true;
}

// Returns 0 for Esc. This can't be confused with an accepted address, because addr_test finds no
// UART at any base below 0x100.
std::uint16_t address_entry(Linetap& lt, int row, AddressField f, bool check_duplicate) {
    for (;;) {
        if (!type_digits(lt, row, f)) return 0;
        // All four digits in: wait for the go-ahead after them.
        lt.pc.cursor_type(1);
        lt.pc.gotoxy(kFirstDigitColumn + 4, row);
        int key;
        do {
            key = lt.pc.getch();
        } while (key != kEsc && key != kBackspace && key != kEnter && key != kTab);
        if (key == kEsc) return 0;
        if (key == kBackspace) {
            // Reopens only the last digit; the first three keep their values.
            f.y = 4;
            blank_digit(lt, row, 4);
            continue;
        }

        lt.pc.cursor_type(0);
        // The digits 0, 3, F, 8 give 0 + 768 + 240 + 8 = 1016, which is 0x3F8.
        f.addr = static_cast<std::uint16_t>(f.rel_val[1] * 4096 + f.rel_val[2] * 256 +
                                            f.rel_val[3] * 16 + f.rel_val[4]);
        addr_test(lt, f.addr);
        if (lt.uart_qc == 0)
            frame_line_message(lt, plat::format(" Error! Port %x Not Found ", f.addr));
        // Runs after addr_test, which would otherwise set uart_qc again and hide the refusal.
        if (check_duplicate && f.addr == lt.port_addr1) {
            frame_line_message(lt, plat::format("Error! Port %x Already Used", f.addr));
            lt.uart_qc = 0;
        }
        if (lt.uart_qc == 1) return f.addr;
        // y is still 5 here, so a refused address stays on screen until Backspace or Esc.
        digit_colours(lt);
    }
}

}  // namespace

void frame_line_message(Linetap& lt, const std::string& text) {
    lt.pc.gotoxy(23, 22);
    lt.pc.textcolor(4 + 128);
    lt.pc.textbackground(0);
    lt.pc.cprintf("%s", text.c_str());
    lt.pc.getch();
    lt.pc.gotoxy(23, 22);
    lt.pc.textcolor(15);
    lt.pc.textbackground(15);
    // One line character for each message character. From column 23 there is room for 29 before
    // the dialog's right corner at column 52, and the IRQ message with a two-digit number fills
    // exactly that.
    for (std::size_t i = 0; i < text.size(); ++i) lt.pc.cprintf("%c", 0xC4);
}

std::uint16_t port1_add(Linetap& lt, int row) {
    return address_entry(lt, row, {lt.port1_y, lt.port1_rel_val, lt.port_addr1}, false);
}

// Port 2 is entered after port 1, so port_addr1 already holds the address to compare with.
std::uint16_t port2_add(Linetap& lt, int row) {
    return address_entry(lt, row, {lt.port2_y, lt.port2_rel_val, lt.port_addr2}, true);
}

}  // namespace linetap
