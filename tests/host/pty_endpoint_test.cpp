// The pty endpoint through a real pseudo-terminal: bytes unchanged, at the line rate, and
// the link another program opens it by.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>

#include "endpoint_helpers.h"
#include "host/epoll_wait.h"
#include "host/host_endpoints.h"
#include "host/trace_tap.h"
#include "hw/trace.h"
#include "testing/pcap_reader.h"

namespace {

using endpoint_test::program_uart;
using endpoint_test::run_real;
using endpoint_test::TempDir;
using hw::Uart;

// The far end: a pty endpoint on a UART, its slave opened as another program would.
struct PtyLine {
    std::unique_ptr<hw::Endpoint> ep;
    std::string said;  // standard error while it was made and plugged in
    std::string path;
    int fd = -1;

    PtyLine(hw::Machine& m, Uart& u, const std::string& link = "") {
        std::string error;
        testing::internal::CaptureStderr();
        ep = host::make_pty_endpoint(m, link, error);
        if (ep) u.connect(ep.get());
        said = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(ep) << error;
        std::string tag = " is ";
        auto at = said.find(tag);
        if (at != std::string::npos)
            path = said.substr(at + tag.size(), said.find('\n') - at - tag.size());
        fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        EXPECT_GE(fd, 0) << "slave path from standard error: '" << path << "'";
    }
    ~PtyLine() {
        if (fd >= 0) close(fd);
    }

