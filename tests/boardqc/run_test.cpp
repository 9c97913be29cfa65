// Whole test runs of each tester on its board: the result lines of a clean board, of a
// board without its plug and of boards with one fault, the beeps, the choice at the prompt
// and heavy-duty mode.
#include <gtest/gtest.h>

#include <map>

#include "qc_fixture.h"

namespace {

using boardqc::board_profile;
using qctest::QcRun;

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> v;
    std::size_t at = 0;
    for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        v.push_back(text.substr(at, end - at));
    return v;
}

// Clean runs as the testers print them, from the first heading to the empty line the
// cursor waits on: a board of four ports and one of eight.
const std::vector<std::string> kFourPortRun = lines_of(R"(              Internal Loopback Test : #0

PORT  1  (baud=2400)   Pass
PORT  1  (baud=9600)   Pass
PORT  2  (baud=2400)   Pass
PORT  2  (baud=9600)   Pass
PORT  3  (baud=2400)   Pass
PORT  3  (baud=9600)   Pass
PORT  4  (baud=2400)   Pass
PORT  4  (baud=9600)   Pass

              External Loopback Test : #8

PORT  1  (baud=2400)   Pass
PORT  1  (baud=9600)   Pass
PORT  2  (baud=2400)   Pass
PORT  2  (baud=9600)   Pass
PORT  3  (baud=2400)   Pass
PORT  3  (baud=9600)   Pass
PORT  4  (baud=2400)   Pass
PORT  4  (baud=9600)   Pass

Test Complete !!    Total Test Count : 16    Total Error Count : 0

)");
const std::vector<std::string> kEightPortRun = lines_of(R"(              Internal Loopback Test : #0

PORT  1  (baud=2400)   Pass
PORT  1  (baud=9600)   Pass
PORT  2  (baud=2400)   Pass
PORT  2  (baud=9600)   Pass
PORT  3  (baud=2400)   Pass
PORT  3  (baud=9600)   Pass
PORT  4  (baud=2400)   Pass
PORT  4  (baud=9600)   Pass
PORT  5  (baud=2400)   Pass
PORT  5  (baud=9600)   Pass
PORT  6  (baud=2400)   Pass
PORT  6  (baud=9600)   Pass
PORT  7  (baud=2400)   Pass
PORT  7  (baud=9600)   Pass
PORT  8  (baud=2400)   Pass
PORT  8  (baud=9600)   Pass

              External Loopback Test : #16

PORT  1  (baud=2400)   Pass
PORT  1  (baud=9600)   Pass
PORT  2  (baud=2400)   Pass
PORT  2  (baud=9600)   Pass
PORT  3  (baud=2400)   Pass
PORT  3  (baud=9600)   Pass
PORT  4  (baud=2400)   Pass
PORT  4  (baud=9600)   Pass
PORT  5  (baud=2400)   Pass
PORT  5  (baud=9600)   Pass
PORT  6  (baud=2400)   Pass
PORT  6  (baud=9600)   Pass
PORT  7  (baud=2400)   Pass
PORT  7  (baud=9600)   Pass
PORT  8  (baud=2400)   Pass
PORT  8  (baud=9600)   Pass

Test Complete !!    Total Test Count : 32    Total Error Count : 0

)");

const std::vector<std::string>& clean_run(const board_profile& p) {
    return p.port_count() == 8 ? kEightPortRun : kFourPortRun;
}

// A recorded run where the two tests of `port` ("PORT  2") in `pass` ("Internal" or
// "External") read `result` instead of " Pass".
std::vector<std::string> failing(std::vector<std::string> run, const std::string& pass,
                                 const std::string& port, const std::string& result) {
    bool in_pass = false;
    for (std::string& line : run) {
        if (line.find("Loopback Test") != std::string::npos)
            in_pass = line.find(pass) != std::string::npos;
        if (in_pass && line.rfind(port + "  (baud=", 0) == 0)
            line.replace(line.size() - 5, 5, result);
    }
    return run;
}

// A recorded run whose summary counts `errors` ("Total Error Count : 2").
std::vector<std::string> with_errors(std::vector<std::string> run, const std::string& errors) {
    std::string& summary = run.end()[-2];
    summary.replace(summary.find("Total Error Count"), std::string::npos, errors);
    return run;
}

