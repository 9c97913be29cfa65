#include "host/net_endpoints.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <vector>

#include "edge/socket.h"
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

// How long a connection to a server may take to be made.
constexpr int kConnectTimeoutMs = 5000;
// After a refused or lost connection the next try comes after a pause that doubles from
// the first to the last, and starts from the first again once a connection has lasted as
// long as the last.
constexpr hw::Micros kFirstPause = 500 * hw::kMillisecond;
constexpr hw::Micros kLastPause = 10 * hw::kSecond;
// How long a request may go unanswered before we say that we go on without the answer; a
// telnet server that has not taken the com-port option by then is said to lack it.
constexpr hw::Micros kAnswerWait = 3 * hw::kSecond;
constexpr hw::Micros kAnswerRecheck = 500 * hw::kMillisecond;
// How long a peer may keep quiet before it is taken for one that speaks no telnet.
constexpr hw::Micros kFirstWord = telnet::kFirstWordWaitMs * hw::kMillisecond;
// What may wait to be written to the peer before its bytes are no longer read.
constexpr std::size_t kMaxUnsent = 16 * 1024;
// A server that has not taken what we sent for this long is slower than our line; how
// often that is looked at while bytes wait.
constexpr hw::Micros kSlowAfter = 3 * hw::kSecond;
constexpr hw::Micros kSlowCheck = hw::kSecond;

// What a device on a plain line (no telnet, or telnet without the com-port option) shows
// of its lines: none can be told, so they stand on, as a device's that is switched on.
constexpr std::uint8_t kLinesOn = hw::Uart::kCts | hw::Uart::kDsr | hw::Uart::kDcd;

// --------------------------------------------------------------- settings both ways

std::uint32_t rate_of(const hw::LineFormat& f) {
    return static_cast<std::uint32_t>(std::lround(f.bit_rate()));
}

rfc2217::PortSettings settings_of(const hw::LineFormat& f) {
    return rfc2217::PortSettings{rate_of(f), static_cast<std::uint8_t>(f.data_bits),
                                 rfc2217::parity_value(f.parity),
                                 rfc2217::stopsize_value(f.stop_halves)};
}

// What a UART's modem status shows of a notification: the levels, and a change the
// server saw whose level is back where it was (a pulse between two notifications) as a
// quick swing there and back, so that the delta bits still come up.
void apply_modem_state(hw::Uart& u, std::uint8_t before, std::uint8_t state) {
    using U = hw::Uart;
    // The upper four bits are the levels now; the lower four say what changed since the last
    // notification.
    std::uint8_t level = state & 0xF0;
    std::uint8_t pulse = 0;
    // A line is pulsed only if the server reports a change and its level equals the one before.
    // With CTS on before and the state saying "CTS on, CTS changed", `level ^ before` has no CTS
    // bit, so CTS goes off and on again below. Had the level differed, the last call alone would
    // show the change.
    auto swung = [&](std::uint8_t delta, std::uint8_t line) {
        if ((state & delta) && !((level ^ before) & line)) pulse |= line;
    };
    swung(rfc2217::kModemDeltaCts, U::kCts);
    swung(rfc2217::kModemDeltaDsr, U::kDsr);
    swung(rfc2217::kModemDeltaDcd, U::kDcd);
    // The ring bit reports only the end of a ring. If RI was already on, dropping to the new level
    // makes that edge by itself; only a ring that began and ended unseen needs a pulse.
    if ((state & rfc2217::kModemTrailingRi) && !(before & U::kRi) && !(level & U::kRi))
        pulse |= U::kRi;
    // The flipped levels must go first: the second call brings the lines back to their true state
    // and leaves them there.
    if (pulse) u.set_modem_inputs(level ^ pulse);
    u.set_modem_inputs(level);
}

std::string seconds_text(hw::Micros t) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.0f s", static_cast<double>(t) / hw::kSecond);
    return buf;
}

