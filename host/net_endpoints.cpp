#include "host/net_endpoints.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/endpoint_kinds.h"
#include "host/log_limit.h"
#include "host/options.h"
#include "host/tty_relay.h"
#include "hw/endpoints/plugs.h"
#include "hw/uart.h"
#include "net/com_port_client.h"
#include "net/com_port_server.h"

namespace host {

namespace {

// How long a connection to a server may take to be made at start.
constexpr int kConnectTimeoutMs = 5000;
// How long a request may go unanswered before we say that we go on without the answer.
constexpr hw::Micros kAnswerWait = 3 * hw::kSecond;
constexpr hw::Micros kAnswerRecheck = 500 * hw::kMillisecond;
// How long a new client may stay silent before the line's bytes go to it as they are: a
// telnet client speaks first, a plain TCP client may never. A loaded host can hold a telnet
// client's first bytes back for a few hundred milliseconds, so the wait is generous.
constexpr hw::Micros kRawAfter = 1500 * hw::kMillisecond;
// What may wait to be written to the peer before its bytes are no longer read.
constexpr std::size_t kMaxUnsent = 16 * 1024;

std::string address_text(const std::string& host, unsigned port) {
    bool v6 = host.find(':') != std::string::npos;
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::string peer_text(const sockaddr_storage& sa) {
    char name[INET6_ADDRSTRLEN] = "?";
    unsigned port = 0;
    if (sa.ss_family == AF_INET) {
        const auto& a = reinterpret_cast<const sockaddr_in&>(sa);
        inet_ntop(AF_INET, &a.sin_addr, name, sizeof name);
        port = ntohs(a.sin_port);
    } else if (sa.ss_family == AF_INET6) {
        const auto& a = reinterpret_cast<const sockaddr_in6&>(sa);
        inet_ntop(AF_INET6, &a.sin6_addr, name, sizeof name);
        port = ntohs(a.sin6_port);
    }
    return address_text(name, port);
}

struct AddrList {
    addrinfo* head = nullptr;
    ~AddrList() {
        if (head) freeaddrinfo(head);
    }
};

bool resolve(const NetAddress& a, bool passive, AddrList& list, std::string& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | (passive ? AI_PASSIVE : 0);
    std::string port = std::to_string(a.port);
    int rc = getaddrinfo(a.host.c_str(), port.c_str(), &hints, &list.head);
    if (rc != 0) {
        error = "cannot resolve " + a.host + ": " + gai_strerror(rc);
        return false;
    }
    return true;
}

// A connected, non-blocking socket to the first address that answers, or -1 with `why`.
int connect_to(const AddrList& list, std::string& why) {
    why = "no address";
    for (addrinfo* ai = list.head; ai; ai = ai->ai_next) {
        int fd =
            socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) {
            why = std::strerror(errno);
            continue;
        }
        int err = 0;
        if (connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
            err = errno;
            if (err == EINPROGRESS) {
                pollfd p{fd, POLLOUT, 0};
                int n;
                do {
                    n = poll(&p, 1, kConnectTimeoutMs);
                } while (n < 0 && errno == EINTR);
                socklen_t len = sizeof err;
                if (n == 0) {
                    err = ETIMEDOUT;
                } else if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) {
                    err = errno;
                }
            }
        }
        if (err == 0) {
            int one = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            return fd;
        }
        why = std::strerror(err);
        close(fd);
    }
    return -1;
}

// --------------------------------------------------------------- settings both ways

std::uint8_t parity_code(char p) {
    switch (p) {
        case 'O':
            return rfc2217::kParityOdd;
        case 'E':
            return rfc2217::kParityEven;
        case 'M':
            return rfc2217::kParityMark;
        case 'S':
            return rfc2217::kParitySpace;
        default:
            return rfc2217::kParityNone;
    }
}

char parity_letter(std::uint8_t code) {
    static const char letters[] = "?NOEMS";
    return code >= 1 && code <= 5 ? letters[code] : '?';
}

std::uint8_t stop_code(int halves) {
    return halves == 4   ? rfc2217::kStopTwo
           : halves == 3 ? rfc2217::kStopOneAndHalf
                         : rfc2217::kStopOne;
}

int stop_halves(std::uint8_t code) {
    return code == rfc2217::kStopTwo ? 4 : code == rfc2217::kStopOneAndHalf ? 3 : 2;
}

std::uint32_t rate_of(const hw::LineFormat& f) {
    return static_cast<std::uint32_t>(std::lround(f.bit_rate()));
}

rfc2217::PortSettings settings_of(const hw::LineFormat& f) {
    return rfc2217::PortSettings{rate_of(f), static_cast<std::uint8_t>(f.data_bits),
                                 parity_code(f.parity), stop_code(f.stop_halves)};
}

// What a UART's modem status shows of a notification: the levels, and a change the
// server saw whose level is back where it was (a pulse between two notifications) as a
// quick swing there and back, so that the delta bits still come up.
void apply_modem_state(hw::Uart& u, std::uint8_t before, std::uint8_t state) {
    using U = hw::Uart;
    std::uint8_t level = state & 0xF0;
    std::uint8_t pulse = 0;
    auto swung = [&](std::uint8_t delta, std::uint8_t line) {
        if ((state & delta) && !((level ^ before) & line)) pulse |= line;
    };
    swung(rfc2217::kModemDeltaCts, U::kCts);
    swung(rfc2217::kModemDeltaDsr, U::kDsr);
    swung(rfc2217::kModemDeltaDcd, U::kDcd);
    if ((state & rfc2217::kModemTrailingRi) && !(before & U::kRi) && !(level & U::kRi))
        pulse |= U::kRi;
    if (pulse) u.set_modem_inputs(level ^ pulse);
    u.set_modem_inputs(level);
}

// ---------------------------------------------------------------- rfc2217: client

class Rfc2217Endpoint : public FdRelay, private rfc2217::ClientPort {
  public:
    Rfc2217Endpoint(hw::Machine& m, int fd, std::string server, std::string failure)
        : FdRelay(m, fd), server_(std::move(server)), failure_(std::move(failure)) {
        pause_reading_above(kMaxUnsent);
    }

