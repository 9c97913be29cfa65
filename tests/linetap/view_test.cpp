// The format chooser, the memory viewer and the capture-file viewer, as the user sees them.
#include "linetap/view/view.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "platform/format.h"
#include "testing/host_helpers.h"
#include "tests/linetap/view_fixture.h"

namespace {

using linetap_test::LinetapFixture;
// Extended key codes for h.ext(): the cursor keys arrive as scan codes, while h.key() sends plain
// characters such as 13 for Enter and 27 for Esc.
constexpr std::uint8_t kDown = 80, kUp = 72, kPgDn = 81, kPgUp = 73;

// The upper window starts at row 3 and the lower at row 15. Tests queue their whole script first;
// the then() steps look at the screen while run() is working, because the viewer's output must be
// read before Esc brings the menu back.
struct ViewerTest : LinetapFixture, ::testing::Test {
    // The text of one window row, columns 2 to 61.
    std::string row(int r) { return h.text(2, r, 60); }
    // The number is right-aligned in ten columns and counts up to the last entry on view. The
    // upper window has its counter at row 6, the lower one at row 18.
    std::string counter(int r) { return h.text(70, r, 10); }
};

TEST_F(ViewerTest, ChooserStartsAtAsciiAndWrapsBothWays) {
    // A stored format of 2 would show HEX first if the chooser took it over, so the ASCII seen
    // first proves that the chooser starts again at 0.
    lt.type_y = 2;
    std::vector<std::string> shown;
    auto look = [&] { shown.push_back(h.text(37, 11, 6)); };
    h.then(look).ext(kUp).then(look).ext(kDown).then(look).ext(kDown).then(look).key(27);
    run([](linetap::Linetap& l) { linetap::text_type(l, 3); });
    // The format goes 0, Up to 2, Down to 0, Down to 1. The other tests rely on this order when
    // they reach a format by arrow keys before Enter.
    EXPECT_EQ(shown, (std::vector<std::string>{"ASCII ", " HEX  ", "ASCII ", "EBCDIC"}));
    EXPECT_EQ(lt.type_y, 1) << "Esc keeps the format shown last";
    EXPECT_EQ(lt.fyl_ok, 0);
    EXPECT_EQ(h.text(33, 8, 15), " Group data as ");
    EXPECT_EQ(h.attr(33, 8), 0x74) << "title red on light grey";
    EXPECT_EQ(h.attr(37, 11), 0x20) << "label black on green";
    EXPECT_EQ(h.ch(44, 11), 0x1F);
}

TEST_F(ViewerTest, EmptyCaptureShowsBlankWindowsAndZeroCounters) {
    std::string upper, lower, c1, c2;
    // Enter takes ASCII in the format chooser. Down and PgDn then have nothing to scroll to, and
    // the run must still get as far as Esc.
    h.key(13)
        .then([&] {
            upper = row(3);
            lower = row(15);
            c1 = counter(6);
            c2 = counter(18);
        })
        .ext(kDown)
        .ext(kPgDn)
        .key(27);
    run(linetap::memory_window);
    EXPECT_EQ(upper, std::string(60, ' '));
    EXPECT_EQ(lower, std::string(60, ' '));
    EXPECT_EQ(c1, "         0");
    EXPECT_EQ(c2, "         0");
    EXPECT_EQ(h.text(5, 3, 11), "Setup      ") << "the menu is back after Esc";
}

TEST_F(ViewerTest, HundredBytesInAsciiFillOneRowAndAHalf) {
    std::vector<std::uint8_t> bytes(100);
    // The digits repeat every ten bytes and a row holds 60, so byte 60, the first of the second
    // row, is a '0' again.
    for (int i = 0; i < 100; ++i) bytes[i] = static_cast<std::uint8_t>('0' + i % 10);
    store1(bytes);
    std::string r1, r2, r3, count;
    int cx = 0, cy = 0, colours = 0;
    auto look = [&] {
        colours = h.attr(2, 3);
        r1 = row(3);
        r2 = row(4);
        r3 = row(5);
        count = counter(6);
        cx = h.machine().console().cursor_col();
        cy = h.machine().console().cursor_row();
    };
    // The second look overwrites the first, so the checks below describe the screen after Down:
    // with a window that is not full, the key must move nothing.
    h.key(13).then(look).ext(kDown).then(look).key(27);
    run(linetap::memory_window);
    EXPECT_EQ(r1, "012345678901234567890123456789012345678901234567890123456789");
    EXPECT_EQ(r2, "0123456789012345678901234567890123456789" + std::string(20, ' '));
    EXPECT_EQ(r3, std::string(60, ' '));
    EXPECT_EQ(count, "       100");
    // The second row holds bytes 60 to 99, which is 40 cells from column 2, so the cursor stands
    // at 2 + 40 = 42.
    EXPECT_EQ(cx, 42) << "cursor after the 100th byte";
    EXPECT_EQ(cy, 4);
    EXPECT_EQ(colours, 0x0E) << "yellow on black";
}

TEST_F(ViewerTest, ControlBytesShowAsColouredBlocks) {
    store1({7, 8, 10, 13, 9, 0, 0xFF});
    std::vector<std::pair<int, int>> cells;
    h.key(13)
        .then([&] {
            for (int c = 2; c <= 8; ++c) cells.emplace_back(h.ch(c, 3), h.attr(c, 3));
        })
        .key(27);
    run(linetap::memory_window);
    // Bell, backspace, line feed and carriage return become the shade character 0xB0 in red,
    // green, blue and magenta, in the order stored. Tab, null and 0xFF keep their own codes in the
    // normal yellow.
    std::vector<std::pair<int, int>> want = {{0xB0, 0x04}, {0xB0, 0x02}, {0xB0, 0x01}, {0xB0, 0x05},
                                             {9, 0x0E},    {0, 0x0E},    {0xFF, 0x0E}};
    EXPECT_EQ(cells, want);
}

TEST_F(ViewerTest, WrappedRingIsShownOldestFirst) {
    // The ring holds 3062 bytes, so the last 100 overwrite the first 100. Byte i has the value i %
    // 251, which makes the oldest byte left, number 100, have the value 100.
    std::vector<std::uint8_t> bytes(3062 + 100);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i % 251);
    store1(bytes);
    ASSERT_EQ(lt.buffer_full1, 1u);
    std::string first;
    std::string last_counter;
    h.key(13).then([&] { first = h.text(2, 3, 3); });
    // With page steps of eight rows, 480 bytes, six steps start the window at 2880 and show the
    // last 182 bytes. The seventh must leave the counter at 3062.
    for (int i = 0; i < 7; ++i) h.ext(kPgDn);
    h.then([&] { last_counter = counter(6); }).key(27);
    run(linetap::memory_window);
    // the oldest byte is number 100 of what was sent
    std::string want{static_cast<char>(100), static_cast<char>(101), static_cast<char>(102)};
    EXPECT_EQ(first, want);
    EXPECT_EQ(last_counter, "      3062");
    // Viewing changes the ring's state as well as its order: the full flag is cleared and the
    // count becomes 3062, so the ring now reads as a plain run of bytes from its start.
    EXPECT_EQ(lt.buffer_full1, 0u);
    EXPECT_EQ(lt.cnt_rxd2, 3062u);
    EXPECT_EQ(lt.buffer_start_com1[0], 100) << "the ring itself is now in time order";
}

