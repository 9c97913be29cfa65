// Modbus software nobody here wrote, on the lines linetap watches: mbpoll as the master on
// one pty and pymodbus's RTU server as the slave on the other with linetap in monitor mode
// between them; mbpoll and pymodbus's client against the demo slave; tshark decoding the
// trace, and reading it live from a FIFO while linetap runs.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "testing/host_helpers.h"
#include "testing/pcap_reader.h"
#include "testing/tmux.h"

namespace {

using namespace testing_support;

bool have(const std::string& tool) {
    return sh("command -v " + tool + " >/dev/null 2>&1") == 0;
}
bool have_pymodbus() {
    return sh("/usr/bin/python3 -c 'import pymodbus' >/dev/null 2>&1") == 0;
}
std::string peer(const std::string& script) {
    return std::string(LT_MODBUS_PEERS) + "/" + script;
}
std::string shell_quoted(const std::string& s) {
    return "'" + s + "'";
}

// A command run in the background, its output in a file; stopped at the end.
struct Background {
    std::string out;
    int pid = -1;
    Background(const TempDir& dir, const std::string& name, const std::string& command)
        : out(dir / (name + ".out")) {
        std::string pid_file = dir / (name + ".pid");
        sh("(" + command + ") >" + shell_quoted(out) + " 2>&1 & echo $! >" +
           shell_quoted(pid_file));
        pid = std::atoi(slurp(pid_file).c_str());
    }
    ~Background() {
        if (pid > 0) ::kill(pid, SIGTERM);
    }
    std::string output() const { return slurp(out); }
    bool says(const std::string& text) const {
        return wait_for([&] { return output().find(text) != std::string::npos; });
    }
};

struct Rate {
    int bits_per_s;
    int ups;            // steps up the setup dialog's rate list from its first entry (it wraps)
    const char* shown;  // as the summary shows it
};
const Rate k9600{9600, 5, "  9600 bps"}, k19200{19200, 4, " 19200 bps"},
    k115200{115200, 1, "115200 bps"};

// From the main menu: Setup with 03F8 (IRQ 4) and 02F8 (IRQ 3) at the rate, 8 data bits,
// 1 stop bit, no parity; then Go Monitor without capture files.
bool start_monitor(const Tmux& t, const Rate& rate) {
    if (!t.shows("Setup the UART")) return false;
    t.keys("Enter");
    if (!t.shows("UART SETUP")) return false;
    t.type("03f8");
    t.keys("Enter Enter");
    t.type("02f8");
    t.keys("Enter Enter");
    for (int i = 0; i < rate.ups; ++i) t.keys("Up");
    t.keys("Enter Down Down Down Enter Enter Down Enter Enter");
    if (!t.lacks("UART SETUP")) return false;
    t.keys("Down Down Down");
    if (!t.shows("Monitor both devices")) return false;
    t.keys("Enter");
    if (!t.shows(rate.shown)) return false;
    t.keys("Enter Enter");
    if (!t.shows("Save File As")) return false;
    t.keys("F1");
    return t.shows("<< Monitor >>");
}

// Any key ends the mode; Quit from the menu. The program's exit status.
int stop_and_quit(const Tmux& t) {
    t.type("x");
    if (!t.shows("Monitor both devices")) return -1;
    t.keys("Up Up Up Up Enter");
    return t.status();
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// One mbpoll transaction with unit 1's holding registers at 8N1: `what` is the first
// register and the count to read, or the first register and the values to write.
std::string mbpoll(int rate, const std::string& device, const std::string& what) {
    return "mbpoll -m rtu -b " + std::to_string(rate) + " -P none -a 1 -t 4 -1 -o 2 " + what + " " +
           shell_quoted(device);
}

TEST(ModbusPeers, MbpollThroughTheMonitorToAPymodbusSlave) {
    if (!have_tmux() || !have("mbpoll") || !have("tshark") || !have_pymodbus())
        GTEST_SKIP() << "needs tmux, mbpoll, tshark and python3-pymodbus";
    for (const Rate& rate : {k19200, k115200}) {
        SCOPED_TRACE(rate.bits_per_s);
        TempDir dir;
        Tmux t(dir, bin("linetap") + " --com1 pty:" + dir / "master" + " --com2 pty:" +
                        dir / "slave" + " --trace-gap 3.5 --trace " + dir / "t.pcapng");
        ASSERT_TRUE(t.started());
        ASSERT_TRUE(start_monitor(t, rate)) << t.screen();
        Background slave(dir, "slave",
                         "exec /usr/bin/python3 " + peer("rtu_server.py") + " " + dir / "slave" +
                             " " + std::to_string(rate.bits_per_s));
        ASSERT_TRUE(slave.says("ready")) << slave.output();

        // 200 transactions: reads of ten registers and writes of one, by turns.
        const std::string master = dir / "master";
        std::string results = shell_output(
            "for i in $(seq 100); do " + mbpoll(rate.bits_per_s, master, "-r 1 -c 10") +
            " >/dev/null 2>&1 && echo read || echo failed; " +
            mbpoll(rate.bits_per_s, master, "-r 3") +
            " $i >/dev/null 2>&1 && echo wrote || echo failed; done");
        EXPECT_EQ(std::count(results.begin(), results.end(), '\n'), 200);
        EXPECT_EQ(results.find("failed"), std::string::npos) << results;
        std::string last = shell_output(mbpoll(rate.bits_per_s, master, "-r 3 -c 1") + " 2>&1");
        EXPECT_NE(last.find("[3]: \t100"), std::string::npos) << last;
        ASSERT_EQ(stop_and_quit(t), 0) << t.screen();

        // Each frame as it arrived at a port: the master's at COM1, the slave's at COM2.
        auto frames = lines_of(shell_output(
            "tshark -r " + dir / "t.pcapng" +
            " -d rtacser.data,mbrtu -o mbrtu.crc_verification:TRUE -Y 'rtacser.eventtype == 2' "
            "-T fields -e frame.interface_name -e mbrtu.crc16.status -e modbus.func_code "
            "2>/dev/null"));
        ASSERT_EQ(frames.size(), 402u) << "400 frames and the last read";
        for (std::size_t i = 0; i < 400; ++i) {
            const bool request = i % 2 == 0;
            const std::string func = (i / 2) % 2 == 0 ? "3" : "6";
            EXPECT_EQ(frames[i], std::string(request ? "uart-3f8" : "uart-2f8") + "\t1\t" + func)
                << "frame " << i;
        }
    }
}

// The demo slave on COM2, reached through the monitor from a pty on COM1: what mbpoll and
// pymodbus's client write, they read back; past the hundredth register, exception 2.
TEST(ModbusPeers, MbpollAndPymodbusAgainstTheDemoSlave) {
    if (!have_tmux() || !have("mbpoll") || !have_pymodbus())
        GTEST_SKIP() << "needs tmux, mbpoll and python3-pymodbus";
    TempDir dir;
    const std::string line = dir / "line";
    Tmux t(dir, bin("linetap") + " --com1 pty:" + line + " --com2 demo-modbus-slave");
    ASSERT_TRUE(t.started());
    ASSERT_TRUE(start_monitor(t, k19200)) << t.screen();

    EXPECT_EQ(sh(mbpoll(19200, line, "-r 3") + " 4660 >/dev/null"), 0);
    EXPECT_EQ(sh(mbpoll(19200, line, "-r 98") + " 1 2 3 >/dev/null"), 0);
    std::string read = shell_output(mbpoll(19200, line, "-r 1 -c 5") + " 2>&1");
    EXPECT_NE(read.find("[1]: \t0\n[2]: \t0\n[3]: \t4660\n[4]: \t0\n[5]: \t0\n"), std::string::npos)
        << read;
    std::string refused = shell_output(mbpoll(19200, line, "-r 100 -c 2") + " 2>&1");
    EXPECT_NE(refused.find("Illegal data address"), std::string::npos) << refused;

    std::string client = shell_output("/usr/bin/python3 " + peer("rtu_client.py") + " " +
                                      shell_quoted(line) + " 19200 2>&1");
    EXPECT_EQ(client,
              "read 0-19: 0 0 4660 0 0 1234 0 0 0 0 7 8 9 0 0 0 0 0 0 0\n"
              "read 95-104: exception 2\n");
    std::string last = shell_output(mbpoll(19200, line, "-r 98 -c 3") + " 2>&1");
    EXPECT_NE(last.find("[98]: \t1\n[99]: \t2\n[100]: \t3\n"), std::string::npos) << last;
    EXPECT_EQ(stop_and_quit(t), 0) << t.screen();
}

// The trace as a FIFO that tshark reads while the demo master and slave talk: the first
// decoded request shows while linetap is still in monitor mode, and the trace never stops.
TEST(ModbusPeers, TsharkReadsTheTraceLiveFromAFifo) {
    if (!have_tmux() || !have("tshark")) GTEST_SKIP() << "needs tmux and tshark";
    TempDir dir;
    const std::string fifo = dir / "live";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    Background tshark(dir, "tshark",
                      "exec tshark -l -i " + fifo +
                          " -d rtacser.data,mbrtu -o mbrtu.crc_verification:TRUE -Y mbrtu "
                          "-T fields -e frame.interface_name -e _ws.col.Info");
    Tmux t(dir, bin("linetap") + " --com1 demo-modbus-master --com2 demo-modbus-slave " +
                    "--trace-gap 3.5 --trace " + fifo);
    ASSERT_TRUE(t.started());
    ASSERT_TRUE(start_monitor(t, k9600)) << t.screen();
    ASSERT_TRUE(tshark.says("uart-3f8\t   Query: Unit:   1, Func:   3: Read Holding Registers"))
        << tshark.output();
    EXPECT_NE(t.screen().find("<< Monitor >>"), std::string::npos) << "linetap still runs";
    ASSERT_TRUE(tshark.says("Response: Unit:   1, Func:   3: Read Holding Registers"))
        << tshark.output();
    EXPECT_EQ(stop_and_quit(t), 0) << t.screen();
    EXPECT_EQ(t.stderr_text().find("--trace"), std::string::npos) << t.stderr_text();
}

// DTE1's TXD count in the signal panel (what the master has sent), or -1.
long master_txd(const Tmux& t) {
    std::string screen = t.screen();
    auto at = screen.find("TXD");
    if (at == std::string::npos) return -1;
    auto end = screen.find('\n', at);
    std::string row = screen.substr(at + 3, end - at - 3);
    auto digit = row.find_first_of("0123456789");
    return digit == std::string::npos ? -1 : std::atol(row.c_str() + digit);
}

// A reader of the live trace that leaves: the monitor goes on, the next reader gets the
// Modbus frames from a section header on, and nothing is said of it at the end.
TEST(ModbusPeers, AReaderThatLeavesLeavesTheTraceToTheNextAndLinetapGoesOn) {
    if (!have_tmux()) GTEST_SKIP() << "needs tmux";
    TempDir dir;
    const std::string fifo = dir / "live";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    Background reader(dir, "reader", "exec head -c 2000 " + fifo);
    Tmux t(dir, bin("linetap") + " --com1 demo-modbus-master --com2 demo-modbus-slave " +
                    "--trace-gap 3.5 --trace " + fifo);
    ASSERT_TRUE(t.started());
    ASSERT_TRUE(start_monitor(t, k9600)) << t.screen();
    ASSERT_TRUE(wait_for([&] { return reader.output().size() == 2000; })) << "the reader left";
    Background next(dir, "next", "exec head -c 2000 " + fifo);
    ASSERT_TRUE(wait_for([&] { return next.output().size() == 2000; })) << "the next is served";
    const std::string stream = next.output();
    EXPECT_EQ(stream.substr(0, 4), "\x0A\x0D\x0D\x0A") << "from a section header on";
    int requests = 0;
    for (const auto& r : testing_support::parse_trace(stream).records)
        if (r.payload.rfind(std::string("\x01\x03\x00\x00\x00\x0A", 6), 0) == 0) ++requests;
    EXPECT_GT(requests, 0) << "the master's requests, each a record";
    const long sent = master_txd(t);
    ASSERT_GT(sent, 0) << t.screen();
    EXPECT_TRUE(wait_for([&] { return master_txd(t) >= sent + 32; })) << t.screen();
    EXPECT_EQ(stop_and_quit(t), 0) << t.screen();
    EXPECT_EQ(t.stderr_text(), "");
}

}  // namespace