// Recorded runs one after another, their headings numbered as `headings` says ("#0",
// "#8", ...: two a run), with the summary of the last.
std::vector<std::string> runs(const std::vector<std::string>& run,
                              const std::vector<std::string>& headings,
                              const std::string& summary) {
    std::vector<std::string> v;
    std::size_t next = 0;
    for (std::size_t r = 0; r < headings.size() / 2; ++r) {
        for (std::size_t i = 0; i + 2 < run.size(); ++i) {
            std::string line = run[i];
            const std::size_t hash = line.find(" : #");
            if (hash != std::string::npos) line = line.substr(0, hash + 3) + headings[next++];
            v.push_back(line);
        }
    }
    v.push_back(summary);
    v.emplace_back();
    return v;
}

TEST(QcRun, CleanRunOf232x4PrintsExactlyTheseLines) {
    QcRun r(boardqc::profile_232x4);
    EXPECT_EQ(r.run("x"), 0);
    EXPECT_EQ(r.result_lines(), kFourPortRun);
    EXPECT_EQ(r.h.text(1, 24, 66), kFourPortRun[22]) << r.h.dump();
    EXPECT_TRUE(r.h.machine().tones.empty());
}

// 24 bytes per test, each followed by the profile's wait: 10 ms, or 20 ms on the 232x4.
TEST(QcRun, CleanRunOfEachProfilePassesEveryTestInItsWaitTime) {
    const std::pair<const board_profile*, hw::Micros> cases[] = {
        {&boardqc::profile_422x8, 32 * 24 * 10},
        {&boardqc::profile_232x4, 16 * 24 * 20},
        {&boardqc::profile_232x4b, 16 * 24 * 10},
        {&boardqc::profile_423x8, 32 * 24 * 10},
    };
    for (const auto& [p, wait_ms] : cases) {
        SCOPED_TRACE(std::string(p->name));
        QcRun r(*p);
        EXPECT_EQ(r.run("x"), 0);
        EXPECT_EQ(r.result_lines(), clean_run(*p));
        const hw::Micros took = r.h.machine().now();
        EXPECT_GE(took, wait_ms * hw::kMillisecond);
        EXPECT_LT(took, wait_ms * hw::kMillisecond + 50 * hw::kMillisecond);
        // The modem check also follows the last byte: 24 steps end on RTS alone (two-step
        // sequence) or on DTR and RTS (four-step sequence), and the port is left so.
        const int last_mcr = p->line_check == boardqc::line_check_kind::rts_cts ? 0x02 : 0x03;
        for (int g = 0; g < p->group_count; ++g)
            for (int pos = 1; pos <= p->groups[g].uarts; ++pos)
                EXPECT_EQ(r.h.machine().in(p->groups[g].uart_base(pos) + 4), last_mcr)
                    << "group " << g + 1 << " port " << pos;
    }
}

// Without a plug the chips' own loopback still passes; through the connector nothing
// comes back, neither data (so no interrupt either) nor any modem line.
TEST(QcRun, WithoutPlugOnlyTheExternalPassFailsWithEveryName) {
    const struct {
        const board_profile* profile;
        const char* result;
        const char* errors;
    } cases[] = {
        {&boardqc::profile_232x4, " DTR RTS CTS DSR RI DCD DATA INT VECTOR ERROR -----> FAIL",
         "Total Error Count : 8"},
        {&boardqc::profile_422x8, " RTS CTS DATA INT VECTOR ERROR -----> FAIL",
         "Total Error Count : 16"},
        {&boardqc::profile_423x8, " DTR DSR DATA INT VECTOR ERROR -----> FAIL",
         "Total Error Count : 16"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.profile->name));
        QcRun r(*c.profile, QcRun::no_plug());
        EXPECT_EQ(r.run("x"), 0);
        std::vector<std::string> want = with_errors(clean_run(*c.profile), c.errors);
        for (const char* port : {"PORT  1", "PORT  2", "PORT  3", "PORT  4", "PORT  5", "PORT  6",
                                 "PORT  7", "PORT  8"})
            want = failing(want, "External", port, c.result);
        EXPECT_EQ(r.result_lines(), want);
    }
}