    ~Rfc2217Endpoint() override { m_.scheduler().cancel(answer_check_); }

    void attach(hw::Uart& uart) override {
        FdRelay::attach(uart);
        uart.set_modem_inputs(0);
        if (!connected()) {
            say(uart, "cannot connect to " + server_ + ": " + failure_ + "; the line of " +
                          uart_name(uart) + " is quiet");
            return;
        }
        std::string out;
        client_.set_settings(settings_of(uart.format()), m_.now(), out);
        client_.set_dtr(uart.dtr_pin(), m_.now(), out);
        client_.set_rts(uart.rts_pin(), m_.now(), out);
        client_.start(out);
        send(out);
    }

    void line_format(const hw::LineFormat& f) override {
        std::string out;
        client_.set_settings(settings_of(f), m_.now(), out);
        send(out);
    }
    void modem_outputs(bool dtr, bool rts) override {
        std::string out;
        client_.set_dtr(dtr, m_.now(), out);
        client_.set_rts(rts, m_.now(), out);
        send(out);
    }
    void break_state(bool on) override {
        std::string out;
        client_.set_break(on, m_.now(), out);
        send(out);
    }

  private:
    void from_fd(const std::uint8_t* p, std::size_t n) override {
        std::string out;
        client_.receive(p, n, m_.now(), out);
        send(out);
    }
    void to_fd(std::uint8_t b, std::string& out) override { client_.send_data(&b, 1, out); }

    void fd_lost() override {
        replace_fd(-1);
        if (uart_) {
            uart_->set_modem_inputs(0);
            say(*uart_, "the connection to " + server_ + " was lost; the line of " +
                            uart_name(*uart_) + " is quiet");
        }
    }

