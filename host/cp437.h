#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace host {

// The glyph a code page 437 byte shows on a PC screen, as a Unicode code point. The
// control codes 1-31 and 127 have their PC pictures; 0 shows as a blank.
char32_t cp437_to_unicode(std::uint8_t b);

// The code page 437 byte above 0x7F that shows `cp`, if there is one. Only the upper half
// is looked up: a typed picture of a control code must not become that control code.
std::optional<std::uint8_t> unicode_to_cp437_high(char32_t cp);

// Appends `cp` encoded as UTF-8.
void append_utf8(std::string& out, char32_t cp);

// A run of code page 437 bytes as UTF-8 text.
std::string cp437_to_utf8(const std::string& bytes);

}  // namespace host
