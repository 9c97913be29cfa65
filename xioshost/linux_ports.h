#pragma once
// The driver's ports as pseudo-terminals for Linux programs. Each port the dispatcher
// accepts gets a pty with a link DIR/portN to its slave; three processes of the system
// serve it: one takes what the board received (read_block) to the pty, one reads what
// Linux programs write and the settings changes and flushes they make (packet mode with
// EXTPROC reports those on the master), and one sends what they wrote to the board
// (write_block). The Linux side is read while a send waits for flow control, so a settings
// change or a flush always takes effect at once. The port is open while any Linux program
// holds the slave, as the master tells (it hangs up while none does); the last close
// drains what they wrote to the line, as a serial port's close does, before the port is
// idle and what the board receives is dropped until the next open.
//
// All the ports' host descriptors (each pty master, and the one inotify descriptor that
// watches every slave) are in one epoll set, and the machine watches that one descriptor:
// a look at the host side costs the same however many ports there are, and a master
// nobody waits on is not looked at at all.
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "os/system.h"

namespace xioshost {

using os::Processes;
using os::System;

struct LinuxPortsOptions {
    std::string dir = "./ports";
    // Line control for each port (from --port-format); xios::kUnchanged leaves the driver's.
    std::vector<std::uint8_t> line_control =
        std::vector<std::uint8_t>(xios::kMaxPorts, xios::kUnchanged);
    // Called after a port's settings were applied (for a log line), with the port number
    // and its flow-control mode.
    std::function<void(int port, int flow_mode)> on_settings;
    // Called with a line to log (a speed the driver's table lacks, for instance).
    std::function<void(const std::string& line)> on_note;
};

// How long a port's last close may take to send what its clients wrote, as a serial
// port's closing wait; what is left then is dropped.
constexpr hw::Micros kClosingWait = 30 * hw::kSecond;

// "8N1" and the like: data bits 5-8, parity N O E M S, stop bits 1 or 2. False when unusable.
bool parse_port_format(const std::string& text, std::uint8_t& line_control);

// The baud index of the driver's divisor table for a termios speed, or -1.
int baud_index_for(unsigned speed_code);
// The bit rate a termios speed code stands for (0 for one not known).
unsigned bit_rate_of(unsigned speed_code);

// The directory the port links go in, and the descriptor of its lock file that keeps a
// second xios-host out while this one runs.
struct PortsDir {
    int fd = -1;
    int lock = -1;
};

// Opens (making it when missing) the directory the port links go in: it must be a
// directory of the user's own that only the user can write, and no other process may
// hold it. False with `error` naming the path and the reason (with the holder's pid).
bool open_ports_dir(const std::string& dir, PortsDir& out, std::string& error);
void close_ports_dir(PortsDir& d);

class LinuxPorts {
  public:
    LinuxPorts(System& sys, LinuxPortsOptions opts);
    ~LinuxPorts();
    LinuxPorts(const LinuxPorts&) = delete;
    LinuxPorts& operator=(const LinuxPorts&) = delete;

    // Makes the ptys and links, in the directory `dir` (from open_ports_dir, now owned
    // here), for ports 0 to ports-1 that the dispatcher accepts, and starts their
    // processes. False with `error` set when a link is unusable (nothing is left behind).
    bool start(PortsDir dir, int ports, std::string& error);
    int offered() const { return static_cast<int>(ports_.size()); }

    // One user per port, for a TCP client that holds it through its slave: whether a Linux
    // program holds port N's pty open now (the master tells), and a lock that makes every
    // further open of it fail (EIO, whoever asks) while the client holds it. A refused open
    // leaves the slave failing its reads and writes until an open succeeds;
    // refused_open() finds that on `slave` (the client's descriptor of it), mends it, and
    // says whether it happened.
    bool held(int port);
    void lock(int port, bool locked);
    bool refused_open(int port, int slave);

