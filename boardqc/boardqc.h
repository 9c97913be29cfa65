#pragma once
// The board QC loopback tester: one program, four compiled-in board profiles. Every
// routine works on one QcState, so a fresh QcState is a fresh program.
#include <cstdint>
#include <string>
#include <string_view>

#include "hw/board_type.h"
#include "platform/pc.h"

namespace boardqc {

// Which modem-control lines the external pass sends through the plug and reads back.
enum class line_check_kind {
    rts_cts,     // RTS to CTS (RS-422 plug)
    full_rs232,  // DTR to DSR and RI, RTS to CTS and DCD
    dtr_dsr,     // DTR to DSR only (RS-423 plug)
};

struct port_group {
    std::uint16_t base = 0;  // first UART; the others follow as the board's type spaces them
    int uarts = 4;
    int irq = 0;
    std::uint16_t vect_port = 0;  // the board's interrupt vector register for this group
    bool arm_vect_port = false;   // the type's enable value is written to vect_port while hooking
    std::string_view jumper_hint;
    const hw::BoardType* type = &hw::kBoardTypes[0];

    int vector() const { return irq + 8; }
    std::uint8_t mask_bit() const { return static_cast<std::uint8_t>(1u << irq); }
    // A group of four compares the low nibble of its vector register, a group of eight all
    // eight bits.
    std::uint8_t vector_bits() const { return uarts == 8 ? 0xFF : 0x0F; }
    std::uint16_t uart_base(int position) const {
        return static_cast<std::uint16_t>(base + type->uart_spacing * (position - 1));
    }
    // What the vector register reads while only the UART at `position` requests service.
    std::uint8_t vector_of(int position) const {
        const auto bit = static_cast<std::uint8_t>(1u << (position - 1));
        return type->request_bit ? bit : static_cast<std::uint8_t>(~bit);
    }
};

struct board_profile {
    std::string_view name;  // the deliverable's name, e.g. "boardqc-232x4"
    std::string_view title;
    std::string_view revised;
    int group_count = 1;
    port_group groups[2];
    line_check_kind line_check = line_check_kind::full_rs232;
    int waits_per_byte = 1;           // 10 ms waits after each test byte
    bool rearm_after_unmask = false;  // the enable value to each vect_port again once unmasked

    int port_count() const { return groups[0].uarts + (group_count > 1 ? groups[1].uarts : 0); }
    int tests_per_run() const { return 2 * 2 * port_count(); }
};

extern const board_profile profile_422x8;
extern const board_profile profile_232x4;
extern const board_profile profile_232x4b;
extern const board_profile profile_423x8;

// Filled by the interrupt handlers, cleared by the test loop before every byte.
struct interrupt_record {
    std::uint16_t int_flag = 0;
    std::uint16_t int_flag2 = 0;
    std::uint8_t vect_val = 0;
    std::uint8_t vect_val2 = 0;
};

// The whole program's state, alive for one run of the program.
struct QcState {
    QcState(plat::Pc& pc_, const board_profile& profile_) : pc(pc_), profile(profile_) {}
    plat::Pc& pc;
    const board_profile& profile;

    std::uint8_t choice = 0;
    std::int32_t test_count = 0;
    std::int32_t error_count = 0;
    hw::FarPtr saved_vector[2] = {};
    std::uint8_t mask = 0;  // working copy of the interrupt-controller mask
    int hooked_groups = 0;  // groups whose vector holds our handler
    interrupt_record rec;
};

// Error bits of one test.
constexpr std::uint16_t kErrData = 0x10;
constexpr std::uint16_t kErrInt = 0x20;
constexpr std::uint16_t kErrVector = 0x40;

// The value in four upper-case hexadecimal digits with leading zeros.
std::string hex4(std::uint16_t value);

void qc_intrp(QcState& s);
void qc_intrp2(QcState& s);
// Both passes over every port at both baud rates; prints its lines, raises the counters.
void loopback_test(QcState& s);
// The names of the error bits in the profile's order, each with its leading space.
std::string error_names(const board_profile& profile, std::uint16_t errors);
// The whole program: start-up screen, hooking, one or repeated runs, unhooking, summary.
// Returns the error count of the summary.
std::int32_t qc_main(plat::Pc& pc, const board_profile& profile);

}  // namespace boardqc
