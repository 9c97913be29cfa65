// The device side of the driver: its file image, the request entries and the load
// sequence that checks the system, hooks the board and the timer and programs the UARTs.
#include <array>
#include <memory>
#include <string_view>
#include <vector>

#include "driver/device_line.h"
#include "driver/driver.h"

namespace vanto {

namespace {

// ---------------------------------------------------------------- the image

constexpr std::string_view kDeviceName16 = "VANTOF16", kDeviceName08 = "VANTOF08";

// Indexed by baud index. A zero marks an index without a divisor (1, 6 and 20), which
// set_port_params refuses through divisor_at.
constexpr std::uint16_t kDivisorTable[22] = {2304, 0,  1536, 1047, 857, 768, 0, 384, 192, 96, 64,
                                             58,   48, 32,   24,   16,  12,  6, 3,   2,   0,  1};
// Index 17 selects divisor 6. It is both the image's setting for each port and the fallback in
// program_divisor.
constexpr std::uint8_t kDefaultBaudIndex = 17;

// Load-time messages, in the order they lie in the load-time part.
enum Msg {
    kBadIrq,
    kBanner,
    kBadOs,
    kXiosError,
    kNoFlags,
    kParamsError,
    kUnsettled,
    kNotInstalled,
    kReport,
    kMsgCount
};

// The dots are fields that report() overwrites in place, so their order must match its values
// array: eight addresses and a vector for each board, then IRQ and port count.
constexpr std::string_view kReport16 =
    "  Board adresses 1    : ...H ...H ...H ...H ...H ...H ...H ...H\n\r"
    "  IRQ vector          : ...H\n\r"
    "  Board adresses 2    : ...H ...H ...H ...H ...H ...H ...H ...H\n\r"
    "  IRQ vector          : ...H\n\r"
    "  Irq                 : ..\n\r"
    "  Open ports          : ..\n\r$";
constexpr std::string_view kReport08 =
    "  Board adresses 1    : ...H ...H ...H ...H ...H ...H ...H ...H\n\r"
    "  IRQ vector          : ...H\n\r"
    "  Irq                 : ..\n\r"
    "  Open ports          : ..\n\r$";

// Entries must stand in Msg order, because message_offset finds a text by adding the lengths
// before it. Each ends in "$", which stops both the DOS output call and the field scans; no
// terminating zero is stored.
constexpr std::string_view kMessages[kMsgCount] = {
    "...Bad IRQ, possible value in 2 3 4 5 6 7 10 11 12 15\n\r$",
    " VANTO FIFO driver 1.00  (c) 1991 Vanto Data Systems\r\n$",
    "...Bad O.S. Version$",
    "...XIOS error$",
    "...Not enough system flags$",
    "...Function error (get ports parameters)$",
    "...UART at ...H never settles$",
    "...Driver not installed \n\r$",
    kPorts == 16 ? kReport16 : kReport08,
};

// Passing kMsgCount gives the offset just past the last text, which is the size of the whole
// image.
constexpr std::uint16_t message_offset(int m) {
    std::size_t off = kLayout.load_time;
    for (int i = 0; i < m; ++i) off += kMessages[i].size();
    return static_cast<std::uint16_t>(off);
}

constexpr std::size_t kImageSize = message_offset(kMsgCount);
// Offsets are 16 bits wide and the module descriptor narrows the size to 16 bits, so a larger
// image must not compile.
static_assert(kImageSize < 0x10000);

// Everything starts as zero, so what is not set below has a meaning too: equal ring heads and
// tails are empty rings, and zero waiter marks mean nobody waits.
constexpr std::array<std::uint8_t, kImageSize> build_image() {
    std::array<std::uint8_t, kImageSize> img{};
    auto put16 = [&img](int off, std::uint16_t v) {
        img[off] = static_cast<std::uint8_t>(v);
        img[off + 1] = static_cast<std::uint8_t>(v >> 8);
    };
    const Layout& l = kLayout;
    // A link of FFFF:FFFF marks the last driver in a DOS device chain; attribute bit 15 below
    // marks a character device.
    put16(l.link, 0xFFFF);
    put16(l.link + 2, 0xFFFF);
    put16(l.attribute, 0x8000);
    put16(l.strategy_ptr, l.strategy);
    put16(l.interrupt_ptr, l.interrupt);
    std::string_view name = kPorts == 16 ? kDeviceName16 : kDeviceName08;
    for (int i = 0; i < 8; ++i) img[l.name + i] = static_cast<std::uint8_t>(name[i]);

    // These defaults are in force until parse_options reads them back and lets the device line
    // replace them.
    put16(l.irq_number, 5);
    put16(l.board_base, 0x180);
    put16(l.vect_port, 0x1C2);
    if (kBoards == 2) {
        put16(l.board_base + 2, 0x280);
        put16(l.vect_port + 2, 0x2C2);
    }
    put16(l.port_params, 1);
    put16(l.port_count, kPorts);
    for (int p = 0; p < kPorts; ++p) {
        img[l.baud_index + p] = kDefaultBaudIndex;
        img[l.modem_control + p] = Uart::kDtr | Uart::kRts;
        img[l.line_control + p] = 0x03;
        img[l.flow_mode + p] = kFlowRtsCts;
        // Stored low byte first, so 0x13 (XOFF) lies at the even offset and 0x11 (XON) after it,
        // the order in which set_port_params writes bytes 10 and 11.
        put16(l.xoff_xon + 2 * p, 0x1113);
        // The gate must start open: with zero here output_char would wait before the first byte.
        put16(l.tx_enabled + 2 * p, kGateOpen);
    }
    for (int i = 0; i < 22; ++i) put16(l.divisors + 2 * i, kDivisorTable[i]);
    put16(l.startup_ticks, kStartupTicks);
    // Each resident entry's bytes: a far return, standing for the routine's code.
    for (int e : {l.strategy, l.interrupt, l.serial_dispatch, l.board_interrupt, l.tick_hook})
        img[e] = 0xCB;
    for (int m = 0; m < kMsgCount; ++m) {
        std::uint16_t off = message_offset(m);
        for (std::size_t i = 0; i < kMessages[m].size(); ++i)
            img[off + i] = static_cast<std::uint8_t>(kMessages[m][i]);
    }
    return img;
}

constexpr std::array<std::uint8_t, kImageSize> kImage = build_image();

// ---------------------------------------------------------------- load-time helpers

// DOS string output of the message at `off` in the driver's segment.
void print_at(Driver& d, std::uint16_t off) {
    Cpu& c = d.cpu;
    c.regs.ax = 0x0900;
    c.regs.ds = d.seg;
    c.regs.dx = off;
    c.intr(0x21);
}

void print(Driver& d, Msg m) {
    print_at(d, message_offset(m));
}

// A far call to the XIOS entry of the system data segment.
std::uint16_t xios(Driver& d, std::uint16_t function) {
    // system_data_segment must already be stored, so system_check has to come first. Callers load
    // CX, DX, ES and DI beforehand; only DS and AX are set here.
    Cpu& c = d.cpu;
    std::uint16_t sds = system_data_segment(d);
    c.regs.ds = sds;
    c.regs.ax = function;
    c.call_far(c.peek_far(FarPtr{sds, 0x28}));
    return c.regs.ax;
}

// In a DOS status word bit 8 is done and bit 15 is error, with the error code in the low byte:
// 0x0C general failure, 0x03 unknown command.
constexpr std::uint16_t kStatusDone = 0x0100, kStatusFailed = 0x810C, kStatusUnknown = 0x8103;
constexpr int kRhCommand = 2, kRhStatus = 3, kRhBreak = 14, kRhLine = 18;

// Follows the pointer that strategy stored, so a strategy call must come before any use of the
// request.
FarPtr request(Driver& d, int field) {
    FarPtr rh = d.cpu.peek_far(at(d, kLayout.request_header));
    return FarPtr{rh.seg, static_cast<std::uint16_t>(rh.off + field)};
}

// DOS keeps the driver's memory up to the break address. Offset 0 therefore keeps nothing, while
// load_time drops only the message part.
void set_results(Driver& d, std::uint16_t status, std::uint16_t break_off) {
    d.cpu.poke16(request(d, kRhStatus), status);
    d.cpu.poke_far(request(d, kRhBreak), FarPtr{d.seg, break_off});
}

// Returns false so that a check can print, set the failed status and leave in one statement.
bool fail(Driver& d, Msg m) {
    print(d, m);
    print(d, kNotInstalled);
    set_results(d, kStatusFailed, 0);
    return false;
}

// The device line, from its far pointer up to its CR or LF (at most to the end of its
// segment).
LineOptions parse_options(Driver& d) {
    // Starting from the values in the segment lets an option that is absent or zero leave its
    // setting as it was.
    LineOptions opts;
    opts.irq_number = get16(d, kLayout.irq_number);
    for (int b = 0; b < kBoards; ++b) {
        opts.board_base[b] = get16(d, kLayout.board_base + 2 * b);
        opts.vect_port[b] = get16(d, kLayout.vect_port + 2 * b);
    }
    FarPtr line = d.cpu.peek_far(request(d, kRhLine));
    std::vector<std::uint8_t> text;
    // The sum is formed in size_t, so it cannot wrap to the segment's start: a line at offset
    // 0xFFF0 yields at most 16 bytes.
    for (std::size_t len = 0; line.off + len <= 0xFFFF; ++len) {
        std::uint8_t c = d.cpu.peek(FarPtr{line.seg, static_cast<std::uint16_t>(line.off + len)});
        text.push_back(c);
        if (c == 0x0D || c == 0x0A) break;
    }
    parse_device_line(text.data(), text.size(), kBoards == 2, opts);
    // Later steps read these settings from the segment, not from opts; init uses opts only for the
    // count of bad IRQ messages.
    set16(d, kLayout.irq_number, opts.irq_number);
    for (int b = 0; b < kBoards; ++b) {
        set16(d, kLayout.board_base + 2 * b, opts.board_base[b]);
        set16(d, kLayout.vect_port + 2 * b, opts.vect_port[b]);
    }
    return opts;
}

bool system_check(Driver& d) {
    Cpu& c = d.cpu;
    c.regs.ax = 0x4451;
    c.intr(0x21);
    if (c.regs.carry || c.regs.ah() != 0x14 || c.regs.al() < 0x60) return fail(d, kBadOs);
    c.regs.cx = 0x9A;
    c.intr(0xE0);
    // Must be stored before current_process and xios, which both work through this segment.
    set16(d, kLayout.system_data_segment, c.regs.es);
    c.regs.cx = 8;
    c.regs.es = current_process(d);
    std::uint16_t hook = xios(d, 0x0E);
    // Both 0 and 0xFFFF count as failure; any other value is the hook slot's offset within the
    // system data segment.
    if (hook == 0 || hook == 0xFFFF) return fail(d, kXiosError);
    set16(d, kLayout.hook_offset, hook);
    return true;
}

// Takes two flags for each port, numbered like the waiter marks: 2p for a reader of port p and 2p
// + 1 for a writer. 0xFF in AL ends the load.
bool take_flags(Driver& d) {
    Cpu& c = d.cpu;
    for (int k = 0; k < 2 * kPorts; ++k) {
        c.regs.cx = 0x57;
        c.intr(0xE0);
        if (c.regs.al() == 0xFF) return fail(d, kNoFlags);
        set8(d, kLayout.flag_number + k, c.regs.al());
    }
    return true;
}

bool get_port_params(Driver& d) {
    Cpu& c = d.cpu;
    c.regs.cx = kPorts;
    c.regs.dx = 0;
    // ES:DI hands over the address of the driver's own port_params block, whose port_count
    // serial_dispatch later checks on every call.
    c.regs.es = d.seg;
    c.regs.di = kLayout.port_params;
    if (xios(d, 0x34) == 0xFFFF) return fail(d, kParamsError);
    return true;
}

// The two interrupt controllers have separate vector ranges: IRQ 5 gives 0x0D, and IRQ 10 gives
// 0x70 + 2 = 0x72.
int irq_vector(std::uint16_t irq) {
    return irq < 8 ? 0x08 + irq : 0x70 + irq - 8;
}

// What the hooks replaced, so that a load that fails after hooking leaves nothing behind.
struct Unhook {
    FarPtr hook_slot, irq_vector;
};

Unhook hook(Driver& d) {
    Cpu& c = d.cpu;
    const FarPtr slot{system_data_segment(d), get16(d, kLayout.hook_offset)};
    const int irq_vec = irq_vector(get16(d, kLayout.irq_number));
    // The old timer vector is not kept here, since it lies in old_tick in the segment. The IRQ's
    // vector cannot be the timer's 0x08, because irq_accepted leaves out IRQ 0.
    Unhook before{c.peek_far(slot), c.getvect(irq_vec)};
    // Interrupts stay off until all three hooks are in place, so no tick can reach tick_hook
    // before old_tick holds the previous vector.
    c.disable();
    c.poke_far(slot, at(d, kLayout.serial_dispatch));
    c.setvect(irq_vec, at(d, kLayout.board_interrupt));
    c.poke_far(at(d, kLayout.old_tick), c.getvect(0x08));
    c.setvect(0x08, at(d, kLayout.tick_hook));
    c.enable();
    return before;
}

// A failed load keeps no memory, so no vector may still point into it. The hook offset and IRQ
// number must be unchanged since hook(), as they say where to restore.
void unhook(Driver& d, const Unhook& before) {
    Cpu& c = d.cpu;
    c.disable();
    c.poke_far(FarPtr{system_data_segment(d), get16(d, kLayout.hook_offset)}, before.hook_slot);
    c.setvect(irq_vector(get16(d, kLayout.irq_number)), before.irq_vector);
    c.setvect(0x08, c.peek_far(at(d, kLayout.old_tick)));
    c.enable();
}

// "...H" in the message at `off` takes the last three hexadecimal digits of `value`.
void fill_hex3(Driver& d, std::uint16_t off, std::uint16_t value) {
    const char* hex = "0123456789ABCDEF";
    for (std::uint16_t i = off; get8(d, i) != '$'; ++i) {
        // The check for "H" passes over the dots that open the message itself; in "...UART at
        // ...H" only the second group is a field.
        if (get8(d, i) != '.' || get8(d, i + 1) != '.' || get8(d, i + 2) != '.' ||
            get8(d, i + 3) != 'H')
            continue;
        for (int k = 0; k < 3; ++k)
            set8(d, i + k, static_cast<std::uint8_t>(hex[(value >> (4 * (2 - k))) & 0xF]));
        return;
    }
}

// The order matters: the divisor is set first, then FIFO and interrupt enables, and drain clears
// pending causes before DTR and RTS are set. A false result makes init undo the hooks.
bool program_uart(Driver& d, int p) {
    program_divisor(d, p);
    write_reg(d, p, Uart::kIirFcr, kFifoSetting);
    write_reg(d, p, Uart::kIer, kIerSetting);
    if (!drain(d, p)) return false;
    write_reg(d, p, Uart::kMcr, get8(d, kLayout.modem_control + p) & (Uart::kDtr | Uart::kRts));
    // Gives last_msr a current value, which the get-parameters operation returns to callers.
    set8(d, kLayout.last_msr + p, read_reg(d, p, Uart::kMsr));
    return true;
}

// Called once all UARTs are programmed and drained, so the IRQ is not unmasked for half-prepared
// ports.
void enable_boards(Driver& d) {
    Cpu& c = d.cpu;
    for (int b = 0; b < kBoards; ++b) c.outb(get16(d, kLayout.vect_port + 2 * b), 0x80);
    std::uint16_t irq = get16(d, kLayout.irq_number);
    std::uint16_t mask_port = irq < 8 ? Pic::kMasterMask : Pic::kSlaveMask;
    c.disable();
    std::uint8_t mask = c.inb(mask_port);
    // A clear mask bit lets the IRQ through. IRQ 10 is bit 10 & 7 = 2 of the slave's mask; the
    // other bits stay as read, with interrupts off between read and write.
    c.outb(mask_port, static_cast<std::uint8_t>(mask & ~(1u << (irq & 7))));
    c.enable();
}

// Fills the report's fields in order: "...H" takes the last three hexadecimal digits of the
// next value, ".." its tens and units (a tens digit 0 shown as a space).
void report(Driver& d) {
    // Room for two boards of eight addresses and a vector, plus IRQ and port count: 20 values, of
    // which a one-board build fills 11.
    std::uint16_t values[2 * 9 + 2];
    int n = 0;
    for (int b = 0; b < kBoards; ++b) {
        for (int i = 0; i < 8; ++i) values[n++] = get16(d, kLayout.uart_base + 2 * (8 * b + i));
        values[n++] = get16(d, kLayout.vect_port + 2 * b);
    }
    values[n++] = get16(d, kLayout.irq_number);
    values[n++] = get16(d, kLayout.port_count);
    const char* hex = "0123456789ABCDEF";
    std::uint16_t off = message_offset(kReport);
    int v = 0;
    for (std::uint16_t i = off; get8(d, i) != '$'; ++i) {
        if (get8(d, i) != '.' || get8(d, i + 1) != '.') continue;
        std::uint16_t x = values[v++];
        // A third dot tells an address field from a two-digit one.
        if (get8(d, i + 2) == '.') {
            for (int k = 0; k < 3; ++k)
                set8(d, i + k, static_cast<std::uint8_t>(hex[(x >> (4 * (2 - k))) & 0xF]));
            // Together with the loop's own step this passes the "H", so the digits just written
            // are not scanned again.
            i += 3;
        } else {
            // IRQ 5 becomes " 5" and 16 ports become "16".
            int tens = (x / 10) % 10;
            set8(d, i, static_cast<std::uint8_t>(tens ? '0' + tens : ' '));
            set8(d, i + 1, static_cast<std::uint8_t>('0' + x % 10));
            i += 1;
        }
    }
    print(d, kReport);
}

}  // namespace

// ---------------------------------------------------------------- resident

std::uint16_t divisor_at(Driver& d, std::uint8_t index) {
    // The bound keeps an index above 21 from reading the ring heads, which follow the table in the
    // segment.
    return index > 21 ? 0 : get16(d, kLayout.divisors + 2 * index);
}

std::uint16_t current_process(Driver& d) {
    // Two steps within the system data segment: the word at 0x68 is the offset of an entry, and
    // the word 0x10 into that entry is the result.
    std::uint16_t sds = system_data_segment(d);
    std::uint16_t entry = d.cpu.peek16(FarPtr{sds, 0x68});
    return d.cpu.peek16(FarPtr{sds, static_cast<std::uint16_t>(entry + 0x10)});
}

void strategy(Driver& d) {
    // Only records where the request is; the work waits for interrupt_entry.
    d.cpu.poke_far(at(d, kLayout.request_header), FarPtr{d.cpu.regs.es, d.cpu.regs.bx});
}

void interrupt_entry(Driver& d) {
    // init loads registers for its system calls, so the caller's set is put back whole; results
    // travel in the request header alone.
    xios::Regs saved = d.cpu.regs;
    if (d.cpu.peek(request(d, kRhCommand)) == 0) {
        init(d);
    } else {
        d.cpu.poke16(request(d, kRhStatus), kStatusUnknown);
    }
    d.cpu.regs = saved;
}

// Divisor latch and line control of port p: the part of the programming sequence that
// set_port_params runs again (there with interrupts disabled around it).
void program_divisor(Driver& d, int p) {
    // While DLAB is set, the data and interrupt-enable addresses reach the divisor latch instead.
    // The final line-control write clears it again through the 0x7F mask.
    write_reg(d, p, Uart::kLcr, read_reg(d, p, Uart::kLcr) | Uart::kLcrDlab);
    std::uint16_t div = divisor_at(d, get8(d, kLayout.baud_index + p));
    // A stored index without a divisor must not program zero, so index 17's divisor is used.
    if (div == 0) div = kDivisorTable[kDefaultBaudIndex];
    write_reg(d, p, Uart::kDll, static_cast<std::uint8_t>(div));
    // Divisor 2304 is 0x0900, so the low latch byte gets 0 and the high one 9.
    write_reg(d, p, Uart::kDlm, static_cast<std::uint8_t>(div >> 8));
    write_reg(d, p, Uart::kLcr, get8(d, kLayout.line_control + p) & 0x7F);
}

// Reads whatever the UART holds until it says no interrupt is pending (an absent UART
// reads 0xFF and ends the loop at once). Registers that never say so (the base names no
// UART, or part of another's) end it after kDrainPasses: false then.
bool drain(Driver& d, int p) {
    for (int pass = 0; pass < kDrainPasses; ++pass) {
        read_reg(d, p, Uart::kRbrThr);
        read_reg(d, p, Uart::kLsr);
        read_reg(d, p, Uart::kRbrThr);
        read_reg(d, p, Uart::kMsr);
        // Reading this register also clears a transmitter-empty cause; the second read then shows
        // whether anything is still pending.
        read_reg(d, p, Uart::kIirFcr);
        if (read_reg(d, p, Uart::kIirFcr) & Uart::kIirNone) return true;
    }
    return false;
}

void init(Driver& d) {
    LineOptions opts = parse_options(d);
    for (int i = 0; i < opts.bad_irq_messages; ++i) print(d, kBadIrq);
    print(d, kBanner);
    // The checks stop at the first failure, which has already reported itself and set the status.
    // system_check must lead, as it stores the segment the others use, and no vector has changed
    // yet.
    if (!system_check(d) || !take_flags(d) || !get_port_params(d)) return;
    const Unhook before = hook(d);
    for (int p = 0; p < kPorts; ++p) {
        int b = p / 8;
        // Each UART takes 8 port addresses: with the default bases, port 10 is the third on the
        // second board, 0x280 + 8 * 2 = 0x290.
        set16(d, kLayout.uart_base + 2 * p,
              static_cast<std::uint16_t>(get16(d, kLayout.board_base + 2 * b) + 8 * (p % 8)));
    }
    for (int p = 0; p < kPorts; ++p) {
        if (program_uart(d, p)) continue;
        unhook(d, before);
        // The address must be in the text before fail prints it.
        fill_hex3(d, message_offset(kUnsettled), uart_base(d, p));
        fail(d, kUnsettled);
        return;
    }
    enable_boards(d);
    report(d);
    // The break at load_time gives up the messages, so nothing may print them after this.
    set_results(d, kStatusDone, kLayout.load_time);
}

}  // namespace vanto

