// Terminal key bytes to DOS key bytes: every known sequence, partial sequences, the lone
// Esc, UTF-8 text, and garbage that must never leave the decoder stuck.
#include "host/keydecode.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes decode(const std::string& in) {
    host::KeyDecoder d;
    Bytes out;
    d.feed(in, out);
    if (d.pending()) d.timeout(out);
    return out;
}

// Each byte on its own, asking after each whether the decoder still waits.
Bytes decode_bytewise(const std::string& in, bool& pending_before_last) {
    host::KeyDecoder d;
    Bytes out;
    for (std::size_t i = 0; i < in.size(); ++i) {
        d.feed(static_cast<std::uint8_t>(in[i]), out);
        if (i + 2 == in.size()) pending_before_last = d.pending();
    }
    EXPECT_FALSE(d.pending()) << "a whole sequence leaves nothing held";
    return out;
}

struct SeqCase {
    const char* bytes;
    std::uint8_t scan;
};
const SeqCase kSequences[] = {
    {"\x1b[A", 72},   {"\x1b[B", 80},   {"\x1b[C", 77},   {"\x1b[D", 75},   {"\x1bOA", 72},
    {"\x1bOB", 80},   {"\x1bOC", 77},   {"\x1bOD", 75},   {"\x1b[H", 71},   {"\x1bOH", 71},
    {"\x1b[1~", 71},  {"\x1b[7~", 71},  {"\x1b[F", 79},   {"\x1bOF", 79},   {"\x1b[4~", 79},
    {"\x1b[8~", 79},  {"\x1b[2~", 82},  {"\x1b[3~", 83},  {"\x1b[5~", 73},  {"\x1b[6~", 81},
    {"\x1bOP", 59},   {"\x1bOQ", 60},   {"\x1bOR", 61},   {"\x1bOS", 62},   {"\x1b[11~", 59},
    {"\x1b[12~", 60}, {"\x1b[13~", 61}, {"\x1b[14~", 62}, {"\x1b[15~", 63}, {"\x1b[[A", 59},
    {"\x1b[[B", 60},  {"\x1b[[C", 61},  {"\x1b[[D", 62},  {"\x1b[[E", 63},
};

TEST(KeyDecoder, EveryKnownSequenceIsItsExtendedKeyWholeOrByteByByte) {
    for (const auto& c : kSequences) {
        const Bytes want{0, c.scan};
        EXPECT_EQ(decode(c.bytes), want) << c.bytes + 1;
        bool pending = false;
        EXPECT_EQ(decode_bytewise(c.bytes, pending), want) << c.bytes + 1;
        EXPECT_TRUE(pending) << "needs more before the last byte of " << c.bytes + 1;
        // Between other keys, with nothing lost on either side.
        EXPECT_EQ(decode(std::string("a") + c.bytes + "b"), (Bytes{'a', 0, c.scan, 'b'}));
    }
}

TEST(KeyDecoder, SingleBytesBecomeTheirDosKeys) {
    struct Case {
        std::string in;
        Bytes out;
    } cases[] = {
        {"\x7f", {8}},
        {"\x08", {8}},
        {"\r", {13}},
        {"\n", {13}},
        {"\t", {9}},
        {"\x03\x1a\x1c", {3, 26, 28}},
        {"\x01", {1}},
        {"aZ~ ", {'a', 'Z', '~', ' '}},
        {std::string(1, '\0'), {0, 3}},
        {"\xc3\xa9", {0x82}},      // é
        {"\xe2\x96\x91", {0xB0}},  // light shade
        {"\xe2\x82\xac", {}},      // the euro sign has no place: dropped
        {"\xe2\x99\xa5", {}},      // a heart is not Ctrl-C, though code page 437 draws 3 so
        {"\x80\xff\xc0\xaf", {}},  // stray or overlong bytes
        {"\xc3"
         "a",
         {'a'}},  // a cut character before a letter
    };
    for (const auto& c : cases) EXPECT_EQ(decode(c.in), c.out) << testing::PrintToString(c.in);
}

TEST(KeyDecoder, EscAloneIsTheEscKeyOnlyAfterTheTimeout) {
    host::KeyDecoder d;
    Bytes out;
    d.feed(0x1b, out);
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(d.pending());
    d.timeout(out);
    EXPECT_EQ(out, Bytes{27});
    EXPECT_FALSE(d.pending());

    // Esc followed by a byte that starts no sequence (and is no letter or digit) is Esc
    // and that key, at once.
    EXPECT_EQ(decode("\x1b,"), (Bytes{27, ','}));
    EXPECT_EQ(decode("\x1b\x1b[A"), (Bytes{27, 0, 72}));
    EXPECT_EQ(decode("\x1b\r"), (Bytes{27, 13}));
}