    void put(const std::string& bytes) const {
        ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    void take(std::string& into) const {
        char buf[256];
        ssize_t n;
        while ((n = read(fd, buf, sizeof buf)) > 0) into.append(buf, static_cast<std::size_t>(n));
    }
};

hw::Micros frame_of(std::uint16_t divisor, int data_bits, char parity, int stop_halves) {
    return hw::LineFormat{divisor, data_bits, parity, stop_halves}.frame_us();
}

TEST(PtyEndpoint, EveryByteValueMakesTheRoundTripUnchangedAtTheLineRate) {
    hw::Machine m{{}, std::make_unique<host::EpollWait>()};
    Uart u(m, 0x3F8);
    PtyLine line(m, u);
    program_uart(u, 48, 0x03);  // 2400 bit/s 8N1
    std::string sent;
    for (int i = 0; i < 256; ++i) sent.push_back(static_cast<char>(i));

    hw::Micros t0 = m.now();
    line.put(sent);  // far more than the UART's wire queue takes at once
    std::string back;
    bool done = run_real(m, [&] {
        if (u.read(Uart::kLsr) & Uart::kThre) {
            for (int n = 0; n < u.chip().fifo_depth && (u.read(Uart::kLsr) & Uart::kDr); ++n)
                u.write(Uart::kRbrThr, u.read(Uart::kRbrThr));
        }
        line.take(back);
        return back.size() >= sent.size();
    });
    ASSERT_TRUE(done) << back.size() << " bytes came back";
    EXPECT_EQ(back, sent);
    EXPECT_FALSE(u.read(Uart::kLsr) & Uart::kOe);
    // Each byte crossed the wire twice, one behind the other.
    EXPECT_GE(m.now() - t0, 0.95 * 257 * frame_of(48, 8, 'N', 2));
}

struct PaceCase {
    const char* name;
    bool into_uart;  // pty to program, else program to pty
    std::uint16_t divisor;
    std::uint8_t lcr;
    hw::Micros frame;
    std::size_t bytes;
};

TEST(PtyEndpoint, EachDirectionIsPacedAtTheProgrammedRate) {
    const PaceCase cases[] = {
        {"in at 4800 7E1", true, 24, 0x1A, frame_of(24, 7, 'E', 2), 64},
        {"in at 19200 8N1", true, 6, 0x03, frame_of(6, 8, 'N', 2), 64},
        {"out at 2400 8N2", false, 48, 0x07, frame_of(48, 8, 'N', 4), 64},
        {"out at 9600 8N1", false, 12, 0x03, frame_of(12, 8, 'N', 2), 64},
        // Not before its stop bit has left the UART.
        {"out at 300 8N1, one byte", false, 384, 0x03, frame_of(384, 8, 'N', 2), 1},
    };
    const std::string all = "Pacing: a line moves no faster than its bit rate allows.\r\n12345";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = all.substr(0, c.bytes);
        hw::Machine m{{}, std::make_unique<host::EpollWait>()};
        Uart u(m, 0x2F8);
        PtyLine line(m, u);
        program_uart(u, c.divisor, c.lcr);
        std::string got;
        std::size_t next = 0;
        hw::Micros t0 = m.now();
        if (c.into_uart) line.put(text);
        bool done = run_real(m, [&] {
            if (c.into_uart) {
                while (u.read(Uart::kLsr) & Uart::kDr)
                    got.push_back(static_cast<char>(u.read(Uart::kRbrThr)));
            } else {
                if (u.read(Uart::kLsr) & Uart::kThre)
                    for (int n = 0; n < u.chip().fifo_depth && next < text.size(); ++n)
                        u.write(Uart::kRbrThr, static_cast<std::uint8_t>(text[next++]));
                line.take(got);
            }
            return got.size() >= text.size();
        });
        ASSERT_TRUE(done) << got.size() << " bytes";
        EXPECT_EQ(got, text);
        EXPECT_GE(m.now() - t0, 0.95 * static_cast<double>(text.size() * c.frame));
    }
}

// On the wall clock too: bytes that come while the machine sleeps a long time start their
// frames when they come, so a block crosses no faster than 115200 bit/s allows, however
// long the line was quiet before. (Generous slack: a loaded host only makes it slower.)
TEST(PtyEndpoint, ABlockAfterALongQuietCrossesNoFasterThanTheRate) {
    hw::Machine m{{}, std::make_unique<host::EpollWait>()};
    Uart u(m, 0x3F8);
    PtyLine line(m, u);
    program_uart(u, 1, 0x03);  // 115200 bit/s 8N1
    const std::string text(2048, 'x');
    std::chrono::steady_clock::time_point put_at;
    std::thread feeder([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        put_at = std::chrono::steady_clock::now();
        line.put(text);
    });
    m.wait(hw::WaitReason::kPoll, m.now() + 10 * hw::kSecond);  // woken by the first bytes
    std::string got;
    bool done = run_real(m, [&] {
        while (u.read(Uart::kLsr) & Uart::kDr)
            got.push_back(static_cast<char>(u.read(Uart::kRbrThr)));
        return got.size() >= text.size();
    });
    const auto end = std::chrono::steady_clock::now();
    feeder.join();
    const double took_us = std::chrono::duration<double, std::micro>(end - put_at).count();
    ASSERT_TRUE(done) << got.size() << " bytes";
    EXPECT_EQ(got, text);
    const double wire_us = static_cast<double>(text.size()) * frame_of(1, 8, 'N', 2);
    EXPECT_GE(took_us, 0.9 * wire_us);
}

TEST(PtyEndpoint, LinkNamesTheSlaveWhileTheEndpointLives) {
    TempDir dir;
    const std::string link = dir / "com1";
    ASSERT_EQ(symlink("/dev/lt-gone-long-ago", link.c_str()), 0);  // a stale link is replaced
    hw::Machine m{{}, std::make_unique<host::EpollWait>()};
    Uart u(m, 0x3F8);
    auto line = std::make_unique<PtyLine>(m, u, link);

    char target[256] = {};
    ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(line->path, target);
    EXPECT_EQ(line->path.rfind("/dev/pts/", 0), 0u);
    // Two lines: where the port is, and that its modem inputs stay steady.
    const std::string me = program_invocation_short_name;
    EXPECT_EQ(line->said, me + ": UART 3F8 is " + line->path + "\n" + me +
                              ": a pty cannot report modem lines; CTS, DSR and DCD of UART 3F8 "
                              "stay on\n");
    EXPECT_EQ(u.read(Uart::kMsr) & 0xF0, Uart::kCts | Uart::kDsr | Uart::kDcd);

    int by_link = open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    EXPECT_GE(by_link, 0);
    EXPECT_TRUE(isatty(by_link));
    close(by_link);

    u.connect(nullptr);
    line.reset();
    struct stat st {};
    EXPECT_NE(lstat(link.c_str(), &st), 0) << "link left behind";
}

// A program that stops reading the pty: what the line sends meanwhile, past the bound,
// is dropped and counted. One line says how many once the program reads again, and the
// end of the run says how many in all; what it read and what was dropped make up all
// that was sent.
TEST(PtyEndpoint, BytesDroppedForAReaderThatStoppedAreCountedAndTold) {
    hw::Machine m{endpoint_test::virtual_clock(), std::make_unique<host::EpollWait>()};
    Uart u(m, 0x3F8);
    PtyLine line(m, u);
    std::vector<std::string> said;
    m.on_message = [&said](const hw::HostMessage& msg) { said.push_back(msg.text); };
    program_uart(u, 1, 0x03);  // 115200 bit/s
    constexpr std::size_t kSent = 300000;
    std::size_t sent = 0;
    while (sent < kSent) {
        if (u.read(Uart::kLsr) & Uart::kThre)
            for (int n = 0; n < u.chip().fifo_depth && sent < kSent; ++n, ++sent)
                u.write(Uart::kRbrThr, static_cast<std::uint8_t>(sent));
        m.service();
        m.wait(hw::WaitReason::kPoll, m.now() + 100);
    }
    EXPECT_TRUE(said.empty()) << said.front();  // still dropping: nothing said yet
    std::string got;
    for (int quiet = 0; quiet < 50; ++quiet) {
        const std::size_t before = got.size();
        line.take(got);
        m.service();
        m.wait(hw::WaitReason::kPoll, m.now() + 1000);
        if (got.size() != before) quiet = 0;
    }
    line.ep.reset();  // the end of the run
    auto count_in = [](const std::string& text, const std::string& tail) -> long {
        auto at = text.find(" bytes sent to ");
        if (at == std::string::npos || text.find(tail) == std::string::npos) return -1;
        return std::atol(text.c_str() + text.rfind(' ', at - 1) + 1);
    };
    ASSERT_EQ(said.size(), 2u);
    const long dropped = count_in(said[0], " were dropped, as it did not read them in time");
    EXPECT_GT(dropped, 0) << said[0];
    EXPECT_EQ(said[0].rfind("UART 3F8: ", 0), 0u) << said[0];
    EXPECT_NE(said[0].find(line.path), std::string::npos) << said[0];
    EXPECT_EQ(count_in(said[1], " were dropped in all, as it did not read them in time"), dropped)
        << said[1];
    EXPECT_EQ(got.size() + static_cast<std::size_t>(dropped), kSent);
}

TEST(PtyEndpoint, LinkThatCannotBeMadeIsAnError) {
    struct Case {
        const char* name;
        std::string link;
        bool file_in_the_way;
        const char* reason;
    };
    TempDir dir;
    const Case cases[] = {
        {"directory missing", dir / "no-such-dir/com1", false, "No such file or directory"},
        {"file in the way", dir / "com1", true, "not a symbolic link"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.file_in_the_way) std::ofstream(c.link) << "keep me";
        hw::Machine m{{}, std::make_unique<host::EpollWait>()};
        std::string error;
        auto ep = host::make_pty_endpoint(m, c.link, error);
        EXPECT_FALSE(ep);
        EXPECT_NE(error.find(c.link), std::string::npos) << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos);
        if (c.file_in_the_way) {
            std::ifstream f(c.link);
            std::stringstream ss;
            ss << f.rdbuf();
            EXPECT_EQ(ss.str(), "keep me");
        }
    }
}

