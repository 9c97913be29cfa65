#include "hw/trace.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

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
constexpr Micros kFlushInterval = kSecond;

}  // namespace

WireTrace::~WireTrace() {
    if (f_) std::fclose(f_);
}

bool WireTrace::open(const std::string& path) {
    f_ = std::fopen(path.c_str(), "wb");
    if (!f_) return false;
    std::setvbuf(f_, nullptr, _IOFBF, 1 << 16);
    std::vector<std::uint8_t> body;
    le32(body, 0x1A2B3C4D);  // byte-order magic
    le16(body, 1);           // version 1.0
    le16(body, 0);
    le32(body, 0xFFFFFFFF);  // section length unknown
    le32(body, 0xFFFFFFFF);
    option(body, 4, "linetap emulated machine");  // shb_userappl
    le32(body, 0);                                // opt_endofopt
    block(kSectionHeader, body);
    return true;
}

void WireTrace::block(std::uint32_t type, const std::vector<std::uint8_t>& body) {
    std::vector<std::uint8_t> b;
    std::uint32_t total = static_cast<std::uint32_t>(body.size() + 12);
    le32(b, type);
    le32(b, total);
    b.insert(b.end(), body.begin(), body.end());
    le32(b, total);
    put(b.data(), b.size());
}

void WireTrace::put(const void* data, std::size_t n) {
    if (!f_ || failed_) return;
    if (std::fwrite(data, 1, n, f_) != n) {
        failed_ = true;
        std::fprintf(stderr, "trace: writing stopped (%s); the program goes on\n",
                     std::strerror(errno));
    }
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
    block(kInterfaceDescription, body);
}

void WireTrace::record(const Port& p, Event e, Micros t, const std::uint8_t* payload, std::size_t n,
                       const std::string& comment) {
    std::vector<std::uint8_t> body;
    std::uint64_t ts = static_cast<std::uint64_t>(t);
    le32(body, p.interface);
    le32(body, static_cast<std::uint32_t>(ts >> 32));
    le32(body, static_cast<std::uint32_t>(ts));
    le32(body, static_cast<std::uint32_t>(12 + n));
    le32(body, static_cast<std::uint32_t>(12 + n));
    be32(body, static_cast<std::uint32_t>(t / kSecond));
    be32(body, static_cast<std::uint32_t>(t % kSecond));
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
        put(ready_.begin()->second.data(), ready_.begin()->second.size());
        ready_.erase(ready_.begin());
    }
}

void WireTrace::end_burst(Port& p, bool sent) {
    Burst& b = sent ? p.sent : p.received;
    if (b.bytes.empty()) return;
    record(p, sent ? kDataSent : kDataReceived, b.first, b.bytes.data(), b.bytes.size());
    b.bytes.clear();
}

void WireTrace::byte(std::uint16_t base, bool sent, std::uint8_t v, Micros t, Micros char_time) {
    if (!f_) return;
    Port& p = port(base);
    Burst& b = sent ? p.sent : p.received;
    if (!b.bytes.empty() && (t - b.last > char_time * 2 || b.bytes.size() >= kMaxBurst))
        end_burst(p, sent);
    if (b.bytes.empty()) b.first = t;
    b.bytes.push_back(v);
    b.last = t;
    if (t - last_flush_ >= kFlushInterval) flush(t);
}

void WireTrace::lines(std::uint16_t base, std::uint8_t line_bits, Micros t) {
    if (!f_) return;
    Port& p = port(base);
    if (p.lines == line_bits) return;
    end_burst(p, true);
    end_burst(p, false);
    p.lines = line_bits;
    record(p, kStatusChange, t, nullptr, 0);
}

void WireTrace::event(std::uint16_t base, Event e, Micros t) {
    if (!f_) return;
    Port& p = port(base);
    end_burst(p, true);
    end_burst(p, false);
    record(p, e, t, nullptr, 0);
}

void WireTrace::format(std::uint16_t base, const LineFormat& fmt, Micros t) {
    if (!f_) return;
    Port& p = port(base);
    end_burst(p, true);
    end_burst(p, false);
    char text[64];
    std::snprintf(text, sizeof text, "line %.0f bit/s %d%c%s", fmt.bit_rate(), fmt.data_bits,
                  fmt.parity, fmt.stop_halves == 2 ? "1" : fmt.stop_halves == 3 ? "1.5" : "2");
    record(p, kStatusChange, t, nullptr, 0, text);
}

void WireTrace::flush(Micros t) {
    if (!f_) return;
    for (auto& [base, p] : ports_) {
        end_burst(p, true);
        end_burst(p, false);
    }
    write_ready(true);
    if (!failed_ && std::fflush(f_) != 0) {
        failed_ = true;
        std::fprintf(stderr, "trace: writing stopped (%s); the program goes on\n",
                     std::strerror(errno));
    }
    last_flush_ = t;
}

void WireTrace::close(Micros t) {
    if (!f_) return;
    flush(t);
    std::fclose(f_);
    f_ = nullptr;
}

}  // namespace hw