// A wait on the host's clock, which a network peer keeps: on the virtual clock machine
// time runs ahead, and a wait on it would be over before the peer could have answered.
// The machine's event comes first; while host time is not there yet it is set again for
// the rest.
class PeerTimer {
  public:
    explicit PeerTimer(hw::Machine& m) : m_(m) {}
    ~PeerTimer() { stop(); }
    PeerTimer(const PeerTimer&) = delete;
    PeerTimer& operator=(const PeerTimer&) = delete;

    void start(hw::Micros delay, std::function<void()> fn) {
        stop();
        due_ = m_.host_now() + delay;
        fn_ = std::move(fn);
        arm(delay);
    }
    void stop() {
        m_.scheduler().cancel(id_);
        id_ = 0;
    }
    bool pending() const { return id_ != 0; }

  private:
    void arm(hw::Micros delay) {
        id_ = m_.after(
            delay,
            [this] {
                id_ = 0;
                const hw::Micros left = due_ - m_.host_now();
                if (left > 0) return arm(left);
                const auto fn = fn_;  // it may start this timer again
                fn();
            },
            true);
    }

    hw::Machine& m_;
    hw::Scheduler::Id id_ = 0;
    hw::Micros due_ = 0;
    std::function<void()> fn_;
};

// ---------------------------------------------------------------- rfc2217: and tcp: client

// A line to a port server. A connection that is refused or lost is tried again, and each
// new one gets the UART's rate, format and lines afresh; meanwhile the line is quiet with
// its inputs off. With `telnet` the server's first word tells whether it speaks telnet; a
// port that speaks none (or that is plain on purpose: tcp:) carries every byte as it is.
class NetClientEndpoint : public FdRelay, private rfc2217::ClientPort {
  public:
    NetClientEndpoint(hw::Machine& m, std::vector<edge::SocketAddress> to, std::string server,
                      bool telnet, int fd, std::string failure)
        : FdRelay(m, fd),
          to_(std::move(to)),
          server_(std::move(server)),
          telnet_(telnet),
          failure_(std::move(failure)) {
        pause_reading_above(kMaxUnsent);
        name_peer(server_);
    }

    ~NetClientEndpoint() override {
        end_session();
        drop_attempt();
    }

    void attach(hw::Uart& uart) override {
        FdRelay::attach(uart);
        uart.set_modem_inputs(0);
        format_ = uart.format();
        if (connected()) {
            begin_session();
            return;
        }
        say(uart, "cannot connect to " + server_ + ": " + failure_ + "; the line of " +
                      uart_name(uart) + " is quiet until it can (trying again)");
        retry_later();
    }

    void line_format(const hw::LineFormat& f) override {
        format_ = f;
        if (!client_) return;
        std::string out;
        client_->set_settings(settings_of(f), m_.host_now(), out);
        send(out);
    }
    void modem_outputs(bool dtr, bool rts) override {
        if (!client_) return;
        std::string out;
        client_->set_dtr(dtr, m_.host_now(), out);
        client_->set_rts(rts, m_.host_now(), out);
        send(out);
    }
    void break_state(bool on) override {
        break_ = on;
        if (!client_) return;
        std::string out;
        client_->set_break(on, m_.host_now(), out);
        send(out);
    }

    // Until the program listens to the line (`waiting` false), what the server sends for it
    // waits here: a server may speak as soon as it is connected, while the program's probes
    // of its UART would lose it. The session goes on meanwhile, so the server's first word
    // and its answers are heard; past kMaxUnsent waiting, the server is no longer read.
    void wait_for_listener(bool waiting) {
        waiting_ = waiting;
        if (waiting) return;
        set_waiting(false);
        for (const HeldByte& h : held_) to_line(&h.byte, 1, h.errors);
        held_.clear();
    }

  private:
    // ------------------------------------------------------------ one connection