    // ClientPort: what the server sends.
    void data(const std::uint8_t* p, std::size_t n) override {
        to_line(p, n, errors_);
        errors_ = 0;
    }
    void modem_state(std::uint8_t state) override {
        if (!uart_) return;
        apply_modem_state(*uart_, uart_->connector_inputs(), state);
    }
    // A break reaches the UART as a break character (a zero with BI), in its place among
    // the data. Errors go with the next byte, as a UART reports them with the character.
    void line_state(std::uint8_t bits) override {
        errors_ |= static_cast<std::uint8_t>((bits & rfc2217::kLineFraming ? hw::Uart::kFe : 0) |
                                             (bits & rfc2217::kLineParity ? hw::Uart::kPe : 0) |
                                             (bits & rfc2217::kLineOverrun ? hw::Uart::kOe : 0));
        if (bits & rfc2217::kLineBreak) {
            const std::uint8_t zero = 0;
            to_line(&zero, 1, hw::Uart::kBi);
        }
    }

    void send(const std::string& out) {
        if (out.empty()) return;
        write_fd(out);
        if (!told_unanswered_ && !m_.scheduler().pending(answer_check_))
            answer_check_ = m_.after(
                kAnswerWait, [this] { check_answers(); }, true);
    }

    // A server may leave requests unanswered (a device that has no modem lines leaves
    // SET-CONTROL so); the line goes on, and the user hears of it once.
    void check_answers() {
        answer_check_ = 0;
        if (!connected()) return;
        if (const char* what = client_.unanswered(m_.now() - kAnswerWait)) {
            told_unanswered_ = true;
            say(*uart_,
                server_ + " did not answer " + what + "; the line goes on without the answer");
        } else if (client_.unanswered(m_.now() + 1)) {
            answer_check_ = m_.after(
                kAnswerRecheck, [this] { check_answers(); }, true);
        }
    }

    std::string server_;
    std::string failure_;
    rfc2217::Client client_{*this};
    std::uint8_t errors_ = 0;
    bool told_unanswered_ = false;
    hw::Scheduler::Id answer_check_ = 0;
};

// ---------------------------------------------------------------- rfc2217-listen: server

class Rfc2217ListenEndpoint : public FdRelay, private rfc2217::ServerPort {
  public:
    Rfc2217ListenEndpoint(hw::Machine& m, int listen_fd, std::string where)
        : FdRelay(m, -1),
          listen_fd_(listen_fd),
          where_(std::move(where)),
          clients_log_(m, [this](const std::string& line) {
              if (uart_)
                  say(*uart_, line);
              else
                  say(m_, line);
          }) {
        pause_reading_above(kMaxUnsent);
        listen_watch_ = m_.watch(listen_fd_, POLLIN, [this](short) { take_client(); });
    }

    ~Rfc2217ListenEndpoint() override {
        m_.unwatch(listen_watch_);
        m_.scheduler().cancel(release_);
        close(listen_fd_);
    }

    void attach(hw::Uart& uart) override {
        FdRelay::attach(uart);
        uart.set_modem_inputs(0);
        say(uart, uart_name(uart) + " is served at " + where_ + " (telnet com-port or plain TCP)",
            true);
    }

    void modem_outputs(bool, bool) override {
        if (!server_) return;
        std::string out;
        server_->modem_changed(out);
        write_fd(out);
    }
    void break_state(bool on) override {
        if (!server_ || !on) return;
        std::string out;
        server_->line_state(rfc2217::kLineBreak, out);
        write_fd(out);
    }

