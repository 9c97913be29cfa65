// Whole test runs of each tester on its board: the result lines of a clean board, of a
// board without its plug and of boards with one fault, the beeps, the choice at the prompt
// and heavy-duty mode.
#include <gtest/gtest.h>

#include <map>

#include "qc_fixture.h"

namespace {

using boardqc::board_profile;
using qctest::QcRun;

// A port whose tests fail in one pass, at both baud rates, with these names.
struct Fail {
    int pass;
    int port;
    std::string names;
};

// What one run prints, from its first heading to its closing empty line.
std::vector<std::string> expected_run(const board_profile& p, int count_before,
                                      const std::vector<Fail>& fails = {}) {
    std::vector<std::string> v;
    for (int pass = 1; pass <= 2; ++pass) {
        v.push_back(std::string(pass == 1 ? "              Internal" : "              External") +
                    " Loopback Test : #" +
                    std::to_string(count_before + (pass - 1) * 2 * p.port_count()));
        v.emplace_back();
        for (int port = 1; port <= p.port_count(); ++port) {
            std::string result = " Pass";
            for (const auto& f : fails)
                if (f.pass == pass && f.port == port) result = f.names + " ERROR -----> FAIL";
            for (const char* baud : {"2400", "9600"})
                v.push_back(std::string("PORT ") + (port < 10 ? " " : "") + std::to_string(port) +
                            "  (baud=" + baud + ")  " + result);
        }
        v.emplace_back();
    }
    return v;
}

std::string summary(int tests, int errors) {
    return "Test Complete !!    Total Test Count : " + std::to_string(tests) +
           "    Total Error Count : " + std::to_string(errors);
}

std::vector<std::string> with_summary(std::vector<std::string> v, int tests, int errors) {
    v.push_back(summary(tests, errors));
    v.emplace_back();  // the cursor waits on the next, empty line
    return v;
}

TEST(QcRun, CleanRunOf232x4PrintsExactlyTheseLines) {
    QcRun r(boardqc::profile_232x4);
    EXPECT_EQ(r.run("x"), 0);
    const std::vector<std::string> want = {
        "              Internal Loopback Test : #0",
        "",
        "PORT  1  (baud=2400)   Pass",
        "PORT  1  (baud=9600)   Pass",
        "PORT  2  (baud=2400)   Pass",
        "PORT  2  (baud=9600)   Pass",
        "PORT  3  (baud=2400)   Pass",
        "PORT  3  (baud=9600)   Pass",
        "PORT  4  (baud=2400)   Pass",
        "PORT  4  (baud=9600)   Pass",
        "",
        "              External Loopback Test : #8",
        "",
        "PORT  1  (baud=2400)   Pass",
        "PORT  1  (baud=9600)   Pass",
        "PORT  2  (baud=2400)   Pass",
        "PORT  2  (baud=9600)   Pass",
        "PORT  3  (baud=2400)   Pass",
        "PORT  3  (baud=9600)   Pass",
        "PORT  4  (baud=2400)   Pass",
        "PORT  4  (baud=9600)   Pass",
        "",
        "Test Complete !!    Total Test Count : 16    Total Error Count : 0",
        "",
    };
    EXPECT_EQ(r.result_lines(), want);
    EXPECT_EQ(r.h.text(1, 24, 66), want[22]) << r.h.dump();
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
        const int tests = p->tests_per_run();
        EXPECT_EQ(r.result_lines(), with_summary(expected_run(*p, 0), tests, 0));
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
    const std::pair<const board_profile*, const char*> cases[] = {
        {&boardqc::profile_232x4, " DTR RTS CTS DSR RI DCD DATA INT VECTOR"},
        {&boardqc::profile_422x8, " RTS CTS DATA INT VECTOR"},
        {&boardqc::profile_423x8, " DTR DSR DATA INT VECTOR"},
    };
    for (const auto& [p, names] : cases) {
        SCOPED_TRACE(std::string(p->name));
        QcRun r(*p, QcRun::no_plug());
        EXPECT_EQ(r.run("x"), 0);
        std::vector<Fail> fails;
        for (int port = 1; port <= p->port_count(); ++port) fails.push_back({2, port, names});
        const int tests = p->tests_per_run();
        EXPECT_EQ(r.result_lines(), with_summary(expected_run(*p, 0, fails), tests, tests / 2));
    }
}

TEST(QcRun, OneFaultFailsOnlyItsPortWithItsNames) {
    struct Case {
        const board_profile* profile;
        int port;
        const char* kind;
        std::vector<int> passes;
        const char* names;
    } cases[] = {
        // RS-232: a dead output loses both of its returns and is named itself.
        {&boardqc::profile_232x4, 2, "dtr-dead", {2}, " DTR DSR RI"},
        {&boardqc::profile_232x4b, 1, "rts-dead", {2}, " RTS CTS DCD"},
        {&boardqc::profile_232x4, 3, "dsr-dead", {2}, " DSR"},
        {&boardqc::profile_232x4, 4, "dcd-dead", {2}, " DCD"},
        {&boardqc::profile_232x4b, 2, "data-bit=0", {2}, " DATA"},
        // Interrupt path faults show in the internal pass too.
        {&boardqc::profile_232x4, 4, "no-irq", {1, 2}, " INT VECTOR"},
        {&boardqc::profile_232x4, 1, "vector-bit=3", {1, 2}, " VECTOR"},
        {&boardqc::profile_423x8, 7, "vector-bit=2", {1, 2}, " VECTOR"},
        // Ports 5 to 8 of the 422x8 are judged by the second group's handler.
        {&boardqc::profile_422x8, 6, "irq=5", {1, 2}, " INT"},
        {&boardqc::profile_422x8, 7, "rts-dead", {2}, " RTS CTS"},
        {&boardqc::profile_423x8, 8, "dtr-dead", {2}, " DTR DSR"},
        // The RS-423 plug checks DSR only.
        {&boardqc::profile_423x8, 5, "cts-dead", {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.profile->name) + " " + std::to_string(c.port) + ":" + c.kind);
        QcRun r(*c.profile, QcRun::fault(c.port, c.kind));
        EXPECT_EQ(r.run("x"), 0);
        std::vector<Fail> fails;
        for (int pass : c.passes) fails.push_back({pass, c.port, c.names});
        const int tests = c.profile->tests_per_run();
        EXPECT_EQ(r.result_lines(), with_summary(expected_run(*c.profile, 0, fails), tests,
                                                 2 * static_cast<int>(c.passes.size())));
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
        EXPECT_EQ(r.result_lines(), with_summary(expected_run(r.profile, 0), 16, 0));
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
        auto want = expected_run(r.profile, 0);
        for (int before : {16, 32})
            for (auto& line : expected_run(r.profile, before)) want.push_back(line);
        EXPECT_EQ(r.result_lines(), with_summary(want, 48, 0));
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
    EXPECT_EQ(r.result_lines().end()[-2], summary(32, 8));
}

// The loop checks for a key after each whole run, whatever the run found: a board without
// its plug, or with a dead line, fails tests but keeps running until the key, and counts
// every run that started before it. The key comes halfway into the third run.
TEST(QcHeavyDuty, FailingBoardsRunUntilTheKeyAsOftenAsACleanOne) {
    struct Case {
        const board_profile* profile;
        host::MachineOptions opts;
        const char* what;
    } cases[] = {
        {&boardqc::profile_232x4b, QcRun::no_plug(), "232x4b --no-plug"},
        {&boardqc::profile_232x4b, QcRun::fault(4, "dsr-dead"), "232x4b 4:dsr-dead"},
        {&boardqc::profile_232x4b, QcRun::fault(4, "dtr-dead"), "232x4b 4:dtr-dead"},
        {&boardqc::profile_422x8, QcRun::no_plug(), "422x8 --no-plug"},
        {&boardqc::profile_232x4b, {}, "232x4b clean"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        hw::Micros one_run;
        int errors_per_run;
        {
            QcRun once(*c.profile, c.opts);
            EXPECT_EQ(once.run("x"), 0);
            one_run = once.h.machine().now();
            errors_per_run = 0;
            for (const auto& line : once.result_lines())
                if (line.find("FAIL") != std::string::npos) ++errors_per_run;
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
        EXPECT_EQ(r.result_lines().end()[-2], summary(3 * tests, 3 * errors_per_run));
        EXPECT_FALSE(m.key_waiting());
    }
}

}  // namespace