    // A connection is made: the UART's settings and lines as they stand now go to the
    // server once it has taken the com-port option.
    void begin_session() {
        client_ = std::make_unique<rfc2217::Client>(static_cast<rfc2217::ClientPort&>(*this));
        const hw::Micros now = connected_at_ = m_.host_now();
        std::string out;
        client_->set_settings(settings_of(format_), now, out);
        client_->set_dtr(uart_->dtr_pin(), now, out);
        client_->set_rts(uart_->rts_pin(), now, out);
        client_->set_break(break_, now, out);
        if (telnet_) {
            first_word_.start(kFirstWord, [this] { server_kept_quiet(); });
        } else {
            client_->release(out);
            plain_line();
        }
        send(out);
    }

    void end_session() {
        client_.reset();
        for (PeerTimer* t : {&first_word_, &answer_check_, &com_port_check_, &slow_check_})
            t->stop();
        slow_.clear();
        told_slow_ = false;
    }

    void server_kept_quiet() {
        if (!client_ || client_->mode() != rfc2217::Client::Mode::kUndecided) return;
        std::string out;
        client_->release(out);
        send(out);
        decided("says nothing of its own");
    }

    // The server's first word (or its silence) told what it speaks.
    void decided(const char* how) {
        first_word_.stop();
        if (client_->mode() == rfc2217::Client::Mode::kTelnet) {
            com_port_check_.start(kAnswerWait, [this] { check_com_port(); });
            return;
        }
        if (!told_plain_)
            say(*uart_, server_ + " " + how + ": taken for a plain TCP port, every byte as it is " +
                            "(no telnet)");
        told_plain_ = true;
        plain_line();
    }

    // A telnet server that takes no com-port option keeps the line's settings its own.
    void check_com_port() {
        if (client_ && !client_->com_port()) no_com_port("did not take");
    }
    void no_com_port(const char* how) {
        com_port_check_.stop();
        if (!told_no_com_port_)
            say(*uart_, server_ + " speaks telnet but " + how +
                            " the com-port option: the line's " +
                            "rate, format and control lines stay as the server has them");
        told_no_com_port_ = true;
        plain_line();
    }

    void plain_line() {
        if (uart_) uart_->set_modem_inputs(kLinesOn);
    }

    void from_fd(const std::uint8_t* p, std::size_t n) override {
        if (!client_) return;
        const bool undecided = client_->mode() == rfc2217::Client::Mode::kUndecided;
        std::string out;
        client_->receive(p, n, m_.host_now(), out);
        send(out);
        if (!client_) return;
        if (undecided) decided("speaks no telnet");
        if (client_->com_port_refused() && com_port_check_.pending()) no_com_port("refused");
    }
    void to_fd(std::uint8_t b, std::string& out) override {
        if (!client_) return;
        const std::size_t was = out.size();
        client_->send_data(&b, 1, out);
        handed(out.size() - was);
    }

    void fd_lost() override {
        replace_fd(-1);
        end_session();
        if (!uart_) return;
        uart_->set_modem_inputs(0);
        say(*uart_, "the connection to " + server_ + " was lost; the line of " + uart_name(*uart_) +
                        " is quiet until it is back (trying again)");
        if (m_.host_now() - connected_at_ >= kLastPause) pause_ = kFirstPause;
        retry_later();
    }

    // ------------------------------------------------------------ trying again

    void retry_later() {
        retry_.start(pause_, [this] { try_from(0); });
        pause_ = std::min(2 * pause_, kLastPause);
    }

    // Connects to the addresses from the `i`th on, without waiting here for an answer.
    void try_from(std::size_t i) {
        for (; i < to_.size(); ++i) {
            bool in_progress = false;
            int err = 0;
            int fd = edge::connect_start(to_[i], in_progress, err);
            if (fd < 0) continue;
            if (!in_progress) {
                made(fd);
                return;
            }
            attempt_fd_ = fd;
            attempt_ = i;
            attempt_watch_ = m_.watch(fd, POLLOUT, [this](short) { attempt_answered(); });
            attempt_timeout_.start(kConnectTimeoutMs * hw::kMillisecond, [this] {
                const std::size_t next = attempt_ + 1;
                drop_attempt();
                try_from(next);
            });
            return;
        }
        retry_later();
    }

