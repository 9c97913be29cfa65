#pragma once
// Modbus RTU frames: the CRC, whole frames (unit, function, data, CRC low byte first), the
// requests a master sends and the answers of a slave's holding registers. Pure functions of
// bytes: where a frame begins and ends (3.5 character times of silence) is for whoever
// listens to the line.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace modbus {

using Bytes = std::vector<std::uint8_t>;

// A frame's limits: unit, function and CRC at the least, 256 bytes at the most.
constexpr std::size_t kMinFrame = 4;
constexpr std::size_t kMaxFrame = 256;

// Function codes served here, and the bit an exception answer sets in its function byte.
constexpr std::uint8_t kReadHoldingRegisters = 3;
constexpr std::uint8_t kWriteSingleRegister = 6;
constexpr std::uint8_t kWriteMultipleRegisters = 16;
constexpr std::uint8_t kExceptionBit = 0x80;

// Exception codes.
constexpr std::uint8_t kIllegalFunction = 1;
constexpr std::uint8_t kIllegalDataAddress = 2;
constexpr std::uint8_t kIllegalDataValue = 3;

// How many registers one request may read or write.
constexpr std::uint16_t kMaxRead = 125;
constexpr std::uint16_t kMaxWrite = 123;

// Unit 0 is the broadcast address: every slave carries out a write, none answers.
constexpr std::uint8_t kBroadcast = 0;

// CRC-16 of the frame's bytes (polynomial 0xA001 reflected, starting from 0xFFFF).
std::uint16_t crc16(const std::uint8_t* p, std::size_t n);

// A frame split into its parts.
struct Frame {
    std::uint8_t unit = 0;
    std::uint8_t function = 0;
    Bytes data;  // what lies between the function byte and the CRC
    bool operator==(const Frame&) const = default;
};

// The whole frame, CRC appended (low byte first). Data past the frame limit is cut off.
Bytes encode(const Frame& f);
// A frame of kMinFrame to kMaxFrame bytes whose CRC is right; nullopt otherwise.
std::optional<Frame> decode(const std::uint8_t* p, std::size_t n);
inline std::optional<Frame> decode(const Bytes& b) {
    return decode(b.data(), b.size());
}

// What a master asks of the holding registers.
struct Request {
    std::uint8_t unit = 1;
    std::uint8_t function = kReadHoldingRegisters;
    std::uint16_t address = 0;
    std::uint16_t count = 1;            // registers to read (function 3)
    std::vector<std::uint16_t> values;  // registers to write (functions 6 and 16)
    bool operator==(const Request&) const = default;
};

Bytes encode(const Request& r);

// A slave's answer as the master reads it.
struct Response {
    std::uint8_t exception = 0;         // the exception code, 0 when the request was done
    std::vector<std::uint16_t> values;  // registers read (function 3)
};

// The slave's answer frame to `request`: nullopt when it is not a whole frame for the
// request's unit and function, or does not fit the request (count, address, echoed values).
std::optional<Response> parse_response(const Request& request, const std::uint8_t* p,
                                       std::size_t n);

// A slave of `unit` with the holding registers `registers` (address 0 upwards) takes the
// frame `p`: reads, and writes carried out on `registers`. The answer frame, or nullopt
// where a slave keeps silent (a bad CRC, a frame for another unit, a broadcast).
std::optional<Bytes> serve(std::uint8_t unit, std::vector<std::uint16_t>& registers,
                           const std::uint8_t* p, std::size_t n);

}  // namespace modbus
