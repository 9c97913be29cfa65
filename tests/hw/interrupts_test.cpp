// The 8259 pair, the vector table and interrupt delivery as a program sees them through
// the platform: masks, priority, cascade, end of interrupt, nesting, the interrupt flag.
#include <gtest/gtest.h>

#include <string>

#include "hw_fixture.h"
#include "platform/pc.h"

namespace {

using hw::FarPtr;

// Hooks handlers that write to a shared log, pulses IRQ lines, and compares the log with the order
// in which a PC would have run them. Raising a line only latches a request; a handler runs at a
// later platform call, which is why the tests read port 0x80 after a pulse, or when the interrupt
// flag is set again. Most sequences first open the controller masks, and what a handler sends as
// end of interrupt decides what may follow it.
struct InterruptTest : hwtest::MachineFixture, ::testing::Test {
    plat::Pc pc{m};
    std::string log;

    // A handler on IRQ n that logs its entry and exit, and what it saw of the flag.
    void hook(int irq, std::function<void()> body = {}, bool eoi = true) {
        // IRQ 0-7 use vectors 0x08-0x0F and IRQ 8-15 use 0x70-0x77, so IRQ 5 is 0x0D and IRQ 10 is
        // 0x72.
        int vec = irq < 8 ? 0x08 + irq : 0x70 + irq - 8;
        // The body is captured by value because the handler runs long after hook() has returned.
        pc.setvect(vec, pc.code_address([this, irq, body, eoi] {
            log += "<" + std::to_string(irq) + (m.interrupts_enabled() ? "+" : "");
            if (body) body();
            if (eoi) {
                // A slave IRQ occupies both controllers, so both need the end of interrupt.
                if (irq >= 8) pc.outb(0xA0, 0x20);
                pc.outb(0x20, 0x20);
            }
            log += ">";
        }));
    }
    // Dropping the line again lets the next pulse make a new rising edge.
    void pulse(int irq) {
        m.set_irq(irq, true);
        m.set_irq(irq, false);
    }
    void unmask_all() {
        pc.outb(0x21, 0x00);
        pc.outb(0xA1, 0x00);
    }
};

TEST_F(InterruptTest, MasksReadBackAndStartAsABootedPc) {
    // 0xB8 leaves IRQ 0, 1, 2 and 6 open; 0x3F on the slave leaves 14 and 15 open.
    EXPECT_EQ(pc.inb(0x21), 0xB8);
    EXPECT_EQ(pc.inb(0xA1), 0x3F);
    pc.outb(0x21, 0xA5);
    pc.outb(0xA1, 0x5A);
    EXPECT_EQ(pc.inb(0x21), 0xA5);
    EXPECT_EQ(pc.inb(0xA1), 0x5A);

    hw::MachineConfig cfg = hwtest::virtual_clock();
    cfg.master_mask = 0x12;
    cfg.slave_mask = 0x34;
    hw::Machine other(cfg);
    EXPECT_EQ(other.in(0x21), 0x12);
    EXPECT_EQ(other.in(0xA1), 0x34);
}

TEST_F(InterruptTest, MaskedRequestWaitsForItsUnmask) {
    hook(5);
    pulse(5);  // masked in 0xB8
    pc.inb(0x80);
    EXPECT_EQ(log, "");
    // 0x98 is 0xB8 with bit 5 cleared, which opens IRQ 5 alone.
    pc.outb(0x21, 0x98);
    EXPECT_EQ(log, "") << "delivered at the next platform call, not inside the write";
    pc.inb(0x80);
    EXPECT_EQ(log, "<5>") << "the edge was latched while masked";
}

TEST_F(InterruptTest, FixedPriorityAndEndOfInterrupt) {
    unmask_all();
    for (int irq : {3, 4, 7, 10}) hook(irq);
    pc.disable();
    for (int irq : {7, 10, 4, 3}) pulse(irq);
    pc.inb(0x80);
    EXPECT_EQ(log, "") << "nothing while the flag is clear";
    // All four handlers run inside this call, each one's end of interrupt letting the next in.
    pc.enable();
    EXPECT_EQ(log, "<10><3><4><7>") << "IRQ 8-15 rank at the cascade input, above IRQ 3";
}

TEST_F(InterruptTest, WithoutEndOfInterruptTheLineAndLowerOnesStayBlocked) {
    unmask_all();
    hook(4, {}, false);
    hook(6);
    hook(3);
    pulse(4);
    pc.inb(0x80);
    pulse(4);
    pulse(6);
    pc.inb(0x80);
    EXPECT_EQ(log, "<4>") << "IRQ 4 in service holds off itself and IRQ 6";
    // IRQ 3's own end of interrupt clears the highest level in service, which is 3, so IRQ 4 stays
    // in service afterwards.
    pulse(3);
    pc.inb(0x80);
    EXPECT_EQ(log, "<4><3>") << "a higher priority still gets through";
    pc.outb(0x20, 0x20);
    pc.inb(0x80);
    // This second run of IRQ 4 sends no end of interrupt either, so IRQ 6 has to wait for one
    // more.
    EXPECT_EQ(log, "<4><3><4>") << "the second edge of IRQ 4 was kept";
    pc.outb(0x20, 0x20);
    pc.inb(0x80);
    EXPECT_EQ(log, "<4><3><4><6>");
}

TEST_F(InterruptTest, EdgeTriggeredRequestsNeedANewRisingEdge) {
    unmask_all();
    hook(3);
    m.set_irq(3, true);
    pc.inb(0x80);
    pc.inb(0x80);
    EXPECT_EQ(log, "<3>") << "a line held high interrupts once";
    m.set_irq(3, false);
    m.set_irq(3, true);
    pc.inb(0x80);
    EXPECT_EQ(log, "<3><3>");
}

TEST_F(InterruptTest, CascadeNeedsEndOfInterruptAtBothControllers) {
    unmask_all();
    bool slave_only = true;
    // Vector 0x73 is IRQ 11. It is hooked by hand because hook() would also acknowledge the
    // master.
    pc.setvect(0x73, pc.code_address([&] {
        log += "<11>";
        pc.outb(0xA0, 0x20);
        if (!slave_only) pc.outb(0x20, 0x20);
    }));
    hook(3);
    pulse(11);
    pc.inb(0x80);
    pulse(3);
    pc.inb(0x80);
    EXPECT_EQ(log, "<11>") << "the master still has the cascade in service";
    pc.outb(0x20, 0x20);
    pc.inb(0x80);
    EXPECT_EQ(log, "<11><3>");
    slave_only = false;
    // Vector 0x71, that of IRQ 9, is not hooked yet, so the log doesn't grow; after hook(9) the
    // same pulse logs <9>.
    pulse(2);
    pc.inb(0x80);
    EXPECT_EQ(log, "<11><3>") << "IRQ 2 of the bus comes in as IRQ 9";
    hook(9);
    pulse(2);
    pc.inb(0x80);
    EXPECT_EQ(log, "<11><3><9>");
}

TEST_F(InterruptTest, HandlersRunWithTheFlagClearAndNestOnceTheyEnable) {
    unmask_all();
    // Both requests stay latched through the port read because the flag is clear. enable() lets
    // IRQ 3 nest between the bars, while IRQ 5 waits for IRQ 4's end of interrupt and runs after
    // its closing ">".
    hook(4, [&] {
        pulse(3);
        pulse(5);
        pc.inb(0x80);
        log += "|";
        pc.enable();  // higher priority may now come in, lower not
        log += "|";
    });
    hook(3);
    hook(5);
    pulse(4);
    pc.inb(0x80);
    EXPECT_EQ(log, "<4|<3>|><5>");
    EXPECT_TRUE(m.interrupts_enabled()) << "the flag is back as the program had it";
    pc.disable();
    pulse(3);
    pc.enable();
    EXPECT_EQ(log.find("+"), std::string::npos) << "no handler ever saw the flag set";
}

TEST_F(InterruptTest, VectorsAreFarPointersInTheTable) {
    FarPtr old = pc.getvect(0x0C);
    FarPtr mine = pc.code_address([] {});
    pc.setvect(0x0C, mine);
    const std::uint8_t* table = m.memory();
    // Vector 0x0C is at 0x0C * 4 = 0x30: offset first, then segment, each with its low byte first.
    EXPECT_EQ(table[0x30], mine.off & 0xFF);
    EXPECT_EQ(table[0x31], mine.off >> 8);
    EXPECT_EQ(table[0x32], mine.seg & 0xFF);
    EXPECT_EQ(table[0x33], mine.seg >> 8);
    EXPECT_EQ(pc.getvect(0x0C), mine);
    pc.setvect(0x0C, old);
    EXPECT_EQ(pc.getvect(0x0C), old);

    // A vector written as bytes is the one the CPU takes.
    FarPtr other = pc.code_address([&] { log += "bytes"; });
    m.poke16(FarPtr{0, 0x0D * 4}, other.off);
    m.poke16(FarPtr{0, 0x0D * 4 + 2}, other.seg);
    pc.outb(0x21, 0x00);
    pulse(5);
    pc.inb(0x80);
    EXPECT_EQ(log, "bytes");
}

TEST_F(InterruptTest, TimerTickHookChainsToTheBios) {
    int ticks = 0;
    FarPtr bios = pc.getvect(0x08);
    // The hook sends no end of interrupt itself; it relies on the chained handler, without which
    // the ticks would stop after the first.
    pc.setvect(0x08, pc.code_address([&] {
        ++ticks;
        pc.chain(bios);
    }));
    std::uint32_t start = m.bios_ticks();
    pc.delay(1000);
    EXPECT_EQ(ticks, 18) << "18.2 ticks a second";
    EXPECT_EQ(m.bios_ticks() - start, 18u);
    // The handler refers to the local counter, so the old vector goes back before the test ends.
    pc.setvect(0x08, bios);
    pc.delay(1000);
    EXPECT_EQ(ticks, 18);
}

}  // namespace