// A byte takes ten columns here, eight bits and two blanks, so a row holds 6 and the nine rows
// hold 54. A page step moves eight rows, 48 bytes, and keeps one row in view.
TEST_F(ViewerTest, BitViewPagesByFortyEightBytes) {
    std::vector<std::uint8_t> bytes(200);
    for (int i = 0; i < 200; ++i) bytes[i] = static_cast<std::uint8_t>(i);
    store1(bytes);
    std::vector<std::string> counters, firsts;
    auto look = [&] {
        counters.push_back(counter(6));
        firsts.push_back(h.text(2, 3, 10));
    };
    // The first Down belongs to the chooser and picks format 1; the keys after Enter go to the
    // viewer.
    h.ext(kDown).key(13).then(look).ext(kPgDn).then(look).ext(kUp).ext(kUp).then(look);
    h.ext(kPgUp).then(look).key(27);
    run(linetap::memory_window);
    // The window starts at 0, 48, 36 and 0, and the counter adds the 54 bytes on view: 54, 102,
    // 90, 54. PgUp from 36 would give -12, so it stops at 0.
    EXPECT_EQ(counters,
              (std::vector<std::string>{"        54", "       102", "        90", "        54"}));
    EXPECT_EQ(firsts[0], "00000000  ");
    EXPECT_EQ(firsts[1], "00110000  ") << "byte 48 after PgDn";
    EXPECT_EQ(firsts[2], "00100100  ") << "byte 36 after two rows up";
    EXPECT_EQ(firsts[3], "00000000  ") << "PgUp from 36 stops at the start";
}

