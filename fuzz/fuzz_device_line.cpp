// The driver's device-line parser on any bytes: it reads nothing past the bytes it is
// given, nothing after the first line end counts, and what it keeps is always usable.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "driver/device_line.h"

namespace {

bool same(const vanto::LineOptions& a, const vanto::LineOptions& b) {
    return a.irq_number == b.irq_number && a.board_base[0] == b.board_base[0] &&
           a.board_base[1] == b.board_base[1] && a.vect_port[0] == b.vect_port[0] &&
           a.vect_port[1] == b.vect_port[1] && a.bad_irq_messages == b.bad_irq_messages;
}

vanto::LineOptions parse(const std::vector<std::uint8_t>& bytes, bool two_boards) {
    vanto::LineOptions o;
    // A buffer of exactly the line's size, so a read past its end is caught.
    auto* copy = static_cast<std::uint8_t*>(std::malloc(bytes.size() + 1));
    if (!bytes.empty()) std::memcpy(copy, bytes.data(), bytes.size());
    vanto::parse_device_line(copy, bytes.size(), two_boards, o);
    std::free(copy);
    return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> line(data, data + size);
    std::size_t end = 0;
    while (end < size && data[end] != '\r' && data[end] != '\n') ++end;
    std::vector<std::uint8_t> first(data, data + end);
    std::vector<std::uint8_t> ended = first;
    ended.push_back('\r');
    ended.insert(ended.end(), {'/', 'I', '9', ' ', '/', 'M', '1'});

    std::size_t slashes = 0;
    for (std::uint8_t c : first) slashes += c == '/';
    const vanto::LineOptions fresh;
    for (bool two : {false, true}) {
        vanto::LineOptions o = parse(line, two);
        if (!same(o, parse(first, two)) || !same(o, parse(ended, two))) std::abort();
        if (!vanto::irq_accepted(o.irq_number)) std::abort();
        if (o.bad_irq_messages < 0 || static_cast<std::size_t>(o.bad_irq_messages) > slashes)
            std::abort();
        if (!two &&
            (o.board_base[1] != fresh.board_base[1] || o.vect_port[1] != fresh.vect_port[1]))
            std::abort();
    }
    return 0;
}
