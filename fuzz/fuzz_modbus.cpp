// The Modbus RTU codec on any bytes: a frame that decodes encodes back to the same bytes;
// a slave answers only whole frames for its unit, with a right CRC, the request's function
// (or its exception) and the registers it was asked for; a request built from the bytes,
// served and answered, is taken by the master as the answer to it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "modbus/rtu.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

std::vector<std::uint16_t> bank() {
    std::vector<std::uint16_t> regs(100);
    for (std::size_t i = 0; i < regs.size(); ++i) regs[i] = static_cast<std::uint16_t>(i * 257);
    return regs;
}

// The bytes taken as a frame on the line.
void as_frame(const std::uint8_t* p, std::size_t n) {
    auto f = modbus::decode(p, n);
    if (f) check(modbus::encode(*f) == modbus::Bytes(p, p + n));
    auto regs = bank();
    const auto before = regs;
    auto answer = modbus::serve(1, regs, p, n);
    if (!answer) {
        if (!f || f->unit != modbus::kBroadcast) check(regs == before);
        return;
    }
    check(f && f->unit == 1);
    auto a = modbus::decode(*answer);
    check(a && a->unit == 1);
    if (a->function & modbus::kExceptionBit) {
        check(a->function == (f->function | modbus::kExceptionBit) && a->data.size() == 1);
        check(a->data[0] >= modbus::kIllegalFunction && a->data[0] <= modbus::kIllegalDataValue);
        check(regs == before);
    } else {
        check(a->function == f->function);
        if (f->function == modbus::kReadHoldingRegisters) check(regs == before);
    }
}

// The bytes taken as what a master asks for.
void as_request(const std::uint8_t* p, std::size_t n) {
    if (n < 5) return;
    static constexpr std::uint8_t kFunctions[] = {modbus::kReadHoldingRegisters,
                                                  modbus::kWriteSingleRegister,
                                                  modbus::kWriteMultipleRegisters};
    modbus::Request r;
    r.unit = 1;
    r.function = kFunctions[p[0] % 3];
    r.address = static_cast<std::uint16_t>(p[1] % 128);
    r.count = static_cast<std::uint16_t>(p[2] % 130);
    for (std::size_t i = 3; i + 1 < n && r.values.size() < 125; i += 2)
        r.values.push_back(static_cast<std::uint16_t>((p[i] << 8) | p[i + 1]));
    if (r.function == modbus::kWriteSingleRegister) r.values.resize(1);
    if (r.function == modbus::kWriteMultipleRegisters && r.values.empty()) return;
    modbus::Bytes req = modbus::encode(r);
    auto regs = bank();
    auto answer = modbus::serve(1, regs, req.data(), req.size());
    check(answer.has_value());
    auto got = modbus::parse_response(r, answer->data(), answer->size());
    check(got.has_value());
    if (got->exception) return;
    const auto fresh = bank();
    if (r.function == modbus::kReadHoldingRegisters) {
        check(got->values.size() == r.count);
        for (std::size_t i = 0; i < r.count; ++i) check(got->values[i] == fresh[r.address + i]);
    } else {
        for (std::size_t i = 0; i < r.values.size(); ++i) check(regs[r.address + i] == r.values[i]);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    as_frame(data, size);
    as_request(data, size);
    return 0;
}