TEST_F(ViewerTest, HexShowsUpperCaseAndTabMovesBetweenWindows) {
    store1({0x0A, 0xC3});
    store2({0x41});
    std::string upper, lower_first, lower_after_tab;
    int cursor_row = 0;
    // Up from ASCII wraps to HEX, where a byte takes three columns: two digits and a blank.
    h.ext(kUp).key(13).then([&] {
        upper = h.text(2, 3, 6);
        lower_first = h.text(2, 15, 3);
    });
    h.key(9).then([&] {
        lower_after_tab = h.text(2, 15, 3);
        cursor_row = h.machine().console().cursor_row();
    });
    // Packs both readings into one number: row 15 after the first Tab stays in the lower digits
    // and row 3 after the second is added as hundreds, giving 315.
    h.key(9).then([&] { cursor_row = h.machine().console().cursor_row() * 100 + cursor_row; });
    h.key(27);
    run(linetap::memory_window);
    EXPECT_EQ(upper, "0A C3 ");
    EXPECT_EQ(lower_first, "41 ") << "the lower window shows its first page at once";
    EXPECT_EQ(lower_after_tab, "41 ");
    EXPECT_EQ(cursor_row, 3 * 100 + 15) << "Tab goes down, and Tab again back up";
}

TEST_F(ViewerTest, EscInTheChooserLeavesTheRingsAlone) {
    std::vector<std::uint8_t> bytes(3100, 'x');
    store1(bytes);
    h.key(27);
    run(linetap::memory_window);
    // 3100 bytes have wrapped the ring. The flag still being 1 shows that the ring is put in time
    // order only once a format has been chosen.
    EXPECT_EQ(lt.buffer_full1, 1u);
    EXPECT_EQ(h.text(5, 3, 11), "Setup      ");
}

// ---------------------------------------------------------------- capture files

// Capture files live in the current directory, as the dialogs make them.
struct FileViewerTest : ViewerTest {
    // The name fields hold bare file names with no path, so the tests need a directory of their
    // own to be the current one.
    testing_support::TempCwd cwd{"lt-view"};

    // Writes a capture file and opens it as the open dialog would have.
    void give(int which, const std::string& bytes, int type) {
        std::string path = "cap" + std::to_string(which) + ".log";
        // The temporary stream is closed at the end of this statement, so the bytes are in the
        // file before open_read() below opens it.
        std::ofstream(path, std::ios::binary) << bytes;
        char* name = which == 1 ? lt.file1 : lt.file2;
        // The field is 13 characters padded with blanks, plus the terminating null. "cap2.log"
        // gets five blanks, and these show in the title as well.
        std::snprintf(name, 14, "%-13s", path.c_str());
        auto& handle = which == 1 ? lt.handler1 : lt.handler2;
        handle = static_cast<std::int16_t>(h.pc().files().open_read(path));
        // save_window() does not ask for a format, so it has to be set here, where file_open()
        // would have left the user's choice.
        lt.type_y = static_cast<std::int16_t>(type);
        lt.fyl_ok = 1;
    }
    // A handle of -1 means no file. Tests that give one file call this for the other, so that both
    // handles have a known state.
    void none(int which) { (which == 1 ? lt.handler1 : lt.handler2) = -1; }
};