std::int64_t wall_micros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The wire trace of a pty line on the real clock: bytes written as one block each are one
// record each (up to the size limit); a pause of many character times between blocks ends
// a record; and the records are dated by the wall clock, even when the machine's time has
// not moved since it was made.
TEST(PtyEndpoint, TraceOnTheRealClockKeepsEachBlockInOneRecordDatedByTheWallClock) {
    hw::Machine m{{}, std::make_unique<host::EpollWait>()};
    Uart u(m, 0x3F8);
    PtyLine line(m, u);
    program_uart(u, 1, 0x03);  // 115200 bit/s 8N1
    TempDir dir;
    std::string error;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the set-up of a program
    auto trace = host::start_trace(m, {.path = dir / "t.pcapng"}, error);
    ASSERT_TRUE(trace) << error;
    const std::string frame("\x01\x03\x00\x00\x00\x0A\xC5\xCD", 8);
    std::string rx;
    auto drain = [&] { endpoint_test::take_received(u, rx); };
    const std::int64_t first_put = wall_micros();
    for (int i = 0; i < 10; ++i) {
        line.put(frame);
        ASSERT_TRUE(run_real(m, [&] { return drain(), rx.size() == frame.size() * (i + 1); }));
        hw::Micros pause_end = m.now() + 5 * hw::kMillisecond;  // about 57 character times
        ASSERT_TRUE(run_real(m, [&] { return drain(), m.now() >= pause_end; }));
    }
    line.put(std::string(300, 'z'));
    ASSERT_TRUE(run_real(m, [&] { return drain(), rx.size() == 10 * frame.size() + 300; }));
    trace->finish();

    auto t = testing_support::read_trace(dir / "t.pcapng");
    ASSERT_TRUE(t.ok);
    std::vector<std::string> got;
    std::vector<const testing_support::TraceRecord*> data;
    for (const auto& r : t.records)
        if (r.event == hw::WireTrace::kDataReceived) {
            got.push_back(r.payload);
            data.push_back(&r);
        }
    std::vector<std::string> want(10, frame);
    want.push_back(std::string(256, 'z'));
    want.push_back(std::string(44, 'z'));
    EXPECT_EQ(got, want);
    ASSERT_FALSE(data.empty());
    // The first frame's first stop bit: after it was written, and well before it was read.
    const auto first = static_cast<std::int64_t>(data.front()->micros);
    EXPECT_GE(first, first_put);
    EXPECT_LT(first, first_put + 40000);
    EXPECT_EQ(data.front()->header_secs, static_cast<std::uint32_t>(first / 1000000));
}