// ---------------------------------------------------------------- the driver file's entry

namespace {

void attach(xios::Cpu& cpu, std::uint16_t seg) {
    using namespace vanto;
    // Each registered entry holds its own copy of this pointer, so the Driver lives as long as any
    // of them. It refers to cpu and does not own it.
    auto d = std::make_shared<Driver>(Driver{cpu, seg});
    auto entry = [&](std::uint16_t off, void (*fn)(Driver&)) {
        cpu.add_code_at(at(*d, off), [d, fn] { fn(*d); });
    };
    // These offsets are the ones build_image puts in the header and marks with a far return, so
    // both lists must stay in step.
    entry(kLayout.strategy, strategy);
    entry(kLayout.interrupt, interrupt_entry);
    entry(kLayout.serial_dispatch, serial_dispatch);
    entry(kLayout.board_interrupt, board_interrupt);
    entry(kLayout.tick_hook, tick_hook);
}

const xios::DriverModule kModule{xios::kAbiVersion, vanto::kImage.data(),
                                 static_cast<std::uint16_t>(vanto::kImage.size()), attach};

}  // namespace

// C linkage and default visibility keep the symbol's plain name visible to a loader. The
// descriptor and image are static, so the pointer holds while the module stays loaded.
extern "C" __attribute__((visibility("default"))) const xios::DriverModule* xios_driver_module() {
    return &kModule;
}