TEST(KeyDecoder, UnknownOrBrokenSequencesAreDroppedWhole) {
    struct Case {
        std::string in;
        Bytes out;
    } cases[] = {
        {"\x1b[1;5Ay", {'y'}},                            // Ctrl-Up
        {"\x1b[200~hi", {'h', 'i'}},                      // a paste bracket
        {"\x1b[Zq", {'q'}},                               // Shift-Tab
        {"\x1bOxq", {'q'}},                               // unknown Esc O key
        {"\x1b[1\r", {13}},                               // cut short by Enter: Enter survives
        {"\x1b[\x1b[B", {0, 80}},                         // cut short by the next sequence
        {"\x1b[" + std::string(100, '1') + "~z", {'z'}},  // long, still one sequence
        {"\x1b[1", {}},                                   // broken at the timeout
    };
    for (const auto& c : cases) EXPECT_EQ(decode(c.in), c.out) << testing::PrintToString(c.in);
}

// Esc with a letter or digit is the key with Alt: 0 and the PC's Alt scan code, capitals
// as their letter. Esc O could still become a key; with nothing after it, it is Alt-O.
TEST(KeyDecoder, EscWithALetterOrDigitIsTheAltKey) {
    struct Case {
        std::string in;
        Bytes out;
    } cases[] = {
        {"\x1bx", {0, 45}},       {"\x1bX", {0, 45}},  {"\x1bq", {0, 16}}, {"\x1bp", {0, 25}},
        {"\033a", {0, 30}},       {"\033l", {0, 38}},  {"\033m", {0, 50}}, {"\0331", {0, 120}},
        {"\0339", {0, 128}},      {"\0330", {0, 129}}, {"\x1bO", {0, 24}}, {"\x1bP", {0, 25}},
        {"\x1bxy", {0, 45, 'y'}},
    };
    for (const auto& c : cases) EXPECT_EQ(decode(c.in), c.out) << testing::PrintToString(c.in);
}

// Keys cut into pieces of any size (a terminal's writes, the reads of a burst) decode as
// the whole: sequences, UTF-8 characters and Alt keys across every boundary.
TEST(KeyDecoder, AStreamCutAnywhereDecodesAsTheWhole) {
    std::string stream;
    for (int i = 0; i < 100; ++i) stream += "\x1b[B";  // 300 bytes of Down
    stream += "\xc3\xa9\x1b[6~\x1bx\xe2\x96\x91\x1bOP\x1b[[Ak";
    Bytes want(200, 0);
    for (int i = 0; i < 100; ++i) want[2 * i + 1] = 80;
    const Bytes tail{0x82, 0, 81, 0, 45, 0xB0, 0, 59, 0, 59, 'k'};
    want.insert(want.end(), tail.begin(), tail.end());
    ASSERT_EQ(decode(stream), want);
    std::mt19937 rng(11);
    for (int round = 0; round < 300; ++round) {
        host::KeyDecoder d;
        Bytes out;
        for (std::size_t at = 0; at < stream.size();) {
            std::size_t len = round == 0 ? 256 : 1 + rng() % 40;
            d.feed(stream.substr(at, len), out);
            at += len;
        }
        EXPECT_FALSE(d.pending());
        ASSERT_EQ(out, want) << "round " << round;
    }
}

TEST(KeyDecoder, RandomGarbageNeverLeavesTheDecoderStuck) {
    std::mt19937 rng(7);
    const std::string alphabet =
        "\x1b[O~;1234567ABCDHPQ\r\x7f\xc3\xa9\xe2\x80"
        "a";
    for (int round = 0; round < 2000; ++round) {
        host::KeyDecoder d;
        Bytes out;
        int len = static_cast<int>(rng() % 12);
        for (int i = 0; i < len; ++i)
            d.feed(static_cast<std::uint8_t>(alphabet[rng() % alphabet.size()]), out);
        d.timeout(out);
        ASSERT_FALSE(d.pending());
        Bytes after;
        d.feed("k\x1b[A", after);
        ASSERT_EQ(after, (Bytes{'k', 0, 72})) << "round " << round;
        for (std::size_t i = 0; i < out.size(); ++i)
            if (out[i] == 0) {
                ASSERT_LT(i + 1, out.size()) << "an extended key lost its scan code";
            }
    }
}

}  // namespace
