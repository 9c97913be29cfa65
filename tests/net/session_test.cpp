// The two ends of a com-port connection on bytes: a server before a fake serial port, a
// client before a fake server, and the two talking to each other.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/com_port_client.h"
#include "net/com_port_server.h"

namespace {

using namespace std::string_literals;
using rfc2217::Command;

// Encodes a message with the library's own append, so an expectation built with it checks which
// messages go out and in what order. The byte layout itself is checked only where a test spells
// out literal bytes, as for the negotiation.
std::string wire(const rfc2217::Message& m) {
    std::string s;
    rfc2217::append(s, m);
    return s;
}

// The pointer looks into the string's own buffer. For a temporary such as u8("hi"s) it holds until
// the end of the full expression, long enough for the call it is passed to; storing it for later
// would leave it dangling. The length travels separately, since the bytes may include zeros.
const std::uint8_t* u8(const std::string& s) {
    return reinterpret_cast<const std::uint8_t*>(s.data());
}

// A port that takes rates up to 115200 only, and records what reaches it.
struct FakePort : rfc2217::ServerPort {
    std::uint32_t rate = 9600;
    std::uint8_t datasize = 8, control = 0;
    // Keeps each value in order of arrival, where control holds only the last one; the session
    // test compares the whole sequence.
    std::vector<std::uint8_t> controls;
    std::uint8_t lines = rfc2217::kModemCts;
    std::string data_in;
    std::vector<std::uint8_t> purged;

