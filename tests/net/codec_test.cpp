// The telnet decoder and encoders, option negotiation and the com-port messages, on bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/com_port.h"
#include "net/telnet.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::string_literals;

// Every event as one line of text, runs of data merged, so that splits can be compared.
struct Recorder : telnet::Sink {
    // The finished events, in the order they came.
    std::string log;
    // Data seen since the last other event, not yet in the log.
    std::string data_run;

    // Closes the current run of data. The other events call it before they log themselves, which
    // keeps the order; an empty run leaves no line.
    void flush() {
        if (data_run.empty()) return;
        log += "data:" + data_run + "\n";
        data_run.clear();
    }
    // Writes no line yet: 97 and 98 give the same run whether they come in one call or in two.
    void data(const std::uint8_t* p, std::size_t n) override {
        for (std::size_t i = 0; i < n; ++i) data_run += std::to_string(p[i]) + ",";
    }
    void negotiation(std::uint8_t verb, std::uint8_t option) override {
        flush();
        log += "neg:" + std::to_string(verb) + "," + std::to_string(option) + "\n";
    }
    void subnegotiation(std::uint8_t option, const std::uint8_t* p, std::size_t n) override {
        flush();
        log += "sb:" + std::to_string(option) + ":";
        for (std::size_t i = 0; i < n; ++i) log += std::to_string(p[i]) + ",";
        log += "\n";
    }
    void command(std::uint8_t cmd) override {
        flush();
        log += "cmd:" + std::to_string(cmd) + "\n";
    }
    void overlong(std::uint8_t option) override {
        flush();
        log += "overlong:" + std::to_string(option) + "\n";
    }
    // To be called after the last feed, or data at the end of the stream would be missing from the
    // log.
    std::string done() {
        flush();
        return log;
    }
};

// Feeds one decoder in pieces of the given size, the last one shorter if need be; 0 means all at
// once.
std::string decode(const Bytes& in, std::size_t chunk = 0) {
    telnet::Decoder d;
    Recorder r;
    // The step must not be zero, so empty input gets 1 although the loop then never runs.
    if (chunk == 0) chunk = in.size() ? in.size() : 1;
    for (std::size_t i = 0; i < in.size(); i += chunk)
        d.feed(in.data() + i, std::min(chunk, in.size() - i), r);
    return r.done();
}

