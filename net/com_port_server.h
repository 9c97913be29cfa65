#pragma once
// The server side of one com-port (RFC 2217) connection, as a pure function of bytes: what
// the client sends goes in, the answers and the line's data for the client come out, and
// the serial port behind it is reached through ServerPort. A client that never speaks
// telnet (a plain TCP client) gets the line's bytes as they are.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "net/com_port.h"
#include "net/telnet.h"

namespace rfc2217 {

// The serial port a server serves. Each set call gets the client's value (kAsk to ask
// only) and returns the value in force after it, which is what the client is answered.
class ServerPort {
  public:
    virtual ~ServerPort() = default;
    virtual std::uint32_t set_baudrate(std::uint32_t rate) = 0;
    virtual std::uint8_t set_datasize(std::uint8_t size) = 0;
    virtual std::uint8_t set_parity(std::uint8_t parity) = 0;
    virtual std::uint8_t set_stopsize(std::uint8_t size) = 0;
    virtual std::uint8_t set_control(std::uint8_t value) = 0;
    virtual void purge(std::uint8_t which) { (void)which; }
    // CTS, DSR, RI, DCD as they stand now (the kModem* level bits).
    virtual std::uint8_t modem_lines() = 0;
    // Bytes from the client for the line.
    virtual void data(const std::uint8_t* p, std::size_t n) = 0;
};

class Server {
  public:
    using Mode = telnet::Speaks;

    Server(ServerPort& port, std::string signature)
        : port_(port), signature_(std::move(signature)) {}

    // Bytes from the client. The first one tells what it is: IAC opens a telnet session
    // (our own negotiation goes out then), anything else makes it a plain TCP client.
    void receive(const std::uint8_t* p, std::size_t n, std::string& out);
    // The line's bytes for the client. Until the client's first byte they are held (up to
    // telnet::kMaxHeld), so that a telnet client never sees an undoubled IAC; release()
    // lets them go raw once it has been quiet too long.
    void send_data(const std::uint8_t* p, std::size_t n, std::string& out);
    void release(std::string& out);
    // The port's modem lines changed: NOTIFY-MODEMSTATE with the change bits, as masked.
    void modem_changed(std::string& out);
    // NOTIFY-LINESTATE (kLine* bits), as masked.
    void line_state(std::uint8_t bits, std::string& out);

    Mode mode() const { return mode_; }
    // Whether the client has agreed to the com-port option, or said it will not do it.
    bool com_port() const;
    bool com_port_refused() const { return com_port_refused_ && !com_port(); }

  private:
    struct Events : telnet::Sink {
        Server& s;
        std::string* out = nullptr;
        explicit Events(Server& server) : s(server) {}
        void data(const std::uint8_t* p, std::size_t n) override { s.port_.data(p, n); }
        void negotiation(std::uint8_t verb, std::uint8_t option) override;
        void subnegotiation(std::uint8_t option, const std::uint8_t* p, std::size_t n) override;
    };
    void start_telnet(std::string& out);
    void request(const Message& m, std::string& out);
    void notify_modem(std::uint8_t changes, std::string& out);

    ServerPort& port_;
    std::string signature_;
    Mode mode_ = Mode::kUndecided;
    bool released_ = false;
    bool com_port_refused_ = false;
    std::string held_;
    telnet::Decoder decoder_;
    telnet::Options options_;
    Events events_{*this};
    std::uint8_t modem_mask_ = 0xFF;
    std::uint8_t line_mask_ = 0;
    std::uint8_t lines_sent_ = 0;
};

}  // namespace rfc2217