  private:
    struct Port {
        int number = 0;
        int master = -1;
        int watch = -1;  // the inotify watch of the slave: its opens, a hint to look at the master
        std::string slave_path, link;
        int link_guard = -1;  // the process guard's slot that removes the link on a way out
        unsigned speed = 0;   // termios speed code last applied
        std::uint8_t flow = 0xFF, xon = 0, xoff = 0;
        std::string to_board;  // what Linux wrote that the board has not taken yet
        std::uint32_t tx_epoch = 0, rx_epoch = 0;  // counted up by each flush
        bool drain_ring = false;  // what the ring holds is dropped before the next read
        bool rx_idle = false;     // the receiving process waits on an empty ring
        // Who holds the slave, as the master tells it: while no Linux program does, it
        // hangs up (POLLHUP, and EIO once what they wrote has been read).
        bool open = false;       // opened since the master last hung up
        bool hung = false;       // hung up: out of the epoll set until the next open
        bool exhausted = false;  // hung up, and everything written before has been read
        // The last close's drain: what the programs that left wrote goes to the line before
        // the port is idle; meanwhile nothing the board receives is given to Linux.
        bool closing = false;
        std::size_t left_behind = 0;  // bytes at the front of to_board written before the close
        hw::Micros closed_at = 0;
        hw::Scheduler::Id closing_check = 0, closing_end = 0;
        // The sending process: bytes given to the driver and not yet back, whether the gate
        // was closed when they were given, and when bytes last left.
        std::size_t in_flight = 0;
        bool tx_held = false;
        hw::Micros tx_moved = 0;
        // The master in the epoll set: what each process waits for (poll's bits), what the
        // set asks of the kernel now, and what it has reported since each waiter began.
        short reader_wants = 0, writer_wants = 0, armed = 0, ready = 0;
        // What the board received while the port was idle (no opener, no drain), each run
        // with the time it came: an opener that comes within kIdleKeep of it gets it.
        std::deque<std::pair<hw::Micros, std::string>> idle_rx;
        std::size_t idle_rx_bytes = 0;
        // The port's processes wait on it; notified whenever the master reports or hangs
        // up, an open is heard, what Linux wrote grows or shrinks, or a flush comes.
        os::WaitList waiting;
    };
    void board_to_linux(Port& p);
    void keep_idle(Port& p, std::string bytes);
    void give_idle(Port& p);
    bool ring_fills(Port& p, hw::Micros until);
    void write_to_linux(Port& p, const std::uint8_t* bytes, std::size_t n, std::uint32_t epoch);
    void read_linux(Port& p);
    void send_to_board(Port& p);
    void follow_settings(Port& p);
    void flush_to_board(Port& p);
    void flush_from_board(Port& p);
    void on_notify();
    void on_host();
    void arm(Port& p);
    void opened(Port& p);
    void hung_up(Port& p);
    // Someone holds the port: what the board receives is theirs. An opener that came
    // during the drain of a close receives from its open on, as a program that opens a port
    // and speaks at once expects an answer. When the hint of an open has not come yet the
    // master is asked, so nothing that came after an open is taken for nobody's.
    bool receiving(Port& p);
    bool slave_held(const Port& p) const;
    void check_closing(Port& p);
    void maybe_drained(Port& p);
    void drop_left_behind(Port& p, const std::string& why);
    // The running process waits until the master is ready for `events`, or until `also`
    // holds; `wants` is its own slot of the port's interest.
    void wait_master(Port& p, short& wants, short events, const std::function<bool()>& also);
    std::uint16_t call(xios::Op op, int port, std::uint16_t cx, xios::FarPtr params);
    void close_all();
    Port* find(int port);
    void mend(Port& p);

    System& sys_;
    LinuxPortsOptions opts_;
    PortsDir dir_;
    // One inotify descriptor for every port's slave (a user may have 128 by default).
    int epoll_ = -1, epoll_watch_ = -1, notify_ = -1;
    std::vector<Port> ports_;
};

}  // namespace xioshost
