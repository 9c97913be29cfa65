#include "hw/trace.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace hw {

namespace {

void le16(std::vector<std::uint8_t>& v, std::uint16_t x) {
    v.push_back(static_cast<std::uint8_t>(x));
    v.push_back(static_cast<std::uint8_t>(x >> 8));
}
void le32(std::vector<std::uint8_t>& v, std::uint32_t x) {
    le16(v, static_cast<std::uint16_t>(x));
    le16(v, static_cast<std::uint16_t>(x >> 16));
}
void be32(std::vector<std::uint8_t>& v, std::uint32_t x) {
    for (int s = 24; s >= 0; s -= 8) v.push_back(static_cast<std::uint8_t>(x >> s));
}
void pad4(std::vector<std::uint8_t>& v) {
    while (v.size() % 4) v.push_back(0);
}
void option(std::vector<std::uint8_t>& v, std::uint16_t code, const std::string& text) {
    le16(v, code);
    le16(v, static_cast<std::uint16_t>(text.size()));
    v.insert(v.end(), text.begin(), text.end());
    pad4(v);
}

constexpr std::uint32_t kSectionHeader = 0x0A0D0D0A;
constexpr std::uint32_t kInterfaceDescription = 1;
constexpr std::uint32_t kEnhancedPacket = 6;
// At the end, how long a reader that is slow to take the last records is waited for, and
// in what steps.
constexpr Micros kCloseWait = 2 * kSecond;
constexpr Micros kCloseWaitStep = 50 * kMillisecond;

std::uint32_t le32_at(const std::uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

}  // namespace

void WireTrace::open(std::unique_ptr<TraceSink> sink, const TraceSetup& setup) {
    setup_ = setup;
    sink_ = std::move(sink);
    open_ = true;
    std::vector<std::uint8_t> body;
    le32(body, 0x1A2B3C4D);  // byte-order magic
    le16(body, 1);           // version 1.0
    le16(body, 0);
    le32(body, 0xFFFFFFFF);  // section length unknown
    le32(body, 0xFFFFFFFF);
    if (!setup_.comment.empty()) option(body, 1, setup_.comment.substr(0, 4000));  // opt_comment
    option(body, 4, setup_.application.substr(0, 4000));                           // shb_userappl
    le32(body, 0);                                                                 // opt_endofopt
    preamble_block(kSectionHeader, body);
}

void WireTrace::block(std::uint32_t type, const std::vector<std::uint8_t>& body) {
    if (!stopped_.empty()) return;
    std::uint32_t total = static_cast<std::uint32_t>(body.size() + 12);
    le32(out_, type);
    le32(out_, total);
    out_.insert(out_.end(), body.begin(), body.end());
    le32(out_, total);
}

// The section header and the interfaces: what a reader needs before any record, kept for
// the next reader of a FIFO.
void WireTrace::preamble_block(std::uint32_t type, const std::vector<std::uint8_t>& body) {
    const std::size_t from = out_.size();
    block(type, body);
    preamble_.insert(preamble_.end(), out_.begin() + static_cast<std::ptrdiff_t>(from), out_.end());
}

// A stream of its own for a FIFO's next reader: the preamble (which has every interface so
// far), then the records that wait, without the rest of a block the last stream had begun.
void WireTrace::begin_stream() {
    std::vector<std::uint8_t> next = preamble_;
    for (std::size_t b = partial_; b + 8 <= out_.size(); b += le32_at(&out_[b + 4])) {
        if (le32_at(&out_[b]) != kEnhancedPacket) continue;
        next.insert(next.end(), out_.begin() + static_cast<std::ptrdiff_t>(b),
                    out_.begin() + static_cast<std::ptrdiff_t>(b + le32_at(&out_[b + 4])));
    }
    out_.swap(next);
    partial_ = 0;
}

void WireTrace::stop(const std::string& why) {
    stopped_ = "--trace " + sink_->name() + ": writing stopped (" + why + "); the program went on";
    sink_->close();
    open_ = false;
    out_.clear();
    ready_.clear();
    // No burst is open any more, so none falls due: nothing wakes the machine for it.
    for (auto& [base, p] : ports_) {
        p.sent.bytes.clear();
        p.received.bytes.clear();
    }
}

// Writes what it can of the buffered blocks; what a pipe or device cannot take now waits
// for the next flush. On a write error the trace stops, and a file cut short ends on the
// last block written whole. A FIFO's reader that leaves stops nothing: the next one gets
// the trace from a section header on, with what came since.
void WireTrace::write_out() {
    if (!stopped_.empty() || !open_) return;
    if (sink_->new_stream()) begin_stream();
    TraceSink::Written w;
    if (!out_.empty()) w = sink_->write(out_.data(), out_.size());
    if (!w.failed.empty()) {
        std::size_t whole = 0;
        while (whole + 8 <= w.bytes && whole + le32_at(&out_[whole + 4]) <= w.bytes)
            whole += le32_at(&out_[whole + 4]);
        sink_->cut(written_ + whole);
        stop(w.failed);
        return;
    }
    take_written(w.bytes);
    if (w.reader_left) {
        begin_stream();
        return;
    }
    if (out_.size() > kMaxPending)
        stop(sink_->waiting_for_reader() ? "no reader came" : "the reader does not keep up");
}

// The first `done` bytes of out_ went out; a block they end inside is partial_ short.
void WireTrace::take_written(std::size_t done) {
    std::size_t block = partial_;
    while (block < done) block += le32_at(&out_[block + 4]);
    partial_ = block - done;
    written_ += done;
    out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(done));
}