// A live trace: the FIFO's reader gets each frame's record while the line runs, the
// machine waking for nothing but the moment the frame is over (no flush at the end, no
// polling); a reader that leaves stops nothing, and the next one gets a trace of its own.
TEST(PtyEndpoint, LiveTraceGivesEachReaderEveryFrameAsItEnds) {
    std::signal(SIGPIPE, SIG_IGN);
    hw::Machine m{{}, std::make_unique<host::EpollWait>()};
    Uart u(m, 0x3F8);
    PtyLine line(m, u);
    program_uart(u, 6, 0x03);  // 19200 bit/s 8N1
    TempDir dir;
    const std::string fifo = dir / "live";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::vector<std::string> stops;
    std::string error;
    auto trace =
        host::start_trace(m,
                          {.path = fifo,
                           .gap_chars = 3.5,
                           .on_stop = [&](const std::string& why) { stops.push_back(why); }},
                          error);
    ASSERT_TRUE(trace) << error << " (no reader yet, and no wait for one)";
    int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);

    std::string rx, stream;
    auto drain = [&] { endpoint_test::take_received(u, rx); };
    auto frames_read = [&] {
        char buf[4096];
        ssize_t n;
        while ((n = read(reader, buf, sizeof buf)) > 0)
            stream.append(buf, static_cast<std::size_t>(n));
        std::vector<std::string> got;
        for (const auto& r : testing_support::parse_trace(stream).records)
            if (r.event == hw::WireTrace::kDataReceived) got.push_back(r.payload);
        return got;
    };
    const std::string frames[] = {std::string("\x01\x03\x00\x00\x00\x0A\xC5\xCD", 8),
                                  std::string("\x01\x06\x00\x00\x00\x07\xC8\x08", 8),
                                  std::string(40, 'q')};
    std::vector<std::string> want;
    for (const std::string& f : frames) {
        hw::Micros put_at = m.now();
        line.put(f);
        want.push_back(f);
        // Naps of ten seconds: the record comes by the trace's own wake-up or not at all.
        ASSERT_TRUE(run_real(
            m, [&] { return drain(), frames_read() == want; }, 10 * hw::kSecond))
            << "the record of frame " << want.size() << " has not come";
        EXPECT_LT(m.now() - put_at, hw::kSecond) << "frame " << want.size();
    }
    EXPECT_TRUE(stops.empty());

    close(reader);
    line.put(frames[0]);
    ASSERT_TRUE(run_real(m, [&] { return drain(), rx.find(frames[0], 8) != std::string::npos; }));
    // The next reader opens the FIFO as most do, waiting for a writer; it gets the records
    // from a section header on (the frame before it came may share the first one).
    reader = open(fifo.c_str(), O_RDONLY);
    ASSERT_GE(reader, 0);
    fcntl(reader, F_SETFL, O_NONBLOCK);
    stream.clear();
    auto all_read = [&] {
        std::string all;
        for (const std::string& f : frames_read()) all += f;
        return all;
    };
    const std::string next = frames[0] + frames[1];
    line.put(next);
    EXPECT_TRUE(run_real(
        m,
        [&] {
            drain();
            const std::string all = all_read();
            return all.size() >= next.size() && all.substr(all.size() - next.size()) == next;
        },
        10 * hw::kSecond))
        << all_read().size() << " bytes in its records";
    trace->finish();
    close(reader);
    EXPECT_TRUE(stops.empty()) << stops.front();
}

