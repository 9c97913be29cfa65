#pragma once
// A record of everything that crosses the UARTs' connectors, as a pcapng file that packet
// analysers decode out of the box: one interface per UART, link type 250 (serial line
// events with a 12-byte header: two 32-bit time words, an event byte, a control-line byte,
// two footer bytes), one record per burst of bytes in one direction, one per line event.
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "hw/endpoint.h"
#include "hw/time.h"

namespace hw {

class WireTrace {
public:
    // Event bytes of the record header.
    enum Event : std::uint8_t {
        kStatusChange = 0x00,
        kDataSent = 0x01,
        kDataReceived = 0x02,
        kDataLost = 0x05,
        kFramingError = 0x07,
        kParityError = 0x08,
        kBreak = 0x09,
        kOverflow = 0x0A,
    };
    // Control-line bits of the record header.
    static constexpr std::uint8_t kCts = 0x01, kDcd = 0x02, kDsr = 0x04, kRts = 0x08,
                                  kDtr = 0x10, kRing = 0x20;
    static constexpr std::uint16_t kLinkType = 250;
    static constexpr std::size_t kMaxBurst = 256;

    WireTrace() = default;
    ~WireTrace();
    WireTrace(const WireTrace&) = delete;
    WireTrace& operator=(const WireTrace&) = delete;

    // Creates the file; false (with errno set) when it cannot be made.
    bool open(const std::string& path);
    bool is_open() const { return f_ != nullptr; }
    // The port's interface is described by its I/O address ("uart-3f8").
    void add_port(std::uint16_t base);

    // A byte whose stop bit ended at `t`. Bytes of one direction close together form one
    // record; a gap longer than `char_time` or 256 bytes end it.
    void byte(std::uint16_t base, bool sent, std::uint8_t b, Micros t, Micros char_time);
    // Control lines as they now stand (outputs DTR/RTS, inputs CTS/DSR/RI/DCD).
    void lines(std::uint16_t base, std::uint8_t line_bits, Micros t);
    void event(std::uint16_t base, Event e, Micros t);
    void format(std::uint16_t base, const LineFormat& f, Micros t);
    // Writes out what is buffered; called at least once a second and at the end.
    void flush(Micros t);
    void close(Micros t);

private:
    struct Burst {
        std::vector<std::uint8_t> bytes;
        Micros first = 0, last = 0;
    };
    struct Port {
        std::uint32_t interface = 0;
        std::uint8_t lines = 0;
        Burst sent, received;
    };
    Port& port(std::uint16_t base);
    void end_burst(Port& p, bool sent);
    void record(const Port& p, Event e, Micros t, const std::uint8_t* payload, std::size_t n,
                const std::string& comment = {});
    void put(const void* data, std::size_t n);
    void block(std::uint32_t type, const std::vector<std::uint8_t>& body);
    // Records wait here until no burst still open began before them, so the file stays in
    // time order across ports and directions.
    void write_ready(bool all);

    std::FILE* f_ = nullptr;
    bool failed_ = false;
    std::map<std::uint16_t, Port> ports_;
    std::multimap<Micros, std::vector<std::uint8_t>> ready_;
    Micros last_flush_ = 0;
};

}  // namespace hw