WireTrace::Port& WireTrace::port(std::uint16_t base) {
    auto it = ports_.find(base);
    if (it != ports_.end()) return it->second;
    add_port(base);
    return ports_[base];
}

void WireTrace::add_port(std::uint16_t base) {
    if (ports_.count(base)) return;
    Port p;
    p.interface = static_cast<std::uint32_t>(ports_.size());
    ports_[base] = p;
    std::vector<std::uint8_t> body;
    le16(body, kLinkType);
    le16(body, 0);
    le32(body, 0);  // no snapshot limit
    char name[16];
    std::snprintf(name, sizeof name, "uart-%x", base);
    option(body, 2, name);  // if_name
    le32(body, 0);
    preamble_block(kInterfaceDescription, body);
}

void WireTrace::record(const Port& p, Event e, Micros t, const std::uint8_t* payload, std::size_t n,
                       const std::string& comment) {
    if (!stopped_.empty()) return;
    std::vector<std::uint8_t> body;
    Micros at = t + setup_.epoch;
    std::uint64_t ts = static_cast<std::uint64_t>(at);
    le32(body, p.interface);
    le32(body, static_cast<std::uint32_t>(ts >> 32));
    le32(body, static_cast<std::uint32_t>(ts));
    le32(body, static_cast<std::uint32_t>(12 + n));
    le32(body, static_cast<std::uint32_t>(12 + n));
    be32(body, static_cast<std::uint32_t>(at / kSecond));
    be32(body, static_cast<std::uint32_t>(at % kSecond));
    body.push_back(e);
    body.push_back(p.lines);
    body.push_back(0);
    body.push_back(0);
    body.insert(body.end(), payload, payload + n);
    pad4(body);
    if (!comment.empty()) {
        option(body, 1, comment);  // opt_comment
        le32(body, 0);
    }
    std::vector<std::uint8_t> b;
    std::uint32_t total = static_cast<std::uint32_t>(body.size() + 12);
    le32(b, kEnhancedPacket);
    le32(b, total);
    b.insert(b.end(), body.begin(), body.end());
    le32(b, total);
    ready_.emplace(t, std::move(b));
    write_ready(false);
}

void WireTrace::write_ready(bool all) {
    Micros open_since = INT64_MAX;
    for (const auto& [base, p] : ports_) {
        if (!p.sent.bytes.empty()) open_since = std::min(open_since, p.sent.first);
        if (!p.received.bytes.empty()) open_since = std::min(open_since, p.received.first);
    }
    while (!ready_.empty() && (all || ready_.begin()->first <= open_since)) {
        const auto& b = ready_.begin()->second;
        out_.insert(out_.end(), b.begin(), b.end());
        ready_.erase(ready_.begin());
    }
}

