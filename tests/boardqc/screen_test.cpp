// The start-up screen of each tester, hex4, and what is left in the vector table and the
// interrupt controller after a run, whole or broken off.
#include <gtest/gtest.h>

#include "qc_fixture.h"

namespace {

using boardqc::board_profile;
using qctest::QcRun;

// Ties a profile to the screen it must draw. The index of an entry decides which screen row it is
// compared with (rows[0] is row 1), so blank rows stay in the list as empty strings; leaving one
// out would shift all that follow.
struct ScreenCase {
    const board_profile* profile;
    std::vector<std::string> rows;  // rows 1 onwards, trailing blanks dropped
};

// Reads 80 columns of a row and cuts the blanks at its end. On a row of nothing but blanks
// find_last_not_of gives npos, and npos + 1 wraps to 0, so erase empties the string and the row
// compares equal to "".
std::string trimmed_row(QcRun& r, int row) {
    std::string s = r.h.text(1, row, 80);
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

// Two profiles, 232x4 and 232x4b, are held to this one list, so an edit here changes what both
// must show.
const std::vector<std::string> kRs232Screen = {
    "VANTO 4 PORT RS232    Serial Number : MXXX????            QC PROGRAM V1.0",
    "Revised : 2/23 1991   by QC Dept.",
    "",
    "                           IRQ = 5",
    "                           VECTOR = 02BF",
    "                           PORT I/O = 02A0",
    "                           (4,8) ON",
    "",
    "",
    "              Please make sure a loopback plug be connected!",
    "",
    "",
    "                      \"T\"  : Heavy duty test",
    "                     Other : Normal test",
    "                      Choice :",
};

// Each case builds its own QcRun, so no text from one profile's screen can satisfy the next. The
// screen is read as it stood when the run stopped at the prompt.
TEST(QcStartScreen, EachProfileShowsItsBoardRowForRowAndWaitsAfterChoice) {
    const ScreenCase cases[] = {
        {&boardqc::profile_232x4, kRs232Screen},
        {&boardqc::profile_232x4b, kRs232Screen},
        {&boardqc::profile_423x8,
         {
             "VANTO 8 PORT RS423    Serial Number : ????????            QC PROGRAM V1.0",
             "Revised : 5/22 1991   by QC Dept.",
             "",
             "                           IRQ = 4",
             "                           VECTOR = 02C2",
             "                           PORT I/O = 0280",
             "                           (2,4) (3) (2,5,6) ON",
             "",
             "",
             "              Please make sure a loopback plug be connected!",
             "",
             "",
             "                      \"T\"  : Heavy duty test",
             "                     Other : Normal test",
             "                      Choice :",
         }},
        {&boardqc::profile_422x8,
         {
             "8 PORT RS422    Serial Number : 8801            QC PROGRAM V1.0",
             "Revised : 8/06 1991   by QC Dept.",
             "",
             "                           IRQ = 5",
             "                           VECTOR = 02BF",
             "                           PORT I/O = 02A0",
             "                           SW-1,JP2-1,JP3-5-R,JP3-7-L ON",
             "",
             "                    second IRQ = 7",
             "                    second VECTOR = 01BF",
             "                    second PORT I/O = 01A0",
             "                    second",
             "",
             "",
             "              Please make sure a loopback plug be connected!",
             "",
             "",
             "                      \"T\"  : Heavy duty test",
             "                     Other : Normal test",
             "                      Choice :",
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.profile->name));
        QcRun r(*c.profile);
        EXPECT_EQ(r.run(""), -1) << "waits at the prompt for a key that never comes";
        for (std::size_t i = 0; i < c.rows.size(); ++i)
            EXPECT_EQ(trimmed_row(r, static_cast<int>(i) + 1), c.rows[i]) << "row " << i + 1;
        // The loop above ends with the last expected row, so extra output below it would go
        // unnoticed without this check.
        EXPECT_EQ(trimmed_row(r, static_cast<int>(c.rows.size()) + 1), "");
        const auto& con = r.h.machine().console();
        // trimmed_row hides blanks printed after the colon; the cursor column gives them away.
        EXPECT_EQ(con.cursor_col(), 31);
        // The cursor is still on the Choice row: row 15 for the RS232 list, row 20 for the RS422
        // one. A line feed after the prompt would put it one further down.
        EXPECT_EQ(con.cursor_row(), static_cast<int>(c.rows.size()));
        EXPECT_TRUE(r.h.machine().tones.empty());
    }
}

// The values cover both ends of the range, padding (0x02BF needs one leading zero) and letters,
// which must be upper case.
TEST(QcHex4, FourUpperCaseDigitsWithLeadingZeros) {
    const std::pair<std::uint16_t, const char*> cases[] = {
        {0x0000, "0000"}, {0xFFFF, "FFFF"}, {0x02BF, "02BF"}, {0x01A0, "01A0"}, {0xA5C3, "A5C3"}};
    for (const auto& [value, text] : cases) EXPECT_EQ(boardqc::hex4(value), text);
}

// The group vectors hold what they held before the program, and the group lines are
// masked whatever they were, both after a whole run and when the run is broken off.
TEST(QcHooking, VectorsComeBackAndGroupLinesEndMasked) {
    struct Case {
        const board_profile* profile;
        std::string keys;  // empty: the run halts at the prompt with the handlers installed
    } cases[] = {
        {&boardqc::profile_422x8, ""},
        {&boardqc::profile_422x8, "x"},
        {&boardqc::profile_423x8, "x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.profile->name) + " keys '" + c.keys + "'");
        hw::MachineConfig cfg = testing_support::Harness::virtual_config();
        cfg.master_mask = 0x00;  // every line open before the program starts
        QcRun r(*c.profile, {}, cfg);
        hw::Machine& m = r.h.machine();
        // Taken before the run, as the reference for the comparisons below. The array has two
        // places and both groups are read, so a profile added to the cases needs exactly two
        // groups.
        const hw::FarPtr before[2] = {m.get_vector(c.profile->groups[0].vector()),
                                      m.get_vector(c.profile->groups[1].vector())};
        bool handler_ran = false;
        // Queued before the run and carried out during it. The change has to be seen from inside,
        // because by the time run returns the old vector is expected back.
        r.h.then([&] { handler_ran = m.get_vector(c.profile->groups[0].vector()) != before[0]; });
        EXPECT_EQ(r.run(c.keys), c.keys.empty() ? -1 : 0);
        EXPECT_TRUE(handler_ran) << "the handler was installed while the program waited";
        std::uint8_t masked = 0;
        for (int g = 0; g < c.profile->group_count; ++g) {
            EXPECT_EQ(m.get_vector(c.profile->groups[g].vector()), before[g]) << "group " << g + 1;
            masked |= c.profile->groups[g].mask_bit();
        }
        // An exact match, not a test of single bits: the mask started at 0x00, so a line outside
        // the groups that was left masked fails here too.
        EXPECT_EQ(m.master().imr(), masked);
    }
}

}  // namespace