TEST_F(FileViewerTest, AsciiFileShowsItsControlBlocksAndCountsEveryByte) {
    give(1, std::string("A\r\nB", 4), 0);
    none(2);
    std::vector<std::pair<int, int>> cells;
    std::string count;
    h.then([&] {
         for (int c = 2; c <= 5; ++c) cells.emplace_back(h.ch(c, 3), h.attr(c, 3));
         count = counter(6);
     }).key(27);
    run(linetap::save_window);
    std::vector<std::pair<int, int>> want = {{'A', 0x0E}, {0xB0, 0x05}, {0xB0, 0x01}, {'B', 0x0E}};
    EXPECT_EQ(cells, want);
    EXPECT_EQ(count, "         4");
}

// An entry is two digits with no separator in the file. Five characters make two entries and one
// digit over, and the digits are shown as they stand in the file.
TEST_F(FileViewerTest, HexFileKeepsLowerCaseAndDropsAPartialEntry) {
    none(1);
    give(2, "0ac3f", 2);
    std::string text, count;
    h.then([&] {
         text = h.text(2, 15, 9);
         count = counter(18);
     }).key(27);
    run(linetap::save_window);
    EXPECT_EQ(text, "0a c3 f  ") << "the partial entry's character stays, uncounted";
    EXPECT_EQ(count, "         2");
}

TEST_F(FileViewerTest, BitViewFileScrollsByWholeRows) {
    // 60 entries of eight characters: the first window shows 54, and one row down reaches the last
    // six, after which the counter can only stay at 60.
    std::string bytes;
    for (int i = 0; i < 60; ++i) bytes += (i % 2 ? "11111111" : "00000000");
    give(1, bytes, 1);
    none(2);
    std::vector<std::string> counts;
    auto look = [&] { counts.push_back(counter(6)); };
    h.then(look).ext(kDown).then(look).ext(kDown).then(look).key(27);
    run(linetap::save_window);
    EXPECT_EQ(counts, (std::vector<std::string>{"        54", "        60", "        60"}))
        << "Down from a window that is not full only redraws";
}

TEST_F(FileViewerTest, NamesReplaceTheBoxTitlesAndTabRestartsALoneFile) {
    none(1);
    give(2, "0102", 2);
    std::string title;
    std::vector<int> cursor_cols;
    h.then([&] {
         title = h.text(33, 14, 14);
         cursor_cols.push_back(h.machine().console().cursor_col());
     })
        .ext(kDown)
        .key(9)
        .then([&] { cursor_cols.push_back(h.machine().console().cursor_col()); })
        .key(27);
    run(linetap::save_window);
    EXPECT_EQ(title, " cap2.log     ") << "the name stands over the box title";
    // Two entries of three columns put the cursor at 2 + 6 = 8. Down redraws and Tab has no other
    // window to go to, so it ends there again.
    EXPECT_EQ(cursor_cols, (std::vector<int>{8, 8}));
    EXPECT_EQ(lt.handler2, -1) << "the viewer closes its files";
}

TEST_F(FileViewerTest, PageStepNearTheEndOfALargeFileShowsTheRightEntries) {
    std::string bytes(2'000'000, 'a');
    bytes[1'999'000] = 'Z';
    give(1, bytes, 0);
    none(2);
    // This gives 4164 steps, a window starting at 1,998,720 and 'Z' 280 bytes into it. The offset
    // is 100 plus the division's remainder, here 180. With other sizes it can reach 579, past the
    // 540 bytes on view, so check it when changing them.
    int steps = (1'999'000 - 100) / 480;  // PgDn steps that put 'Z' into view
    std::string count;
    bool found = false;
    for (int i = 0; i < steps; ++i) h.ext(kPgDn);
    h.then([&] {
         count = counter(6);
         for (int r = 3; r <= 11; ++r) found |= row(r).find('Z') != std::string::npos;
     }).key(27);
    run(linetap::save_window);
    EXPECT_TRUE(found);
    EXPECT_EQ(count, plat::format("%10d", steps * 480 + 540));
}

}  // namespace

