#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "host/endpoint_kinds.h"
#include "host/options.h"
#include "hw/board.h"
#include "hw/machine.h"

namespace host {

// Whether `name` is a UART type --uart-type accepts, and their names for messages and help
// ("16550, 16450 or 8250", the default first).
bool uart_type_named(const std::string& name);
std::string uart_type_names();
// The kinds --fault takes, for messages and help ("dtr-dead ... irq=N").
std::string fault_kind_names();

// I/O ports a device is to take, and how messages name it ("the UART at 3F8").
struct PortRange {
    unsigned first = 0;
    unsigned count = 8;
    std::string what;
};

// Every range must lie above the system board's ports (0-FF: interrupt controllers, timer,
// keyboard controller), end at FFFF or before, and take no port that a device of the
// machine or another of `ranges` takes. False with a one-line message naming the range.
bool check_port_ranges(const hw::Machine& m, const std::vector<PortRange>& ranges,
                       std::string& error);

// Puts the UARTs and endpoints that the machine options name onto the machine.
// False with a one-line message in `error` when an option names something unusable.
bool build_devices(hw::Machine& m, const MachineOptions& opts, std::string& error);

// A multi-port board group (where it sits, its ports, its type) and how messages name it
// ("board 1").
struct BoardSpec {
    hw::BoardLayout layout;
    std::string name;
};

// Puts board groups on the machine with UARTs of --uart-type: their ports are checked as
// check_port_ranges does (a vector register may sit on one of its own UARTs' scratch
// registers), then every port gets the endpoint of its socket (`sockets` run through the
// groups' ports in order; a cable's ARG is looked up with `find_peer`). The boards made go
// to `built`. False with a one-line message in `error`.
bool build_boards(hw::Machine& m, const std::vector<BoardSpec>& boards,
                  const std::vector<Socket>& sockets, const Plugging::FindPeer& find_peer,
                  const MachineOptions& opts, std::vector<hw::Board*>& built, std::string& error);

// One UART of the boards built: its board and its place there.
struct BoardPort {
    hw::Board* board = nullptr;
    int index = 0;
    hw::Uart& uart() const { return board->uart(index); }
};
// Every board's UARTs, board after board: a program's port numbers.
std::vector<BoardPort> board_ports(const std::vector<hw::Board*>& boards);

// One port group of a QC tester's board profile.
using QcGroup = hw::BoardLayout;

// Builds a QC tester's board: its groups in profile order, `plug` ("loop", "loop422" or
// "loop423") on every port unless --no-plug, and the --fault options, whose port numbers
// count 1..N across the groups in that order. False with a one-line message on a bad fault.
bool build_qc_board(hw::Machine& m, const std::vector<QcGroup>& groups, const std::string& plug,
                    const MachineOptions& opts, std::string& error);

}  // namespace host
