/*
 * Splits a telnet stream into data, commands, negotiations and subnegotiations, writes the same
 * forms for sending, and tracks which options are on at either end. The decoder keeps its state in
 * members, so a sequence may be cut between any two bytes and continues with the next feed(). It
 * does not answer negotiations itself: its sink gets the verb and option, and Options::receive()
 * works out the new state and appends any reply. IAC is doubled in whatever is written as telnet
 * data and undone on reading.
 */
#include "net/telnet.h"

#include <algorithm>

namespace telnet {

void Decoder::feed(const std::uint8_t* p, std::size_t n, Sink& sink) {
    std::size_t i = 0;
    while (i < n) {
        std::uint8_t b = p[i];
        switch (state_) {
            case State::kData: {
                // Bytes up to the next IAC go to the sink in one call. 41 42 FF FF 43 arrives as
                // 41 42, then FF, then 43.
                std::size_t run = i;
                while (run < n && p[run] != kIac) ++run;
                if (run > i) sink.data(p + i, run - i);
                i = run;
                if (i < n) {
                    state_ = State::kIac;
                    ++i;
                }
                // `i` is already past the IAC or at the end, so the increment at the bottom must
                // be skipped.
                continue;
            }
            case State::kIac:
                if (b == kIac) {
                    // The pointer is to a local, so the sink has to use or copy the byte before it
                    // returns.
                    sink.data(&b, 1);
                    state_ = State::kData;
                } else if (b >= kWill && b <= kDont) {
                    // The four verbs are consecutive codes, which is why a range test finds them.
                    // The verb is kept because its option byte may come in a later feed().
                    verb_ = b;
                    state_ = State::kVerb;
                } else if (b == kSb) {
                    state_ = State::kSbOption;
                } else {
                    sink.command(b);
                    state_ = State::kData;
                }
                break;
            case State::kVerb:
                sink.negotiation(verb_, b);
                state_ = State::kData;
                break;
            case State::kSbOption:
                sb_option_ = b;
                sb_len_ = 0;
                sb_overlong_ = false;
                state_ = State::kSbData;
                break;
            case State::kSbData:
                if (b == kIac) {
                    // Not stored yet: the next byte tells whether this was a doubled 255, the end,
                    // or another command.
                    state_ = State::kSbIac;
                } else {
                    sub_byte(b);
                }
                break;
            case State::kSbIac:
                if (b == kSe) {
                    end_sub(sink);
                    state_ = State::kData;
                } else if (b == kIac) {
                    sub_byte(b);
                    state_ = State::kSbData;
                } else {
                    // Any other command cuts the subnegotiation short: what it held is
                    // dropped, and the command is read as if no subnegotiation had begun.
                    state_ = State::kIac;
                    // `i` does not move, so the same byte is read again as the one after IAC. In
                    // IAC SB 44 1 IAC WILL 0 the WILL is thus still seen as a verb.
                    continue;
                }
                break;
        }
        ++i;
    }
}

void Decoder::sub_byte(std::uint8_t b) {
    if (sb_len_ < sb_.size()) {
        sb_[sb_len_++] = b;
    } else {
        // Further bytes are dropped but still scanned, so the closing IAC SE is found. A payload
        // that just fills the buffer is not overlong.
        sb_overlong_ = true;
    }
}

void Decoder::end_sub(Sink& sink) {
    if (sb_overlong_) {
        sink.overlong(sb_option_);
    } else {
        // The sink gets a pointer into the decoder's own buffer, which the next subnegotiation
        // overwrites.
        sink.subnegotiation(sb_option_, sb_.data(), sb_len_);
    }
}

void append_data(std::string& out, const std::uint8_t* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back(static_cast<char>(p[i]));
        if (p[i] == kIac) out.push_back(static_cast<char>(kIac));
    }
}

void append_negotiation(std::string& out, std::uint8_t verb, std::uint8_t option) {
    out.push_back(static_cast<char>(kIac));
    out.push_back(static_cast<char>(verb));
    out.push_back(static_cast<char>(option));
}

void append_line_data(Speaks peer, const std::uint8_t* p, std::size_t n, std::string& held,
                      std::string& out) {
    switch (peer) {
        case Speaks::kTelnet:
            append_data(out, p, n);
            break;
        case Speaks::kRaw:
            out.append(reinterpret_cast<const char*>(p), n);
            break;
        case Speaks::kUndecided:
            // The subtraction is unsigned and relies on `held` never being longer than kMaxHeld;
            // the min keeps it so. With room for 10 and 25 given, the first 10 are kept and the
            // rest dropped.
            held.append(reinterpret_cast<const char*>(p), std::min(n, kMaxHeld - held.size()));
            break;
    }
}

void append_subnegotiation(std::string& out, std::uint8_t option, const std::uint8_t* p,
                           std::size_t n) {
    out.push_back(static_cast<char>(kIac));
    out.push_back(static_cast<char>(kSb));
    out.push_back(static_cast<char>(option));  // the option byte stands as it is
    // Only the payload is doubled; the IAC before SE must stay single to be read as the end.
    append_data(out, p, n);
    out.push_back(static_cast<char>(kIac));
    out.push_back(static_cast<char>(kSe));
}

void Options::request_local(std::uint8_t option, std::string& out) {
    Side& s = local_[option];
    s.accept = true;
    // A request goes out only from kNo, so asking again while one is pending or the option is on
    // sends nothing. `accept` is set regardless, so a peer that first refuses can still turn the
    // option on later.
    if (s.state != State::kNo) return;
    s.state = State::kWantYes;
    append_negotiation(out, kWill, option);
}

void Options::request_remote(std::uint8_t option, std::string& out) {
    Side& s = remote_[option];
    s.accept = true;
    if (s.state != State::kNo) return;
    s.state = State::kWantYes;
    append_negotiation(out, kDo, option);
}

bool Options::receive(std::uint8_t verb, std::uint8_t option, std::string& out) {
    heard_ = true;
    switch (verb) {
        case kWill:
            // WILL and WONT concern the peer's side and are answered with DO or DONT; DO and DONT
            // concern ours and are answered with WILL or WONT.
            return receive_side(remote_[option], true, kDo, kDont, option, out);
        case kWont:
            return receive_side(remote_[option], false, kDo, kDont, option, out);
        case kDo:
            return receive_side(local_[option], true, kWill, kWont, option, out);
        case kDont:
            return receive_side(local_[option], false, kWill, kWont, option, out);
        default:
            return false;
    }
}

// `yes` is WILL or DO from the peer; our answers are `yes_verb` / `no_verb`.
bool Options::receive_side(Side& s, bool yes, std::uint8_t yes_verb, std::uint8_t no_verb,
                           std::uint8_t option, std::string& out) {
    bool was_on = s.state == State::kYes;
    if (yes) {
        switch (s.state) {
            case State::kNo:
                if (s.accept) {
                    s.state = State::kYes;
                    append_negotiation(out, yes_verb, option);
                } else {
                    append_negotiation(out, no_verb, option);
                }
                break;
            case State::kWantYes:
                // The peer's yes here answers our own request, so no reply is sent; confirming
                // confirmations could go on without end.
                s.state = State::kYes;
                break;
            case State::kYes:
                break;
        }
    } else {
        // A no is acknowledged only if the option was on. From kWantYes it is the refusal of our
        // request and ends it silently.
        if (s.state == State::kYes) append_negotiation(out, no_verb, option);
        s.state = State::kNo;
    }
    // True just when the option went on or off; a refused request was never on and gives false.
    return (s.state == State::kYes) != was_on;
}

}  // namespace telnet