    void attempt_answered() {
        const int fd = attempt_fd_;
        const std::size_t next = attempt_ + 1;
        const bool ok = edge::connect_result(fd) == 0;
        attempt_fd_ = -1;  // kept open when made
        drop_attempt();
        if (ok) {
            made(fd);
        } else {
            ::close(fd);
            try_from(next);
        }
    }

    void drop_attempt() {
        if (attempt_watch_) m_.unwatch(attempt_watch_);
        attempt_watch_ = 0;
        attempt_timeout_.stop();
        if (attempt_fd_ >= 0) ::close(attempt_fd_);
        attempt_fd_ = -1;
    }

    void made(int fd) {
        edge::set_line_options(fd);
        replace_fd(fd);
        say(*uart_, "connected to " + server_ + "; the line of " + uart_name(*uart_) + " is back");
        begin_session();
    }

    // ------------------------------------------------------------ what goes out

    // Bytes for the UART's receive line, the first of them with `errors`.
    void line(const std::uint8_t* p, std::size_t n, std::uint8_t errors) {
        if (!waiting_) return to_line(p, n, errors);
        for (std::size_t i = 0; i < n; ++i)
            held_.push_back(HeldByte{p[i], i == 0 ? errors : std::uint8_t{0}});
        if (held_.size() >= kMaxUnsent) set_waiting(true);
    }

    // ClientPort: what the server sends.
    void data(const std::uint8_t* p, std::size_t n) override {
        line(p, n, errors_);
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
            line(&zero, 1, hw::Uart::kBi);
        }
    }

    void send(const std::string& out) {
        if (out.empty() || !connected()) return;
        write_fd(out);
        handed(out.size());
        if (!told_unanswered_ && !answer_check_.pending())
            answer_check_.start(kAnswerWait, [this] { check_answers(); });
    }

    // A server may leave requests unanswered (a device that has no modem lines leaves
    // SET-CONTROL so); the line goes on, and the user hears of it once.
    void check_answers() {
        if (!client_) return;
        if (const char* what = client_->unanswered(m_.host_now() - kAnswerWait)) {
            told_unanswered_ = true;
            say(*uart_,
                server_ + " did not answer " + what + "; the line goes on without the answer");
        } else if (client_->unanswered(m_.host_now() + 1)) {
            answer_check_.start(kAnswerRecheck, [this] { check_answers(); });
        }
    }

    // A server whose own line is slower than ours takes our bytes slower than the UART
    // sends them, and they wait on the way: when the oldest byte it has not taken has
    // waited kSlowAfter, the user hears so once, and again once it has taken everything.
    // The bytes given to the socket are counted, and every kSlowCheck the count is noted
    // beside the time: the oldest byte not acknowledged came before the first note past it.
    void handed(std::size_t n) {
        handed_ += n;
        if (n && !slow_check_.pending()) slow_check_.start(kSlowCheck, [this] { check_slow(); });
    }
    void check_slow() {
        const std::uint64_t waiting = unwritten() + edge::unacknowledged(fd_);
        const std::uint64_t taken = handed_ - std::min(handed_, waiting);
        slow_.push_back({m_.host_now(), handed_});
        while (!slow_.empty() && slow_.front().handed <= taken) slow_.pop_front();
        if (waiting == 0) {
            if (told_slow_)
                say(*uart_, server_ + " has caught up with the line of " + uart_name(*uart_));
            told_slow_ = false;
            return;
        }
        const hw::Micros waited = slow_.empty() ? 0 : m_.host_now() - slow_.front().at;
        if (!told_slow_ && waited >= kSlowAfter) {
            told_slow_ = true;
            say(*uart_, server_ + " takes the data of " + uart_name(*uart_) +
                            " slower than its line " + "sends it: bytes have waited " +
                            seconds_text(waited) + " on the way");
        }
        slow_check_.start(kSlowCheck, [this] { check_slow(); });
    }

    std::vector<edge::SocketAddress> to_;
    std::string server_;
    bool telnet_;
    std::string failure_;
    std::unique_ptr<rfc2217::Client> client_;
    hw::LineFormat format_;
    bool break_ = false;
    std::uint8_t errors_ = 0;
    hw::Micros connected_at_ = 0;
    hw::Micros pause_ = kFirstPause;
    PeerTimer retry_{m_};
    int attempt_fd_ = -1;
    std::size_t attempt_ = 0;
    int attempt_watch_ = 0;
    PeerTimer attempt_timeout_{m_};
    PeerTimer first_word_{m_}, answer_check_{m_}, com_port_check_{m_}, slow_check_{m_};
    bool told_unanswered_ = false, told_plain_ = false, told_no_com_port_ = false;
    bool told_slow_ = false;
    struct Handed {
        hw::Micros at;
        std::uint64_t handed;
    };
    std::deque<Handed> slow_;
    std::uint64_t handed_ = 0;
    bool waiting_ = false;  // for the program to listen
    struct HeldByte {
        std::uint8_t byte, errors;
    };
    std::vector<HeldByte> held_;
};

