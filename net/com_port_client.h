#pragma once
// The client side of one com-port (RFC 2217) connection, as a pure function of bytes: the
// settings and control lines of the serial port we stand for go out as requests, what the
// server sends comes in as data, modem and line state. Answers are never waited for: a
// request the server leaves unanswered is only reported (unanswered()).
// A telnet server speaks first; a port that speaks no telnet (a plain TCP server) may
// never, and gets no telnet from us: the connection is then a plain line, every byte as
// it is both ways.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "net/com_port.h"
#include "net/telnet.h"

namespace rfc2217 {

// What the client hands on from the server.
class ClientPort {
  public:
    virtual ~ClientPort() = default;
    // Line data from the server.
    virtual void data(const std::uint8_t* p, std::size_t n) = 0;
    // NOTIFY-MODEMSTATE: levels and change bits (kModem*).
    virtual void modem_state(std::uint8_t state) = 0;
    // NOTIFY-LINESTATE (kLine*).
    virtual void line_state(std::uint8_t bits) = 0;
};

// The settings as the com-port option writes them.
struct PortSettings {
    std::uint32_t baudrate = 9600;
    std::uint8_t datasize = 8;
    std::uint8_t parity = kParityNone;
    std::uint8_t stopsize = kStopOne;
    bool operator==(const PortSettings&) const = default;
};

class Client {
  public:
    using Mode = telnet::Speaks;

    explicit Client(ClientPort& port) : port_(port) {}

    // Bytes from the server. `now` (any clock, microseconds) dates the requests it causes.
    // The first one tells what the server speaks: IAC opens a telnet session (our
    // negotiation goes out then), anything else makes the connection a plain line.
    void receive(const std::uint8_t* p, std::size_t n, std::int64_t now, std::string& out);
    // Line data for the server: IAC doubled in a telnet session, as it is on a plain line,
    // and held (up to telnet::kMaxHeld) until the server's first byte shows which.
    void send_data(const std::uint8_t* p, std::size_t n, std::string& out);
    // The server has kept quiet too long (telnet::kFirstWordWaitMs), or is known to speak
    // no telnet: a plain line from now on; what was held goes out as it is.
    void release(std::string& out);

    // What the port is set to; sent when the server has agreed to the option, and after
    // that whenever it changes (only the settings that changed).
    void set_settings(const PortSettings& s, std::int64_t now, std::string& out);
    void set_dtr(bool on, std::int64_t now, std::string& out);
    void set_rts(bool on, std::int64_t now, std::string& out);
    void set_break(bool on, std::int64_t now, std::string& out);

    // The oldest request sent before `before` that has had no answer, or nullptr.
    const char* unanswered(std::int64_t before) const;
    Mode mode() const { return mode_; }
    bool com_port() const { return options_.local(telnet::kComPort); }
    // The server said it will not do the com-port option.
    bool com_port_refused() const { return com_port_refused_ && !com_port(); }

  private:
    struct Events : telnet::Sink {
        Client& c;
        std::string* out = nullptr;
        std::int64_t now = 0;
        explicit Events(Client& client) : c(client) {}
        void data(const std::uint8_t* p, std::size_t n) override { c.port_.data(p, n); }
        void negotiation(std::uint8_t verb, std::uint8_t option) override;
        void subnegotiation(std::uint8_t option, const std::uint8_t* p, std::size_t n) override;
    };
    struct Awaited {
        int count = 0;
        std::int64_t since = 0;  // when the oldest of them went out
    };
    void send(Command c, std::uint32_t value, std::int64_t now, std::string& out);
    void send_all(std::int64_t now, std::string& out);
    void send_control(bool want, bool& sent, std::uint8_t on, std::uint8_t off, std::int64_t now,
                      std::string& out);

    void start_telnet(std::string& out);

    ClientPort& port_;
    Mode mode_ = Mode::kUndecided;
    std::string held_;
    bool com_port_refused_ = false;
    telnet::Decoder decoder_;
    telnet::Options options_;
    Events events_{*this};
    PortSettings want_, sent_;
    bool dtr_ = false, rts_ = false, break_ = false;
    bool dtr_sent_ = false, rts_sent_ = false, break_sent_ = false;
    bool started_ = false;  // the settings have gone out once
    std::array<Awaited, 13> awaited_{};
};

}  // namespace rfc2217