namespace {

// The open dialog: what happens for each combination of files that open or not.
TEST_F(FileViewerTest, OpenDialogReportsWhatCouldNotBeOpened) {
    // An empty answer means no question is asked: that is so when both files open and when neither
    // does. A refusal closes the file that did open, so both shows flags are false there.
    struct Case {
        bool has1, has2;
        const char* answer;  // to the question, when one is asked
        const char* message;
        int fyl_ok;
        bool shows1, shows2;
    } cases[] = {
        {true, true, "", nullptr, 1, true, true},
        {false, false, "", " Can't open  both Files ", 0, false, false},
        {false, true, "y", " Error can't open file1 ", 1, false, true},
        {false, true, "n", " Error can't open file1 ", 0, false, false},
        {true, false, "Y", " Error! can't open File2", 1, true, false},
        {true, false, "N", " Error! can't open File2", 0, false, false},
    };
    for (const auto& c : cases) {
        // A new state and script for each case, so that handles and fyl_ok do not carry over. The
        // directory is shared, which is why the files of the case before are removed first.
        LinetapFixture f;
        std::remove("cap1.log");
        std::remove("cap2.log");
        if (c.has1) std::ofstream("cap1.log") << "x";
        if (c.has2) std::ofstream("cap2.log") << "y";
        std::string message, question, frame_after;
        f.h.keys("cap1.log\rcap2.log\r\r").then([&] { message = f.h.text(22, 19, 24); });
        // A key dismisses the error message; the question then appears in the same 24 cells, so
        // the message has to be read before this key and the question after it.
        if (!c.has1 || !c.has2) f.h.key(' ');
        if (*c.answer) {
            f.h.then([&] { question = f.h.text(22, 19, 24); }).keys(c.answer);
        }
        f.h.key(13);  // the format chooser, when it comes
        f.run(linetap::file_open);
        frame_after = f.h.text(22, 19, 24);
        SCOPED_TRACE(std::string(c.has1 ? "1" : "-") + (c.has2 ? "2" : "-") + c.answer);
        if (c.message) {
            EXPECT_EQ(message, c.message);
        }
        if (c.fyl_ok == 0) {
            // 0xC4 is the horizontal line character of code page 437; the messages are written
            // over the dialog's frame.
            EXPECT_EQ(frame_after, std::string(24, '\xC4')) << "the frame line is drawn again";
        }
        if (*c.answer) {
            EXPECT_EQ(question, " Continue  W/O opening? ");
        }
        EXPECT_EQ(f.lt.fyl_ok, c.fyl_ok);
        EXPECT_EQ(f.lt.handler1 >= 0, c.shows1);
        EXPECT_EQ(f.lt.handler2 >= 0, c.shows2);
        if (c.fyl_ok == 1) {
            EXPECT_EQ(f.h.text(33, 8, 15), " Group data as ");
        }
    }
}

TEST_F(FileViewerTest, EscInTheGroupChooserClosesBothFiles) {
    std::ofstream("cap1.log") << "x";
    std::ofstream("cap2.log") << "y";
    h.keys("cap1.log\rcap2.log\r\r").key(27);
    run(linetap::file_open);
    EXPECT_EQ(lt.fyl_ok, 0);
    EXPECT_EQ(lt.handler1, -1);
    EXPECT_EQ(lt.handler2, -1);
    // DOS keeps handles 0 to 4 for the standard devices, so 5 is the first one that opening a file
    // can take.
    EXPECT_EQ(h.pc().files().fd(5), -1) << "no handle is left open";
}

TEST_F(FileViewerTest, OpenDialogLooksLikeTheSaveDialogWithoutItsF1Line) {
    std::string title, label1, label2, f1_line, legend;
    h.then([&] {
         title = h.text(27, 6, 14);
         label1 = h.text(23, 9, 5);
         label2 = h.text(23, 12, 5);
         f1_line = h.text(23, 15, 20);
         legend = h.text(1, 25, 40);
     })
        .keys(";ab")
        .key(27);
    run(linetap::file_open);
    EXPECT_EQ(title, " Open File As ");
    EXPECT_EQ(label1, "File1");
    EXPECT_EQ(label2, "File2");
    EXPECT_EQ(f1_line, std::string(20, ' '));
    EXPECT_EQ(legend.substr(0, 40), " EnterSelect  BckSpcChange  TabNext  Esc");
    EXPECT_EQ(std::string(lt.file1, 2), "ab") << "F1's key byte is just a refused character here";
    EXPECT_EQ(lt.fyl_ok, 0);
}

}  // namespace