// ---------------------------------------------------------------- rfc2217-listen: server

class Rfc2217ListenEndpoint : public FdRelay, private rfc2217::ServerPort {
  public:
    Rfc2217ListenEndpoint(hw::Machine& m, int listen_fd, edge::HoldRules rules)
        : FdRelay(m, -1),
          listen_fd_(listen_fd),
          where_(edge::local_text(listen_fd)),
          rules_(rules),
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
        close(listen_fd_);
    }

    void attach(hw::Uart& uart) override {
        FdRelay::attach(uart);
        uart.set_modem_inputs(0);
        say(uart, uart_name(uart) + " is served at " + where_ + " (telnet com-port or plain TCP)",
            true);
    }

    // The values are not needed here: the server object asks for the present ones through
    // modem_lines.
    void modem_outputs(bool, bool) override {
        if (!server_) return;
        std::string out;
        server_->modem_changed(out);
        write_fd(out);
    }
    // Only the start of a break is passed on; its end sends nothing.
    void break_state(bool on) override {
        if (!server_ || !on) return;
        std::string out;
        server_->line_state(rfc2217::kLineBreak, out);
        write_fd(out);
    }

    // Until the program listens to the line (`waiting` false), what a client sends waits
    // here, as a server's does for rfc2217: (a client may connect and send before a --go
    // run's probes of the UART are over); its errors are reckoned as the bytes go on.
    void wait_for_listener(bool waiting) {
        waiting_ = waiting;
        if (waiting) return;
        set_waiting(false);
        const std::string held = std::move(held_);
        held_.clear();
        data(reinterpret_cast<const std::uint8_t*>(held.data()), held.size());
    }

  private:
    // Whoever came first holds the line; with take_over a new client takes it from them.
    void take_client() {
        std::string peer;
        int fd = edge::accept_client(listen_fd_, peer);
        if (fd < 0) return;
        if (!uart_ || (server_ && !rules_.take_over)) {
            edge::refuse_client(fd, "This line is in use by another client.");
            clients_log_.say("clients", where_ + ": refused " + peer + ", the line is in use");
            return;
        }
        if (server_) end_client("client " + client_ + " gave the line up to " + peer);
        client_ = peer;
        replace_fd(fd);
        name_peer("client " + client_);
        std::string signature =
            std::string(program_invocation_short_name) + " " + uart_name(*uart_);
        server_ =
            std::make_unique<rfc2217::Server>(static_cast<rfc2217::ServerPort&>(*this), signature);
        settings_ = ClientSettings{};
        clients_log_.say("clients", where_ + ": client " + client_ + " connected");
        release_.start(kFirstWord, [this] {
            if (!server_) return;
            std::string out;
            server_->release(out);
            write_fd(out);
            if (server_->mode() != rfc2217::Server::Mode::kTelnet) settle_lines();
        });
        traffic();
    }

    // The client goes, and its end of the cable with it: no break, and the UART's inputs
    // as with nothing plugged in.
    void end_client(const std::string& what) {
        replace_fd(-1);
        server_.reset();
        release_.stop();
        idle_check_.stop();
        if (uart_) {
            if (settings_.brk) uart_->wire_break(false);
            uart_->set_modem_inputs(0);
        }
        settings_ = ClientSettings{};
        clients_log_.say("clients", where_ + ": " + what);
    }

    // Something crossed between the line and the client; a client that lets idle_seconds
    // pass with nothing either way is ended.
    void traffic() {
        last_traffic_ = m_.host_now();
        if (rules_.idle_seconds > 0 && !idle_check_.pending()) check_idle_in(idle_time());
    }
    hw::Micros idle_time() const { return rules_.idle_seconds * hw::kSecond; }
    void check_idle_in(hw::Micros delay) {
        idle_check_.start(delay, [this] {
            const hw::Micros quiet = m_.host_now() - last_traffic_;
            if (quiet < idle_time()) return check_idle_in(idle_time() - quiet);
            end_client("client " + client_ + " ended after " + std::to_string(rules_.idle_seconds) +
                       " s with nothing either way");
        });
    }

    void from_fd(const std::uint8_t* p, std::size_t n) override {
        if (!server_) return;
        traffic();
        std::string out;
        server_->receive(p, n, out);
        write_fd(out);
        if (server_ &&
            (server_->mode() == rfc2217::Server::Mode::kRaw || server_->com_port_refused()))
            settle_lines();
    }

    // A client that cannot set its DTR or RTS (plain TCP, or telnet without the com-port
    // option) stands for a device with them on, once its first bytes show what it is or it
    // has kept quiet for a while. A com-port client sets them itself, however long its
    // negotiation takes, and they stay off until it does.
    void settle_lines() {
        if (settings_.settled) return;
        settings_.settled = true;
        if (!settings_.dtr_said) settings_.dtr = true;
        if (!settings_.rts_said) settings_.rts = true;
        lines_to_uart();
    }
    void to_fd(std::uint8_t b, std::string& out) override {
        if (!server_) return;
        server_->send_data(&b, 1, out);
        last_traffic_ = m_.host_now();
    }

    void fd_lost() override { end_client("client " + client_ + " left"); }

    // The client's DTR and RTS as the UART's DSR, DCD and CTS.
    void lines_to_uart() {
        // Crossed as in a null-modem cable: the client's DTR drives DSR and DCD, its RTS drives
        // CTS. With no client all three are off.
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
            settings_.parity ? settings_.parity : rfc2217::parity_value(uart_->format().parity);
        if (parity < rfc2217::kParityNone || parity > rfc2217::kParitySpace) return now;
        if (parity != now) log(std::string("parity ") + rfc2217::parity_letter(parity));
        settings_.parity = parity;
        return parity;
    }
    std::uint8_t set_stopsize(std::uint8_t size) override {
        std::uint8_t now = settings_.stopsize
                               ? settings_.stopsize
                               : rfc2217::stopsize_value(uart_->format().stop_halves);
        hw::LineFormat f;
        f.stop_halves = rfc2217::stop_halves(size);
        if (f.stop_halves == 0) return now;
        if (size != now) log(std::string(f.stop_text()) + " stop bits");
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
        if (waiting_) {
            held_.append(reinterpret_cast<const char*>(p), n);
            if (held_.size() >= kMaxUnsent) set_waiting(true);
            return;
        }
        for (std::size_t i = 0; i < n; ++i) to_line(p + i, 1, line_errors(p[i]));
    }

    std::uint8_t line_errors(std::uint8_t b) const {
        const ClientSettings& s = settings_;
        hw::LineFormat rx = uart_->format();
        hw::LineFormat tx = rx;
        if (s.rate && std::fabs(s.rate - rx.bit_rate()) > 0.02 * rx.bit_rate())
            return hw::Uart::kFe;
        if (s.datasize) tx.data_bits = s.datasize;
        if (s.parity) tx.parity = rfc2217::parity_letter(s.parity);
        if (s.stopsize) tx.stop_halves = rfc2217::stop_halves(s.stopsize);
        return hw::receive_errors(b, tx, rx);
    }

    int listen_fd_;
    int listen_watch_ = 0;
    std::string where_;
    edge::HoldRules rules_;
    // Clients that come, leave, are turned away or ended: one stream, about a line a second.
    LogLimit clients_log_;
    std::string client_;
    std::unique_ptr<rfc2217::Server> server_;
    ClientSettings settings_;
    PeerTimer release_{m_}, idle_check_{m_};
    hw::Micros last_traffic_ = 0;
    bool waiting_ = false;  // for the program to listen
    std::string held_;
};

}  // namespace

