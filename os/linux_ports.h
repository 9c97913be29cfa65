#pragma once
// The driver's ports as pseudo-terminals for Linux programs. Each port the dispatcher
// accepts gets a pty with a link DIR/portN to its slave; two processes of the system move
// its bytes: one takes what the board received (read_block) to the pty, the other takes
// what Linux programs write (write_block) to the board and follows their settings (speed,
// flow control), which packet mode with EXTPROC reports on the pty's master.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "os/system.h"

namespace os {

struct LinuxPortsOptions {
    std::string dir = "./ports";
    // Line control for each port (from --port-format), 0xFF: leave the driver's.
    std::uint8_t line_control[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                     0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    // Called after a port's settings were applied (for a log line), with the port number
    // and its flow-control mode.
    std::function<void(int port, int flow_mode)> on_settings;
};

// "8N1" and the like: data bits 5-8, parity N O E M S, stop bits 1 or 2. False when unusable.
bool parse_port_format(const std::string& text, std::uint8_t& line_control);

// The baud index of the driver's divisor table for a termios speed, or -1.
int baud_index_for(unsigned speed_code);

class LinuxPorts {
  public:
    LinuxPorts(System& sys, LinuxPortsOptions opts);
    ~LinuxPorts();
    LinuxPorts(const LinuxPorts&) = delete;
    LinuxPorts& operator=(const LinuxPorts&) = delete;

    // Makes the ptys and links for ports 0 to ports-1 that the dispatcher accepts, and
    // starts their processes. False with `error` set when the directory or a link is
    // unusable (nothing is left behind then).
    bool start(int ports, std::string& error);
    int offered() const { return static_cast<int>(ports_.size()); }

  private:
    struct Port {
        int number = 0;
        int master = -1, slave = -1;
        std::string slave_path, link;
        int link_guard = -1;  // the process guard's slot that removes the link on a way out
        unsigned speed = 0;  // termios speed code last applied
        std::uint8_t flow = 0xFF, xon = 0, xoff = 0;
    };
    void board_to_linux(Port& p);
    void linux_to_board(Port& p);
    void follow_settings(Port& p);
    void wait_fd(int fd, short events);
    std::uint16_t call(int op, int port, std::uint16_t cx, xios::FarPtr params);
    void close_all();

    System& sys_;
    LinuxPortsOptions opts_;
    int dir_fd_ = -1;
    std::vector<Port> ports_;
};

}  // namespace os
