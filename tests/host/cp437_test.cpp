// The code page 437 glyph table.
#include "host/cp437.h"

#include <gtest/gtest.h>

#include <set>

namespace {

// Checks the code page in both directions: sampled bytes against known characters, then rules that
// hold across the table, then the UTF-8 text built from it.
TEST(Cp437, GlyphsOfThePcScreen) {
    struct Case {
        std::uint8_t b;
        char32_t cp;
    } cases[] = {
        {0x00, U' '},      {0x01, U'☺'}, {0x03, U'♥'}, {0x07, U'•'}, {0x0A, U'◙'}, {0x0D, U'♪'},
        {0x10, U'►'},      {0x1A, U'→'}, {0x1F, U'▼'}, {0x20, U' '}, {0x41, U'A'}, {0x7E, U'~'},
        {0x7F, U'⌂'},      {0x80, U'Ç'}, {0x82, U'é'}, {0x9E, U'₧'}, {0xB0, U'░'}, {0xB3, U'│'},
        {0xBF, U'┐'},      {0xC0, U'└'}, {0xC4, U'─'}, {0xD9, U'┘'}, {0xDA, U'┌'}, {0xDB, U'█'},
        {0xDC, U'▄'},      {0xE1, U'ß'}, {0xE3, U'π'}, {0xF9, U'∙'}, {0xFA, U'·'}, {0xFE, U'■'},
        {0xFF, U'\u00A0'},
    };
    // The cast prints the byte as a number; a uint8_t would stream as a raw character.
    for (const auto& c : cases) EXPECT_EQ(host::cp437_to_unicode(c.b), c.cp) << "byte " << int(c.b);
}

TEST(Cp437, EveryByteHasItsOwnGlyphAndTheUpperHalfReadsBack) {
    std::set<char32_t> seen;
    // Starts at 1 because byte 0 shows as a space, just like 0x20, and would count as a repeat.
    for (int b = 1; b < 256; ++b) {
        char32_t cp = host::cp437_to_unicode(static_cast<std::uint8_t>(b));
        EXPECT_TRUE(seen.insert(cp).second) << "byte " << b << " repeats a glyph";
        EXPECT_TRUE(cp >= 0x20 && cp != 0x7F) << "byte " << b << " would be a control code";
        if (b >= 0x80) {
            EXPECT_EQ(host::unicode_to_cp437_high(cp), b);
        }
    }
    // The reverse lookup leaves out the lower half: byte 0x01 shows as the smiley, yet the smiley
    // gives no byte back.
    EXPECT_EQ(host::unicode_to_cp437_high(U'A'), std::nullopt);
    EXPECT_EQ(host::unicode_to_cp437_high(U'☺'), std::nullopt);
}

TEST(Cp437, Utf8Text) {
    EXPECT_EQ(host::cp437_to_utf8("a\xC4\xDB\x01"), "a\u2500\u2588\u263A");
    std::string s;
    // A code point above U+FFFF needs the four-byte form.
    host::append_utf8(s, U'\U0001F600');
    EXPECT_EQ(s, "\xF0\x9F\x98\x80");
}

}  // namespace
