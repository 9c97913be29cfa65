/*
 * Connects the driver's ports to Linux pseudo-terminals. start() probes the dispatcher for each
 * port number, gives an accepted port a pty and a link, and then spawns two endless coroutines for
 * it, one per direction. Both reach the driver through call(), with parameter blocks and buffers
 * in emulated memory, where each direction of a port has its own slots. Settings changes arrive in
 * the same packet stream as the data, so linux_to_board hands them to follow_settings in between.
 * close_all() serves both a failed start and the destructor.
 */
#include "os/linux_ports.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "edge/guard.h"
#include "edge/pty.h"

namespace os {

namespace {

// The emulated memory each port's two processes use for op_params and their buffers.
constexpr std::uint16_t kParamsSeg = 0x0B00;  // 32 bytes per port
constexpr std::uint16_t kBufferSeg = 0x0C00;  // 512 bytes per port
constexpr std::uint16_t kChunk = 256;
constexpr std::uint16_t kSendChunk = 32;  // bytes sent before the other processes get a turn

constexpr int kInputStatus = 1, kReadBlock = 4, kWriteBlock = 5, kSetParams = 8;

struct SpeedIndex {
    speed_t speed;
    int index;
};
// The indices have gaps (1, 6, 11, 13, 15 and 20 are absent), so each is stored and cannot be
// taken from the position in the table.
constexpr SpeedIndex kSpeeds[] = {
    {B50, 0},     {B75, 2},     {B110, 3},    {B134, 4},     {B150, 5},   {B300, 7},
    {B600, 8},    {B1200, 9},   {B1800, 10},  {B2400, 12},   {B4800, 14}, {B9600, 16},
    {B19200, 17}, {B38400, 18}, {B57600, 19}, {B115200, 21},
};

}  // namespace

bool parse_port_format(const std::string& t, std::uint8_t& lcr) {
    if (t.size() != 3 || t[0] < '5' || t[0] > '8' || (t[2] != '1' && t[2] != '2')) return false;
    std::uint8_t parity = 0;
    switch (t[1]) {
        case 'N':
            parity = 0x00;
            break;
        case 'O':
            parity = 0x08;
            break;
        case 'E':
            parity = 0x18;
            break;
        case 'M':
            parity = 0x28;
            break;
        case 'S':
            parity = 0x38;
            break;
        default:
            return false;
    }
    // Data bits go to bits 0-1, two stop bits set bit 2, parity fills bits 3-5. "7E2" gives 2 |
    // 0x04 | 0x18 = 0x1E, and "8N1" gives 0x03. A rejected text leaves lcr untouched.
    lcr = static_cast<std::uint8_t>((t[0] - '5') | (t[2] == '2' ? 0x04 : 0) | parity);
    return true;
}

int baud_index_for(unsigned speed_code) {
    for (const auto& s : kSpeeds)
        if (s.speed == speed_code) return s.index;
    return -1;
}

LinuxPorts::LinuxPorts(System& sys, LinuxPortsOptions opts) : sys_(sys), opts_(std::move(opts)) {
    // A start() call adds at most 16 ports, so push_back does not move the elements.
    ports_.reserve(16);  // the processes keep references to their ports
}

LinuxPorts::~LinuxPorts() {
    close_all();
}

// Can run twice, after a failed start and again from the destructor: descriptors are reset to -1,
// so none is closed a second time. The directory must stay open until the links are removed, as
// they are removed through it.
void LinuxPorts::close_all() {
    for (Port& p : ports_) {
        edge::guard_forget(p.link_guard);
        p.link_guard = -1;
        if (dir_fd_ >= 0) edge::remove_link(dir_fd_, p.link, p.slave_path);
        if (p.master >= 0) ::close(p.master);
        if (p.slave >= 0) ::close(p.slave);
        p.master = p.slave = -1;
    }
    if (dir_fd_ >= 0) ::close(dir_fd_);
    dir_fd_ = -1;
}

bool LinuxPorts::start(int ports, std::string& error) {
    ::mkdir(opts_.dir.c_str(), 0700);
    // mkdir's result is ignored because the directory may exist already; this open and the checks
    // on the descriptor decide. Later link work uses the same descriptor, so it stays with the
    // directory that was checked even if the path is renamed.
    dir_fd_ = ::open(opts_.dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (dir_fd_ < 0 || fstat(dir_fd_, &st) != 0 || st.st_uid != geteuid() || (st.st_mode & 022)) {
        error = opts_.dir +
                ": the ports directory must be a directory of yours that only you can write";
        close_all();
        return false;
    }
    for (int n = 0; n < ports && n < 16; ++n) {
        // A refused number is skipped, so a position in ports_ can differ from the port number:
        // with port 1 refused, ports_[1] is port 2. Memory slots and line_control go by p.number.
        if (call(kInputStatus, n, 0, {kParamsSeg, 0}) == 0xFFFF) continue;  // not offered
        Port p;
        p.number = n;
        p.link = "port" + std::to_string(n);
        edge::Pty pty;
        if (!edge::open_pty(pty, error)) {
            close_all();
            return false;
        }
        p.master = pty.master;
        p.slave = pty.slave;
        p.slave_path = pty.path;
        int one = 1;
        termios t{};
        if (ioctl(p.master, TIOCPKT, &one) != 0 || tcgetattr(p.slave, &t) != 0) {
            error = p.slave_path + ": cannot set up the pseudo-terminal";
            // The port is added even though its setup failed, so that close_all finds its
            // descriptors and closes them.
            ports_.push_back(p);
            close_all();
            return false;
        }
        // Raw already (edge::open_pty); every settings change is reported on the master.
        t.c_lflag |= EXTPROC;
        t.c_cflag |= CRTSCTS | CLOCAL;
        cfsetispeed(&t, B19200);
        cfsetospeed(&t, B19200);
        tcsetattr(p.slave, TCSANOW, &t);
        // These values are recorded without a call to the driver; follow_settings stays quiet
        // until the pty differs from them.
        p.speed = B19200;
        p.flow = 4;
        p.xoff = t.c_cc[VSTOP];
        p.xon = t.c_cc[VSTART];
        std::string why;
        if (!edge::make_link(dir_fd_, p.link, p.slave_path, why)) {
            error = opts_.dir + "/" + p.link + ": " + why;
            ports_.push_back(p);
            close_all();
            return false;
        }
        p.link_guard = edge::guard_link(dir_fd_, p.link, p.slave_path);
        ports_.push_back(p);
    }
    // Processes start only once every pty is made, so the failure paths above never close a port
    // that one of this call's processes is using.
    for (Port& p : ports_) {
        if (opts_.line_control[p.number] != 0xFF) {
            xios::FarPtr params{kParamsSeg, static_cast<std::uint16_t>(32 * p.number)};
            // 0xFF leaves a setting as it is, so of bytes 6 to 11 only the line control at 9
            // changes.
            for (int i = 6; i <= 11; ++i)
                sys_.machine().poke({params.seg, static_cast<std::uint16_t>(params.off + i)}, 0xFF);
            sys_.machine().poke({params.seg, static_cast<std::uint16_t>(params.off + 9)},
                                opts_.line_control[p.number]);
            if (call(kSetParams, p.number, 0, params) == 0 && opts_.on_settings)
                opts_.on_settings(p.number, p.flow);
        }
        sys_.processes().spawn([this, &p] { board_to_linux(p); });
        sys_.processes().spawn([this, &p] { linux_to_board(p); });
    }
    return true;
}

std::uint16_t LinuxPorts::call(int op, int port, std::uint16_t cx, xios::FarPtr params) {
    xios::Regs r;
    r.ax = static_cast<std::uint16_t>(op);
    r.dx = static_cast<std::uint16_t>(port);
    r.cx = cx;
    r.ss = params.seg;
    r.bp = params.off;
    return sys_.dispatch(r).ax;
}

// Waits (as a process of the system) until the host fd is ready for `events`.
void LinuxPorts::wait_fd(int fd, short events) {
    hw::Machine& m = sys_.machine();
    bool ready = false;
    int id = 0;
    id = m.watch(fd, events, [&m, &ready, &id](short) {
        ready = true;
        m.set_watch_events(id, 0);
    });
    // The watch's callback refers to locals of this function, so the watch must go on every way
    // out, including an exception that ends a waiting process.
    struct Unwatch {
        hw::Machine& m;
        int id;
        ~Unwatch() { m.unwatch(id); }
    } unwatch{m, id};
    sys_.block_until([&ready] { return ready; });
}

// One direction of a port's traffic: block transfers through the port's own op_params.
namespace {
struct Block {
    xios::FarPtr params, buffer;
};
// Port 2, direction 1 gets parameters at offset 32*2 + 16 = 80 and its buffer at 512*2 + 256 =
// 1280. Separate slots matter because one direction can be suspended inside a driver call while
// the other runs.
Block block_for(int port, int direction) {
    return Block{{kParamsSeg, static_cast<std::uint16_t>(32 * port + 16 * direction)},
                 {kBufferSeg, static_cast<std::uint16_t>(512 * port + 256 * direction)}};
}
void set_block(hw::Machine& m, const Block& b, std::uint16_t count) {
    auto at = [&](int i) {
        return xios::FarPtr{b.params.seg, static_cast<std::uint16_t>(b.params.off + i)};
    };
    m.poke16(at(6), b.buffer.off);
    m.poke16(at(8), b.buffer.seg);
    m.poke16(at(10), count);
}
}  // namespace

void LinuxPorts::board_to_linux(Port& p) {
    hw::Machine& m = sys_.machine();
    const Block b = block_for(p.number, 0);
    std::uint8_t bytes[kChunk];
    for (;;) {
        // The driver advances the buffer offset and count in the block, so both are set afresh
        // before each read.
        set_block(m, b, kChunk);
        std::uint16_t n = call(kReadBlock, p.number, kChunk, b.params);  // waits for data
        for (std::uint16_t i = 0; i < n && i < kChunk; ++i)
            bytes[i] = m.peek({b.buffer.seg, static_cast<std::uint16_t>(b.buffer.off + i)});
        std::size_t done = 0;
        while (done < n) {
            // Needs a non-blocking master: the processes are coroutines, and a blocking write
            // would hold up all of them. A partial write continues from `done`.
            ssize_t w = ::write(p.master, bytes + done, n - done);
            if (w > 0) {
                done += static_cast<std::size_t>(w);
            } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
                break;  // the pty is gone: these bytes have nowhere to go
            } else {
                wait_fd(p.master, POLLOUT);  // the Linux side reads slowly: the ring fills
            }
        }
    }
}

void LinuxPorts::linux_to_board(Port& p) {
    hw::Machine& m = sys_.machine();
    const Block b = block_for(p.number, 1);
    // One byte more than a chunk, for the status byte that packet mode puts before the data.
    std::uint8_t packet[kChunk + 1];
    for (;;) {
        ssize_t r = ::read(p.master, packet, sizeof packet);
        if (r <= 0) {
            wait_fd(p.master, POLLIN);
            continue;
        }
        if (packet[0] != TIOCPKT_DATA) {
            // A packet with a non-zero status carries no data. Earlier data has been passed to the
            // driver by now, so the direction's parameter block is free for follow_settings to
            // use.
            if (packet[0] & TIOCPKT_IOCTL) follow_settings(p);
            continue;
        }
        auto n = static_cast<std::uint16_t>(r - 1);
        for (std::uint16_t i = 0; i < n; ++i)
            m.poke({b.buffer.seg, static_cast<std::uint16_t>(b.buffer.off + i)}, packet[1 + i]);
        std::uint16_t sent = 0;
        while (sent < n) {  // write_block stops early when flow control closes the gate
            auto part = static_cast<std::uint16_t>(std::min<int>(n - sent, kSendChunk));
            set_block(m, b, part);
            // Replaces the offset set_block wrote, to start at the first unsent byte. 100 bytes go
            // as 32, 32, 32 and 4; if the first call takes only 10, the next starts at offset 10.
            m.poke16({b.params.seg, static_cast<std::uint16_t>(b.params.off + 6)},
                     static_cast<std::uint16_t>(b.buffer.off + sent));
            sent = static_cast<std::uint16_t>(sent + call(kWriteBlock, p.number, part, b.params));
            sys_.processes().pass_turn();  // sending is polled: let the receiving side run
        }
    }
}

// A Linux program changed the pty's settings: speed and flow control go to the driver. A
// speed the driver's divisor table lacks keeps the previous one, and the pty shows that.
void LinuxPorts::follow_settings(Port& p) {
    termios t{};
    if (tcgetattr(p.slave, &t) != 0) return;
    unsigned speed = cfgetospeed(&t);
    int index = baud_index_for(speed);
    // Covers B0 too, which the table lacks. p.speed is B19200 or a speed that passed this lookup
    // before, so the second lookup finds an index.
    if (index < 0) {
        cfsetispeed(&t, p.speed);
        cfsetospeed(&t, p.speed);
        tcsetattr(p.slave, TCSANOW, &t);
        speed = p.speed;
        index = baud_index_for(speed);
    }
    // Hardware flow control wins when a program sets both CRTSCTS and IXON.
    std::uint8_t flow = (t.c_cflag & CRTSCTS) ? 4 : (t.c_iflag & IXON) ? 1 : 0;
    std::uint8_t xoff = t.c_cc[VSTOP], xon = t.c_cc[VSTART];
    // Writing the old speed back to the pty is itself reported as a change; this comparison ends
    // that round.
    if (speed == p.speed && flow == p.flow && xoff == p.xoff && xon == p.xon) return;
    const Block b = block_for(p.number, 1);
    hw::Machine& m = sys_.machine();
    auto at = [&](int i) {
        return xios::FarPtr{b.params.seg, static_cast<std::uint16_t>(b.params.off + i)};
    };
    m.poke(at(6), static_cast<std::uint8_t>(index));
    m.poke(at(7), flow);
    // Modem control and line control stay as they are: a program's change of data bits or parity
    // does not reach the driver.
    m.poke(at(8), 0xFF);
    m.poke(at(9), 0xFF);
    m.poke(at(10), xoff);
    m.poke(at(11), xon);
    // After a refusal the recorded settings stay old, so the next report compares as changed and
    // tries again.
    if (call(kSetParams, p.number, 0, b.params) != 0) return;
    p.speed = speed;
    p.flow = flow;
    p.xoff = xoff;
    p.xon = xon;
    if (opts_.on_settings) opts_.on_settings(p.number, p.flow);
}

}  // namespace os
