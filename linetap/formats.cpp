#include "linetap/formats.h"

#include "linetap/shell/screen.h"

namespace linetap {

namespace {

constexpr std::uint8_t kShadeBlock = 0xB0;
constexpr char kUpperDigits[] = "0123456789ABCDEF";
constexpr char kLowerDigits[] = "0123456789abcdef";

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

void byte_itself(Linetap&, std::uint8_t b, char* out) {
    out[0] = static_cast<char>(b);
}
void byte_itself_file(std::uint8_t b, char* out) {
    out[0] = static_cast<char>(b);
}

// Most significant bit first, from the bit array `binary` fills.
void bits_screen(Linetap& lt, std::uint8_t b, char* out) {
    binary(lt, b);
    for (int k = 8; k >= 1; --k) out[8 - k] = static_cast<char>('0' + lt.bin[k]);
}
void bits_file(std::uint8_t b, char* out) {
    for (int k = 0; k < 8; ++k) out[k] = (b & (0x80 >> k)) ? '1' : '0';
}

void hex_screen(Linetap&, std::uint8_t b, char* out) {
    out[0] = kUpperDigits[b >> 4];
    out[1] = kUpperDigits[b & 0x0F];
}
void hex_file(std::uint8_t b, char* out) {
    out[0] = kLowerDigits[b >> 4];
    out[1] = kLowerDigits[b & 0x0F];
}

}  // namespace

// The bit view is labelled "EBCDIC"; no character set is translated in any format.
const Format kFormats[] = {
    {"ASCII ", "ascii", 1, 1, 1, 60, true, byte_itself, byte_itself_file},
    {"EBCDIC", "bits", 10, 9, 8, 6, false, bits_screen, bits_file},
    {" HEX  ", "hex", 3, 3, 2, 20, false, hex_screen, hex_file},
};
const int kFormatCount = static_cast<int>(std::size(kFormats));

const Format& format_of(const Linetap& lt) {
    return lt.type_y >= 0 && lt.type_y < kFormatCount ? kFormats[lt.type_y] : kFormats[0];
}

int render_entry(Linetap& lt, const Format& f, const char* chars, int cells, int fg, int bg) {
    plat::Pc& pc = lt.pc;
    const auto first = static_cast<std::uint8_t>(chars[0]);
    const int colour = f.raw ? control_colour(first) : -1;
    if (colour >= 0) {
        pc.textcolor(colour);
        pc.textbackground(0);
        pc.cputs(std::string(1, static_cast<char>(kShadeBlock)));
        pc.textcolor(fg);
        pc.textbackground(bg);
    } else {
        pc.cputs(std::string(chars, static_cast<std::size_t>(f.chars)));
    }
    if (cells > f.chars) pc.cputs(std::string(static_cast<std::size_t>(cells - f.chars), ' '));
    return cells;
}

int render_byte(Linetap& lt, const Format& f, std::uint8_t b, int cells, int fg, int bg) {
    char chars[kMaxFormatChars];
    f.screen(lt, b, chars);
    return render_entry(lt, f, chars, cells, fg, bg);
}

std::string file_entry(const Format& f, std::uint8_t b) {
    char chars[kMaxFormatChars];
    f.file(b, chars);
    return std::string(chars, static_cast<std::size_t>(f.chars));
}

}  // namespace linetap
