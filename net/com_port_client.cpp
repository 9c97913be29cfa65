/*
 * Stands in for a serial port at the client's end of the connection. The first byte received, or
 * release() before it, fixes mode_, which decides how bytes are treated both ways. Settings and
 * control lines are remembered whenever they are set, but go out only once the server agrees to
 * the com-port option: send_all() sends them together, and later calls send what differs from the
 * sent copies. Received telnet bytes go through the decoder, which calls back into Events. Output
 * is appended to the caller's `out`.
 */
#include "net/com_port_client.h"

namespace rfc2217 {

namespace {

// The line conditions we want to hear of: those a UART's line status register shows.
constexpr std::uint8_t kLineErrors = kLineBreak | kLineFraming | kLineParity | kLineOverrun;

}  // namespace

// Our side of the negotiation, then what was held, now with IAC doubled.
void Client::start_telnet(std::string& out) {
    mode_ = Mode::kTelnet;
    options_.request_local(telnet::kComPort, out);
    options_.request_local(telnet::kBinary, out);
    options_.request_remote(telnet::kBinary, out);
    // The accept calls take no `out` and so send nothing; these options are left for the server to
    // raise.
    options_.accept_local(telnet::kSuppressGoAhead);
    options_.accept_remote(telnet::kSuppressGoAhead);
    options_.accept_remote(telnet::kComPort);
    telnet::append_data(out, reinterpret_cast<const std::uint8_t*>(held_.data()), held_.size());
    held_.clear();
}

void Client::receive(const std::uint8_t* p, std::size_t n, std::int64_t now, std::string& out) {
    if (n == 0) return;
    if (mode_ == Mode::kUndecided) {
        if (p[0] == telnet::kIac) {
            // This must come before the bytes are decoded: the server's opening DO or WILL is in
            // them, and an option not yet accepted would be refused.
            start_telnet(out);
        } else {
            release(out);
        }
    }
    if (mode_ == Mode::kRaw) {
        port_.data(p, n);
        return;
    }
    // The sink's callbacks have no parameters for these, so they are lent for the length of feed()
    // and the pointer is cleared afterwards.
    events_.out = &out;
    events_.now = now;
    decoder_.feed(p, n, events_);
    events_.out = nullptr;
}

void Client::send_data(const std::uint8_t* p, std::size_t n, std::string& out) {
    telnet::append_line_data(mode_, p, n, held_, out);
}

void Client::release(std::string& out) {
    if (mode_ != Mode::kUndecided) return;
    mode_ = Mode::kRaw;
    out += held_;
    held_.clear();
}

void Client::set_settings(const PortSettings& s, std::int64_t now, std::string& out) {
    want_ = s;
    // Until then the settings are just recorded, and send_all() takes the latest.
    if (!started_) return;
    // Going from 9600 to 115200 with the rest unchanged sends one SET-BAUDRATE. sent_ holds what
    // was requested, not what the server answered.
    if (want_.baudrate != sent_.baudrate) send(Command::kSetBaudrate, want_.baudrate, now, out);
    if (want_.datasize != sent_.datasize) send(Command::kSetDatasize, want_.datasize, now, out);
    if (want_.parity != sent_.parity) send(Command::kSetParity, want_.parity, now, out);
    if (want_.stopsize != sent_.stopsize) send(Command::kSetStopsize, want_.stopsize, now, out);
    sent_ = want_;
}

void Client::set_dtr(bool on, std::int64_t now, std::string& out) {
    dtr_ = on;
    send_control(dtr_, dtr_sent_, control::kDtrOn, control::kDtrOff, now, out);
}

void Client::set_rts(bool on, std::int64_t now, std::string& out) {
    rts_ = on;
    send_control(rts_, rts_sent_, control::kRtsOn, control::kRtsOff, now, out);
}

void Client::set_break(bool on, std::int64_t now, std::string& out) {
    break_ = on;
    send_control(break_, break_sent_, control::kBreakOn, control::kBreakOff, now, out);
}

void Client::send_control(bool want, bool& sent, std::uint8_t on, std::uint8_t off,
                          std::int64_t now, std::string& out) {
    // Before the start `sent` is left alone, since send_all() fills it in. After it, asking twice
    // for DTR on sends one request.
    if (!started_ || want == sent) return;
    sent = want;
    send(Command::kSetControl, want ? on : off, now, out);
}

const char* Client::unanswered(std::int64_t before) const {
    for (std::size_t i = 0; i < awaited_.size(); ++i) {
        // `since` keeps its old time after the count has fallen to 0, so the count has to be
        // tested too.
        if (awaited_[i].count > 0 && awaited_[i].since < before)
            return command_name(static_cast<Command>(i));
    }
    return nullptr;
}

void Client::send(Command c, std::uint32_t value, std::int64_t now, std::string& out) {
    Awaited& a = awaited_[static_cast<std::size_t>(c)];
    // Requests are counted per command: three SET-CONTROL sent at 10, 20 and 30 leave a count of 3
    // and a `since` of 10.
    if (a.count++ == 0) a.since = now;
    append(out, request(c, value));
}

// Everything the server should know, once it has agreed to the option: the settings, no
// flow control of its own (the lines are ours to drive), the control lines, and which
// modem and line changes to tell us of.
void Client::send_all(std::int64_t now, std::string& out) {
    started_ = true;
    sent_ = want_;
    send(Command::kSetBaudrate, want_.baudrate, now, out);
    send(Command::kSetDatasize, want_.datasize, now, out);
    send(Command::kSetParity, want_.parity, now, out);
    send(Command::kSetStopsize, want_.stopsize, now, out);
    send(Command::kSetControl, control::kFlowNone, now, out);
    dtr_sent_ = dtr_;
    send(Command::kSetControl, dtr_ ? control::kDtrOn : control::kDtrOff, now, out);
    rts_sent_ = rts_;
    send(Command::kSetControl, rts_ ? control::kRtsOn : control::kRtsOff, now, out);
    break_sent_ = break_;
    // Break off is taken as the state the server starts in, so only break on is sent; DTR and RTS
    // go out either way.
    if (break_) send(Command::kSetControl, control::kBreakOn, now, out);
    send(Command::kSetModemstateMask, 0xFF, now, out);
    send(Command::kSetLinestateMask, kLineErrors, now, out);
}

void Client::Events::negotiation(std::uint8_t verb, std::uint8_t option) {
    // Read before the options change, so that the moment of agreement can be seen: our WILL is
    // pending, the server's DO turns com_port() from false to true, and send_all() runs. started_
    // keeps a later agreement from sending it all again.
    bool was = c.com_port();
    c.options_.receive(verb, option, *out);
    if (option == telnet::kComPort && verb == telnet::kDont) c.com_port_refused_ = true;
    if (!was && c.com_port() && !c.started_) c.send_all(now, *out);
}

void Client::Events::subnegotiation(std::uint8_t option, const std::uint8_t* p, std::size_t n) {
    Message m;
    if (option != telnet::kComPort || !parse(p, n, m) || !m.from_server) return;
    switch (m.command) {
        case Command::kNotifyModemstate:
            c.port_.modem_state(static_cast<std::uint8_t>(m.value));
            // Notifications come unasked and return early, leaving the counts of awaited answers
            // alone.
            return;
        case Command::kNotifyLinestate:
            c.port_.line_state(static_cast<std::uint8_t>(m.value));
            return;
        default:
            break;
    }
    Awaited& a = c.awaited_[static_cast<std::size_t>(m.command)];
    // An answer is matched by its command alone, whatever its value. Without the test an unasked
    // answer would take the count to -1, and the next send() would not set `since`.
    if (a.count > 0) --a.count;
}

}  // namespace rfc2217