// `out` is written only on success. `min_port` is 0 where the system may choose the port and 1
// where a real one is needed.
bool parse_net_address(const std::string& text, bool host_required, int min_port, NetAddress& out,
                       std::string& error) {
    std::string host, port;
    // The last colon divides host and port, so the colons within an IPv6 address do no harm:
    // "[::1]:2323" gives "::1" and "2323". Text without a colon is a port alone.
    auto colon = text.rfind(':');
    if (colon == std::string::npos) {
        port = text;
    } else {
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
            host = host.substr(1, host.size() - 2);
        // Catches ":23" and "[]:23". A listener that wants the default address leaves out the
        // colon as well.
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

bool parse_hold_rules(const std::string& words, edge::HoldRules& rules, std::string& error) {
    std::size_t i = 0;
    while (i <= words.size()) {
        std::size_t end = std::min(words.find(',', i), words.size());
        const std::string w = words.substr(i, end - i);
        if (w == "kick") {
            rules.take_over = true;
        } else if (w.rfind("idle=", 0) == 0) {
            if (!parse_decimal(w.substr(5), 1, 86400, rules.idle_seconds)) {
                error = "'" + w + "': expected idle=SECONDS, 1 to 86400";
                return false;
            }
        } else {
            error = "'" + w + "' is none of kick, idle=SECONDS";
            return false;
        }
        i = end + 1;
    }
    return true;
}

const char* const kHoldRulesHelp =
    "; ,kick lets a new client take it from the one there (default: the new one is turned "
    "away); ,idle=S ends a client after S seconds with nothing either way (default: never); a "
    "client that is gone is found within a minute";

namespace {

// The connection at start is waited for here (so a program's first bytes find the line
// up); later ones are not.
std::unique_ptr<hw::Endpoint> make_client_endpoint(hw::Machine& m, const NetAddress& server,
                                                   bool telnet, std::string& error) {
    std::vector<edge::SocketAddress> to;
    if (!edge::resolve(server.host, server.port, false, to, error)) return nullptr;
    std::string why;
    int fd = edge::connect_now(to, kConnectTimeoutMs, why);
    if (fd >= 0) edge::set_line_options(fd);
    return std::make_unique<NetClientEndpoint>(
        m, std::move(to), edge::address_text(server.host, server.port), telnet, fd, why);
}

}  // namespace

void hold_server_until_listened(hw::Endpoint* endpoint, bool hold) {
    if (auto* client = dynamic_cast<NetClientEndpoint*>(endpoint)) client->wait_for_listener(hold);
    if (auto* served = dynamic_cast<Rfc2217ListenEndpoint*>(endpoint))
        served->wait_for_listener(hold);
}

std::unique_ptr<hw::Endpoint> make_rfc2217_endpoint(hw::Machine& m, const NetAddress& server,
                                                    std::string& error) {
    return make_client_endpoint(m, server, true, error);
}

std::unique_ptr<hw::Endpoint> make_tcp_endpoint(hw::Machine& m, const NetAddress& server,
                                                std::string& error) {
    return make_client_endpoint(m, server, false, error);
}

std::unique_ptr<hw::Endpoint> make_rfc2217_listen_endpoint(hw::Machine& m, const NetAddress& at,
                                                           std::string& error,
                                                           const edge::HoldRules& rules) {
    NetAddress a = at;
    if (a.host.empty()) a.host = "127.0.0.1";
    std::vector<edge::SocketAddress> where;
    if (!edge::resolve(a.host, a.port, true, where, error)) return nullptr;
    std::string why;
    int fd = edge::listen_tcp(where, why);
    if (fd < 0) {
        error = "cannot listen at " + edge::address_text(a.host, a.port) + ": " + why;
        return nullptr;
    }
    return std::make_unique<Rfc2217ListenEndpoint>(m, fd, rules);
}

namespace {

using Arg = std::optional<std::string>;

bool parse_server(const Arg& arg, std::string& error) {
    NetAddress a;
    if (arg) return parse_net_address(*arg, true, 1, a, error);
    error = "expected HOST:PORT (see --help)";
    return false;
}

template <auto Make>
std::unique_ptr<hw::Endpoint> make_client(Plugging& p, const Arg& arg, std::string& error) {
    NetAddress a;
    if (!parse_net_address(*arg, true, 1, a, error)) return nullptr;
    return Make(p.machine, a, error);
}

// [ADDR:]PORT, then the hold rules after a comma.
bool parse_listen_arg(const std::string& arg, NetAddress& a, edge::HoldRules& rules,
                      std::string& error) {
    const std::size_t comma = arg.find(',');
    if (!parse_net_address(arg.substr(0, comma), false, 0, a, error)) return false;
    return comma == std::string::npos || parse_hold_rules(arg.substr(comma + 1), rules, error);
}

bool parse_listen(const Arg& arg, std::string& error) {
    NetAddress a;
    edge::HoldRules rules;
    if (arg) return parse_listen_arg(*arg, a, rules, error);
    error = "expected rfc2217-listen:[ADDR:]PORT (see --help)";
    return false;
}

std::unique_ptr<hw::Endpoint> make_listener(Plugging& p, const Arg& arg, std::string& error) {
    NetAddress a;
    edge::HoldRules rules;
    if (!parse_listen_arg(*arg, a, rules, error)) return nullptr;
    return make_rfc2217_listen_endpoint(p.machine, a, error, rules);
}

const std::string kListenHelp =
    std::string("served to one TCP client (ADDR default 127.0.0.1)") + kHoldRulesHelp;

}  // namespace

const EndpointKind kRfc2217Kind{
    "rfc2217", "rfc2217:HOST:PORT",
    "a port on an RFC 2217 (telnet com-port) server; one that speaks no telnet is a plain "
    "line; a lost or refused connection is tried again (every 0.5 s to 10 s)",
    parse_server, make_client<make_rfc2217_endpoint>};
const EndpointKind kTcpKind{"tcp", "tcp:HOST:PORT",
                            "a plain TCP port: every byte as it is; tried again as rfc2217:",
                            parse_server, make_client<make_tcp_endpoint>};
const EndpointKind kRfc2217ListenKind{"rfc2217-listen", "rfc2217-listen:[ADDR:]PORT[,...]",
                                      kListenHelp.c_str(), parse_listen, make_listener};

}  // namespace host