// The time after which no byte can join the burst any more: one that starts later than
// the gap after its last stop bit begins a new one, and a byte is known by the end of
// its frame at the latest.
Micros WireTrace::burst_end(const Burst& b) const {
    auto gap = static_cast<Micros>(setup_.gap_chars * static_cast<double>(b.char_time) + 0.5);
    return b.last + gap + setup_.slack + b.char_time;
}

void WireTrace::end_burst(Port& p, bool sent) {
    Burst& b = sent ? p.sent : p.received;
    if (b.bytes.empty()) return;
    record(p, sent ? kDataSent : kDataReceived, b.first, b.bytes.data(), b.bytes.size());
    b.bytes.clear();
}

void WireTrace::end_bursts(Port& p) {
    end_burst(p, true);
    end_burst(p, false);
}

void WireTrace::byte(std::uint16_t base, bool sent, std::uint8_t v, Micros t, Micros char_time) {
    if (!is_open()) return;
    Port& p = port(base);
    Burst& b = sent ? p.sent : p.received;
    if (!b.bytes.empty() && (t > burst_end(b) || b.bytes.size() >= kMaxBurst)) end_burst(p, sent);
    if (b.bytes.empty()) b.first = t;
    b.bytes.push_back(v);
    b.last = t;
    b.char_time = char_time;
}

void WireTrace::lines(std::uint16_t base, std::uint8_t line_bits, Micros t) {
    if (!is_open()) return;
    Port& p = port(base);
    if (p.lines == line_bits) return;
    end_bursts(p);
    p.lines = line_bits;
    record(p, kStatusChange, t, nullptr, 0);
}

void WireTrace::event(std::uint16_t base, Event e, Micros t) {
    if (!is_open()) return;
    Port& p = port(base);
    end_bursts(p);
    record(p, e, t, nullptr, 0);
}

void WireTrace::format(std::uint16_t base, const LineFormat& fmt, Micros t) {
    if (!is_open()) return;
    Port& p = port(base);
    end_bursts(p);
    char text[64];
    std::snprintf(text, sizeof text, "line %.0f bit/s %d%c%s", fmt.bit_rate(), fmt.data_bits,
                  fmt.parity, fmt.stop_text());
    record(p, kStatusChange, t, nullptr, 0, text);
}

void WireTrace::note(std::optional<std::uint16_t> base, const std::string& text, Micros t) {
    if (!is_open() || text.empty()) return;
    const Port* p = base ? &port(*base) : nullptr;
    for (const auto& [b, q] : ports_)
        if (!p && q.interface == 0) p = &q;
    if (p) record(*p, kStatusChange, t, nullptr, 0, text.substr(0, 4000));
}

std::optional<Micros> WireTrace::burst_due() const {
    std::optional<Micros> due;
    for (const auto& [base, p] : ports_)
        for (const Burst* b : {&p.sent, &p.received})
            if (!b->bytes.empty() && (!due || burst_end(*b) < *due)) due = burst_end(*b);
    return due;
}

void WireTrace::flush(Micros now) {
    if (!is_open()) return;
    for (auto& [base, p] : ports_) {
        if (!p.sent.bytes.empty() && now > burst_end(p.sent)) end_burst(p, true);
        if (!p.received.bytes.empty() && now > burst_end(p.received)) end_burst(p, false);
    }
    write_ready(false);
    write_out();
}

void WireTrace::close() {
    if (!is_open()) return;
    for (auto& [base, p] : ports_) end_bursts(p);
    write_ready(true);
    write_out();
    // A reader that is slow to take the last records gets a moment; one that is not there
    // gets nothing.
    for (Micros waited = 0;
         open_ && !sink_->waiting_for_reader() && !out_.empty() && waited < kCloseWait;
         waited += kCloseWaitStep) {
        sink_->wait_room(kCloseWaitStep);
        write_out();
    }
    if (open_) sink_->close();
    open_ = false;
}

}  // namespace hw
