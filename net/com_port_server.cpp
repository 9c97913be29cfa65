/*
 * Serves a serial port to one client. The client's first byte chooses between telnet and a plain
 * stream; after that, data goes to the port, and com-port requests reach request(), which calls
 * the port and answers with the value it returns. The masks a client sets and lines_sent_, the
 * modem levels last seen, decide what modem_changed() and line_state() report. No notification
 * goes out before a telnet client has agreed to the com-port option. Output is appended to the
 * caller's `out`.
 */
#include "net/com_port_server.h"

namespace rfc2217 {

void Server::receive(const std::uint8_t* p, std::size_t n, std::string& out) {
    if (n == 0) return;
    if (mode_ == Mode::kUndecided) {
        if (p[0] == telnet::kIac) {
            // This may also follow release(); held_ is empty by then, so nothing is sent twice.
            start_telnet(out);
        } else {
            mode_ = Mode::kRaw;
            out += held_;
            held_.clear();
        }
    }
    if (mode_ == Mode::kRaw) {
        port_.data(p, n);
        return;
    }
    events_.out = &out;
    decoder_.feed(p, n, events_);
    events_.out = nullptr;
}

// Released, a client that has not spoken gets the bytes as they are, though its first
// word may still open a telnet session.
void Server::send_data(const std::uint8_t* p, std::size_t n, std::string& out) {
    const Mode as = mode_ == Mode::kUndecided && released_ ? Mode::kRaw : mode_;
    telnet::append_line_data(as, p, n, held_, out);
}

void Server::release(std::string& out) {
    if (mode_ != Mode::kUndecided || released_) return;
    // Recorded apart from mode_, which stays undecided so that receive() still tests the client's
    // first byte for IAC.
    released_ = true;
    out += held_;
    held_.clear();
}

bool Server::com_port() const {
    // The client's WILL turns on the remote side and its DO the local one; either counts as
    // agreement.
    return options_.remote(telnet::kComPort) || options_.local(telnet::kComPort);
}

// Our side of the negotiation, then what was held, now with IAC doubled.
void Server::start_telnet(std::string& out) {
    mode_ = Mode::kTelnet;
    options_.accept_local(telnet::kComPort);
    options_.accept_remote(telnet::kComPort);
    // Binary is asked for both ways because telnet's default text mode gives CR a meaning of its
    // own, which would disturb serial data.
    options_.request_local(telnet::kBinary, out);
    options_.request_remote(telnet::kBinary, out);
    options_.request_local(telnet::kSuppressGoAhead, out);
    options_.accept_remote(telnet::kSuppressGoAhead);
    options_.request_remote(telnet::kComPort, out);
    telnet::append_data(out, reinterpret_cast<const std::uint8_t*>(held_.data()), held_.size());
    held_.clear();
}

void Server::Events::negotiation(std::uint8_t verb, std::uint8_t option) {
    // Taken first so that the lines are reported once: a client that sends WILL and then DO is
    // already in agreement at the second.
    bool was = s.com_port();
    s.options_.receive(verb, option, *out);
    if (option == telnet::kComPort && verb == telnet::kWont) s.com_port_refused_ = true;
    if (!was && s.com_port()) s.notify_modem(0, *out);  // how the lines stand, to begin
}

void Server::Events::subnegotiation(std::uint8_t option, const std::uint8_t* p, std::size_t n) {
    Message m;
    if (option != telnet::kComPort || !parse(p, n, m) || m.from_server) return;
    s.request(m, *out);
}

void Server::request(const Message& m, std::string& out) {
    std::uint32_t v = m.value;
    // Nothing is lost here for commands other than SET-BAUDRATE, since parse() admits at most one
    // value byte for them.
    auto b = static_cast<std::uint8_t>(v);
    switch (m.command) {
        case Command::kSignature:
            if (!m.text.empty()) return;  // the client's own signature: nothing to answer
            append(out, Message{Command::kSignature, true, 0, signature_});
            return;
        case Command::kSetBaudrate:
            v = port_.set_baudrate(v);
            break;
        case Command::kSetDatasize:
            v = port_.set_datasize(b);
            break;
        case Command::kSetParity:
            v = port_.set_parity(b);
            break;
        case Command::kSetStopsize:
            v = port_.set_stopsize(b);
            break;
        case Command::kSetControl:
            v = port_.set_control(b);
            break;
        case Command::kNotifyModemstate:  // a client asking how the lines stand
            notify_modem(0, out);
            return;
        case Command::kNotifyLinestate:
            append(out, answer(Command::kNotifyLinestate, 0));
            return;
        case Command::kFlowSuspend:
        case Command::kFlowResume:
            return;  // the line's own pace holds the client back, through TCP
        case Command::kSetLinestateMask:
            line_mask_ = b;
            break;
        case Command::kSetModemstateMask:
            modem_mask_ = b;
            break;
        case Command::kPurgeData:
            // purge() returns nothing, so `v` keeps the client's value and the answer repeats it,
            // as with the two masks.
            port_.purge(b);
            break;
    }
    append(out, answer(m.command, v));
}

void Server::modem_changed(std::string& out) {
    // Only the four level bits are kept; the change bits are worked out here against lines_sent_.
    // With levels going from 0x30 to 0x20, CTS has dropped, its change bit is 0x01, and a full
    // mask sends 0x21.
    std::uint8_t now = port_.modem_lines() & 0xF0;
    std::uint8_t changed = now ^ lines_sent_;
    std::uint8_t deltas = 0;
    if (changed & kModemCts) deltas |= kModemDeltaCts;
    if (changed & kModemDsr) deltas |= kModemDeltaDsr;
    if (changed & kModemDcd) deltas |= kModemDeltaDcd;
    if ((changed & kModemRi) && !(now & kModemRi)) deltas |= kModemTrailingRi;
    // Levels are tested as well as change bits because RI has a change bit for its fall only; its
    // rise shows in `changed` alone.
    if ((changed | deltas) & modem_mask_) {
        notify_modem(deltas, out);
    } else {
        // Masked changes are still noted, so a mask widened later does not bring up old ones.
        lines_sent_ = now;
    }
}

// Sends the lines as they stand with `changes` (kModemDelta* bits), as masked.
void Server::notify_modem(std::uint8_t changes, std::string& out) {
    // Stored before the check below, so the levels stay current even when nothing can be sent.
    lines_sent_ = port_.modem_lines() & 0xF0;
    if (mode_ != Mode::kTelnet || !com_port()) return;
    append(out, answer(Command::kNotifyModemstate, (lines_sent_ | changes) & modem_mask_));
}

void Server::line_state(std::uint8_t bits, std::string& out) {
    // line_mask_ starts at 0, so nothing is reported until the client sets it. With a mask of
    // 0x1E, bits 0x62 go out as 0x02 and bits 0x60 not at all.
    if (mode_ != Mode::kTelnet || !com_port() || !(bits & line_mask_)) return;
    append(out, answer(Command::kNotifyLinestate, bits & line_mask_));
}

}  // namespace rfc2217
