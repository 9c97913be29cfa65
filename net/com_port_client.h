#pragma once
// The client side of one com-port (RFC 2217) connection, as a pure function of bytes: the
// settings and control lines of the serial port we stand for go out as requests, what the
// server sends comes in as data, modem and line state. Answers are never waited for: a
// request the server leaves unanswered is only reported (unanswered()).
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
    explicit Client(ClientPort& port) : port_(port) {}

    // Our opening negotiation, right after the connection is made.
    void start(std::string& out);
    // Bytes from the server. `now` (any clock, microseconds) dates the requests it causes.
    void receive(const std::uint8_t* p, std::size_t n, std::int64_t now, std::string& out);
    // Line data for the server, IAC doubled.
    void send_data(const std::uint8_t* p, std::size_t n, std::string& out);

    // What the port is set to; sent when the server has agreed to the option, and after
    // that whenever it changes (only the settings that changed).
    void set_settings(const PortSettings& s, std::int64_t now, std::string& out);
    void set_dtr(bool on, std::int64_t now, std::string& out);
    void set_rts(bool on, std::int64_t now, std::string& out);
    void set_break(bool on, std::int64_t now, std::string& out);

    // The oldest request sent before `before` that has had no answer, or nullptr.
    const char* unanswered(std::int64_t before) const;
    bool com_port() const { return options_.local(telnet::kComPort); }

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

    ClientPort& port_;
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
