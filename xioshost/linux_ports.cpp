#include "xioshost/linux_ports.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "edge/guard.h"
#include "edge/pty.h"
#include "hw/uart.h"

namespace xioshost {

namespace {

constexpr std::uint16_t kChunk = os::kPortBufferSize;
constexpr std::uint16_t kSendChunk = 32;
// What the receiving process keeps before one write to the pty while the line streams, and
// for how long at most; a read of this many bytes or more means the line streams (the
// driver sets the receive FIFOs to interrupt at 8 bytes).
constexpr std::size_t kHeldMax = 256;
constexpr hw::Micros kHoldMicros = 4000;
constexpr std::uint16_t kStreaming = 8;  // bytes sent before the other processes get a turn
// What is read from Linux ahead of the board. It is read as soon as it comes, so that a
// flush finds it here (the kernel reports a flush ahead of the data it still holds).
constexpr std::size_t kToBoardMax = 64 * 1024;
constexpr int kReceiving = 0, kSending = 1, kSettings = 2;
// A drain after the last close gives up sooner than the closing wait when the line's flow
// control has held the bytes this long since the close (or since the last byte left).
constexpr hw::Micros kHeldWait = 5 * hw::kSecond;
// What the board receives while nobody has the port open is kept this long, up to
// kIdleKeepMax bytes, for an opener that comes just after it: a reader started in the
// background of the shell line that writes to the other end opens a few milliseconds
// after the bytes come. Older ones reach nobody.
constexpr hw::Micros kIdleKeep = 250 * hw::kMillisecond;
constexpr std::size_t kIdleKeepMax = 4096;

using xios::Op;

// The epoll set's tag for the inotify descriptor (a master's is its index in ports_).
constexpr std::uint64_t kNotifyEvent = ~std::uint64_t{0};

struct SpeedIndex {
    speed_t speed;
    int index;
};
constexpr SpeedIndex kSpeeds[] = {
    {B50, 0},     {B75, 2},     {B110, 3},    {B134, 4},     {B150, 5},   {B300, 7},
    {B600, 8},    {B1200, 9},   {B1800, 10},  {B2400, 12},   {B4800, 14}, {B9600, 16},
    {B19200, 17}, {B38400, 18}, {B57600, 19}, {B115200, 21},
};

struct SpeedRate {
    speed_t speed;
    unsigned rate;
};
constexpr SpeedRate kRates[] = {
    {B50, 50},           {B75, 75},           {B110, 110},         {B134, 134},
    {B150, 150},         {B200, 200},         {B300, 300},         {B600, 600},
    {B1200, 1200},       {B1800, 1800},       {B2400, 2400},       {B4800, 4800},
    {B9600, 9600},       {B19200, 19200},     {B38400, 38400},     {B57600, 57600},
    {B115200, 115200},   {B230400, 230400},   {B460800, 460800},   {B500000, 500000},
    {B576000, 576000},   {B921600, 921600},   {B1000000, 1000000}, {B1152000, 1152000},
    {B1500000, 1500000}, {B2000000, 2000000}, {B2500000, 2500000}, {B3000000, 3000000},
    {B3500000, 3500000}, {B4000000, 4000000},
};

// One op_params block of a port, and the buffer of a transfer direction.
xios::FarPtr params_for(int port, int block) {
    return {os::kPortParamsSeg, static_cast<std::uint16_t>(os::kParamBlockSize *
                                                           (os::kPortParamBlocks * port + block))};
}
xios::FarPtr buffer_for(int port, int direction) {
    return {os::kPortBuffersSeg,
            static_cast<std::uint16_t>(os::kPortBufferSize * (2 * port + direction))};
}
xios::FarPtr plus(xios::FarPtr p, int i) {
    return {p.seg, static_cast<std::uint16_t>(p.off + i)};
}
// op_params of a block transfer: the buffer and the count.
void set_block(hw::Machine& m, xios::FarPtr params, xios::FarPtr buffer, std::uint16_t count) {
    m.poke16(plus(params, xios::kParamBufferOffset), buffer.off);
    m.poke16(plus(params, xios::kParamBufferSegment), buffer.seg);
    m.poke16(plus(params, xios::kParamCount), count);
}

}  // namespace

bool parse_port_format(const std::string& t, std::uint8_t& lcr) {
    if (t.size() != 3 || t[0] < '5' || t[0] > '8' || (t[2] != '1' && t[2] != '2') ||
        std::strchr("NOEMS", t[1]) == nullptr)
        return false;
    hw::LineFormat f;
    f.data_bits = t[0] - '0';
    f.parity = t[1];
    f.stop_halves = t[2] == '2' ? 4 : 2;
    lcr = hw::line_control_of(f);
    return true;
}

int baud_index_for(unsigned speed_code) {
    for (const auto& s : kSpeeds)
        if (s.speed == speed_code) return s.index;
    return -1;
}

unsigned bit_rate_of(unsigned speed_code) {
    for (const auto& s : kRates)
        if (s.speed == speed_code) return s.rate;
    return 0;
}

namespace {

// The lock file's name in the ports directory. Its lock (a write lock on the whole file)
// is the running xios-host's, and the kernel names the holder's pid to whoever asks.
constexpr const char* kLockName = ".lock";

// Takes the ports directory's lock for this process, or says who holds it.
bool lock_ports_dir(const std::string& dir, PortsDir& d, std::string& error) {
    d.lock =
        ::openat(d.fd, kLockName, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    struct stat st {};
    if (d.lock < 0 || fstat(d.lock, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = dir + "/" + kLockName + ": cannot use it as the ports directory's lock" +
                (d.lock < 0 ? std::string(": ") + std::strerror(errno) : std::string());
        return false;
    }
    // A holder that ends between the two calls leaves nothing to name: try again.
    for (int tries = 0; tries < 10; ++tries) {
        struct flock take {};
        take.l_type = F_WRLCK;
        take.l_whence = SEEK_SET;
        if (fcntl(d.lock, F_SETLK, &take) == 0) {
            // For whoever looks at the file: the pid of the xios-host that holds it.
            const std::string pid = std::to_string(getpid()) + "\n";
            if (ftruncate(d.lock, 0) == 0 && ::pwrite(d.lock, pid.data(), pid.size(), 0) < 0) {
                // the lock is what counts; the text is a courtesy
            }
            return true;
        }
        if (errno != EAGAIN && errno != EACCES) {
            error = dir + "/" + kLockName + ": cannot lock it: " + std::strerror(errno);
            return false;
        }
        struct flock held = take;
        if (fcntl(d.lock, F_GETLK, &held) == 0 && held.l_type != F_UNLCK) {
            error = dir + ": in use by another xios-host (pid " + std::to_string(held.l_pid) + ")";
            return false;
        }
    }
    error = dir + ": in use by another xios-host";
    return false;
}

}  // namespace

bool open_ports_dir(const std::string& dir, PortsDir& d, std::string& error) {
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        error = dir + ": cannot make the ports directory: " + std::strerror(errno);
        return false;
    }
    d.fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (d.fd < 0) {
        error =
            dir + ": " +
            (errno == ENOTDIR || errno == ELOOP ? std::string("not a directory (a link or a file)")
                                                : std::string(std::strerror(errno)));
        return false;
    }
    struct stat st {};
    const char* why = nullptr;
    if (fstat(d.fd, &st) != 0) {
        why = std::strerror(errno);
    } else if (st.st_uid != geteuid()) {
        why = "the ports directory belongs to someone else";
    } else if (st.st_mode & 022) {
        why = "others can write in the ports directory; it must be writable only by you";
    }
    if (why) error = dir + ": " + why;
    if (why || !lock_ports_dir(dir, d, error)) {
        close_ports_dir(d);
        return false;
    }
    return true;
}

void close_ports_dir(PortsDir& d) {
    for (int* fd : {&d.lock, &d.fd}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
}

LinuxPorts::LinuxPorts(System& sys, LinuxPortsOptions opts) : sys_(sys), opts_(std::move(opts)) {
    ports_.reserve(xios::kMaxPorts);  // the processes keep references to their ports
}

LinuxPorts::~LinuxPorts() {
    close_all();
}

void LinuxPorts::close_all() {
    for (Port& p : ports_) {
        edge::guard_forget(p.link_guard);
        p.link_guard = -1;
        if (dir_.fd >= 0) edge::remove_link(dir_.fd, p.link, p.slave_path);
        sys_.machine().scheduler().cancel(p.closing_check);
        sys_.machine().scheduler().cancel(p.closing_end);
        if (p.master >= 0) ::close(p.master);
        p.master = -1;
    }
    if (notify_ >= 0) ::close(notify_);
    notify_ = -1;
    if (epoll_watch_ >= 0) sys_.machine().unwatch(epoll_watch_);
    epoll_watch_ = -1;
    if (epoll_ >= 0) ::close(epoll_);
    epoll_ = -1;
    close_ports_dir(dir_);
}

bool LinuxPorts::start(PortsDir dir, int ports, std::string& error) {
    dir_ = dir;
    // inotify tells of the slaves' opens (the master says nothing of them).
    notify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (notify_ < 0) {
        error = std::string("cannot watch the ports' pseudo-terminals: ") + std::strerror(errno);
        close_all();
        return false;
    }
    for (int n = 0; n < ports && n < xios::kMaxPorts; ++n) {
        if (call(Op::kInputStatus, n, 0, params_for(n, kReceiving)) == xios::kRefused)
            continue;  // not offered
        Port p;
        p.number = n;
        p.link = "port" + std::to_string(n);
        edge::Pty pty;
        if (!edge::open_pty(pty, error)) {
            close_all();
            return false;
        }
        // Only Linux programs hold the slave: while none does, the master hangs up, which is
        // how the port knows it is idle. Its settings stay with the pty meanwhile, and the
        // master reads and sets them.
        p.master = pty.master;
        ::close(pty.slave);
        p.slave_path = pty.path;
        int one = 1;
        termios t{};
        if (ioctl(p.master, TIOCPKT, &one) != 0 || tcgetattr(p.master, &t) != 0 ||
            (p.watch = inotify_add_watch(notify_, p.slave_path.c_str(), IN_OPEN)) < 0) {
            error = p.slave_path + ": cannot set up the pseudo-terminal";
            ports_.push_back(p);
            close_all();
            return false;
        }
        // Raw already (edge::open_pty); every settings change is reported on the master.
        t.c_lflag |= EXTPROC;
        t.c_cflag |= CRTSCTS | CLOCAL;
        cfsetispeed(&t, B19200);
        cfsetospeed(&t, B19200);
        tcsetattr(p.master, TCSANOW, &t);
        p.speed = B19200;
        p.flow = xios::kFlowRtsCts;
        p.xoff = t.c_cc[VSTOP];
        p.xon = t.c_cc[VSTART];
        std::string why;
        if (!edge::make_link(dir_.fd, p.link, p.slave_path, why)) {
            error = opts_.dir + "/" + p.link + ": " + why;
            ports_.push_back(p);
            close_all();
            return false;
        }
        p.link_guard = edge::guard_link(dir_.fd, p.link, p.slave_path);
        ports_.push_back(p);
    }
    hw::Machine& m = sys_.machine();
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    epoll_event notify{EPOLLIN, {.u64 = kNotifyEvent}};
    if (epoll_ >= 0 && epoll_ctl(epoll_, EPOLL_CTL_ADD, notify_, &notify) != 0) {
        ::close(epoll_);
        epoll_ = -1;
    }
    for (std::size_t i = 0; i < ports_.size() && epoll_ >= 0; ++i) {
        epoll_event master{0, {.u64 = i}};
        if (epoll_ctl(epoll_, EPOLL_CTL_ADD, ports_[i].master, &master) != 0) {
            ::close(epoll_);
            epoll_ = -1;
        }
    }
    if (epoll_ < 0) {
        error = std::string("cannot watch the ports' pseudo-terminals: ") + std::strerror(errno);
        close_all();
        return false;
    }
    epoll_watch_ = m.watch(epoll_, POLLIN, [this](short) { on_host(); });
    for (Port& p : ports_) {
        if (opts_.line_control[p.number] != xios::kUnchanged) {
            const xios::FarPtr params = params_for(p.number, kSettings);
            for (int i = xios::kParamFirstSetting; i <= xios::kParamLastSetting; ++i)
                m.poke(plus(params, i), xios::kUnchanged);
            m.poke(plus(params, xios::kParamLineControl), opts_.line_control[p.number]);
            if (call(Op::kSetParams, p.number, 0, params) == 0 && opts_.on_settings)
                opts_.on_settings(p.number, p.flow);
        }
        sys_.processes().spawn([this, &p] { board_to_linux(p); });
        sys_.processes().spawn([this, &p] { read_linux(p); });
        sys_.processes().spawn([this, &p] { send_to_board(p); });
    }
    return true;
}

std::uint16_t LinuxPorts::call(xios::Op op, int port, std::uint16_t cx, xios::FarPtr params) {
    xios::Regs r;
    r.ax = static_cast<std::uint16_t>(op);
    r.dx = static_cast<std::uint16_t>(port);
    r.cx = cx;
    r.ss = params.seg;
    r.bp = params.off;
    return sys_.dispatch(r).ax;
}

LinuxPorts::Port* LinuxPorts::find(int port) {
    for (Port& p : ports_)
        if (p.number == port) return &p;
    return nullptr;
}

bool LinuxPorts::held(int port) {
    Port* p = find(port);
    return p && slave_held(*p);
}

// The master tells at once, before the hint of an open has come.
bool LinuxPorts::slave_held(const Port& p) const {
    pollfd f{p.master, 0, 0};
    return ::poll(&f, 1, 0) >= 0 && !(f.revents & POLLHUP);
}

bool LinuxPorts::receiving(Port& p) {
    if (!p.open && p.hung && slave_held(p)) opened(p);
    return p.open;
}

void LinuxPorts::lock(int port, bool locked) {
    Port* p = find(port);
    if (!p) return;
    int v = locked ? 1 : 0;
    ioctl(p->master, TIOCSPTLCK, &v);
}

bool LinuxPorts::refused_open(int port, int slave) {
    Port* p = find(port);
    char none = 0;
    if (!p || ::read(slave, &none, 0) == 0 || errno != EIO) return false;
    mend(*p);
    return true;
}

// An open that succeeds clears the error a refused one left on the slave.
void LinuxPorts::mend(Port& p) {
    int locked = 0;
    ioctl(p.master, TIOCGPTLCK, &locked);
    int off = 0, on = 1;
    if (locked) ioctl(p.master, TIOCSPTLCK, &off);
    const int fd = ::open(p.slave_path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
    if (locked) ioctl(p.master, TIOCSPTLCK, &on);
}

// What the epoll set reports: a master ready for what a process waits for or hung up (the
// set reports that whatever it is asked), or opens of a slave.
void LinuxPorts::on_host() {
    epoll_event events[32];
    for (;;) {
        const int n = epoll_wait(epoll_, events, 32, 0);
        for (int i = 0; i < n; ++i) {
            if (events[i].data.u64 == kNotifyEvent) {
                on_notify();
                continue;
            }
            Port& p = ports_[events[i].data.u64];
            if (events[i].events & EPOLLHUP) hung_up(p);
            p.ready = static_cast<short>(p.ready | events[i].events);
            sys_.processes().notify(p.waiting);
        }
        if (n < 32) return;
    }
}

// The set asks the kernel about a master only for what its processes wait for now (and
// not at all while it is hung up: it would report that without end).
void LinuxPorts::arm(Port& p) {
    const auto wants = static_cast<short>(p.reader_wants | p.writer_wants);
    if (p.hung || wants == p.armed) return;
    epoll_event e{static_cast<std::uint32_t>(wants),
                  {.u64 = static_cast<std::size_t>(&p - ports_.data())}};
    if (epoll_ctl(epoll_, EPOLL_CTL_MOD, p.master, &e) == 0) p.armed = wants;
}

void LinuxPorts::wait_master(Port& p, short& wants, short events,
                             const std::function<bool()>& also) {
    const auto done = static_cast<short>(events | POLLERR | POLLHUP);
    // What was reported before is stale: the set reports a master again while it is ready.
    p.ready = static_cast<short>(p.ready & ~done);
    wants = events;
    arm(p);
    struct Wait {
        const Port& p;
        short done;
        const std::function<bool()>& also;
    } w{p, done, also};
    sys_.block_until([&w] { return (w.p.ready & w.done) != 0 || (w.also && w.also()); },
                     &p.waiting);
}

// Slaves were opened. inotify merges opens that come together and says nothing of closes;
// it is only the hint to look: the master, back in the set, tells whether someone still
// holds the slave (it hangs up again at once if not).
void LinuxPorts::on_notify() {
    alignas(inotify_event) char buf[4096];
    std::vector<bool> heard(ports_.size(), false);
    ssize_t n;
    while ((n = ::read(notify_, buf, sizeof buf)) > 0) {
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
            inotify_event e;
            std::memcpy(&e, buf + at, sizeof e);
            at += static_cast<ssize_t>(sizeof e + e.len);
            for (std::size_t i = 0; i < ports_.size(); ++i)  // a lost event: look at them all
                if (ports_[i].watch == e.wd || (e.mask & IN_Q_OVERFLOW)) heard[i] = true;
        }
    }
    for (std::size_t i = 0; i < ports_.size(); ++i)
        if (heard[i]) opened(ports_[i]);
}

void LinuxPorts::opened(Port& p) {
    // What the ring holds when an opener comes during a drain came before it: the echo of
    // what the last one wrote, for nobody. On an idle port, what came just before is theirs.
    if (!p.open) {
        if (p.closing)
            flush_from_board(p);
        else
            give_idle(p);
    }
    p.open = true;
    if (!p.hung) return;
    p.hung = false;
    p.exhausted = false;
    const auto wants = static_cast<short>(p.reader_wants | p.writer_wants);
    epoll_event e{static_cast<std::uint32_t>(wants),
                  {.u64 = static_cast<std::size_t>(&p - ports_.data())}};
    if (epoll_ctl(epoll_, EPOLL_CTL_ADD, p.master, &e) == 0) p.armed = wants;
    sys_.processes().notify(p.waiting);
    maybe_drained(p);
}

// The master hung up: no Linux program holds the slave. If one did, that was the last
// close: what they wrote still goes to the line (up to the closing wait), and what the
// board received for them, or receives during the drain, reaches nobody.
void LinuxPorts::hung_up(Port& p) {
    hw::Machine& m = sys_.machine();
    if (!p.hung) {
        p.hung = true;
        epoll_ctl(epoll_, EPOLL_CTL_DEL, p.master, nullptr);
        p.armed = 0;
        sys_.processes().notify(p.waiting);
    }
    if (!p.open) return;
    p.open = false;
    p.closing = true;
    p.closed_at = m.now();
    p.left_behind = p.to_board.size();
    // What waits in the slave's input for them goes too (a settings change with a flush,
    // made through the master: nobody holds the slave to make it there), and before it
    // what the kernel has not yet moved there from the master (written a moment ago).
    tcflush(p.master, TCOFLUSH);
    termios t{};
    if (tcgetattr(p.master, &t) == 0) tcsetattr(p.master, TCSAFLUSH, &t);
    flush_from_board(p);
    m.scheduler().cancel(p.closing_end);
    p.closing_end = 0;
    m.scheduler().cancel(p.closing_check);
    p.closing_check = m.after(
        hw::kSecond, [this, &p] { check_closing(p); }, true);
    maybe_drained(p);
}

// Once a second while the last close drains: what the line has not taken when the closing
// wait is over, or while its flow control has held it for kHeldWait, is dropped.
void LinuxPorts::check_closing(Port& p) {
    hw::Machine& m = sys_.machine();
    p.closing_check = 0;
    if (!p.closing) return;
    const hw::Micros now = m.now();
    if (now - p.closed_at >= kClosingWait) {
        drop_left_behind(
            p, "not sent within " + std::to_string(kClosingWait / hw::kSecond) + " s of the close");
    } else if (p.tx_held && now - std::max(p.tx_moved, p.closed_at) >= kHeldWait) {
        drop_left_behind(p, "the line's flow control held them for " +
                                std::to_string(kHeldWait / hw::kSecond) + " s");
    }
    if (p.closing)
        p.closing_check = m.after(
            hw::kSecond, [this, &p] { check_closing(p); }, true);
}

void LinuxPorts::drop_left_behind(Port& p, const std::string& why) {
    // What the driver has been given goes out still; what the master holds is theirs too.
    std::size_t dropped = p.left_behind - std::min(p.in_flight, p.left_behind);
    if (p.hung && !p.exhausted) {
        int queued = 0;
        if (ioctl(p.master, FIONREAD, &queued) == 0 && queued > 0)
            dropped += static_cast<std::size_t>(queued);
        tcflush(p.master, TCIFLUSH);
    }
    p.to_board.erase(0, std::max(p.left_behind, p.in_flight));
    p.left_behind = 0;
    ++p.tx_epoch;
    sys_.processes().notify(p.waiting);
    if (dropped > 0 && opts_.on_note)
        opts_.on_note("port " + std::to_string(p.number) + ": " + std::to_string(dropped) +
                      " bytes written before the last close were dropped: " + why);
    maybe_drained(p);
}

// The drain is over once what was written before the close has been given to the driver
// and the master has nothing more of theirs. The last byte given leaves the UART within
// two characters (the driver gives the transmitter one at a time), and what the line
// brings back for it is in the ring within five more (one on the line, the receive FIFO's
// time-out of four): until then, unless someone opens it again, the port receives for
// nobody.
void LinuxPorts::maybe_drained(Port& p) {
    if (!p.closing || p.left_behind > 0 || (p.hung && !p.exhausted) || p.closing_end) return;
    hw::Machine& m = sys_.machine();
    const hw::Micros chars =
        7 * 11 * hw::kSecond / std::max<hw::Micros>(50, bit_rate_of(p.speed)) + hw::kMillisecond;
    if (m.now() >= p.tx_moved + chars) {
        p.closing = false;
        m.scheduler().cancel(p.closing_check);
        p.closing_check = 0;
        return;
    }
    p.closing_end = m.at(
        p.tx_moved + chars,
        [this, &p] {
            p.closing_end = 0;
            maybe_drained(p);
        },
        true);
}

// What Linux wrote that the board has not sent is dropped (what is being sent, about 4 ms
// of the line, goes out still).
void LinuxPorts::flush_to_board(Port& p) {
    // What Linux wrote is read ahead as soon as it comes, so the kernel holds back only
    // what came while the buffer here was full (what came after the flush may be there
    // too: it is kept).
    p.to_board.clear();
    p.left_behind = 0;
    ++p.tx_epoch;
    sys_.processes().notify(p.waiting);
    maybe_drained(p);
}

// What the board received that Linux has not read is dropped: what the ring holds and
// what waits to be written to the pty.
void LinuxPorts::flush_from_board(Port& p) {
    if (!p.rx_idle) p.drain_ring = true;
    p.idle_rx.clear();
    p.idle_rx_bytes = 0;
    ++p.rx_epoch;
    sys_.processes().notify(p.waiting);
}

void LinuxPorts::board_to_linux(Port& p) {
    hw::Machine& m = sys_.machine();
    const xios::FarPtr params = params_for(p.number, kReceiving);
    const xios::FarPtr buffer = buffer_for(p.number, kReceiving);
    std::uint8_t bytes[kHeldMax + kChunk];
    std::size_t held = 0;          // read from the ring, not yet written to the pty
    std::uint32_t held_epoch = 0;  // the flush count when they were read
    hw::Micros write_by = 0;       // when they go to the pty at the latest
    auto read_ring = [&] {
        set_block(m, params, buffer, kChunk);
        return call(Op::kReadBlock, p.number, kChunk, params);  // waits while the ring is empty
    };
    for (;;) {
        if (held > 0 && !ring_fills(p, write_by)) {
            write_to_linux(p, bytes, held, held_epoch);
            held = 0;
            continue;
        }
        p.rx_idle = held == 0 && call(Op::kInputStatus, p.number, 0, params) == 0;
        std::uint16_t n = read_ring();
        p.rx_idle = false;
        if (p.drain_ring) {
            p.drain_ring = false;
            held = 0;
            while (call(Op::kInputStatus, p.number, 0, params) != 0) read_ring();
            continue;
        }
        if (held > 0 && held_epoch != p.rx_epoch) held = 0;  // flushed meanwhile
        if (!receiving(p)) {  // nobody has the port open: kept a moment, unless it drains
            held = 0;
            if (!p.closing) {
                std::string got(std::min<std::size_t>(n, kChunk), '\0');
                for (std::size_t i = 0; i < got.size(); ++i)
                    got[i] = static_cast<char>(m.peek(plus(buffer, i)));
                keep_idle(p, std::move(got));
            }
            continue;
        }
        if (held == 0) {
            held_epoch = p.rx_epoch;
            write_by = m.now() + kHoldMicros;
        }
        for (std::uint16_t i = 0; i < n && i < kChunk; ++i)
            bytes[held + i] = m.peek(plus(buffer, i));
        held += std::min<std::size_t>(n, kChunk);
        // A wake-up that brought a FIFO trigger's worth or more comes from a line that is
        // streaming: more follows within a few characters, and the pty gets it in one
        // write. Fewer came from the UART's receive time-out (the line paused): at once.
        if (n >= kStreaming && held < kHeldMax && m.now() < write_by) continue;
        write_to_linux(p, bytes, held, held_epoch);
        held = 0;
    }
}

void LinuxPorts::keep_idle(Port& p, std::string bytes) {
    const hw::Micros now = sys_.machine().now();
    p.idle_rx_bytes += bytes.size();
    p.idle_rx.emplace_back(now, std::move(bytes));
    while (!p.idle_rx.empty() &&
           (p.idle_rx_bytes > kIdleKeepMax || now - p.idle_rx.front().first > kIdleKeep)) {
        p.idle_rx_bytes -= p.idle_rx.front().second.size();
        p.idle_rx.pop_front();
    }
}

// An opener of an idle port gets what came within kIdleKeep before it. The pty takes far
// more than kIdleKeepMax, so the master is written at once, before anything newer.
void LinuxPorts::give_idle(Port& p) {
    const hw::Micros now = sys_.machine().now();
    for (const auto& [at, bytes] : p.idle_rx) {
        if (now - at > kIdleKeep) continue;
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t w = ::write(p.master, bytes.data() + done, bytes.size() - done);
            if (w <= 0 && errno != EINTR) break;
            if (w > 0) done += static_cast<std::size_t>(w);
        }
    }
    p.idle_rx.clear();
    p.idle_rx_bytes = 0;
}

// The running (receiving) process waits until the port's ring holds something, or until
// `until`; false when the time came first.
bool LinuxPorts::ring_fills(Port& p, hw::Micros until) {
    hw::Machine& m = sys_.machine();
    // The ring fills only in the board interrupt: it is asked again only after an interrupt.
    struct Wait {
        LinuxPorts& ports;
        Port& p;
        hw::Micros until;
        std::uint32_t epoch;
        std::uint64_t seen = ~std::uint64_t{0};
        bool filled = false;
        bool ring_holds() {
            hw::Machine& m = ports.sys_.machine();
            if (m.interrupts_delivered() != seen) {
                seen = m.interrupts_delivered();
                filled = ports.call(Op::kInputStatus, p.number, 0,
                                    params_for(p.number, kReceiving)) != 0;
            }
            return filled;
        }
        bool over() {
            return ring_holds() || ports.sys_.machine().now() >= until || epoch != p.rx_epoch;
        }
    } w{*this, p, until, p.rx_epoch};
    if (w.ring_holds()) return true;
    const auto wake = m.at(until, [] {});
    p.rx_idle = true;
    sys_.block_until([&w] { return w.over(); });
    p.rx_idle = false;
    m.scheduler().cancel(wake);
    return w.ring_holds();
}

// What the board received goes to the pty, unless a flush since `epoch` dropped it.
void LinuxPorts::write_to_linux(Port& p, const std::uint8_t* bytes, std::size_t n,
                                std::uint32_t epoch) {
    // What is written after the last close and before the machine hears of it is flushed
    // from the slave's input once it does (hung_up).
    std::size_t done = 0;
    while (done < n && epoch == p.rx_epoch) {
        ssize_t w = ::write(p.master, bytes + done, n - done);
        if (w > 0) {
            done += static_cast<std::size_t>(w);
        } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
            break;  // the pty is gone: these bytes have nowhere to go
        } else {
            // The Linux side reads slowly: the ring fills, and with RTS/CTS the line holds.
            // A master is always writable in the end: nobody waits on it after this.
            wait_master(p, p.writer_wants, POLLOUT, [&] { return epoch != p.rx_epoch; });
            p.writer_wants = 0;
            arm(p);
        }
    }
}

// The Linux side of a port: data for the board, settings changes and flushes. It is read
// whenever the board can take more, and its settings and flushes always. Once the master
// has hung up it holds all that the programs that left wrote: that is read as the board
// takes it, then nothing comes until the next open.
void LinuxPorts::read_linux(Port& p) {
    std::uint8_t packet[4096 + 1];
    bool more = false;  // the last read filled the buffer: the master may hold more
    auto has_room = [&p] { return p.to_board.size() < kToBoardMax; };
    for (;;) {
        const std::size_t room = kToBoardMax - p.to_board.size();
        const std::size_t want = std::min(room, sizeof packet - 1) + 1;
        if (p.hung) {
            if (p.exhausted || room == 0) {
                // The flags as they stand when this process next runs, not as they stood
                // now: an opener who came and left meanwhile leaves the port hung up again,
                // with what they wrote in the master (opened() cleared `exhausted`).
                sys_.block_until([&] { return !p.hung || (!p.exhausted && has_room()); },
                                 &p.waiting);
                continue;
            }
        } else if (room == 0) {
            // Only a settings or flush report is taken now (a one-byte read returns it).
            wait_master(p, p.reader_wants, POLLPRI, [&] { return p.hung || has_room(); });
            if (p.hung || !(p.ready & POLLPRI)) continue;
        } else if (!more) {
            wait_master(p, p.reader_wants, POLLIN | POLLPRI, [&p] { return p.hung; });
            if (p.hung) continue;
        }
        const ssize_t r = ::read(p.master, packet, room == 0 ? 1 : want);
        more = r == static_cast<ssize_t>(want);
        if (r < 0 && errno == EIO) {  // nobody holds the slave, and all they wrote is read
            hung_up(p);
            p.exhausted = true;
            maybe_drained(p);
            continue;
        }
        if (r < 0 && errno == EAGAIN && p.hung) {  // someone holds it again, before the hint
            opened(p);
            continue;
        }
        if (r <= 0) continue;
        if (packet[0] == TIOCPKT_DATA) {
            p.to_board.append(reinterpret_cast<const char*>(packet + 1),
                              static_cast<std::size_t>(r - 1));
            if (p.hung && p.closing) p.left_behind += static_cast<std::size_t>(r - 1);
            sys_.processes().notify(p.waiting);
            continue;
        }
        if (packet[0] & TIOCPKT_FLUSHWRITE) flush_to_board(p);
        if (packet[0] & TIOCPKT_FLUSHREAD) flush_from_board(p);
        if (packet[0] & TIOCPKT_IOCTL) follow_settings(p);
    }
}

// Sends what Linux wrote. While flow control holds the port, one byte at a time is given
// to the driver, so a flush leaves at most that byte to go out.
void LinuxPorts::send_to_board(Port& p) {
    hw::Machine& m = sys_.machine();
    const xios::FarPtr params = params_for(p.number, kSending);
    const xios::FarPtr buffer = buffer_for(p.number, kSending);
    for (;;) {
        sys_.block_until([&] { return !p.to_board.empty(); }, &p.waiting);
        const std::uint32_t epoch = p.tx_epoch;
        // About 4 ms of the line at a time (at most 32 bytes), so a flush or the last
        // close leaves little in flight.
        const bool open = (call(Op::kOutputStatus, p.number, 0, params) & 0xFF) != 0;
        const std::size_t step =
            std::clamp<std::size_t>(bit_rate_of(p.speed) / 2500, 1, kSendChunk);
        const auto part = static_cast<std::uint16_t>(open ? std::min(p.to_board.size(), step) : 1);
        for (std::uint16_t i = 0; i < part; ++i)
            m.poke(plus(buffer, i), static_cast<std::uint8_t>(p.to_board[i]));
        set_block(m, params, buffer, part);
        p.in_flight = part;
        p.tx_held = !open;
        const std::uint16_t sent = call(Op::kWriteBlock, p.number, part, params);
        p.in_flight = 0;
        p.tx_held = false;
        if (sent > 0) p.tx_moved = m.now();
        if (epoch == p.tx_epoch) {
            const std::size_t gone = std::min<std::size_t>(sent, p.to_board.size());
            p.to_board.erase(0, gone);
            p.left_behind -= std::min(gone, p.left_behind);
            sys_.processes().notify(p.waiting);
        }
        maybe_drained(p);
        sys_.processes().pass_turn();  // sending is polled: let the receiving side run
    }
}

// A Linux program changed the pty's settings: speed and flow control go to the driver. A
// speed the driver's divisor table lacks keeps the previous one, says so, and the pty
// shows it.
void LinuxPorts::follow_settings(Port& p) {
    termios t{};
    if (tcgetattr(p.master, &t) != 0) return;
    unsigned speed = cfgetospeed(&t);
    int index = baud_index_for(speed);
    if (index < 0) {
        if (opts_.on_note) {
            const unsigned asked = bit_rate_of(speed);
            opts_.on_note("port " + std::to_string(p.number) + ": " +
                          (asked ? std::to_string(asked) + " bit/s" : std::string("that speed")) +
                          " is not in the driver's table; kept " +
                          std::to_string(bit_rate_of(p.speed)));
        }
        cfsetispeed(&t, p.speed);
        cfsetospeed(&t, p.speed);
        tcsetattr(p.master, TCSANOW, &t);
        speed = p.speed;
        index = baud_index_for(speed);
    }
    std::uint8_t flow = (t.c_cflag & CRTSCTS) ? xios::kFlowRtsCts
                        : (t.c_iflag & IXON)  ? xios::kFlowXonXoff
                                              : xios::kFlowNone;
    std::uint8_t xoff = t.c_cc[VSTOP], xon = t.c_cc[VSTART];
    if (speed == p.speed && flow == p.flow && xoff == p.xoff && xon == p.xon) return;
    hw::Machine& m = sys_.machine();
    const xios::FarPtr params = params_for(p.number, kSettings);
    m.poke(plus(params, xios::kParamBaudIndex), static_cast<std::uint8_t>(index));
    m.poke(plus(params, xios::kParamFlowMode), flow);
    m.poke(plus(params, xios::kParamModem), xios::kUnchanged);
    m.poke(plus(params, xios::kParamLineControl), xios::kUnchanged);
    m.poke(plus(params, xios::kParamXoff), xoff);
    m.poke(plus(params, xios::kParamXon), xon);
    if (call(Op::kSetParams, p.number, 0, params) != 0) return;
    p.speed = speed;
    p.flow = flow;
    p.xoff = xoff;
    p.xon = xon;
    if (opts_.on_settings) opts_.on_settings(p.number, p.flow);
}

}  // namespace xioshost
