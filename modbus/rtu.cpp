/*
 * Builds, checks and answers Modbus RTU frames on both the master's and the slave's side. A master
 * encodes a Request and later hands the received bytes to parse_response() with that same request,
 * since an answer can only be judged against what was asked. A slave passes received bytes to
 * serve(), which decodes them, lets carry_out() work on the caller's registers and returns the
 * encoded answer. Both directions go through the same encode() and decode() for the CRC and the
 * size limits, and no state is kept between calls.
 */
#include "modbus/rtu.h"

#include <algorithm>
#include <array>

namespace modbus {

namespace {

// Runs the eight shift steps of the reflected CRC for each possible byte ahead of time, at compile
// time, so that crc16() needs one lookup per byte. Entry 1, for example, goes 0xA001, 0xF001,
// 0xD801 and so on to 0xC0C1.
constexpr std::array<std::uint16_t, 256> make_crc_table() {
    std::array<std::uint16_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned c = i;
        for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? (c >> 1) ^ 0xA001u : c >> 1;
        t[i] = static_cast<std::uint16_t>(c);
    }
    return t;
}
constexpr auto kCrcTable = make_crc_table();

// Addresses, counts and register values travel high byte first, the opposite of the CRC: 0x1234 is
// appended as 0x12, 0x34.
void put16(Bytes& b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    b.push_back(static_cast<std::uint8_t>(v));
}
// Does no bounds check: the caller must have made sure that at + 1 is inside b.
std::uint16_t get16(const Bytes& b, std::size_t at) {
    return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}

Bytes exception(std::uint8_t unit, std::uint8_t function, std::uint8_t code) {
    return encode(Frame{unit, static_cast<std::uint8_t>(function | kExceptionBit), {code}});
}

// Whether `count` registers from `address` lie within a bank of `size`.
bool in_range(std::size_t size, std::uint16_t address, std::size_t count) {
    // The sum is taken in size_t, so it cannot wrap at 16 bits: address 65535 with count 2 gives
    // 65537 and is refused instead of coming out as 1.
    return address + count <= size;
}

// What a slave does with a whole frame for it, and the frame it answers with.
Bytes carry_out(std::uint8_t unit, std::vector<std::uint16_t>& registers, const Frame& f) {
    const Bytes& d = f.data;
    switch (f.function) {
        case kReadHoldingRegisters: {
            // The size is checked before get16() reads the fields, here and in the write cases.
            if (d.size() != 4) return exception(unit, f.function, kIllegalDataValue);
            std::uint16_t address = get16(d, 0), count = get16(d, 2);
            if (count < 1 || count > kMaxRead)
                return exception(unit, f.function, kIllegalDataValue);
            if (!in_range(registers.size(), address, count))
                return exception(unit, f.function, kIllegalDataAddress);
            // The data opens with its byte count. kMaxRead keeps it within one byte: 125 registers
            // give 250.
            Frame a{unit, f.function, {static_cast<std::uint8_t>(2 * count)}};
            for (std::size_t i = 0; i < count; ++i) put16(a.data, registers[address + i]);
            return encode(a);
        }
        case kWriteSingleRegister: {
            if (d.size() != 4) return exception(unit, f.function, kIllegalDataValue);
            std::uint16_t address = get16(d, 0);
            if (!in_range(registers.size(), address, 1))
                return exception(unit, f.function, kIllegalDataAddress);
            registers[address] = get16(d, 2);
            return encode(Frame{unit, f.function, d});  // the request's address and value again
        }
        case kWriteMultipleRegisters: {
            if (d.size() < 5) return exception(unit, f.function, kIllegalDataValue);
            std::uint16_t address = get16(d, 0), count = get16(d, 2);
            // The count is given three times over, as registers, as bytes and by the length of the
            // data, and all must agree: 2 registers need d[4] = 4 and 9 data bytes. Checking
            // everything before the loop means a refused request changes no register.
            if (count < 1 || count > kMaxWrite || d[4] != 2 * count || d.size() != 5u + 2u * count)
                return exception(unit, f.function, kIllegalDataValue);
            if (!in_range(registers.size(), address, count))
                return exception(unit, f.function, kIllegalDataAddress);
            for (std::size_t i = 0; i < count; ++i) registers[address + i] = get16(d, 5 + 2 * i);
            // The answer repeats the first four data bytes, address and count, without the values.
            return encode(Frame{unit, f.function, Bytes(d.begin(), d.begin() + 4)});
        }
        default:
            return exception(unit, f.function, kIllegalFunction);
    }
}

}  // namespace

