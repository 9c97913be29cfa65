#include "xioshost/tcp_ports.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "hw/uart.h"
#include "net/com_port_server.h"
#include "net/telnet.h"
#include "xioshost/linux_ports.h"

namespace xioshost {

namespace {

// How often the board's modem status is looked at while a client is connected.
constexpr hw::Micros kModemPoll = 20 * hw::kMillisecond;
// How long a new client may stay silent before the board's bytes go to it as they are.
constexpr hw::Micros kFirstWord = telnet::kFirstWordWaitMs * hw::kMillisecond;
// DTR and RTS in the driver's modem control, both on as at load.
constexpr std::uint8_t kDtr = 0x01, kRts = 0x02, kLinesAtLoad = kDtr | kRts;

using xios::kFlowDtrDsr, xios::kFlowNone, xios::kFlowRtsCts, xios::kFlowXonXoff, xios::Op;

}  // namespace

int baud_index_for_rate(std::uint32_t rate) {
    // cfsetspeed takes a bit rate as well as a speed code; below 50 (and in the range of
    // the higher speed codes) a number would be taken for a code, so those are no rates.
    if (rate < 50 || (rate >= B57600 && rate <= B4000000)) return -1;
    termios t{};
    if (cfsetspeed(&t, rate) != 0) return -1;
    return baud_index_for(cfgetospeed(&t));
}

// One driver port and its listening socket. The line's bytes go through the port's pty,
// whose slave is opened for each client as any Linux program opens it: the pty's own
// processes carry them to and from the board. The settings a client asks for go to the
// driver directly (set_port_params, which never waits), and so does the look at the
// modem status. Three processes serve a port: one accepts (and turns away a second
// client), one reads the client (its requests are answered there), one reads the pty;
// a fourth looks at the modem status while a client is there.
class TcpPorts::Port : private rfc2217::ServerPort {
  public:
    Port(TcpPorts& owner, int number, int listen_fd)
        : o_(owner), m_(owner.sys_.machine()), number_(number), listen_fd_(listen_fd) {}
    ~Port() {
        m_.scheduler().cancel(modem_timer_);
        drop_client();
        ::close(listen_fd_);
    }

    void spawn() {
        Processes& p = o_.sys_.processes();
        p.spawn([this] { accept_loop(); });
        p.spawn([this] { client_loop(); });
        p.spawn([this] { pty_loop(); });
        p.spawn([this] { modem_loop(); });
    }

  private:
    xios::FarPtr params(int i) const {
        return {os::kTcpParamsSeg, static_cast<std::uint16_t>(os::kParamBlockSize * number_ + i)};
    }
    std::uint16_t call(Op op) {
        xios::Regs r;
        r.ax = static_cast<std::uint16_t>(op);
        r.dx = static_cast<std::uint16_t>(number_);
        r.ss = os::kTcpParamsSeg;
        r.bp = static_cast<std::uint16_t>(os::kParamBlockSize * number_);
        return o_.sys_.dispatch(r).ax;
    }
    void note(const std::string& line) {
        if (o_.opts_.on_note) o_.opts_.on_note("port " + std::to_string(number_) + ": " + line);
    }

    // ---------------------------------------------------------------- the client

