// The board QC loopback tester: the four board profiles, the start-up screen, hooking the
// board's interrupt lines, the loopback test runs and the summary.
#include "boardqc.h"

#include "hw/io_regs.h"

namespace boardqc {

// ---------------------------------------------------------------- board profiles

const board_profile profile_422x8 = {
    .name = "boardqc-422x8",
    .title = "8 PORT RS422    Serial Number : 8801",
    .revised = "8/06 1991",
    .group_count = 2,
    .groups = {{.base = 0x2A0,
                .uarts = 4,
                .irq = 5,
                .vect_port = 0x2BF,
                .arm_vect_port = true,
                .jumper_hint = "SW-1,JP2-1,JP3-5-R,JP3-7-L ON"},
               {.base = 0x1A0,
                .uarts = 4,
                .irq = 7,
                .vect_port = 0x1BF,
                .arm_vect_port = true,
                .jumper_hint = ""}},
    .line_check = line_check_kind::rts_cts,
    .waits_per_byte = 1,
    .rearm_after_unmask = true,
};

// rearm_after_unmask is left at its default of false, so this board gets its enable value once, in
// hook_lines before the line is unmasked, and not again afterwards.
const board_profile profile_232x4 = {
    .name = "boardqc-232x4",
    .title = "VANTO 4 PORT RS232    Serial Number : MXXX????",
    .revised = "2/23 1991",
    .group_count = 1,
    .groups = {{.base = 0x2A0,
                .uarts = 4,
                .irq = 5,
                .vect_port = 0x2BF,
                .arm_vect_port = true,
                .jumper_hint = "(4,8) ON"}},
    .line_check = line_check_kind::full_rs232,
    .waits_per_byte = 2,
};

// The same board and screens; only the wait after each byte is shorter.
const board_profile profile_232x4b = [] {
    // The copy relies on profile_232x4 being defined above: objects in one file are initialised in
    // order of definition.
    board_profile p = profile_232x4;
    p.name = "boardqc-232x4b";
    p.waits_per_byte = 1;
    return p;
}();

// One group of eight, so vector_bits() is 0xFF and the whole vector register is compared. With
// arm_vect_port and rearm_after_unmask both false, hooking writes nothing to 0x2C2.
const board_profile profile_423x8 = {
    .name = "boardqc-423x8",
    .title = "VANTO 8 PORT RS423    Serial Number : ????????",
    .revised = "5/22 1991",
    .group_count = 1,
    .groups = {{.base = 0x280,
                .uarts = 8,
                .irq = 4,
                .vect_port = 0x2C2,
                .arm_vect_port = false,
                .jumper_hint = "(2,4) (3) (2,5,6) ON"}},
    .line_check = line_check_kind::dtr_dsr,
    .waits_per_byte = 1,
};

// ---------------------------------------------------------------- constants

namespace {

using Uart = hw::UartRegs;
using Pic = hw::PicRegs;

constexpr std::uint8_t kLcr8E1 = Uart::kLcr8N1 | Uart::kLcrParity | Uart::kLcrEven;
constexpr std::uint8_t kMcrInternal = Uart::kDtr | Uart::kRts | Uart::kOut2 | Uart::kLoop;
// Clears only the loop bit when ANDed with the register, leaving the other modem-control bits as
// they were read.
constexpr std::uint8_t kMcrNoLoop = static_cast<std::uint8_t>(~Uart::kLoop);

// Low divisor bytes for the standard 115200 base rate: 115200 / 48 = 2400 and 115200 / 12 = 9600.
// baud_index picks from this table and from kBaudText, so both must keep the same order.
constexpr std::uint8_t kDivisor[2] = {0x30, 0x0C};
constexpr const char* kBaudText[2] = {"  (baud=2400)  ", "  (baud=9600)  "};

// An 8E1 frame is 11 bits, about 4.6 ms at 2400 baud, so a single wait covers one byte at the
// slower rate.
constexpr unsigned kWaitMs = 10;
constexpr int kBeepHz = 440;
constexpr unsigned kBeepMs = 50;

// MSR nibble (CTS, DSR, RI, DCD) that the RS-232 plug returns for each modem step.
constexpr std::uint8_t kPlugReturn[4] = {0x0, 0x6, 0x9, 0xF};
// Bit order matches the upper half of the modem status register shifted down by four, so
// modem_check can use a nibble difference directly as error bits. The other error bits start at
// 0x10 and do not overlap.
constexpr std::uint16_t kErrCts = 0x01, kErrDsr = 0x02, kErrRi = 0x04, kErrDcd = 0x08;

const char* const kAuthor = "QC Dept.";
constexpr char kHexDigits[] = "0123456789ABCDEF";

std::uint16_t port_at(std::uint16_t base, int offset) {
    return static_cast<std::uint16_t>(base + offset);
}

}  // namespace

// Fills the digits from the right, taking the low four bits each time: 0x02BF yields F, B, 2, 0
// and reads "02BF". Unused positions come out as zeros.
std::string hex4(std::uint16_t value) {
    std::string out = "0000";
    for (int i = 3; i >= 0; --i) {
        out[static_cast<std::size_t>(i)] = kHexDigits[value & 0x0F];
        value = static_cast<std::uint16_t>(value >> 4);
    }
    return out;
}

// ---------------------------------------------------------------- interrupt handlers

namespace {

// Both handlers of a two-group board read both vector registers, group 1's first.
void record_vectors(QcState& s) {
    s.rec.vect_val = s.pc.inb(s.profile.groups[0].vect_port);
    // With a single group vect_val2 keeps the zero that the test loop put there, and groups[1] is
    // not touched.
    if (s.profile.group_count > 1) s.rec.vect_val2 = s.pc.inb(s.profile.groups[1].vect_port);
}

}  // namespace

// The handlers leave the UART alone: its receive interrupt stays pending until the test
// loop reads the byte. They do not chain to the vector's previous owner.
void qc_intrp(QcState& s) {
    // The IRQ number itself serves as the flag. one_test clears it to 0 before each byte and
    // compares it with the group's irq, so a handler that did not run shows up as an interrupt
    // error.
    s.rec.int_flag = static_cast<std::uint16_t>(s.profile.groups[0].irq);
    record_vectors(s);
    // Without the end-of-interrupt the controller would keep this line in service and hold back
    // further interrupts from it and from lower-priority lines.
    s.pc.outb(Pic::kMasterCommand, Pic::kOcw2Eoi);
}

void qc_intrp2(QcState& s) {
    s.rec.int_flag2 = static_cast<std::uint16_t>(s.profile.groups[1].irq);
    record_vectors(s);
    s.pc.outb(Pic::kMasterCommand, Pic::kOcw2Eoi);
}

// ---------------------------------------------------------------- one test run

std::string error_names(const board_profile& profile, std::uint16_t errors) {
    std::string out;
    auto name = [&](std::uint16_t bits, const char* text) {
        // All bits of a name must be set, which lets a two-line name point at the shared output.
        // For full_rs232, errors 0x06 (DSR and RI) gives " DTR DSR RI", while 0x02 alone gives "
        // DSR".
        if ((errors & bits) == bits) out += text;
    };
    switch (profile.line_check) {
        case line_check_kind::rts_cts:
            name(kErrCts, " RTS CTS");
            break;
        case line_check_kind::full_rs232:
            name(kErrDsr | kErrRi, " DTR");
            name(kErrCts | kErrDcd, " RTS");
            name(kErrCts, " CTS");
            name(kErrDsr, " DSR");
            name(kErrRi, " RI");
            name(kErrDcd, " DCD");
            break;
        case line_check_kind::dtr_dsr:
            name(kErrDsr, " DTR DSR");
            break;
    }
    name(kErrData, " DATA");
    name(kErrInt, " INT");
    name(kErrVector, " VECTOR");
    return out;
}

namespace {

// Drives the modem outputs for this step and ORs the lines that did not come back into
// the error bits.
std::uint16_t modem_check(QcState& s, std::uint16_t base, int step) {
    plat::Pc& pc = s.pc;
    if (s.profile.line_check == line_check_kind::rts_cts) {
        // RTS is bit 1 of the modem control register, so steps 0 and 1 write 0 and 2 and leave DTR
        // low. In the other branch steps 0 to 3 run through the four DTR (bit 0) and RTS (bit 1)
        // combinations.
        pc.outb(port_at(base, Uart::kMcr), static_cast<std::uint8_t>(step * 2));
    } else {
        pc.outb(port_at(base, Uart::kMcr), static_cast<std::uint8_t>(step));
    }
    // The low four bits of the status register only report changes, so they are dropped and the
    // line levels move down to bits 0 to 3.
    std::uint8_t nibble =
        static_cast<std::uint8_t>((pc.inb(port_at(base, Uart::kMsr)) & 0xF0) >> 4);
    switch (s.profile.line_check) {
        case line_check_kind::rts_cts:
            return (nibble & 0x01) != step ? kErrCts : 0;
        case line_check_kind::full_rs232:
            // XOR leaves a bit for each line that differs from the plug's pattern, stuck high or
            // stuck low. At step 2 (RTS only) 0x9 is expected; reading 0x8 leaves 0x1, which is
            // kErrCts.
            return kPlugReturn[step] ^ nibble;
        case line_check_kind::dtr_dsr:
            return (kPlugReturn[step] ^ nibble) & kErrDsr;
    }
    return 0;
}

// The order matters: while DLAB is set, the data and interrupt-enable addresses reach the divisor
// latches instead. The divisor therefore goes in first, the line-control write of 8E1 closes the
// latches, and only then can the receive interrupt be enabled.
void program_uart(plat::Pc& pc, std::uint16_t base, int baud_index, int pass) {
    pc.outb(port_at(base, Uart::kLcr), Uart::kLcrDlab);
    pc.outb(port_at(base, Uart::kDll), kDivisor[baud_index]);
    pc.outb(port_at(base, Uart::kDlm), 0x00);
    pc.outb(port_at(base, Uart::kLcr), kLcr8E1);
    pc.outb(port_at(base, Uart::kIer), Uart::kIerRx);
    std::uint8_t mcr = pc.inb(port_at(base, Uart::kMcr));
    if (pass == 1) {
        mcr |= kMcrInternal;
    } else {
        mcr &= kMcrNoLoop;
    }
    pc.outb(port_at(base, Uart::kMcr), mcr);
}

// One port at one baud rate: 24 bytes, each checked for data, interrupt and vector
// register, plus the plug's modem lines in the external pass.
void one_test(QcState& s, int group_index, int position, int port_no, int baud_index, int pass) {
    // Errors from all bytes are ORed together, so one bad byte fails the test and each kind of
    // error is named once. hook_lines must have run before, or no handler fills the record.
    plat::Pc& pc = s.pc;
    const port_group& g = s.profile.groups[group_index];
    const std::uint16_t base = g.uart_base(position);
    const int modem_steps = s.profile.line_check == line_check_kind::rts_cts ? 2 : 4;

    pc.line_text("PORT ");
    pc.line_number(port_no, 2);
    pc.line_text(kBaudText[baud_index]);
    program_uart(pc, base, baud_index, pass);

    std::uint16_t errors = 0;
    int step = 0;
    // For position 3 the request bit is 0x04, or 0xFB on a type whose bits are active low. A group
    // of four compares only the low nibble, here 0x4 or 0xB.
    const std::uint8_t expected = g.vector_of(position);
    // Sends 0, 11, 22 up to 253. The counter is an int because 253 + 11 = 264 must exceed 255 to
    // end the loop; eight bits would wrap. The 24 bytes divide evenly over two or four modem
    // steps.
    for (int byte = 0; byte <= 255; byte += 11) {
        // Clearing before the byte is sent keeps an interrupt of the previous byte from passing
        // for this one.
        s.rec = interrupt_record{};
        pc.outb(port_at(base, Uart::kRbrThr), static_cast<std::uint8_t>(byte));
        for (int w = 0; w < s.profile.waits_per_byte; ++w) pc.delay(kWaitMs);
        // The handler has run inside the platform calls above; the record is read fresh.
        if (pc.inb(port_at(base, Uart::kRbrThr)) != byte) errors |= kErrData;
        const std::uint16_t flag = group_index == 0 ? s.rec.int_flag : s.rec.int_flag2;
        if (flag != g.irq) errors |= kErrInt;
        const std::uint8_t seen = group_index == 0 ? s.rec.vect_val : s.rec.vect_val2;
        if ((seen ^ expected) & g.vector_bits()) errors |= kErrVector;
        if (pass == 2) {
            errors |= modem_check(s, base, step);
            step = (step + 1) % modem_steps;
        }
    }

    if (errors != 0) {
        pc.line_text(error_names(s.profile, errors));
        pc.line_text(" ERROR -----> FAIL");
        pc.line_end();
        pc.sound(kBeepHz);
        pc.delay(kBeepMs);
        pc.nosound();
        // Counts failed tests, not failed bytes or lines: a port with several errors at one baud
        // rate adds one.
        ++s.error_count;
    } else {
        pc.line_text(" Pass");
        pc.line_end();
    }
    ++s.test_count;
}

}  // namespace

// Expects the lines to be hooked, and leaves the counters running so that repeated runs add up.
// With eight ports each pass makes 16 tests, so the headings of the first run show # 0 and # 16.
void loopback_test(QcState& s) {
    plat::Pc& pc = s.pc;
    for (int pass = 1; pass <= 2; ++pass) {
        pc.line_text(pass == 1 ? "              Internal Loopback Test : #"
                               : "              External Loopback Test : #");
        pc.line_number(s.test_count, 0);
        pc.line_end();
        pc.line_end();
        int port_no = 1;
        for (int gi = 0; gi < s.profile.group_count; ++gi) {
            for (int position = 1; position <= s.profile.groups[gi].uarts; ++position) {
                for (int baud_index = 0; baud_index < 2; ++baud_index)
                    one_test(s, gi, position, port_no, baud_index, pass);
                // port_no runs on across groups while position restarts at 1, because addresses
                // and vector bits are relative to the group. On the 422x8 board, port 5 is
                // position 1 of the second group.
                ++port_no;
            }
        }
        pc.line_end();
    }
}

// ---------------------------------------------------------------- main sequence

namespace {

void show_group(plat::Pc& pc, const port_group& g, const char* indent) {
    pc.line_text(std::string(indent) + "IRQ = ");
    pc.line_number(g.irq, 0);
    pc.line_end();
    pc.line_text(std::string(indent) + "VECTOR = " + hex4(g.vect_port));
    pc.line_end();
    pc.line_text(std::string(indent) + "PORT I/O = " + hex4(g.base));
    pc.line_end();
    pc.line_text(std::string(indent) + std::string(g.jumper_hint));
    pc.line_end();
    pc.line_end();
}

void start_screen(QcState& s) {
    plat::Pc& pc = s.pc;
    const board_profile& p = s.profile;
    pc.line_text(std::string(p.title) + "            QC PROGRAM V1.0");
    pc.line_end();
    pc.line_text("Revised : " + std::string(p.revised) + "   by " + kAuthor);
    pc.line_end();
    pc.line_end();
    show_group(pc, p.groups[0], "                           ");
    if (p.group_count > 1) show_group(pc, p.groups[1], "                    second ");
    pc.line_end();
    pc.line_text("              Please make sure a loopback plug be connected!");
    pc.line_end();
    pc.line_end();
    pc.line_end();
    pc.line_text("                      \"T\"  : Heavy duty test");
    pc.line_end();
    pc.line_text("                     Other : Normal test");
    pc.line_end();
    // The line is left open so that qc_main can echo the chosen key behind the prompt.
    pc.line_text("                      Choice :");
}

void hook_lines(QcState& s) {
    plat::Pc& pc = s.pc;
    const board_profile& p = s.profile;
    // Starting from the current mask preserves the bits of lines that do not belong to this board.
    // With IRQ 5 and 7, a mask of 0xFF becomes 0x5F.
    s.mask = pc.inb(Pic::kMasterMask);
    for (int gi = 0; gi < p.group_count; ++gi) {
        const port_group& g = p.groups[gi];
        s.saved_vector[gi] = pc.getvect(g.vector());
        // Raised after the old vector is saved but before ours is set, so HookGuard has a valid
        // vector to put back if anything from here on ends the run.
        s.hooked_groups = gi + 1;
        pc.setvect(g.vector(),
                   pc.code_address(gi == 0 ? std::function<void()>([&s] { qc_intrp(s); })
                                           : std::function<void()>([&s] { qc_intrp2(s); })));
        s.mask = static_cast<std::uint8_t>(s.mask & ~g.mask_bit());
        if (g.arm_vect_port) pc.outb(g.vect_port, g.type->enable_value);
    }
    // Unmasking comes after every handler is installed; otherwise an interrupt could reach the
    // previous owner of the vector.
    pc.outb(Pic::kMasterMask, s.mask);
    if (p.rearm_after_unmask)
        for (int gi = 0; gi < p.group_count; ++gi)
            pc.outb(p.groups[gi].vect_port, p.groups[gi].type->enable_value);
}

void unhook_lines(QcState& s) {
    plat::Pc& pc = s.pc;
    s.mask = pc.inb(Pic::kMasterMask);
    for (int gi = 0; gi < s.profile.group_count; ++gi) {
        const port_group& g = s.profile.groups[gi];
        pc.setvect(g.vector(), s.saved_vector[gi]);
        s.mask = static_cast<std::uint8_t>(s.mask | g.mask_bit());
    }
    pc.outb(Pic::kMasterMask, s.mask);
    // Cleared last: if a call above ends the run, HookGuard still restores all groups; once it is
    // zero, the guard does nothing.
    s.hooked_groups = 0;
}

// A run that ends early (the machine halts, the process is told to stop) still leaves
// no handler of ours in the vector table and the group lines masked. Nothing here may
// wait or throw.
struct HookGuard {
    QcState& s;
    ~HookGuard() {
        if (s.hooked_groups == 0) return;
        int vectors[2] = {};
        std::uint16_t lines = 0;
        for (int gi = 0; gi < s.hooked_groups; ++gi) {
            vectors[gi] = s.profile.groups[gi].vector();
            lines = static_cast<std::uint16_t>(lines | s.profile.groups[gi].mask_bit());
        }
        s.pc.restore_vectors_and_mask(vectors, s.saved_vector, s.hooked_groups, lines);
    }
};

// Discards the key that ended heavy-duty mode; an extended key is two bytes, and its scan
// code must not be left behind for whatever runs next.
void discard_key(plat::Pc& pc) {
    // An extended key arrives as 0 followed by its scan code. The kbhit test keeps the second read
    // from blocking when no further byte is there.
    if (pc.getch() == 0 && pc.kbhit()) pc.getch();
}

}  // namespace

std::int32_t qc_main(plat::Pc& pc, const board_profile& profile) {
    QcState s(pc, profile);
    // Declared after s, so it is destroyed first and its reference is still valid, and before
    // hook_lines, so it also covers an exit while waiting for the choice.
    HookGuard guard{s};
    pc.clrscr();
    start_screen(s);
    s.test_count = 0;
    s.error_count = 0;
    hook_lines(s);

    s.choice = static_cast<std::uint8_t>(pc.getch());
    pc.line_char(s.choice);
    pc.line_end();
    if (s.choice == 't' || s.choice == 'T') {
        // Heavy-duty mode makes at least one run and looks for a key only between runs, so a run
        // in progress is completed before the summary.
        loopback_test(s);
        while (!pc.kbhit()) loopback_test(s);
        discard_key(pc);
    } else {
        loopback_test(s);
    }

    unhook_lines(s);
    pc.line_text("Test Complete !!");
    pc.line_text("    Total Test Count : ");
    pc.line_number(s.test_count, 0);
    pc.line_text("    Total Error Count : ");
    pc.line_number(s.error_count, 0);
    pc.line_end();
    return s.error_count;
}

}  // namespace boardqc