  private:
    void take_client() {
        sockaddr_storage sa{};
        socklen_t len = sizeof sa;
        int fd = accept4(listen_fd_, reinterpret_cast<sockaddr*>(&sa), &len,
                         SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        if (server_ || !uart_) {
            static const char busy[] = "\r\nThis line is in use by another client.\r\n";
            ssize_t n = write(fd, busy, sizeof busy - 1);
            (void)n;
            close(fd);
            clients_log_.say("clients",
                             where_ + ": refused " + peer_text(sa) + ", the line is in use");
            return;
        }
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        client_ = peer_text(sa);
        replace_fd(fd);
        std::string signature =
            std::string(program_invocation_short_name) + " " + uart_name(*uart_);
        server_ =
            std::make_unique<rfc2217::Server>(static_cast<rfc2217::ServerPort&>(*this), signature);
        settings_ = ClientSettings{};
        clients_log_.say("clients", where_ + ": client " + client_ + " connected");
        release_ = m_.after(kRawAfter, [this] {
            release_ = 0;
            if (!server_) return;
            std::string out;
            server_->release(out);
            write_fd(out);
            if (server_->mode() != rfc2217::Server::Mode::kTelnet) settle_lines();
        });
    }

    void from_fd(const std::uint8_t* p, std::size_t n) override {
        if (!server_) return;
        std::string out;
        server_->receive(p, n, out);
        write_fd(out);
        if (server_ && server_->mode() == rfc2217::Server::Mode::kRaw) settle_lines();
    }

    // A plain TCP client cannot set its DTR or RTS: it stands for a device with them on,
    // once its first byte shows what it is or it has kept quiet for a while. A telnet
    // client sets them itself, however long its negotiation takes, and they stay off
    // until it does.
    void settle_lines() {
        if (settings_.settled) return;
        settings_.settled = true;
        if (!settings_.dtr_said) settings_.dtr = true;
        if (!settings_.rts_said) settings_.rts = true;
        lines_to_uart();
    }
    void to_fd(std::uint8_t b, std::string& out) override {
        if (server_) server_->send_data(&b, 1, out);
    }

    void fd_lost() override {
        replace_fd(-1);
        server_.reset();
        m_.scheduler().cancel(release_);
        release_ = 0;
        // a client is taken only once the UART is there
        uart_->set_modem_inputs(0);
        clients_log_.say("clients", where_ + ": client " + client_ + " left");
    }

    // The client's DTR and RTS as the UART's DSR, DCD and CTS.
    void lines_to_uart() {
        if (!uart_) return;
        std::uint8_t in = 0;
        if (server_ && settings_.dtr) in |= hw::Uart::kDsr | hw::Uart::kDcd;
        if (server_ && settings_.rts) in |= hw::Uart::kCts;
        uart_->set_modem_inputs(in);
    }

    // What the client set its own end of the cable to; 0 where it has not said.
    struct ClientSettings {
        std::uint32_t rate = 0;
        std::uint8_t datasize = 0, parity = 0, stopsize = 0;
        std::uint8_t flow = rfc2217::control::kFlowNone;
        std::uint8_t inflow = rfc2217::control::kInFlowNone;
        bool dtr = false, rts = false, brk = false;
        bool dtr_said = false, rts_said = false, settled = false;
    };

    void log(const std::string& what) {
        say(*uart_, where_ + ": client " + client_ + " sets " + what);
    }

    // ServerPort: the client's requests. Each is taken as the client's own side of the
    // line and answered as set; the UART stays as its program set it.
    std::uint32_t set_baudrate(std::uint32_t rate) override {
        if (rate == rfc2217::kAsk)
            return settings_.rate ? settings_.rate : rate_of(uart_->format());
        if (rate != settings_.rate) log(std::to_string(rate) + " bit/s");
        settings_.rate = rate;
        return rate;
    }
    std::uint8_t set_datasize(std::uint8_t size) override {
        std::uint8_t now = settings_.datasize
                               ? settings_.datasize
                               : static_cast<std::uint8_t>(uart_->format().data_bits);
        if (size < 5 || size > 8) return now;
        if (size != now) log(std::to_string(size) + " data bits");
        settings_.datasize = size;
        return size;
    }
    std::uint8_t set_parity(std::uint8_t parity) override {
        std::uint8_t now =
            settings_.parity ? settings_.parity : parity_code(uart_->format().parity);
        if (parity < rfc2217::kParityNone || parity > rfc2217::kParitySpace) return now;
        if (parity != now) log(std::string("parity ") + parity_letter(parity));
        settings_.parity = parity;
        return parity;
    }
    std::uint8_t set_stopsize(std::uint8_t size) override {
        std::uint8_t now =
            settings_.stopsize ? settings_.stopsize : stop_code(uart_->format().stop_halves);
        if (size < rfc2217::kStopOne || size > rfc2217::kStopOneAndHalf) return now;
        if (size != now)
            log(std::string(size == rfc2217::kStopTwo   ? "2"
                            : size == rfc2217::kStopOne ? "1"
                                                        : "1.5") +
                " stop bits");
        settings_.stopsize = size;
        return size;
    }
    std::uint8_t set_control(std::uint8_t v) override {
        namespace c = rfc2217::control;
        ClientSettings& s = settings_;
        switch (v) {
            case c::kFlowAsk:
                return s.flow;
            case c::kFlowNone:
            case c::kFlowXonXoff:
            case c::kFlowHardware:
            case c::kFlowDcd:
            case c::kFlowDsr:
                return s.flow = v;
            case c::kBreakAsk:
                return s.brk ? c::kBreakOn : c::kBreakOff;
            case c::kBreakOn:
            case c::kBreakOff:
                s.brk = v == c::kBreakOn;
                uart_->wire_break(s.brk);
                return v;
            case c::kDtrAsk:
                return s.dtr ? c::kDtrOn : c::kDtrOff;
            case c::kDtrOn:
            case c::kDtrOff:
                s.dtr = v == c::kDtrOn;
                s.dtr_said = true;
                lines_to_uart();
                return v;
            case c::kRtsAsk:
                return s.rts ? c::kRtsOn : c::kRtsOff;
            case c::kRtsOn:
            case c::kRtsOff:
                s.rts = v == c::kRtsOn;
                s.rts_said = true;
                lines_to_uart();
                return v;
            case c::kInFlowAsk:
                return s.inflow;
            case c::kInFlowNone:
            case c::kInFlowXonXoff:
            case c::kInFlowHardware:
            case c::kInFlowDtr:
                return s.inflow = v;
            default:
                return s.flow;
        }
    }
    void purge(std::uint8_t which) override {
        // The server's receive buffer holds what came from the line for the client, its
        // transmit buffer what the client sent for the line.
        drop_pending(which & rfc2217::kPurgeTransmit, which & rfc2217::kPurgeReceive);
    }
    std::uint8_t modem_lines() override {
        std::uint8_t lines = 0;
        if (uart_ && uart_->dtr_pin()) lines |= rfc2217::kModemDsr | rfc2217::kModemDcd;
        if (uart_ && uart_->rts_pin()) lines |= rfc2217::kModemCts;
        return lines;
    }
    // The client's bytes reach the UART as a receiver set for the UART's format makes of
    // a character sent in the client's.
    void data(const std::uint8_t* p, std::size_t n) override {
        for (std::size_t i = 0; i < n; ++i) to_line(p + i, 1, line_errors(p[i]));
    }

    std::uint8_t line_errors(std::uint8_t b) const {
        const ClientSettings& s = settings_;
        hw::LineFormat rx = uart_->format();
        hw::LineFormat tx = rx;
        if (s.rate && std::fabs(s.rate - rx.bit_rate()) > 0.02 * rx.bit_rate())
            return hw::Uart::kFe;
        if (s.datasize) tx.data_bits = s.datasize;
        if (s.parity) tx.parity = parity_letter(s.parity);
        if (s.stopsize) tx.stop_halves = stop_halves(s.stopsize);
        return hw::receive_errors(b, tx, rx);
    }

    int listen_fd_;
    int listen_watch_ = 0;
    std::string where_;
    // Clients that come, leave or are turned away: one stream, about a line a second.
    LogLimit clients_log_;
    std::string client_;
    std::unique_ptr<rfc2217::Server> server_;
    ClientSettings settings_;
    hw::Scheduler::Id release_ = 0;
};

}  // namespace

bool parse_net_address(const std::string& text, bool host_required, int min_port, NetAddress& out,
                       std::string& error) {
    std::string host, port;
    auto colon = text.rfind(':');
    if (colon == std::string::npos) {
        port = text;
    } else {
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
            host = host.substr(1, host.size() - 2);
        if (host.empty()) {
            error = "an empty address before ':" + port + "'";
            return false;
        }
    }
    if (host_required && host.empty()) {
        error = "expected HOST:PORT";
        return false;
    }
    int v = -1;
    if (!parse_decimal(port, min_port, 65535, v)) {
        error = "'" + port + "' is not a TCP port (" + std::to_string(min_port) + "-65535)";
        return false;
    }
    out.host = host;
    out.port = static_cast<std::uint16_t>(v);
    return true;
}

std::unique_ptr<hw::Endpoint> make_rfc2217_endpoint(hw::Machine& m, const NetAddress& server,
                                                    std::string& error) {
    AddrList list;
    if (!resolve(server, false, list, error)) return nullptr;
    std::string why;
    int fd = connect_to(list, why);
    return std::make_unique<Rfc2217Endpoint>(m, fd, address_text(server.host, server.port), why);
}

std::unique_ptr<hw::Endpoint> make_rfc2217_listen_endpoint(hw::Machine& m, const NetAddress& at,
                                                           std::string& error) {
    NetAddress a = at;
    if (a.host.empty()) a.host = "127.0.0.1";
    AddrList list;
    if (!resolve(a, true, list, error)) return nullptr;
    std::string why = "no address";
    for (addrinfo* ai = list.head; ai; ai = ai->ai_next) {
        int fd =
            socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) {
            why = std::strerror(errno);
            continue;
        }
        int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_storage bound{};
        socklen_t len = sizeof bound;
        if (bind(fd, ai->ai_addr, ai->ai_addrlen) == 0 && listen(fd, 4) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len) == 0) {
            return std::make_unique<Rfc2217ListenEndpoint>(m, fd, peer_text(bound));
        }
        why = std::strerror(errno);
        close(fd);
    }
    error = "cannot listen at " + address_text(a.host, a.port) + ": " + why;
    return nullptr;
}

