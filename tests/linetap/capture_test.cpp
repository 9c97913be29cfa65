// The receive handlers, the capture rings and the capture files.
#include "linetap/capture/capture.h"

#include <gtest/gtest.h>

#include "tests/linetap/capture_rig.h"

namespace {

using namespace capture_test;

// A request of `irq` put into service, as the CPU's acknowledge does before the handler.
void in_service(hw::Machine& m, int irq) {
    // Both mask registers are cleared first, since a masked line would leave nothing for
    // acknowledge to take.
    m.master().write(hw::Pic::kData, 0x00);
    m.slave().write(hw::Pic::kData, 0x00);
    m.set_irq(irq, true);
    int n = m.master().acknowledge();
    if (n == 2) m.slave().acknowledge();
}

TEST(ReceiveHandler, WithNoByteWaitingChangesNothingAndStillAcknowledges) {
    for (auto [irq, dis] : {std::pair{4, 1}, std::pair{10, 2}}) {
        Rig r(irq, 3);
        hw::Machine& m = r.h.machine();
        r.lt.irq1_dis = static_cast<std::int16_t>(dis);
        // The handler is called directly, with no mode run before it, so the test places the ring
        // pointers itself.
        r.lt.buffer_in_com1 = r.lt.buffer_start_com1;
        r.lt.buffer_end_com1 = r.lt.buffer_start_com1 + linetap::kRingSize;
        in_service(m, irq);
        ASSERT_NE(m.master().isr(), 0);
        linetap::com1_intrp(r.lt);
        EXPECT_EQ(m.master().isr(), 0) << irq;
        EXPECT_EQ(m.slave().isr(), 0) << irq;
        EXPECT_EQ(r.lt.buffer_in_com1, r.lt.buffer_start_com1);
        EXPECT_EQ(r.lt.count_com1, 0);
        EXPECT_EQ(r.lt.cnt_txd1 + r.lt.cnt_rxd2 + r.lt.full_cnt1, 0u);
    }
}

TEST(Ring, WrapsAfter3062BytesAndTheNextGoesToTheStart) {
    Rig r;
    // At ten bits a byte, 3062 bytes take 30620 / 115200 s, about 266 ms. Sent from 5 ms on, they
    // are in before the 400 ms pause ends; at 9600 they would need over 3 s.
    r.set_rate(18, 115200.0f);
    std::string bytes;
    // 251 does not divide 3062, so the byte that wraps (3062 % 251 = 50) differs from the 0 it
    // replaces in the first slot.
    for (int i = 0; i < 3063; ++i) bytes += static_cast<char>(i % 251);
    r.dte1->send_at(5 * kMs, bytes.substr(0, 3062));
    r.h.pause(400 * kMs).then([&] {
        // The input pointer goes back as soon as the last slot is filled, but full_cnt1 stays 0
        // until the next byte, which makes it 1.
        EXPECT_EQ(r.lt.buffer_full1, 1u);
        EXPECT_EQ(r.lt.full_cnt1, 0u);
        EXPECT_EQ(r.lt.buffer_in_com1, r.lt.buffer_start_com1);
        r.dte1->send(bytes.substr(3062));
    });
    r.h.pause(10 * kMs).key('q');
    ASSERT_EQ(r.run(linetap::main_1), 0);
    const std::uint8_t* start = r.lt.buffer_start_com1;
    EXPECT_EQ(start[0], static_cast<std::uint8_t>(3062 % 251));
    EXPECT_EQ(start[1], 1) << "the second byte of the mode is still there";
    EXPECT_EQ(start[3061], static_cast<std::uint8_t>(3061 % 251));
    EXPECT_EQ(r.lt.buffer_in_com1, start + 1);
    EXPECT_EQ(r.lt.full_cnt1, 1u);
    EXPECT_EQ(r.lt.cnt_txd1, 3063u);
    EXPECT_EQ(r.lt.cnt_rxd2, 3063u);
    EXPECT_EQ(r.lt.buffer_out_com1, start + 1);
    EXPECT_EQ(r.count_at(6), counter(3063));
}

TEST(Ring, HandlerTakesEveryByteTheFifoHolds) {
    // Bytes that reach the FIFO while the foreground has interrupts off arrive behind one
    // request; all of them are taken before the acknowledgement.
    Rig r;
    // Ten bytes take about 0.9 ms at this rate, so they have arrived before the 2 ms without
    // interrupts are over.
    r.set_rate(18, 115200.0f);
    r.h.pause(5 * kMs).then([&] {
        r.h.pc().disable();
        r.dte1->send("0123456789");
    });
    r.h.pause(2 * kMs).then([&] { r.h.pc().enable(); });
    r.h.pause(5 * kMs).key('q');
    ASSERT_EQ(r.run(linetap::main_1), 0);
    EXPECT_EQ(r.text(2, 3, 11), "0123456789 ");
    EXPECT_EQ(r.lt.cnt_txd1, 10u);
}

// Capture files: port 1 gets what DTE1 sent, port 2 what DTE2/DCE2 sent, in the format of
// the mode, with the line feed of a text file.
struct FileCase {
    int host;
    int type_y;
    std::string file1, file2;  // for 41 0A 42 from DTE1 and C3 from DTE2/DCE2
    std::string screen1;       // start of the DTE1 window
};

class CaptureFiles : public ::testing::TestWithParam<FileCase> {};

TEST_P(CaptureFiles, HoldEveryShownByteInTheChosenFormat) {
    const FileCase& c = GetParam();
    Rig r;
    r.lt.host = static_cast<std::int16_t>(c.host);
    r.lt.type_y = static_cast<std::int16_t>(c.type_y);
    r.open_files();
    // The 0A tests the translation: in format 0 the file gets CR LF for it, while the window shows
    // the single cell B0.
    r.dte1->send_at(5 * kMs, "A\nB");
    r.dte2->send_at(5 * kMs, "\xC3");
    r.h.key(27);
    ASSERT_EQ(r.run(c.host == 0 ? linetap::main_1 : linetap::main_host), 0);
    EXPECT_EQ(r.dir.read("PORT1.CAP"), c.file1);
    EXPECT_EQ(r.dir.read("PORT2.CAP"), c.file2);
    // Host 1 has its window further right, at column 17, and puts one space between binary groups
    // where the others put two.
    const int left = c.host == 1 ? 17 : 2;
    EXPECT_EQ(r.text(left, 3, static_cast<int>(c.screen1.size())), c.screen1);
    EXPECT_EQ(r.h.pc().files().close(r.lt.handler1), -1) << "the mode closed the file";
}

const std::string kBits = "010000010000101001000010";

// The screen strings are split after \xB0 because the B that follows is a hex digit and would be
// read into the escape.
INSTANTIATE_TEST_SUITE_P(
    ModesAndFormats, CaptureFiles,
    ::testing::Values(FileCase{0, 0, "A\r\nB", "\xC3",
                               "A\xB0"
                               "B"},
                      FileCase{0, 1, kBits, "11000011", "01000001  00001010  01000010  "},
                      FileCase{0, 2, "410a42", "c3", "41 0A 42 "},
                      FileCase{1, 0, "A\r\nB", "\xC3",
                               "A\xB0"
                               "B"},
                      FileCase{1, 1, kBits, "11000011", "01000001 00001010 01000010 "},
                      FileCase{1, 2, "410a42", "c3", "41 0A 42 "},
                      FileCase{2, 0, "A\r\nB", "\xC3",
                               "A\xB0"
                               "B"},
                      FileCase{2, 1, kBits, "11000011", "01000001  00001010  01000010  "},
                      FileCase{2, 2, "410a42", "c3", "41 0A 42 "}));

TEST(CaptureFiles, NoneAreWrittenWhenTheUserWentOnWithoutSaving) {
    Rig r;
    r.lt.fyl_ok = 2;
    r.dte1->send_at(5 * kMs, "abc");
    r.h.key('q');
    ASSERT_EQ(r.run(linetap::main_1), 0);
    EXPECT_EQ(r.text(2, 3, 3), "abc");
    // The command succeeds only if the directory lists nothing, so a file under an unexpected name
    // fails the test too.
    EXPECT_EQ(std::system(("test -z \"$(ls -A " + r.dir.path + ")\"").c_str()), 0);
}

}  // namespace