// Bytes that come while the machine sleeps start their frames when they came, not when the
// machine went to sleep: the silence before them stays on the line and in the trace.
TEST(PtyEndpoint, BytesThatComeWhileTheMachineSleepsArriveWhenTheyCame) {
    hw::Machine m{{}, std::make_unique<host::EpollWait>()};
    Uart u(m, 0x3F8);
    PtyLine line(m, u);
    program_uart(u, 1, 0x03);  // 115200 bit/s 8N1
    TempDir dir;
    std::string error;
    auto trace = host::start_trace(m, {.path = dir / "t.pcapng", .gap_chars = 3.5}, error);
    ASSERT_TRUE(trace) << error;
    const std::string frame("\x01\x03\x00\x00\x00\x0A\xC5\xCD", 8);
    std::string rx;
    auto drain = [&] { endpoint_test::take_received(u, rx); };
    line.put(frame);
    ASSERT_TRUE(run_real(m, [&] { return drain(), rx.size() == 8; }));
    std::int64_t second_put = 0;
    std::thread far_end([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        second_put = wall_micros();
        line.put(frame);
    });
    // The machine sleeps until the pty has something.
    bool got = run_real(
        m, [&] { return drain(), rx.size() == 16; }, 10 * hw::kSecond);
    far_end.join();
    ASSERT_TRUE(got);
    trace->finish();
    auto t = testing_support::read_trace(dir / "t.pcapng");
    std::vector<std::uint64_t> times;
    for (const auto& r : t.records)
        if (r.event == hw::WireTrace::kDataReceived) times.push_back(r.micros);
    ASSERT_EQ(times.size(), 2u);
    EXPECT_GE(static_cast<std::int64_t>(times[1]), second_put);
    EXPECT_GE(times[1] - times[0], 29000u);
}

}  // namespace
