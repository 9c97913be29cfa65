/*
 * Turns one captured byte into the text a data window shows or the text a capture file stores.
 * Both paths choose by the same type number, 1 for bits and 2 for hexadecimal, and any other value
 * means the byte itself. The screen path goes through the shared bit array and reports the columns
 * it used, while the file path touches no program state.
 */
#include "linetap/capture/render.h"

#include "linetap/shell/screen.h"

namespace linetap {

namespace {

constexpr std::uint8_t kShadeBlock = 0xB0;

// Colour of the block that stands for a byte the console would act on; -1 for the others.
int control_colour(std::uint8_t b) {
    switch (b) {
        case 7:
            return 4;  // bell: red
        case 8:
            return 2;  // backspace: green
        case 10:
            return 1;  // line feed: blue
        case 13:
            return 5;  // carriage return: magenta
        default:
            return -1;
    }
}

}  // namespace

int render_byte(Linetap& lt, std::uint8_t b, int type, int bit_gap, int fg, int bg) {
    plat::Pc& pc = lt.pc;
    if (type == 1) {
        binary(lt, b);
        // binary puts the most significant bit in bin[8], so counting down prints 0x41 as
        // 01000001.
        for (int k = 8; k >= 1; --k) pc.cprintf("%i", lt.bin[k]);
        pc.cputs(std::string(bit_gap, ' '));
        return 8 + bit_gap;
    }
    if (type == 2) {
        pc.cprintf("%02X ", b);
        return 3;
    }
    int colour = control_colour(b);
    if (colour < 0) {
        pc.cputs(std::string(1, static_cast<char>(b)));
        return 1;
    }
    pc.textcolor(colour);
    pc.textbackground(0);
    pc.cputs(std::string(1, static_cast<char>(kShadeBlock)));
    pc.textcolor(fg);
    pc.textbackground(bg);
    return 1;
}

std::string file_entry(std::uint8_t b, int type) {
    if (type == 1) {
        std::string bits(8, '0');
        for (int k = 0; k < 8; ++k) {
            if (b & (0x80 >> k)) bits[k] = '1';
        }
        return bits;
    }
    if (type == 2) {
        static constexpr char kDigits[] = "0123456789abcdef";
        return {kDigits[b >> 4], kDigits[b & 0x0F]};
    }
    return std::string(1, static_cast<char>(b));
}

}  // namespace linetap