namespace {

bool parse_server(const std::optional<std::string>& arg, std::string& error) {
    NetAddress a;
    if (arg) return parse_net_address(*arg, true, 1, a, error);
    error = "expected rfc2217:HOST:PORT (see --help)";
    return false;
}

std::unique_ptr<hw::Endpoint> make_client(Plugging& p, const std::optional<std::string>& arg,
                                          std::string& error) {
    NetAddress a;
    if (!parse_net_address(*arg, true, 1, a, error)) return nullptr;
    return make_rfc2217_endpoint(p.machine, a, error);
}

bool parse_listen(const std::optional<std::string>& arg, std::string& error) {
    NetAddress a;
    if (arg) return parse_net_address(*arg, false, 0, a, error);
    error = "expected rfc2217-listen:[ADDR:]PORT (see --help)";
    return false;
}

std::unique_ptr<hw::Endpoint> make_listener(Plugging& p, const std::optional<std::string>& arg,
                                            std::string& error) {
    NetAddress a;
    if (!parse_net_address(*arg, false, 0, a, error)) return nullptr;
    return make_rfc2217_listen_endpoint(p.machine, a, error);
}

}  // namespace

const EndpointKind kRfc2217Kind{"rfc2217", "rfc2217:HOST:PORT",
                                "a port on an RFC 2217 (telnet com-port) server", parse_server,
                                make_client};
const EndpointKind kRfc2217ListenKind{"rfc2217-listen", "rfc2217-listen:[ADDR:]PORT",
                                      "served to one TCP client (ADDR default 127.0.0.1)",
                                      parse_listen, make_listener};

}  // namespace host
