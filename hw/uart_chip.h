#pragma once
// What sets one UART chip apart from another, one row each. The model (hw::Uart) reads
// nothing else of its chip, and --uart-type names the rows.
#include <array>
#include <string_view>

namespace hw {

struct UartChip {
    const char* name;  // as --uart-type takes it: "16550"
    // Bytes each way with the FIFOs on; 0: no FIFOs, and no FIFO control register.
    int fifo_depth;
    // The receive trigger level for each value of FCR bits 7-6.
    std::array<int, 4> trigger_levels;
    // The FIFOs' depth in the long mode (FCR bit 5, which only a write made while LCR's DLAB
    // is set changes; IIR bit 5 shows it), and its trigger levels; 0: no long mode.
    int long_fifo_depth;
    std::array<int, 4> long_trigger_levels;
    // A scratch register at offset 7; without one a write there is lost and a read sees
    // the floating bus (FF).
    bool scratch;
};

// Every chip; the first is the default.
inline constexpr UartChip kUartChips[] = {
    {"16550", 16, {1, 4, 8, 14}, 0, {}, true},
    {"16450", 0, {}, 0, {}, true},
    {"8250", 0, {}, 0, {}, false},
    {"16750", 16, {1, 4, 8, 14}, 64, {1, 16, 32, 56}, true},
};

// The row called `name`, or nullptr.
constexpr const UartChip* find_uart_chip(std::string_view name) {
    for (const UartChip& c : kUartChips)
        if (name == c.name) return &c;
    return nullptr;
}

}  // namespace hw
