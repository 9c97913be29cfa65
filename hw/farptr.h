/*
 * Turns a segment and offset into a linear address.
 */
#pragma once
#include <cstdint>

namespace hw {

// A real-mode segment:offset address.
struct FarPtr {
    std::uint16_t seg = 0;
    std::uint16_t off = 0;

    // Not wrapped at 1 MiB: FFFF:FFFF gives 0x10FFEF.
    constexpr std::uint32_t linear() const { return (std::uint32_t{seg} << 4) + off; }
    constexpr bool is_null() const { return seg == 0 && off == 0; }
    // Compares fields, so 0040:006C and 0000:046C differ.
    constexpr bool operator==(const FarPtr&) const = default;
};

}  // namespace hw
