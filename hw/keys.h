#pragma once
// The keys as a DOS program reads them from the keyboard: a plain key is its byte; an
// extended key is a 0 byte followed by its scan code. One set for the key decoder that
// makes them and for every program that reads them. Header only.
#include <cstdint>

namespace hw::keys {

// Plain keys: their byte.
constexpr std::uint8_t kBackspace = 0x08, kTab = 0x09, kEnter = 0x0D, kCtrlZ = 0x1A, kEsc = 0x1B;
// The byte that comes before an extended key's scan code.
constexpr std::uint8_t kExtended = 0x00;

// Scan codes of the extended keys. Ctrl-@ is 0 then 3, so a NUL byte never stands alone as
// an extended lead.
constexpr std::uint8_t kCtrlAt = 3;
constexpr std::uint8_t kF1 = 59, kF2 = 60, kF3 = 61, kF4 = 62, kF5 = 63;
constexpr std::uint8_t kHome = 71, kUp = 72, kPgUp = 73, kLeft = 75, kRight = 77, kEnd = 79,
                       kDown = 80, kPgDn = 81, kIns = 82, kDel = 83;

// The scan code a PC keyboard gives for a letter or digit with Alt held (Alt-Q 16, Alt-A
// 30, Alt-Z 44, Alt-1 120 ... Alt-9 128, Alt-0 129; a capital is its letter), or 0.
constexpr std::uint8_t alt_scan(std::uint8_t key) {
    constexpr const char* kRows[] = {"QWERTYUIOP", "ASDFGHJKL", "ZXCVBNM"};
    constexpr std::uint8_t kRowStart[] = {16, 30, 44};
    if (key >= 'a' && key <= 'z') key = static_cast<std::uint8_t>(key - 'a' + 'A');
    if (key >= '1' && key <= '9') return static_cast<std::uint8_t>(120 + (key - '1'));
    if (key == '0') return 129;
    for (int r = 0; r < 3; ++r)
        for (int i = 0; kRows[r][i]; ++i)
            if (kRows[r][i] == key) return static_cast<std::uint8_t>(kRowStart[r] + i);
    return 0;
}

}  // namespace hw::keys