std::uint16_t crc16(const std::uint8_t* p, std::size_t n) {
    std::uint16_t crc = 0xFFFF;
    // The low byte of the running CRC, combined with the next data byte, picks the table entry;
    // the high byte moves down. With n = 0 the result is the starting value 0xFFFF.
    for (std::size_t i = 0; i < n; ++i)
        crc = static_cast<std::uint16_t>((crc >> 8) ^ kCrcTable[(crc ^ p[i]) & 0xFF]);
    return crc;
}

Bytes encode(const Frame& f) {
    // At most 252 data bytes fit, as unit, function and the two CRC bytes take the other four of
    // 256.
    const std::size_t n = std::min(f.data.size(), kMaxFrame - kMinFrame);
    Bytes b;
    b.reserve(n + kMinFrame);
    b.push_back(f.unit);
    b.push_back(f.function);
    for (std::size_t i = 0; i < n; ++i) b.push_back(f.data[i]);
    // Taken before the CRC bytes are appended, so it covers unit, function and data, the same span
    // decode() checks.
    std::uint16_t crc = crc16(b.data(), b.size());
    b.push_back(static_cast<std::uint8_t>(crc));
    b.push_back(static_cast<std::uint8_t>(crc >> 8));
    return b;
}

std::optional<Frame> decode(const std::uint8_t* p, std::size_t n) {
    // The minimum length must be checked first, since n - 2 below would wrap for shorter input.
    if (n < kMinFrame || n > kMaxFrame) return std::nullopt;
    std::uint16_t crc = crc16(p, n - 2);
    if (p[n - 2] != static_cast<std::uint8_t>(crc) ||
        p[n - 1] != static_cast<std::uint8_t>(crc >> 8))
        return std::nullopt;
    return Frame{p[0], p[1], Bytes(p + 2, p + n - 2)};
}

// Lays out the data by function code, then leaves CRC and framing to the Frame overload. A
// function other than the two writes gets address and count, the form of a read.
Bytes encode(const Request& r) {
    Frame f{r.unit, r.function, {}};
    put16(f.data, r.address);
    if (r.function == kWriteSingleRegister) {
        put16(f.data, r.values.empty() ? 0 : r.values[0]);
    } else if (r.function == kWriteMultipleRegisters) {
        put16(f.data, static_cast<std::uint16_t>(r.values.size()));
        f.data.push_back(static_cast<std::uint8_t>(2 * r.values.size()));
        for (std::uint16_t v : r.values) put16(f.data, v);
    } else {
        put16(f.data, r.count);
    }
    return encode(f);
}

std::optional<Response> parse_response(const Request& request, const std::uint8_t* p,
                                       std::size_t n) {
    auto f = decode(p, n);
    if (!f || f->unit != request.unit) return std::nullopt;
    // An exception answer has the request's function with the top bit set, 0x83 for function 3,
    // and must carry exactly one data byte, the code.
    if (f->function == (request.function | kExceptionBit))
        return f->data.size() == 1 ? std::optional<Response>(Response{f->data[0], {}})
                                   : std::nullopt;
    if (f->function != request.function) return std::nullopt;
    Response r;
    if (request.function == kReadHoldingRegisters) {
        // Both the real length and the byte count in the frame must match what was asked: for 2
        // registers, 5 data bytes of which the first is 4.
        if (f->data.size() != 1u + 2u * request.count || f->data[0] != 2 * request.count)
            return std::nullopt;
        for (std::size_t i = 0; i < request.count; ++i)
            r.values.push_back(get16(f->data, 1 + 2 * i));
        return r;
    }
    // A write is answered with the address and the value (6) or the count (16).
    Bytes sent = encode(request);
    // Encoding the request again yields the expected echo: bytes 0 and 1 are unit and function, 2
    // to 5 the address and the value or count.
    Bytes want(sent.begin() + 2, sent.begin() + 6);
    if (f->data != want) return std::nullopt;
    return r;
}

std::optional<Bytes> serve(std::uint8_t unit, std::vector<std::uint16_t>& registers,
                           const std::uint8_t* p, std::size_t n) {
    auto f = decode(p, n);
    if (!f || (f->unit != unit && f->unit != kBroadcast)) return std::nullopt;
    // A broadcast write is carried out like any other; only its answer is not sent.
    Bytes answer = carry_out(unit, registers, *f);
    if (f->unit == kBroadcast) return std::nullopt;
    return answer;
}

}  // namespace modbus
