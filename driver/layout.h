#pragma once
// Where everything of the driver lies in its segment, for a build of `ports` ports
// (16: two boards, 8: one board). The load image is, in this order: the device header, the
// resident data, the resident code entries, and the load-time part (messages) that INIT
// gives back through its break address.
#include <cstdint>

namespace vanto {

constexpr int kRingSize = 256;
constexpr int kEntrySize = 16;  // bytes reserved for each resident code entry

struct Layout {
    int ports = 0, boards = 0;
    // device header
    std::uint16_t link = 0, attribute = 4, strategy_ptr = 6, interrupt_ptr = 8, name = 10;
    // driver-wide configuration
    std::uint16_t request_header = 0, irq_number = 0, board_base = 0, vect_port = 0, uart_base = 0,
                  system_data_segment = 0, hook_offset = 0, flag_number = 0, last_msr = 0;
    // port_params and its fields
    std::uint16_t port_params = 0, port_count = 0, baud_index = 0, modem_control = 0,
                  line_control = 0, flow_mode = 0, xoff_xon = 0, params_size = 0;
    std::uint16_t divisors = 0;
    // rings, gates, waiter marks and the tick hook's data
    std::uint16_t rx_head = 0, rx_tail = 0, tx_enabled = 0, waiter = 0, startup_ticks = 0,
                  old_tick = 0, rx_ring = 0;
    // resident code entries
    std::uint16_t strategy = 0, interrupt = 0, serial_dispatch = 0, board_interrupt = 0,
                  tick_hook = 0;
    // start of the load-time part (the success break offset)
    std::uint16_t load_time = 0;
};

constexpr Layout make_layout(int ports) {
    Layout l;
    l.ports = ports;
    l.boards = ports / 8;
    const int n = ports, b = l.boards;
    int at = 18;
    auto take = [&at](int size) {
        auto off = static_cast<std::uint16_t>(at);
        at += size;
        return off;
    };
    l.request_header = take(4);
    l.irq_number = take(2);
    l.board_base = take(2 * b);
    l.vect_port = take(2 * b);
    l.uart_base = take(2 * n);
    l.system_data_segment = take(2);
    l.hook_offset = take(2);
    l.flag_number = take(2 * n);
    l.last_msr = take(n);
    // port_params: first word, port_count, reserved (16 bits with two boards, 8 with one),
    // then the per-port tables.
    l.port_params = take(2);
    l.port_count = take(2);
    take(b == 2 ? 2 : 1);
    l.baud_index = take(n);
    l.modem_control = take(n);
    l.line_control = take(n);
    l.flow_mode = take(n);
    l.xoff_xon = take(2 * n);
    take(n);  // reserved, one byte per port
    l.params_size = static_cast<std::uint16_t>(at - l.port_params);
    l.divisors = take(2 * 22);
    l.rx_head = take(2 * n);
    l.rx_tail = take(2 * n);
    l.tx_enabled = take(2 * n);
    l.waiter = take(2 * n);
    l.startup_ticks = take(2);
    l.old_tick = take(4);
    l.rx_ring = take(kRingSize * n);
    l.strategy = take(kEntrySize);
    l.interrupt = take(kEntrySize);
    l.serial_dispatch = take(kEntrySize);
    l.board_interrupt = take(kEntrySize);
    l.tick_hook = take(kEntrySize);
    l.load_time = static_cast<std::uint16_t>(at);
    return l;
}

}  // namespace vanto