    // Whoever came first holds the port: a client while another holds it (unless a new
    // one may take it over), or while a Linux program has the pty open, is turned away.
    void accept_loop() {
        for (;;) {
            o_.sys_.block_until_fd(listen_fd_, POLLIN);
            std::string peer;
            int fd = edge::accept_client(listen_fd_, peer);
            if (fd < 0) continue;
            if (client_ >= 0 && !o_.opts_.rules.take_over) {
                edge::refuse_client(fd, "This port is in use by another client.");
                note("a second client was turned away");
                continue;
            }
            if (client_ >= 0) end_client("the client gave the port up to a new one");
            if (o_.ptys_.held(number_)) {
                edge::refuse_client(fd, "This port is in use by a program on the host.");
                note("a client was turned away: a program on the host has the pty open");
                continue;
            }
            int pty = ::open(o_.opts_.pty_of(number_).c_str(),
                             O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
            if (pty < 0) {
                ::close(fd);
                note(std::string("a client was turned away: cannot open the pty: ") +
                     std::strerror(errno));
                continue;
            }
            o_.ptys_.lock(number_, true);
            client_ = fd;
            pty_ = pty;
            ++session_;
            server_ =
                std::make_unique<rfc2217::Server>(static_cast<rfc2217::ServerPort&>(*this),
                                                  "xios-host port " + std::to_string(number_));
            connected_at_ = last_traffic_ = m_.host_now();
            note("a client connected");
        }
    }

    void drop_client() {
        if (client_ < 0) return;
        ::close(client_);
        o_.ptys_.lock(number_, false);
        ::close(pty_);
        client_ = pty_ = -1;
        server_.reset();
        out_.clear();
        to_pty_.clear();
        ++session_;
    }

    // A Linux program refused the pty while this client holds it leaves the slave failing
    // every read and write (EIO) until an open succeeds, and a close of it then would not
    // hang up the master, so the port would look held for ever. Mended wherever it shows
    // (a failed read or write, the modem look, the client's end) and logged; true when it
    // was so.
    bool mend_refused() {
        if (pty_ < 0 || !o_.ptys_.refused_open(number_, pty_)) return false;
        note("a program on the host was refused the pty: a client holds the port");
        return true;
    }

    // The client goes, and its lines with it: DTR and RTS back as they were at load.
    void end_client(const std::string& what) {
        mend_refused();
        drop_client();
        if (modem_control_ != kLinesAtLoad && set_params(xios::kParamModem, kLinesAtLoad))
            modem_control_ = kLinesAtLoad;
        note(what);
    }

    // Writes `bytes` to `fd` (the client or the pty) as far as it takes them now; the rest
    // stays in `pending`. False when the descriptor failed.
    static bool write_some(int fd, std::string& pending) {
        while (!pending.empty()) {
            ssize_t n = ::write(fd, pending.data(), pending.size());
            if (n > 0) {
                pending.erase(0, static_cast<std::size_t>(n));
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                return n < 0 && errno == EAGAIN;
            }
        }
        return true;
    }

    // The client has gone (or shut down its sending side: it sends nothing more). What it
    // sent goes to the pty as far as the pty takes it now; the pty's last close then sends
    // it to the line before the port is idle, as for any Linux program that writes and
    // closes. The client loop gives the pty everything before it reads on, so more is left
    // only when the pty was full at the moment the client's socket failed.
    void client_left() {
        const std::size_t sent = to_pty_.size();
        mend_refused();
        if (client_ >= 0 && !to_pty_.empty()) write_some(pty_, to_pty_);
        const std::size_t lost = to_pty_.size();
        end_client(lost ? "the client left; " + std::to_string(lost) + " of the last " +
                              std::to_string(sent) +
                              " bytes it sent were dropped (the port was full)"
                        : std::string("the client left"));
    }

    // Writes all of `pending` to `fd`, waiting while it is full, for as long as the client
    // of `session` is there; the client has left when a write fails.
    void send_all(int fd, std::string& pending, unsigned session) {
        while (client_ >= 0 && session == session_ && !pending.empty()) {
            if (!write_some(fd, pending)) {
                if (fd == pty_ && mend_refused()) continue;
                client_left();
                return;
            }
            if (!pending.empty())
                o_.sys_.block_until_fd(fd, POLLOUT,
                                       [this, session] { return session != session_; });
        }
    }

    // Sends what waits for the client: a client that reads slowly holds the line back
    // through TCP.
    void flush_client() { send_all(client_, out_, session_); }

    // Reads the client: its data goes to the pty, its requests are answered. While the pty
    // has not taken what came, the socket is not read.
    void client_loop() {
        std::uint8_t buf[512];
        for (;;) {
            o_.sys_.block_until([this] { return client_ >= 0; });
            unsigned session = session_;
            ssize_t n = ::read(client_, buf, sizeof buf);
            if (n > 0) {
                last_traffic_ = m_.host_now();
                std::string out;
                server_->receive(buf, static_cast<std::size_t>(n), out);
                out_ += out;
                flush_client();
                send_all(pty_, to_pty_, session);
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                client_left();
            } else {
                o_.sys_.block_until_fd(client_, POLLIN,
                                       [this, session] { return session != session_; });
            }
        }
    }

    // The board's bytes, from the pty, for the client.
    void pty_loop() {
        std::uint8_t buf[256];
        for (;;) {
            o_.sys_.block_until([this] { return client_ >= 0; });
            unsigned session = session_;
            ssize_t n = ::read(pty_, buf, sizeof buf);
            if (n > 0) {
                last_traffic_ = m_.host_now();
                if (server_) server_->send_data(buf, static_cast<std::size_t>(n), out_);
                flush_client();
            } else if (n < 0 && errno == EIO && mend_refused()) {
                continue;
            } else {
                o_.sys_.block_until_fd(pty_, POLLIN,
                                       [this, session] { return session != session_; });
            }
        }
    }

    void modem_loop() {
        for (;;) {
            o_.sys_.block_until([this] { return client_ >= 0; });
            modem_due_ = false;
            modem_timer_ = m_.after(
                kModemPoll, [this] { modem_due_ = true; }, true);
            o_.sys_.block_until([this] { return modem_due_; });
            if (!server_) continue;
            mend_refused();
            const int idle = o_.opts_.rules.idle_seconds;
            if (idle > 0 && m_.host_now() - last_traffic_ >= idle * hw::kSecond) {
                end_client("the client was ended after " + std::to_string(idle) +
                           " s with nothing either way");
                continue;
            }
            std::string out;
            // A client that keeps quiet gets the bytes as they are, as a plain TCP client.
            if (m_.host_now() - connected_at_ >= kFirstWord) server_->release(out);
            server_->modem_changed(out);
            out_ += out;
            flush_client();
        }
    }

    // ---------------------------------------------------------------- settings

    // set_port_params with one setting given (xios::kParam...), the rest unchanged. True
    // when the driver took it.
    bool set_params(int byte, std::uint8_t value) {
        for (int i = xios::kParamFirstSetting; i <= xios::kParamLastSetting; ++i)
            m_.poke(params(i), xios::kUnchanged);
        m_.poke(params(byte), value);
        if (call(Op::kSetParams) != 0) return false;
        if (o_.opts_.on_settings) o_.opts_.on_settings(number_, flow_);
        return true;
    }
    hw::LineFormat format() const { return o_.opts_.format_of(number_); }

    std::uint32_t set_baudrate(std::uint32_t rate) override {
        std::uint32_t now = static_cast<std::uint32_t>(std::lround(format().bit_rate()));
        if (rate == rfc2217::kAsk || rate == now) return now;
        int index = baud_index_for_rate(rate);
        if (index < 0 || !set_params(xios::kParamBaudIndex, static_cast<std::uint8_t>(index))) {
            note("a client asked for " + std::to_string(rate) +
                 " bit/s, which the driver's table lacks; the port stays at " +
                 std::to_string(now) + " bit/s");
            return now;
        }
        return static_cast<std::uint32_t>(std::lround(format().bit_rate()));
    }
    std::uint8_t set_format(hw::LineFormat f) {
        set_params(xios::kParamLineControl, hw::line_control_of(f));
        return 0;
    }
    std::uint8_t set_datasize(std::uint8_t size) override {
        hw::LineFormat f = format();
        if (size >= 5 && size <= 8 && size != f.data_bits) {
            f.data_bits = size;
            set_format(f);
        }
        return static_cast<std::uint8_t>(format().data_bits);
    }
    std::uint8_t set_parity(std::uint8_t parity) override {
        hw::LineFormat f = format();
        const char letter = rfc2217::parity_letter(parity);
        if (letter != '?' && letter != f.parity) {
            f.parity = letter;
            set_format(f);
        }
        return rfc2217::parity_value(format().parity);
    }
    std::uint8_t set_stopsize(std::uint8_t size) override {
        hw::LineFormat f = format();
        if (size == rfc2217::kStopOne || size == rfc2217::kStopTwo) {
            int halves = size == rfc2217::kStopTwo ? 4 : 2;
            if ((halves > 2) != (f.stop_halves > 2)) {
                f.stop_halves = halves;
                set_format(f);
            }
        }
        return format().stop_halves > 2 ? rfc2217::kStopTwo : rfc2217::kStopOne;
    }
    std::uint8_t set_control(std::uint8_t v) override {
        namespace c = rfc2217::control;
        auto set_flow = [&](std::uint8_t mode) {
            if (mode != flow_) {
                std::uint8_t was = flow_;
                flow_ = mode;
                if (!set_params(xios::kParamFlowMode, mode)) flow_ = was;
            }
        };
        auto mc = [&](std::uint8_t bit, bool on) {
            std::uint8_t want =
                static_cast<std::uint8_t>(on ? modem_control_ | bit : modem_control_ & ~bit);
            if (want != modem_control_ && set_params(xios::kParamModem, want))
                modem_control_ = want;
        };
        switch (v) {
            case c::kFlowNone:
            case c::kInFlowNone:
                set_flow(kFlowNone);
                break;
            case c::kFlowXonXoff:
            case c::kInFlowXonXoff:
                set_flow(kFlowXonXoff);
                break;
            case c::kFlowHardware:
            case c::kInFlowHardware:
                set_flow(kFlowRtsCts);
                break;
            case c::kFlowDsr:
            case c::kInFlowDtr:
                set_flow(kFlowDtrDsr);
                break;
            case c::kDtrOn:
            case c::kDtrOff:
                mc(kDtr, v == c::kDtrOn);
                return modem_control_ & kDtr ? c::kDtrOn : c::kDtrOff;
            case c::kDtrAsk:
                return modem_control_ & kDtr ? c::kDtrOn : c::kDtrOff;
            case c::kRtsOn:
            case c::kRtsOff:
                mc(kRts, v == c::kRtsOn);
                return modem_control_ & kRts ? c::kRtsOn : c::kRtsOff;
            case c::kRtsAsk:
                return modem_control_ & kRts ? c::kRtsOn : c::kRtsOff;
            case c::kBreakOn:
                note("a client asked for a break, which the driver cannot send");
                return c::kBreakOff;
            case c::kBreakAsk:
            case c::kBreakOff:
                return c::kBreakOff;
            default:
                break;
        }
        // The flow mode in force, in the form the request was asked in.
        bool inbound = v >= c::kInFlowAsk && v != c::kFlowDcd && v != c::kFlowDsr;
        switch (flow_) {
            case kFlowXonXoff:
                return inbound ? c::kInFlowXonXoff : c::kFlowXonXoff;
            case kFlowRtsCts:
                return inbound ? c::kInFlowHardware : c::kFlowHardware;
            case kFlowDtrDsr:
                return inbound ? c::kInFlowDtr : c::kFlowDsr;
            default:
                return inbound ? c::kInFlowNone : c::kFlowNone;
        }
    }
    // The server's receive buffer is what the board received for the client, its transmit
    // buffer what the client sent for the board: both as the pty holds them, as tcflush
    // drops them.
    void purge(std::uint8_t which) override {
        if (which & rfc2217::kPurgeTransmit) to_pty_.clear();
        int queue = which == rfc2217::kPurgeBoth      ? TCIOFLUSH
                    : which == rfc2217::kPurgeReceive ? TCIFLUSH
                                                      : TCOFLUSH;
        if (pty_ >= 0) tcflush(pty_, queue);
    }
    std::uint8_t modem_lines() override {
        call(Op::kGetParams);
        return m_.peek(params(xios::kParamModem)) & 0xF0;  // the last modem status
    }
    void data(const std::uint8_t* p, std::size_t n) override {
        to_pty_.append(reinterpret_cast<const char*>(p), n);
    }

    TcpPorts& o_;
    hw::Machine& m_;
    int number_;
    int listen_fd_;
    int client_ = -1, pty_ = -1;
    unsigned session_ = 0;  // counted up as each client comes and goes
    std::unique_ptr<rfc2217::Server> server_;
    std::string out_;                  // for the client, not yet written
    std::string to_pty_;               // from the client, not yet written to the pty
    std::uint8_t flow_ = kFlowRtsCts;  // as at load
    std::uint8_t modem_control_ = kLinesAtLoad;
    // On the host's clock, which a client keeps, whatever the machine's clock does: when
    // it came, and when a byte last came from it or from the pty for it.
    hw::Micros connected_at_ = 0;
    hw::Micros last_traffic_ = 0;
    bool modem_due_ = false;
    hw::Scheduler::Id modem_timer_ = 0;
};

TcpPorts::TcpPorts(System& sys, LinuxPorts& ptys, TcpPortsOptions opts)
    : sys_(sys), ptys_(ptys), opts_(std::move(opts)) {}

TcpPorts::~TcpPorts() = default;

bool TcpPorts::start(int ports, std::string& error) {
    for (int n = 0; n < ports && n < xios::kMaxPorts; ++n) {
        xios::Regs r;
        r.ax = static_cast<std::uint16_t>(Op::kInputStatus);
        r.dx = static_cast<std::uint16_t>(n);
        if (sys_.dispatch(r).ax == xios::kRefused) continue;  // not offered
        std::vector<edge::SocketAddress> at;
        std::string why;
        int fd = -1;
        if (edge::resolve("127.0.0.1", static_cast<std::uint16_t>(opts_.base + n), true, at, why))
            fd = edge::listen_tcp(at, why);
        if (fd < 0) {
            error = "cannot listen at 127.0.0.1:" + std::to_string(opts_.base + n) + ": " + why;
            ports_.clear();
            return false;
        }
        ports_.push_back(std::make_unique<Port>(*this, n, fd));
    }
    for (auto& p : ports_) p->spawn();
    return true;
}

}  // namespace xioshost
