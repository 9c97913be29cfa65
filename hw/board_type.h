#pragma once
// What sets one type of multi-port board apart, one row each, as the UART chips are
// (hw/uart_chip.h): how its UARTs lie and how its interrupt vector register answers. The
// model (hw::Board) reads nothing else of its type.
#include <cstdint>

namespace hw {

struct BoardType {
    int uart_spacing;  // I/O addresses from one UART of a group to the next
    int vector_bits;   // bits of the vector register: the most UARTs a group has
    // The vector register's bit of a UART that requests service; every other bit (a UART
    // that does not, or no UART at all) reads the opposite.
    bool request_bit;
    // The value whose write to the vector register enables the board (Board::enabled).
    std::uint8_t enable_value;
};

// Every type; the first is the default.
inline constexpr BoardType kBoardTypes[] = {
    {8, 8, false, 0x80},
};

}  // namespace hw