// A capture made by a live mode, opened again from its files, looks as it did in memory.
#include "linetap/capture/capture.h"
#include "tests/linetap/capture_rig.h"

namespace {

// Character and attribute are compared together, so a control byte shown in the wrong colour fails
// the round trip too.
struct Cell {
    std::uint8_t ch, attr;
    bool operator==(const Cell&) const = default;
};

// Reads the 540 cells of the upper window only, which is enough because the round trip sends from
// DTE1 alone.
std::vector<Cell> window_cells(testing_support::Harness& h) {
    std::vector<Cell> cells;
    for (int r = 3; r <= 11; ++r)
        for (int c = 2; c <= 61; ++c) cells.push_back({h.ch(c, r), h.attr(c, r)});
    return cells;
}

TEST(RoundTrip, FilesOfALiveModeShowWhatMemoryShows) {
    std::string all;
    // 7 has no factor in common with 256, so the first 256 bytes take every value once. The total
    // of 306 stays below the ring's size, so memory and file hold the same bytes.
    for (int i = 0; i < 300; ++i) all += static_cast<char>((i * 7) % 256);
    all += "A\nB\r\a\b";
    for (int type = 0; type < 3; ++type) {
        // In format 0 a line feed is stored as CR LF, which the file viewer shows as two
        // blocks: that round trip only holds for captures without line feeds.
        std::string bytes = all;
        if (type == 0) std::erase(bytes, '\n');
        capture_test::Rig r;
        // The format must be set before the mode runs, since it decides how the capture files are
        // written. The same format is chosen again in both viewers below.
        r.lt.type_y = static_cast<std::int16_t>(type);
        r.open_files("CAP1.LOG", "CAP2.LOG");
        r.dte1->send_at(5 * capture_test::kMs, bytes);
        r.h.pause(2 * hw::kSecond).key('q');
        ASSERT_EQ(r.run(linetap::main_1), 0);

        std::vector<Cell> from_memory, from_file;
        std::string count_memory, count_file;
        for (int i = 0; i < type; ++i) r.h.ext(80);
        // PgDn comes first so that a later page is compared where there is one: the bit view then
        // counts to 102. In ASCII one window holds everything and the key changes nothing.
        r.h.key(13).ext(81).then([&] {
            from_memory = window_cells(r.h);
            count_memory = r.h.text(70, 6, 10);
        });
        r.h.key(27);
        ASSERT_EQ(r.run(linetap::memory_window), 0);

        r.h.keys("CAP1.LOG\rCAP2.LOG\r\r");
        for (int i = 0; i < type; ++i) r.h.ext(80);
        r.h.key(13).ext(81).then([&] {
            from_file = window_cells(r.h);
            count_file = r.h.text(70, 6, 10);
        });
        r.h.key(27);
        // Both routines share one run because file_open() leaves the handles and format in r.lt
        // for save_window(), which must be skipped if the dialog ended without files.
        ASSERT_EQ(r.h.run([&](plat::Pc&) {
            linetap::file_open(r.lt);
            if (r.lt.fyl_ok) linetap::save_window(r.lt);
        }),
                  0);
        SCOPED_TRACE("format " + std::to_string(type));
        // If the look at the screen never ran, both vectors would be empty and compare equal; this
        // keeps that from passing.
        ASSERT_FALSE(from_memory.empty());
        if (type == 2) {
            // the file holds lower-case hexadecimal digits, memory shows them in upper case
            for (auto& c : from_memory) c.ch = static_cast<std::uint8_t>(std::tolower(c.ch));
        }
        EXPECT_TRUE(from_memory == from_file);
        EXPECT_EQ(count_memory, count_file);
    }
}

}  // namespace

