#pragma once
// A record of everything that crosses the UARTs' connectors, as a pcapng file that packet
// analysers decode out of the box: one interface per UART, link type 250 (serial line
// events with a 12-byte header: two 32-bit time words, an event byte, a control-line byte,
// two footer bytes), one record per burst of bytes in one direction, one per line event.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hw/endpoint.h"
#include "hw/time.h"
#include "hw/trace_sink.h"

namespace hw {

// How a trace is set up before its first record.
struct TraceSetup {
    // Written in the section header: the program, and the options it was run with.
    std::string application = "linetap emulated machine";
    std::string comment;
    // Added to every machine time written: 0 keeps times from the machine's start, the
    // wall-clock time of machine time 0 dates the records.
    Micros epoch = 0;
    // A burst goes on while the next byte starts within this many character times of the
    // previous byte's stop bit...
    double gap_chars = 1.0;
    // ...plus this much, for the jitter of the host's timers and reads.
    Micros slack = kMillisecond;
};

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
    static constexpr std::uint8_t kCts = 0x01, kDcd = 0x02, kDsr = 0x04, kRts = 0x08, kDtr = 0x10,
                                  kRing = 0x20;
    static constexpr std::uint16_t kLinkType = 250;
    static constexpr std::size_t kMaxBurst = 256;
    // What may wait in memory for a reader that is not there yet or does not keep up.
    static constexpr std::size_t kMaxPending = 4u << 20;

    // Starts the trace on `sink` (which it keeps as long as it lives) with its section
    // header.
    void open(std::unique_ptr<TraceSink> sink, const TraceSetup& setup = {});
    bool is_open() const { return open_; }
    // The port's interface is described by its I/O address ("uart-3f8").
    void add_port(std::uint16_t base);

    // A byte whose stop bit ended at `t`, `char_time` after its start bit began.
    void byte(std::uint16_t base, bool sent, std::uint8_t b, Micros t, Micros char_time);
    // Control lines as they now stand (outputs DTR/RTS, inputs CTS/DSR/RI/DCD).
    void lines(std::uint16_t base, std::uint8_t line_bits, Micros t);
    void event(std::uint16_t base, Event e, Micros t);
    void format(std::uint16_t base, const LineFormat& f, Micros t);
    // A line of text at `t` (what the program told its user then), as a status record
    // with a comment on the port's interface, or on the first port's when none is named.
    // Bursts still open are not cut by it.
    void note(std::optional<std::uint16_t> base, const std::string& text, Micros t);

    // When the earliest burst still open is over for certain (no byte can join it after
    // that time): a flush then writes it out. Nullopt while none is open.
    std::optional<Micros> burst_due() const;
    // Ends the bursts that are over by `now` and writes out every record that is ready.
    void flush(Micros now);
    // Ends every burst, writes out everything and closes the file.
    void close();

    // Why the trace stopped writing (a full disk, a reader that left), one line; empty
    // while it writes.
    const std::string& stopped() const { return stopped_; }

  private:
    struct Burst {
        std::vector<std::uint8_t> bytes;
        Micros first = 0, last = 0, char_time = 0;
    };
    struct Port {
        std::uint32_t interface = 0;
        std::uint8_t lines = 0;
        Burst sent, received;
    };
    Port& port(std::uint16_t base);
    Micros burst_end(const Burst& b) const;
    void end_burst(Port& p, bool sent);
    void end_bursts(Port& p);
    void record(const Port& p, Event e, Micros t, const std::uint8_t* payload, std::size_t n,
                const std::string& comment = {});
    void block(std::uint32_t type, const std::vector<std::uint8_t>& body);
    void preamble_block(std::uint32_t type, const std::vector<std::uint8_t>& body);
    void begin_stream();
    void take_written(std::size_t done);
    // Records wait here until no burst still open began before them, so the file stays in
    // time order across ports and directions.
    void write_ready(bool all);
    void write_out();
    void stop(const std::string& why);

    TraceSetup setup_;
    std::unique_ptr<TraceSink> sink_;
    bool open_ = false;
    std::vector<std::uint8_t> preamble_;  // the section header and interfaces
    std::uint64_t written_ = 0;           // bytes of the file written whole
    std::vector<std::uint8_t> out_;       // blocks not yet written
    std::size_t partial_ = 0;             // the rest of a block begun, at out_'s front
    std::string stopped_;
    std::map<std::uint16_t, Port> ports_;
    std::multimap<Micros, std::vector<std::uint8_t>> ready_;
};

}  // namespace hw
