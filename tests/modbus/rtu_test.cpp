// The Modbus RTU codec: the CRC, whole frames, and what a slave of 100 holding registers
// answers to each request, byte for byte.
#include "modbus/rtu.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>

namespace {

using modbus::Bytes;

// "01 03 00 00" as bytes.
Bytes hex(const std::string& text) {
    // Reads until the text ends or a token is not hex, so an empty string gives no bytes; the cast
    // keeps the low eight bits of each number.
    Bytes b;
    std::istringstream in(text);
    unsigned v;
    while (in >> std::hex >> v) b.push_back(static_cast<std::uint8_t>(v));
    return b;
}
// The inverse of hex(): two upper-case digits a byte with single spaces between, so frames compare
// as text and a failed check prints them readably.
std::string show(const Bytes& b) {
    std::string s;
    // Room for the longer form, a space, two digits and the closing NUL.
    char two[4];
    for (std::uint8_t v : b) {
        std::snprintf(two, sizeof two, s.empty() ? "%02X" : " %02X", v);
        s += two;
    }
    return s;
}
// The bytes with their CRC appended, right or not as a frame.
Bytes with_crc(Bytes b) {
    // The CRC is taken before anything is appended, so it covers the frame's own bytes and not
    // itself.
    std::uint16_t crc = modbus::crc16(b.data(), b.size());
    // The low byte goes first: for 01 03 00 00 00 0A the CRC is 0xCDC5 and the wire has C5 CD.
    b.push_back(static_cast<std::uint8_t>(crc));
    b.push_back(static_cast<std::uint8_t>(crc >> 8));
    return b;
}
Bytes framed(const std::string& text) {
    return with_crc(hex(text));
}

TEST(ModbusRtu, CrcOfKnownFrames) {
    // The customary check input for CRCs, tested directly because framed() computes its CRC with
    // the same function that is under test.
    const std::string digits = "123456789";
    EXPECT_EQ(modbus::crc16(reinterpret_cast<const std::uint8_t*>(digits.data()), digits.size()),
              0x4B37);
    EXPECT_EQ(show(framed("01 03 00 00 00 0A")), "01 03 00 00 00 0A C5 CD");
    EXPECT_EQ(show(modbus::encode(modbus::Request{1, 3, 0, 10, {}})), "01 03 00 00 00 0A C5 CD");
    // Function 6 sends no count: the value 7 stands where a read has its number of registers.
    EXPECT_EQ(show(modbus::encode(modbus::Request{1, 6, 0, 1, {7}})), "01 06 00 00 00 07 C8 08");
}

TEST(ModbusRtu, DecodeTakesOnlyWholeFramesWithTheirCrc) {
    // Writes two registers from address 1: count 2, byte count 4, then the values 000A and 0102.
    const Bytes good = framed("11 10 00 01 00 02 04 00 0A 01 02");
    auto f = modbus::decode(good);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->unit, 0x11);
    EXPECT_EQ(f->function, 0x10);
    EXPECT_EQ(show(f->data), "00 01 00 02 04 00 0A 01 02");
    EXPECT_EQ(modbus::encode(*f), good);
    // Flips one bit at a time, those of the CRC itself included: the 13 bytes give 104 damaged
    // frames. Bit 10, for one, is bit 2 of byte 1.
    for (std::size_t bit = 0; bit < 8 * good.size(); ++bit) {
        Bytes bad = good;
        bad[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
        EXPECT_FALSE(modbus::decode(bad)) << "bit " << bit;
    }
    EXPECT_FALSE(modbus::decode(Bytes(good.begin(), good.end() - 1)));
    // The CRC is right here, so the length alone is the reason to refuse.
    EXPECT_FALSE(modbus::decode(framed("01")).has_value()) << "three bytes are no frame";
    // Four bytes are the shortest frame: unit, function and CRC, with no data.
    EXPECT_TRUE(modbus::decode(framed("01 03")));
    // 252 data bytes plus unit, function and two CRC bytes make 256, the upper limit.
    const Bytes longest = modbus::encode(modbus::Frame{1, 3, Bytes(252, 0x55)});
    EXPECT_EQ(longest.size(), modbus::kMaxFrame);
    EXPECT_TRUE(modbus::decode(longest));
    EXPECT_EQ(modbus::encode(modbus::Frame{1, 3, Bytes(300, 0x55)}), longest)
        << "data past the frame limit is cut off";
    EXPECT_FALSE(modbus::decode(with_crc(Bytes(255, 0x55)))) << "257 bytes";
}

// One request to unit 1 and what must come of it. Leaving writes out means that the registers must
// stay as they were, which is checked for refusals too.
struct ServeCase {
    const char* what;
    std::string request;  // without its CRC
    std::string answer;   // without its CRC; empty for silence
    std::vector<std::pair<std::size_t, std::uint16_t>> writes = {};  // registers changed
};

TEST(ModbusRtu, ASlaveOfOneHundredRegistersAnswersEachRequest) {
    // Register i starts as 0x100 + i, so register 0x62 (98) reads 01 62. A refusal sets the top
    // bit of the function, 03 to 83 and 10 to 90, and a code follows: 01 for a function not
    // served, 02 for an address range that leaves the 100 registers (95 + 10 is 105), 03 for a bad
    // count or length.
    const ServeCase cases[] = {
        {"read 0-9", "01 03 00 00 00 0A",
         "01 03 14 01 00 01 01 01 02 01 03 01 04 01 05 01 06 01 07 01 08 01 09"},
        {"read the last two", "01 03 00 62 00 02", "01 03 04 01 62 01 63"},
        {"read past the end", "01 03 00 5F 00 0A", "01 83 02"},
        {"read far away", "01 03 FF FF 00 01", "01 83 02"},
        {"read none", "01 03 00 00 00 00", "01 83 03"},
        {"read 126", "01 03 00 00 00 7E", "01 83 03"},
        {"read with a byte too many", "01 03 00 00 00 01 00", "01 83 03"},
        {"write one", "01 06 00 05 12 34", "01 06 00 05 12 34", {{5, 0x1234}}},
        {"write register 100", "01 06 00 64 00 01", "01 86 02"},
        {"write the last two",
         "01 10 00 62 00 02 04 AA AA BB BB",
         "01 10 00 62 00 02",
         {{98, 0xAAAA}, {99, 0xBBBB}}},
        {"write past the end", "01 10 00 63 00 02 04 AA AA BB BB", "01 90 02"},
        {"write with the wrong byte count", "01 10 00 00 00 02 03 AA AA BB", "01 90 03"},
        {"write with data missing", "01 10 00 00 00 02 04 AA AA", "01 90 03"},
        {"input registers are not served", "01 04 00 00 00 01", "01 84 01"},
        {"another unit", "02 03 00 00 00 01", ""},
        {"a broadcast write is done, not answered", "00 06 00 07 00 2A", "", {{7, 0x002A}}},
        {"a broadcast read is not answered", "00 03 00 00 00 01", ""},
    };
    for (const ServeCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Built anew for each case, so that one case's write cannot show in the next.
        std::vector<std::uint16_t> regs(100);
        for (std::size_t i = 0; i < regs.size(); ++i)
            regs[i] = static_cast<std::uint16_t>(0x100 + i);
        const auto before = regs;
        Bytes req = framed(c.request);
        auto answer = modbus::serve(1, regs, req.data(), req.size());
        if (c.answer.empty()) {
            // The message is evaluated only when the check fails, that is, when there is an answer
            // to show.
            EXPECT_FALSE(answer) << show(*answer);
        } else {
            ASSERT_TRUE(answer);
            EXPECT_EQ(show(*answer), show(framed(c.answer)));
        }
        // The whole bank is compared, so a write that lands in a wrong register or a partly done
        // refused write is found as well.
        auto want = before;
        for (auto [at, value] : c.writes) want[at] = value;
        EXPECT_EQ(regs, want);
    }
}

TEST(ModbusRtu, ASlaveKeepsSilentOnAFrameWithABadCrc) {
    std::vector<std::uint16_t> regs(100);
    Bytes req = framed("01 06 00 00 00 09");
    // Only the CRC is damaged; the rest is still a valid write of 9 to register 0, which would
    // show against the zeros.
    req.back() ^= 1;
    EXPECT_FALSE(modbus::serve(1, regs, req.data(), req.size()));
    EXPECT_EQ(regs[0], 0) << "and does nothing";
}

TEST(ModbusRtu, TheMasterTakesOnlyTheAnswerToItsRequest) {
    const modbus::Request read{1, 3, 0, 2, {}}, write{1, 6, 4, 1, {0x0102}};
    // The CRC is always right here, so a refusal below comes from what the frame says.
    auto ok = [](const modbus::Request& r, const std::string& answer) {
        Bytes b = framed(answer);
        return modbus::parse_response(r, b.data(), b.size());
    };
    auto values = ok(read, "01 03 04 00 0A FF FF");
    ASSERT_TRUE(values);
    EXPECT_EQ(values->exception, 0);
    EXPECT_EQ(values->values, (std::vector<std::uint16_t>{0x000A, 0xFFFF}));
    // An exception is still an answer: the result is present and carries the code, unlike the
    // empty result for a frame that does not fit the request.
    auto refused = ok(read, "01 83 02");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->exception, 2);
    EXPECT_TRUE(ok(write, "01 06 00 04 01 02"));
    EXPECT_FALSE(ok(write, "01 06 00 04 01 03")) << "another value echoed";
    EXPECT_FALSE(ok(read, "02 03 04 00 0A FF FF")) << "another unit";
    // The frame agrees with itself, two bytes announced and two sent, but two registers need four.
    EXPECT_FALSE(ok(read, "01 03 02 00 0A")) << "fewer registers than asked";
    EXPECT_FALSE(ok(read, "01 06 00 04 01 02")) << "another function";
    EXPECT_FALSE(ok(read, "01 83 02 00")) << "an exception frame of the wrong size";
}

}  // namespace
