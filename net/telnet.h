#pragma once
// The telnet layer of a serial line carried over TCP: a decoder that splits what the peer
// sends into data, option negotiation and subnegotiations, the encoders for what we send,
// and the option negotiation itself. Pure functions of bytes: nothing here touches a
// socket, so everything can be tested and fuzzed on its own.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace telnet {

// Commands (the byte after IAC).
constexpr std::uint8_t kSe = 240, kNop = 241, kDataMark = 242, kBreak = 243, kSb = 250, kWill = 251,
                       kWont = 252, kDo = 253, kDont = 254, kIac = 255;
// Options.
constexpr std::uint8_t kBinary = 0, kEcho = 1, kSuppressGoAhead = 3, kComPort = 44;

// How long a peer may keep quiet at the start of a connection before it is taken for one
// that speaks no telnet (a plain TCP client or port, which may never speak first). A telnet
// peer speaks at once, but a loaded host can hold its first bytes back for a few hundred
// milliseconds, so the wait is generous.
constexpr int kFirstWordWaitMs = 1500;

// What a peer speaks, as its first word shows: not known yet, no telnet at all (a plain
// line), or telnet.
enum class Speaks : std::uint8_t { kUndecided, kRaw, kTelnet };

// Line data for such a peer: IAC doubled for telnet, as it is on a plain line, and held in
// `held` (up to kMaxHeld bytes) while it is not known which.
constexpr std::size_t kMaxHeld = 4096;
void append_line_data(Speaks peer, const std::uint8_t* p, std::size_t n, std::string& held,
                      std::string& out);

// Longest subnegotiation payload kept (the option byte not counted). The longest the
// com-port option defines is a signature text; anything longer is dropped whole.
constexpr std::size_t kMaxSubnegotiation = 255;

// What the decoder finds, in the order the peer sent it.
class Sink {
  public:
    virtual ~Sink() = default;
    // A run of data bytes, IAC IAC already undone.
    virtual void data(const std::uint8_t* p, std::size_t n) = 0;
    // WILL, WONT, DO or DONT and its option.
    virtual void negotiation(std::uint8_t verb, std::uint8_t option) = 0;
    // IAC SB option payload IAC SE, the payload's IAC IAC undone.
    virtual void subnegotiation(std::uint8_t option, const std::uint8_t* p, std::size_t n) = 0;
    // Any other command (NOP, BREAK, ...). A stray SE lands here too.
    virtual void command(std::uint8_t cmd) { (void)cmd; }
    // A subnegotiation longer than kMaxSubnegotiation ended; its payload was dropped.
    virtual void overlong(std::uint8_t option) { (void)option; }
};

// Splits the peer's bytes. Keeps its state across calls, so an IAC sequence may be cut
// anywhere between two buffers.
class Decoder {
  public:
    void feed(const std::uint8_t* p, std::size_t n, Sink& sink);

  private:
    enum class State : std::uint8_t { kData, kIac, kVerb, kSbOption, kSbData, kSbIac };
    void sub_byte(std::uint8_t b);
    void end_sub(Sink& sink);

    State state_ = State::kData;
    std::uint8_t verb_ = 0;
    std::uint8_t sb_option_ = 0;
    bool sb_overlong_ = false;
    std::size_t sb_len_ = 0;
    std::array<std::uint8_t, kMaxSubnegotiation> sb_{};
};

// Encoders: each appends one complete unit to `out`, IAC doubled where it stands in data.
void append_data(std::string& out, const std::uint8_t* p, std::size_t n);
void append_negotiation(std::string& out, std::uint8_t verb, std::uint8_t option);
void append_subnegotiation(std::string& out, std::uint8_t option, const std::uint8_t* p,
                           std::size_t n);

// Option negotiation for both sides of the connection, without loops: a request is
// answered only when it changes the option's state, as RFC 1143 has it. "Local" is an
// option we perform (WILL / WONT from us), "remote" one the peer performs.
class Options {
  public:
    // Options we agree to when the peer asks; all others are refused.
    void accept_local(std::uint8_t option) { local_[option].accept = true; }
    void accept_remote(std::uint8_t option) { remote_[option].accept = true; }

    // Ask for an option ourselves (WILL / DO), unless it is on or asked for already.
    void request_local(std::uint8_t option, std::string& out);
    void request_remote(std::uint8_t option, std::string& out);

    // One WILL / WONT / DO / DONT from the peer; the answer, if one is due, goes to `out`.
    // True when the option went on or off.
    bool receive(std::uint8_t verb, std::uint8_t option, std::string& out);

    bool local(std::uint8_t option) const { return local_[option].state == State::kYes; }
    bool remote(std::uint8_t option) const { return remote_[option].state == State::kYes; }
    // Whether the peer has answered anything at all: a plain TCP client never does.
    bool heard() const { return heard_; }

  private:
    enum class State : std::uint8_t { kNo, kYes, kWantYes };
    struct Side {
        State state = State::kNo;
        bool accept = false;
    };
    static bool receive_side(Side& s, bool yes, std::uint8_t yes_verb, std::uint8_t no_verb,
                             std::uint8_t option, std::string& out);

    std::array<Side, 256> local_{};
    std::array<Side, 256> remote_{};
    bool heard_ = false;
};

}  // namespace telnet