    // Returns the rate in force, not the one asked for, because the server's answer is built from
    // this result. After 19200 is taken, both 230400 and kAsk leave rate alone and return 19200.
    std::uint32_t set_baudrate(std::uint32_t r) override {
        if (r != rfc2217::kAsk && r <= 115200) rate = r;
        return rate;
    }
    // Zero asks for the current size without changing it.
    std::uint8_t set_datasize(std::uint8_t s) override {
        if (s) datasize = s;
        return datasize;
    }
    // Parity and stop size are not remembered: a zero yields the default even after another value
    // was set, so a test that sets one and then asks would need a field here.
    std::uint8_t set_parity(std::uint8_t p) override { return p ? p : rfc2217::kParityNone; }
    std::uint8_t set_stopsize(std::uint8_t s) override { return s ? s : rfc2217::kStopOne; }
    std::uint8_t set_control(std::uint8_t v) override {
        controls.push_back(v);
        return control = v;
    }
    void purge(std::uint8_t which) override { purged.push_back(which); }
    std::uint8_t modem_lines() override { return lines; }
    void data(const std::uint8_t* p, std::size_t n) override {
        data_in.append(reinterpret_cast<const char*>(p), n);
    }
};

TEST(ComPortServer, PlainTcpClientGetsRawBytesBothWays) {
    FakePort port;
    rfc2217::Server server(port, "test");
    std::string out;
    server.send_data(u8("a\xFF"s), 2, out);
    EXPECT_EQ(out, "");  // held until the client shows what it is
    // These bytes open no telnet negotiation, which settles the server on raw mode. The same call
    // lets the held bytes go, undoubled, and hands all four received bytes to the port, both 0xFF
    // included.
    server.receive(u8("hi\xFF\xFF"s), 4, out);
    EXPECT_EQ(server.mode(), rfc2217::Server::Mode::kRaw);
    EXPECT_EQ(out, "a\xFF"s);
    EXPECT_EQ(port.data_in, "hi\xFF\xFF"s);
    out.clear();
    // In raw mode a 0xFF stays single and a modem change writes nothing: a plain TCP client would
    // take either a doubled byte or a notification for data.
    server.send_data(u8("\xFF"s), 1, out);
    server.modem_changed(out);
    EXPECT_EQ(out, "\xFF"s);

    // Quiet too long: what is held goes out raw.
    rfc2217::Server quiet(port, "test");
    out.clear();
    quiet.send_data(u8("x"s), 1, out);
    // Release settles the matter without any input from the client: "y" follows at once instead of
    // being held like "x".
    quiet.release(out);
    quiet.send_data(u8("y"s), 1, out);
    EXPECT_EQ(out, "xy");
}

TEST(ComPortServer, AnswersATelnetClientAsItsPortStands) {
    FakePort port;
    rfc2217::Server server(port, "test");
    std::string out;
    // The byte has to be held unescaped, since only the client's first bytes tell whether it must
    // go out as one 0xFF or two.
    server.send_data(u8("\xFF"s), 1, out);
    server.receive(u8("\xFF\xFB\x2C"s), 3, out);  // WILL COM-PORT-OPTION
    EXPECT_EQ(server.mode(), rfc2217::Server::Mode::kTelnet);
    EXPECT_TRUE(server.com_port());
    // Our negotiation, the held byte doubled, then the lines as they stand.
    EXPECT_EQ(out, "\xFF\xFB\x00\xFF\xFD\x00\xFF\xFB\x03\xFF\xFD\x2C\xFF\xFF"s +
                       wire(rfc2217::answer(Command::kNotifyModemstate, rfc2217::kModemCts)));

    struct Case {
        rfc2217::Message request;
        rfc2217::Message answer;
    };
    // The cases run in order against one server and one port, so they depend on each other: the
    // second and third expect 19200 because the first set it. The mask set near the end also
    // governs the modem checks after the loop.
    const std::vector<Case> cases = {
        {rfc2217::request(Command::kSetBaudrate, 19200),
         rfc2217::answer(Command::kSetBaudrate, 19200)},
        // A rate the port lacks: the answer is the one in force.
        {rfc2217::request(Command::kSetBaudrate, 230400),
         rfc2217::answer(Command::kSetBaudrate, 19200)},
        {rfc2217::request(Command::kSetBaudrate, rfc2217::kAsk),
         rfc2217::answer(Command::kSetBaudrate, 19200)},
        {rfc2217::request(Command::kSetDatasize, 7), rfc2217::answer(Command::kSetDatasize, 7)},
        {rfc2217::request(Command::kSetControl, rfc2217::control::kDtrOn),
         rfc2217::answer(Command::kSetControl, rfc2217::control::kDtrOn)},
        {rfc2217::request(Command::kPurgeData, rfc2217::kPurgeBoth),
         rfc2217::answer(Command::kPurgeData, 3)},
        {rfc2217::request(Command::kSetModemstateMask,
                          rfc2217::kModemDsr | rfc2217::kModemDeltaDsr),
         rfc2217::answer(Command::kSetModemstateMask, 0x22)},
        {rfc2217::Message{Command::kSignature, false, 0, ""},
         rfc2217::Message{Command::kSignature, true, 0, "test"}},
    };
    for (const auto& c : cases) {
        // With out emptied for each case, the answer must be the only thing the request brings; a
        // stray notification would fail the comparison.
        out.clear();
        std::string in = wire(c.request);
        server.receive(u8(in), in.size(), out);
        EXPECT_EQ(out, wire(c.answer)) << rfc2217::command_name(c.request.command);
    }
    EXPECT_EQ(port.rate, 19200u);
    EXPECT_EQ(port.control, rfc2217::control::kDtrOn);
    EXPECT_EQ(port.purged, std::vector<std::uint8_t>{3});

    // Only DSR is asked for now: a CTS change is not told, a DSR change is, with its bit.
    out.clear();
    // The mask now in force is 0x22, DSR and its change bit. Dropping CTS touches neither, so
    // nothing is sent; raising DSR gives 0x20 for the line plus 0x02 for the change, which passes
    // whole.
    port.lines = 0;
    server.modem_changed(out);
    EXPECT_EQ(out, "");
    port.lines = rfc2217::kModemDsr;
    server.modem_changed(out);
    EXPECT_EQ(out, wire(rfc2217::answer(Command::kNotifyModemstate, 0x22)));

    out.clear();
    // In telnet mode the doubling works both ways: two 0xFF from the client reach the port as one,
    // and one from the port leaves as two.
    server.receive(u8("a\xFF\xFF"s), 3, out);
    server.send_data(u8("\xFF"s), 1, out);
    EXPECT_EQ(port.data_in, "a\xFF"s);
    EXPECT_EQ(out, "\xFF\xFF"s);
}

// Collects what the client reports. Each modem or line notification stays a separate entry, so a
// repeated one would show, while data is joined because its division into calls carries no
// meaning.
struct ClientEvents : rfc2217::ClientPort {
    std::string data_in;
    std::vector<std::uint8_t> modem, line;
    void data(const std::uint8_t* p, std::size_t n) override {
        data_in.append(reinterpret_cast<const char*>(p), n);
    }
    void modem_state(std::uint8_t s) override { modem.push_back(s); }
    void line_state(std::uint8_t b) override { line.push_back(b); }
};

TEST(ComPortClient, SendsTheSettingsOnceAgreedThenOnlyChanges) {
    ClientEvents events;
    rfc2217::Client client(events);
    std::string out;
    rfc2217::PortSettings s{115200, 7, rfc2217::kParityEven, rfc2217::kStopTwo};
    client.set_settings(s, 0, out);
    client.set_dtr(true, 0, out);
    client.send_data(u8("\xFF"s), 1, out);
    EXPECT_EQ(out, "");  // nothing, not even data, before the server has spoken

    // A telnet server speaks first: our negotiation, the data held (doubled), and once
    // it takes the com-port option (here in its first words) the settings.
    client.receive(u8("\xFF\xFD\x2C"s), 3, 10, out);  // DO COM-PORT-OPTION
    EXPECT_EQ(client.mode(), rfc2217::Client::Mode::kTelnet);
    using namespace rfc2217::control;
    std::string want = "\xFF\xFB\x2C\xFF\xFB\x00\xFF\xFD\x00\xFF\xFF"s +
                       wire(rfc2217::request(Command::kSetBaudrate, 115200)) +
                       wire(rfc2217::request(Command::kSetDatasize, 7)) +
                       wire(rfc2217::request(Command::kSetParity, rfc2217::kParityEven)) +
                       wire(rfc2217::request(Command::kSetStopsize, rfc2217::kStopTwo)) +
                       wire(rfc2217::request(Command::kSetControl, kFlowNone)) +
                       wire(rfc2217::request(Command::kSetControl, kDtrOn)) +
                       wire(rfc2217::request(Command::kSetControl, kRtsOff)) +
                       wire(rfc2217::request(Command::kSetModemstateMask, 0xFF)) +
                       wire(rfc2217::request(Command::kSetLinestateMask, 0x1E));
    EXPECT_EQ(out, want);

    out.clear();
    s.baudrate = 2400;
    client.set_settings(s, 20, out);
    client.set_dtr(true, 20, out);
    client.set_break(true, 20, out);
    EXPECT_EQ(out, wire(rfc2217::request(Command::kSetBaudrate, 2400)) +
                       wire(rfc2217::request(Command::kSetControl, kBreakOn)));

    // The server answers all but the control requests, as one serving a pty does.
    std::string answers;
    for (Command c :
         {Command::kSetBaudrate, Command::kSetBaudrate, Command::kSetDatasize, Command::kSetParity,
          Command::kSetStopsize, Command::kSetModemstateMask, Command::kSetLinestateMask})
        answers += wire(rfc2217::answer(c, 0));
    answers += wire(rfc2217::answer(Command::kNotifyModemstate, 0x31));
    answers += wire(rfc2217::answer(Command::kNotifyLinestate, rfc2217::kLineFraming));
    answers += "ok\xFF\xFF"s;
    out.clear();
    client.receive(u8(answers), answers.size(), 30, out);
    EXPECT_EQ(out, "");
    EXPECT_EQ(events.modem, std::vector<std::uint8_t>{0x31});
    EXPECT_EQ(events.line, std::vector<std::uint8_t>{rfc2217::kLineFraming});
    EXPECT_EQ(events.data_in, "ok\xFF"s);
    EXPECT_EQ(client.unanswered(10), nullptr);  // nothing older than that
    EXPECT_STREQ(client.unanswered(11), "SET-CONTROL");
}

// A port that speaks no telnet (its first byte is no IAC, or it never speaks): no
// negotiation from us, no IAC doubled or undone, every byte as it is both ways.
TEST(ComPortClient, APortThatSpeaksNoTelnetGetsEveryByteAsItIs) {
    for (bool speaks : {true, false}) {
        ClientEvents events;
        rfc2217::Client client(events);
        std::string out;
        client.set_settings(rfc2217::PortSettings{}, 0, out);
        client.set_dtr(true, 0, out);
        client.send_data(u8("x\xFFy"s), 3, out);
        if (speaks) {
            client.receive(u8("A\xFF"s), 2, 0, out);
        } else {
            client.release(out);
        }
        EXPECT_EQ(client.mode(), rfc2217::Client::Mode::kRaw);
        client.receive(u8("B\xFF\xFD\x2C"
                          "C"s),
                       5, 0, out);
        client.send_data(u8("\xFF\xFF"s), 2, out);
        EXPECT_EQ(out, "x\xFFy\xFF\xFF"s) << speaks;
        EXPECT_EQ(events.data_in, (speaks ? "A\xFF"s : ""s) +
                                      "B\xFF\xFD\x2C"
                                      "C"s)
            << speaks;
        EXPECT_FALSE(client.com_port());
    }
}

TEST(ComPortClient, ATelnetServerThatRefusesTheComPortOptionIsKnownAtOnce) {
    ClientEvents events;
    rfc2217::Client client(events);
    std::string out;
    client.receive(u8("\xFF\xFB\x01"s), 3, 0, out);  // WILL ECHO: a telnet server
    EXPECT_FALSE(client.com_port_refused());
    client.receive(u8("\xFF\xFE\x2C"s), 3, 0, out);  // DONT COM-PORT-OPTION
    EXPECT_TRUE(client.com_port_refused());
    EXPECT_FALSE(client.com_port());
}

// Our client against our server: each waits for the other's first word, so once both
// have waited the pair is a plain line, every byte as it is.
TEST(ComPortSession, OurClientAndOurServerMakeAPlainLine) {
    FakePort port;
    rfc2217::Server server(port, "test");
    ClientEvents events;
    rfc2217::Client client(events);
    std::string to_server, to_client;
    client.set_settings(rfc2217::PortSettings{57600, 8, rfc2217::kParityNone, rfc2217::kStopOne}, 0,
                        to_server);
    client.send_data(u8("x\xFF"s), 2, to_server);
    server.send_data(u8("y\xFF"s), 2, to_client);
    EXPECT_EQ(to_server + to_client, "");
    client.release(to_server);
    server.release(to_client);
    server.receive(u8(to_server), to_server.size(), to_client);
    client.receive(u8(to_client), to_client.size(), 0, to_server);
    EXPECT_EQ(port.data_in, "x\xFF"s);
    EXPECT_EQ(events.data_in, "y\xFF"s);
    EXPECT_EQ(port.rate, 9600u) << "no settings on a plain line";
}

}  // namespace