namespace {

// One run of the whole program: Open File on two capture files, 200,000 scroll steps in
// the viewer (each closes its file and opens it again), then a monitor run with capture
// files. The steps hold no descriptor and use up no handle: the run ends with the
// descriptors it began with, and the monitor's files hold every byte the devices sent.
using testing_support::open_descriptors;

TEST(LongRun, TwoHundredThousandViewerStepsThenAMonitorRunWithWholeCaptureFiles) {
    constexpr int kSteps = 200'000;
    capture_test::Rig r;
    std::ofstream("OLD1.CAP", std::ios::binary) << std::string(5000, 'a');
    std::ofstream("OLD2.CAP", std::ios::binary) << std::string(5000, 'b');
    std::string sent1, sent2;
    for (int i = 0; i < 400; ++i) {
        // With one to three digits for the number, each side sends 400 * 6 + 1090 = 3490 bytes.
        // That is more than the ring's 3062, so complete files cannot come from one ringful.
        sent1 += "dte1 " + std::to_string(i) + ";";
        sent2 += "dce2 " + std::to_string(i) + ";";
    }
    const int before = open_descriptors();
    testing_support::Harness& h = r.h;
    std::string last_counter;
    h.ext(kDown).ext(kDown).key('\r');           // Open File
    h.keys("OLD1.CAP\rOLD2.CAP\r\r").key('\r');  // both names, OK, ASCII
    // Even steps go down and odd ones up, so the even total ends on the first window with 540 on
    // the counter; an odd total would end at 1020.
    for (int i = 0; i < kSteps; ++i) h.ext(i % 2 ? kPgUp : kPgDn);
    h.then([&] { last_counter = h.text(70, 6, 10); });
    h.key(27);                            // back to the menu, Open File selected
    h.ext(kDown).key('\r').keys("\r\r");  // Go Monitor, its settings, OK
    h.keys("NEW1.CAP\rNEW2.CAP\r\r");     // Save File As, both names
    // The sending is set up from within the script because its times count from the moment the
    // monitor is running, which is not known while the script is being queued.
    h.then([&] {
        r.dte1->send_at(h.machine().now() + 5 * capture_test::kMs, sent1);
        r.dte2->send_at(h.machine().now() + 7 * capture_test::kMs, sent2);
    });
    h.pause(10 * hw::kSecond).key('x');            // the mode ends
    h.ext(kDown).ext(kDown).ext(kDown).key('\r');  // Quit
    EXPECT_EQ(h.run([&](plat::Pc&) { linetap::run(r.lt); }), 0);
    // Keys left over would mean that some dialog took fewer than planned and the run went another
    // way.
    EXPECT_TRUE(h.script_done());
    EXPECT_EQ(last_counter, "       540") << "the first window of OLD1.CAP, after an even count";
    EXPECT_EQ(open_descriptors(), before);
    EXPECT_EQ(r.dir.read("NEW1.CAP"), sent1);
    EXPECT_EQ(r.dir.read("NEW2.CAP"), sent2);
    EXPECT_EQ(r.dir.read("OLD1.CAP"), std::string(5000, 'a'));
}

}  // namespace