TEST(QcRun, OneFaultFailsOnlyItsPortWithItsNames) {
    struct Case {
        const board_profile* profile;
        int port;
        const char* kind;
        std::vector<std::string> passes;  // where the port fails
        const char* result;
        const char* errors;
    } cases[] = {
        // RS-232: a dead output loses both of its returns and is named itself.
        {&boardqc::profile_232x4,
         2,
         "dtr-dead",
         {"External"},
         " DTR DSR RI ERROR -----> FAIL",
         "Total Error Count : 2"},
        {&boardqc::profile_232x4b,
         1,
         "rts-dead",
         {"External"},
         " RTS CTS DCD ERROR -----> FAIL",
         "Total Error Count : 2"},
        {&boardqc::profile_232x4,
         3,
         "dsr-dead",
         {"External"},
         " DSR ERROR -----> FAIL",
         "Total Error Count : 2"},
        {&boardqc::profile_232x4,
         4,
         "dcd-dead",
         {"External"},
         " DCD ERROR -----> FAIL",
         "Total Error Count : 2"},
        {&boardqc::profile_232x4b,
         2,
         "data-bit=0",
         {"External"},
         " DATA ERROR -----> FAIL",
         "Total Error Count : 2"},
        // Interrupt path faults show in the internal pass too.
        {&boardqc::profile_232x4,
         4,
         "no-irq",
         {"Internal", "External"},
         " INT VECTOR ERROR -----> FAIL",
         "Total Error Count : 4"},
        {&boardqc::profile_232x4,
         1,
         "vector-bit=3",
         {"Internal", "External"},
         " VECTOR ERROR -----> FAIL",
         "Total Error Count : 4"},
        {&boardqc::profile_423x8,
         7,
         "vector-bit=2",
         {"Internal", "External"},
         " VECTOR ERROR -----> FAIL",
         "Total Error Count : 4"},
        // Ports 5 to 8 of the 422x8 are judged by the second group's handler.
        {&boardqc::profile_422x8,
         6,
         "irq=5",
         {"Internal", "External"},
         " INT ERROR -----> FAIL",
         "Total Error Count : 4"},
        {&boardqc::profile_422x8,
         7,
         "rts-dead",
         {"External"},
         " RTS CTS ERROR -----> FAIL",
         "Total Error Count : 2"},
        {&boardqc::profile_423x8,
         8,
         "dtr-dead",
         {"External"},
         " DTR DSR ERROR -----> FAIL",
         "Total Error Count : 2"},
        // The RS-423 plug checks DSR only.
        {&boardqc::profile_423x8, 5, "cts-dead", {}, "", "Total Error Count : 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.profile->name) + " " + std::to_string(c.port) + ":" + c.kind);
        QcRun r(*c.profile, QcRun::fault(c.port, c.kind));
        EXPECT_EQ(r.run("x"), 0);
        std::vector<std::string> want = with_errors(clean_run(*c.profile), c.errors);
        for (const std::string& pass : c.passes)
            want = failing(want, pass, "PORT  " + std::to_string(c.port), c.result);
        EXPECT_EQ(r.result_lines(), want);
    }
}

TEST(QcRun, EveryFailedTestSounds440HzFor50ms) {
    QcRun r(boardqc::profile_232x4, QcRun::fault(3, "dsr-dead"));
    EXPECT_EQ(r.run("x"), 0);
    const auto& tones = r.h.machine().tones;
    ASSERT_EQ(tones.size(), 4u) << "two failed tests, one beep each";
    for (std::size_t i = 0; i < tones.size(); i += 2) {
        EXPECT_EQ(tones[i].second, 440);
        EXPECT_EQ(tones[i + 1].second, 0);
        EXPECT_EQ(tones[i + 1].first - tones[i].first, 50 * hw::kMillisecond);
    }
    EXPECT_LT(tones[0].first, tones[2].first);
}

TEST(QcRun, BadFaultKindIsRefusedWithOneLine) {
    hw::Machine m(testing_support::Harness::virtual_config());
    std::string error;
    EXPECT_FALSE(host::build_qc_board(m, boardqc::qc_layout(boardqc::profile_232x4),
                                      boardqc::plug_for(boardqc::profile_232x4),
                                      QcRun::fault(2, "melted"), error));
    EXPECT_NE(error.find("melted"), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
}

// Any key but t or T starts one run; the key is echoed after the prompt, and keys typed
// during the run are left waiting.
TEST(QcChoice, AnyOtherKeyIsEchoedAndStartsOneRun) {
    const std::string keys[] = {"x", "\r", "\x1b", std::string("\0;", 2)};
    for (const auto& k : keys) {
        SCOPED_TRACE("key " + std::to_string(static_cast<int>(k[0])));
        QcRun r(boardqc::profile_232x4b);
        hw::Machine& m = r.h.machine();
        m.at(1 * hw::kSecond, [&m] { m.push_key('z'); });
        EXPECT_EQ(r.run(k), 0);
        EXPECT_NE(r.out.find(std::string("Choice :") + k[0] + "\r\n"), std::string::npos);
        EXPECT_EQ(r.result_lines(), kFourPortRun);
        std::string left;
        while (auto b = m.pop_key()) left += static_cast<char>(*b);
        EXPECT_EQ(left, k.substr(1) + "z");
    }
}

// t or T repeats whole runs until a key is waiting after one; that key is swallowed, not
// echoed, and the headings keep counting.
TEST(QcHeavyDuty, RepeatsWholeRunsUntilAKeyAndSwallowsIt) {
    const std::pair<std::string, std::string> cases[] = {
        {"t", "q"}, {"T", std::string("\0\x3b", 2)},  // an extended key goes whole
    };
    for (const auto& [choice, stop] : cases) {
        SCOPED_TRACE("choice " + choice);
        QcRun r(boardqc::profile_232x4b);
        hw::Machine& m = r.h.machine();
        // A run takes 3.84 s: the key arrives during the third.
        m.at(10 * hw::kSecond, [&m, s = stop] {
            for (char c : s) m.push_key(static_cast<std::uint8_t>(c));
        });
        EXPECT_EQ(r.run(choice), 0);
        EXPECT_EQ(r.result_lines(),
                  runs(kFourPortRun, {"#0", "#8", "#16", "#24", "#32", "#40"},
                       "Test Complete !!    Total Test Count : 48    Total Error Count : 0"));
        EXPECT_NE(r.out.find("Choice :" + choice + "\r\n"), std::string::npos);
        EXPECT_FALSE(m.key_waiting());
    }
}

TEST(QcHeavyDuty, HeadingsCountOnAcrossRunsWithFailures) {
    QcRun r(boardqc::profile_232x4, QcRun::fault(1, "no-irq"));
    hw::Machine& m = r.h.machine();
    m.at(9 * hw::kSecond, [&m] { m.push_key(' '); });
    EXPECT_EQ(r.run("t"), 0);
    std::vector<std::string> headings;
    for (const auto& line : r.result_lines())
        if (line.find(" : #") != std::string::npos) headings.push_back(line.substr(line.find('#')));
    EXPECT_EQ(headings, (std::vector<std::string>{"#0", "#8", "#16", "#24"}));
    EXPECT_EQ(r.result_lines().end()[-2],
              "Test Complete !!    Total Test Count : 32    Total Error Count : 8");
}

// The loop checks for a key after each whole run, whatever the run found: a board without
// its plug, or with a dead line, fails tests but keeps running until the key, and counts
// every run that started before it. The key comes halfway into the third run.
TEST(QcHeavyDuty, FailingBoardsRunUntilTheKeyAsOftenAsACleanOne) {
    struct Case {
        const board_profile* profile;
        host::MachineOptions opts;
        const char* what;
        const char* summary;  // after three runs
    } cases[] = {
        {&boardqc::profile_232x4b, QcRun::no_plug(), "232x4b --no-plug",
         "Test Complete !!    Total Test Count : 48    Total Error Count : 24"},
        {&boardqc::profile_232x4b, QcRun::fault(4, "dsr-dead"), "232x4b 4:dsr-dead",
         "Test Complete !!    Total Test Count : 48    Total Error Count : 6"},
        {&boardqc::profile_232x4b, QcRun::fault(4, "dtr-dead"), "232x4b 4:dtr-dead",
         "Test Complete !!    Total Test Count : 48    Total Error Count : 6"},
        {&boardqc::profile_422x8, QcRun::no_plug(), "422x8 --no-plug",
         "Test Complete !!    Total Test Count : 96    Total Error Count : 48"},
        {&boardqc::profile_232x4b,
         {},
         "232x4b clean",
         "Test Complete !!    Total Test Count : 48    Total Error Count : 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        hw::Micros one_run;
        {
            QcRun once(*c.profile, c.opts);
            EXPECT_EQ(once.run("x"), 0);
            one_run = once.h.machine().now();
        }
        QcRun r(*c.profile, c.opts);
        hw::Machine& m = r.h.machine();
        m.at(one_run * 5 / 2, [&m] { m.push_key('q'); });
        EXPECT_EQ(r.run("T"), 0);
        const int tests = c.profile->tests_per_run();
        std::vector<std::string> headings;
        for (const auto& line : r.result_lines())
            if (line.find("Internal Loopback Test : #") != std::string::npos)
                headings.push_back(line.substr(line.find('#')));
        EXPECT_EQ(headings, (std::vector<std::string>{"#0", "#" + std::to_string(tests),
                                                      "#" + std::to_string(2 * tests)}));
        EXPECT_EQ(r.result_lines().end()[-2], c.summary);
        EXPECT_FALSE(m.key_waiting());
    }
}

}  // namespace