// Turns chars into unsigned bytes: '\xFF' becomes 255 even where char is signed.
Bytes bytes(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

TEST(TelnetCodec, DataDoublesIacAndDecodesBack) {
    Bytes data;
    for (int i = 0; i < 256; ++i) data.push_back(static_cast<std::uint8_t>(i));
    data.push_back(255);
    data.push_back(255);
    std::string wire;
    telnet::append_data(wire, data.data(), data.size());
    // 258 bytes go in, 255 once from the loop and twice from the lines after it, so 261 come out.
    EXPECT_EQ(wire.size(), data.size() + 3);  // three 255s, each doubled
    // Those three 255s are neighbours, so the decoder must pair six of them correctly on the way
    // back.
    EXPECT_EQ(wire.substr(wire.size() - 6), std::string(6, '\xFF'));

    std::string want;
    for (auto b : data) want += std::to_string(b) + ",";
    EXPECT_EQ(decode(bytes(wire)), "data:" + want + "\n");
}

// One stream holding every kind of unit, cut at every place and fed in pieces of each size:
// the decoder finds the same events however the bytes come.
TEST(TelnetCodec, SameEventsWhereverTheBuffersAreCut) {
    std::string wire = "ab";
    // A 255 on each side of a zero: the zero must not end the data, and the run merges with "ab"
    // into one line.
    const std::uint8_t ff[] = {255, 0, 255};
    telnet::append_data(wire, ff, sizeof ff);
    telnet::append_negotiation(wire, telnet::kWill, telnet::kComPort);
    telnet::append_negotiation(wire, telnet::kDont, telnet::kEcho);
    // The rate holds two 255 bytes, which are doubled on the wire, so some cuts fall inside a
    // doubled IAC within a subnegotiation.
    rfc2217::append(wire, rfc2217::request(rfc2217::Command::kSetBaudrate, 0x00FFFF00));
    wire += "\xFF\xF3";  // BREAK
    // With no subnegotiation open it is reported as a plain command, 240.
    wire += "\xFF\xF0";  // a stray SE
    wire += "z";
    const std::string want =
        "data:97,98,255,0,255,\n"
        "neg:251,44\n"
        "neg:254,1\n"
        "sb:44:1,0,255,255,0,\n"
        "cmd:243\n"
        "cmd:240\n"
        "data:122,\n";
    Bytes in = bytes(wire);
    for (std::size_t chunk = 1; chunk <= in.size(); ++chunk)
        ASSERT_EQ(decode(in, chunk), want) << "pieces of " << chunk;
    // The ends of the range matter too: cut 0 and the full size each make one of the two feeds
    // empty.
    for (std::size_t cut = 0; cut <= in.size(); ++cut) {
        // One decoder takes both feeds, since what it remembers of a half-read unit has to last
        // from one to the next.
        telnet::Decoder d;
        Recorder r;
        d.feed(in.data(), cut, r);
        d.feed(in.data() + cut, in.size() - cut, r);
        ASSERT_EQ(r.done(), want) << "cut at " << cut;
    }
}

TEST(TelnetCodec, OverlongSubnegotiationIsDroppedAndTheStreamGoesOn) {
    // Opens a subnegotiation of option 44 that grows past the limit before its IAC SE. None of the
    // payload is reported, only the option, once, and "ok" after it is data again.
    Bytes in = {255, 250, 44, 1};
    in.insert(in.end(), 1000, 7);
    in.insert(in.end(), {255, 240, 'o', 'k'});
    EXPECT_EQ(decode(in), "overlong:44\ndata:111,107,\n");

    // The longest that is kept arrives whole.
    Bytes full = {255, 250, 44};
    // Exactly the limit, not counting the option byte.
    full.insert(full.end(), telnet::kMaxSubnegotiation, 5);
    full.insert(full.end(), {255, 240});
    // Searching backwards from position 0 matches only at the start, so this asks whether the log
    // begins with the subnegotiation.
    EXPECT_EQ(decode(full).rfind("sb:44:", 0), 0u);
}

TEST(TelnetCodec, CommandInsideSubnegotiationCutsItShort) {
    // IAC WILL in the middle of a subnegotiation: it is dropped and the WILL read.
    Bytes in = {255, 250, 44, 1, 2, 255, 251, 3, 'x'};
    // The bytes 1 and 2 leave no trace, and 'x' (120) is data: the decoder has left the
    // subnegotiation.
    EXPECT_EQ(decode(in), "neg:251,3\ndata:120,\n");
}

TEST(TelnetOptions, AnswersOnlyChangesSoNothingLoops) {
    telnet::Options o;
    // Makes BINARY an option this side will switch on when the peer asks; ECHO is left unaccepted
    // for the refusal below.
    o.accept_local(telnet::kBinary);
    std::string out;

    // The result tells whether an option's state changed, which is separate from whether an answer
    // was written: the refusal of ECHO below writes one and returns false.
    EXPECT_TRUE(o.receive(telnet::kDo, telnet::kBinary, out));
    // BINARY is option 0, so the text ends in a NUL; the s suffix keeps it, where a plain literal
    // would be compared without it.
    EXPECT_EQ(out, "\xFF\xFB\x00"s);  // WILL BINARY
    EXPECT_TRUE(o.local(telnet::kBinary));
    out.clear();
    EXPECT_FALSE(o.receive(telnet::kDo, telnet::kBinary, out));  // already on: no answer
    EXPECT_EQ(out, "");

    EXPECT_FALSE(o.receive(telnet::kWill, telnet::kEcho, out));  // not accepted: refused
    EXPECT_EQ(out, "\xFF\xFE\x01");                              // DONT ECHO
    out.clear();
    EXPECT_FALSE(o.receive(telnet::kWont, telnet::kEcho, out));  // already off: no answer
    EXPECT_EQ(out, "");

    EXPECT_TRUE(o.receive(telnet::kDont, telnet::kBinary, out));  // switched off: confirmed
    EXPECT_EQ(out, "\xFF\xFC\x00"s);                              // WONT BINARY
    EXPECT_FALSE(o.local(telnet::kBinary));
}

TEST(TelnetOptions, OurRequestIsSentOnceAndItsAnswerNotAnswered) {
    telnet::Options o;
    std::string out;
    o.request_remote(telnet::kComPort, out);
    // The first request is still unanswered, so asking again adds nothing to the output.
    o.request_remote(telnet::kComPort, out);
    EXPECT_EQ(out, "\xFF\xFD\x2C");  // DO COM-PORT-OPTION, once
    EXPECT_FALSE(o.heard());
    out.clear();
    // WILL is the reply to our DO. Answering it in turn could set two peers confirming each other
    // without end.
    EXPECT_TRUE(o.receive(telnet::kWill, telnet::kComPort, out));
    EXPECT_EQ(out, "");
    EXPECT_TRUE(o.remote(telnet::kComPort));
    EXPECT_TRUE(o.heard());

    telnet::Options refused;
    refused.request_local(telnet::kComPort, out);
    // Drops our own WILL, so that what is left in the output can only come from receive().
    out.clear();
    // The peer refuses what was never on: nothing changes and no WONT goes back.
    EXPECT_FALSE(refused.receive(telnet::kDont, telnet::kComPort, out));
    EXPECT_EQ(out, "");
    EXPECT_FALSE(refused.local(telnet::kComPort));
}

TEST(ComPortMessages, EncodeAsTheWireHasThem) {
    using rfc2217::Command;
    struct Case {
        rfc2217::Message m;
        Bytes wire;
    };
    // An answer has the request's command number plus 100: SET-BAUDRATE is 1 from the client and
    // 101 from the server. A rate takes four bytes, highest first, so 115200 (0x0001C200) is 0, 1,
    // C2, 0. A value byte of 255 is doubled, and suspend carries no value at all.
    const std::vector<Case> cases = {
        {rfc2217::request(Command::kSetBaudrate, 115200),
         {255, 250, 44, 1, 0, 1, 0xC2, 0, 255, 240}},
        {rfc2217::answer(Command::kSetBaudrate, 0xFF),
         {255, 250, 44, 101, 0, 0, 0, 255, 255, 255, 240}},
        {rfc2217::request(Command::kSetDatasize, 7), {255, 250, 44, 2, 7, 255, 240}},
        {rfc2217::request(Command::kSetParity, rfc2217::kParityEven),
         {255, 250, 44, 3, 3, 255, 240}},
        {rfc2217::answer(Command::kSetStopsize, rfc2217::kStopTwo),
         {255, 250, 44, 104, 2, 255, 240}},
        {rfc2217::request(Command::kSetControl, rfc2217::control::kDtrOn),
         {255, 250, 44, 5, 8, 255, 240}},
        {rfc2217::answer(Command::kNotifyModemstate, 0xB1), {255, 250, 44, 107, 0xB1, 255, 240}},
        {rfc2217::answer(Command::kNotifyLinestate, rfc2217::kLineBreak),
         {255, 250, 44, 106, 0x10, 255, 240}},
        {rfc2217::request(Command::kSetModemstateMask, 255),
         {255, 250, 44, 11, 255, 255, 255, 240}},
        {rfc2217::request(Command::kPurgeData, rfc2217::kPurgeBoth),
         {255, 250, 44, 12, 3, 255, 240}},
        {rfc2217::answer(Command::kFlowSuspend, 0), {255, 250, 44, 108, 255, 240}},
        {rfc2217::Message{Command::kSignature, true, 0, "lt"},
         {255, 250, 44, 100, 'l', 't', 255, 240}},
    };
    for (const auto& c : cases) {
        std::string out;
        rfc2217::append(out, c.m);
        EXPECT_EQ(bytes(out), c.wire) << rfc2217::command_name(c.m.command);

        // And back: the decoder's payload (after the option byte) parses to the same message.
        struct Sub : Recorder {
            // What the decoder hands over, with the framing gone and doubled 255s single again.
            Bytes payload;
            void subnegotiation(std::uint8_t, const std::uint8_t* p, std::size_t n) override {
                payload.assign(p, p + n);
            }
        } sub;
        // Fed from the expected bytes rather than from the output, so reading is tested
        // independently of writing.
        telnet::Decoder d;
        d.feed(c.wire.data(), c.wire.size(), sub);
        rfc2217::Message back;
        // Stops here on failure, as the comparisons below need a parsed message.
        ASSERT_TRUE(rfc2217::parse(sub.payload.data(), sub.payload.size(), back));
        EXPECT_EQ(back.command, c.m.command);
        EXPECT_EQ(back.from_server, c.m.from_server);
        EXPECT_EQ(back.value, c.m.value);
        EXPECT_EQ(back.text, c.m.text);
    }
}

TEST(ComPortMessages, ParseRefusesWhatTheOptionDoesNotDefine) {
    rfc2217::Message m;
    // Each is wrong in its command number or in its length for that command: a rate needs exactly
    // four value bytes, so three and five are both refused.
    const std::vector<Bytes> bad = {
        {},               // no command
        {13, 1},          // beyond PURGE-DATA
        {113, 1},         // its server form
        {99},             // between the two ranges
        {1, 0, 1, 0xC2},  // a rate of three bytes
        {1, 0, 1, 0xC2, 0, 0},
        {2, 7, 7},  // two value bytes
        {8, 1},     // suspend carries no value
    };
    for (const auto& b : bad) EXPECT_FALSE(rfc2217::parse(b.data(), b.size(), m)) << b.size();

    // A request without its value asks what is in force.
    const Bytes ask = {107};
    ASSERT_TRUE(rfc2217::parse(ask.data(), ask.size(), m));
    EXPECT_EQ(m.command, rfc2217::Command::kNotifyModemstate);
    EXPECT_TRUE(m.from_server);
    // The missing value is reported as kAsk, not as an error like the rate with a byte too few
    // above.
    EXPECT_EQ(m.value, rfc2217::kAsk);
}

}  // namespace
