// What the terminal shows: the renderer's output played on a small terminal model, and the
// real front end in a real terminal (tmux), captured with its colours and cursor.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/cp437.h"
#include "host/epoll_wait.h"
#include "host/frontend.h"
#include "host/terminal_screen.h"
#include "hw/console.h"
#include "hw/machine.h"
#include "platform/pc.h"
#include "testing/host_helpers.h"
#include "testing/tmux.h"
#include "testing/vt_model.h"

namespace {

using testing_support::Colour;
using testing_support::have_tmux;
using testing_support::indexed;
using testing_support::rgb;
using testing_support::shell_output;
using testing_support::slurp;
using testing_support::VtCell;
using testing_support::VtModel;
using testing_support::wait_for;

// What a DOS colour should look like in each colour depth.
constexpr int kCga[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA,
                          0xAA5500, 0xAAAAAA, 0x555555, 0x5555FF, 0x55FF55, 0x55FFFF,
                          0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};
// In 16 colours the two palettes order their bits differently: DOS has blue in bit 0 and red in
// bit 2, ANSI the reverse. Bits 0 and 2 are swapped while green and the bright bit stay put, so
// DOS 1 (blue) gives 4, and DOS 14 gives 3 + 8 = 11.
Colour expected(int dos, host::ColourDepth depth) {
    if (depth == host::ColourDepth::kTrueColour) return rgb(kCga[dos]);
    int ansi = ((dos & 1) << 2) | (dos & 2) | ((dos & 4) >> 2);
    return indexed(ansi + (dos & 8));
}

// The console cell at (col, row), 1-based, as the terminal model shows it at an offset.
void expect_cell(const VtModel& vt, const hw::Console& con, int col, int row, int ox, int oy,
                 host::ColourDepth depth) {
    const auto& want = con.cell(col, row);
    // The model is indexed row first and from 0, the console column first and from 1. With offset
    // (10, 2), console cell (1, 1) is cells[2][10].
    const auto& got = vt.cells[oy + row - 1][ox + col - 1];
    ASSERT_EQ(got.ch, host::cp437_to_unicode(want.ch)) << "cell " << col << "," << row;
    ASSERT_EQ(got.fg, expected(want.attr & 0x0F, depth)) << "cell " << col << "," << row;
    // Bit 7 of the attribute is blink, so the background has three bits. Attribute 0x9E is colour
    // 14 on 1, blinking.
    ASSERT_EQ(got.bg, expected((want.attr >> 4) & 7, depth)) << "cell " << col << "," << row;
    ASSERT_EQ(got.blink, (want.attr & 0x80) != 0) << "cell " << col << "," << row;
}

void expect_screen(const VtModel& vt, const hw::Console& con, int ox, int oy,
                   host::ColourDepth depth) {
    for (int r = 1; r <= hw::Console::kRows; ++r)
        for (int c = 1; c <= hw::Console::kCols; ++c) {
            expect_cell(vt, con, c, r, ox, oy, depth);
            // A failed ASSERT returns from expect_cell but not from its caller. Without this check
            // one bad frame could report up to 2000 cells.
            if (testing::Test::HasFatalFailure()) return;
        }
}

// ---------------------------------------------------------------- the renderer

TEST(TerminalScreen, EveryFrameOfRandomDrawingArrivesExactly) {
    for (auto depth : {host::ColourDepth::kStandard16, host::ColourDepth::kTrueColour}) {
        // The second size leaves odd margins, 21 columns and 5 rows, so the rounding of the
        // centring is tested too: the offsets become 10 and 2.
        for (auto [cols, rows] : {std::pair{80, 25}, std::pair{101, 30}}) {
            SCOPED_TRACE(testing::Message()
                         << cols << "x" << rows << " depth " << static_cast<int>(depth));
            hw::Console con;
            // The renderer and the model both live through the 60 frames. A changed cell that the
            // renderer fails to send therefore stays stale in the model and shows up in the
            // comparison.
            host::TerminalScreen screen(depth);
            screen.resize(cols, rows);
            VtModel vt(cols, rows);
            int ox = (cols - 80) / 2, oy = (rows - 25) / 2;
            // The fixed seed repeats the same drawing on each run of one build, and each size and
            // depth starts from it again. The order in which arguments call rng() is up to the
            // compiler, so another one may draw different frames.
            std::mt19937 rng(11);
            for (int frame = 0; frame < 60; ++frame) {
                int writes = 1 + static_cast<int>(rng() % 40);
                for (int w = 0; w < writes; ++w) {
                    // Back to the full screen first, so that a small window from the previous
                    // write doesn't limit this one.
                    con.set_window(1, 1, 80, 25);
                    if (rng() % 7 == 0) {
                        // These ranges keep the window on the screen: the right edge is at most 70
                        // + 9 = 79 and the bottom at most 20 + 4 = 24.
                        int l = 1 + rng() % 70, t = 1 + rng() % 20;
                        con.set_window(l, t, l + rng() % 10, t + rng() % 5);
                    }
                    // The position may lie outside the small window. That needs no special case
                    // here, because the expected picture is read back from the console and not
                    // predicted.
                    con.move_to(1 + rng() % 80, 1 + rng() % 25);
                    // Adding 128 to the colour asks for blinking text, in about one write out of
                    // five.
                    con.text_color(static_cast<int>(rng() % 16 + (rng() % 5 == 0 ? 128 : 0)));
                    con.text_background(static_cast<int>(rng() % 8));
                    int len = static_cast<int>(rng() % 12);
                    for (int k = 0; k < len; ++k) con.put_current(static_cast<std::uint8_t>(rng()));
                    if (rng() % 11 == 0) con.clear_window();
                }
                con.set_cursor_shape(static_cast<int>(rng() % 3));
                // A fresh string per frame: the model gets just what this frame sent, on top of
                // what it already shows.
                std::string out;
                screen.render(con, out);
                vt.play(out);
                ASSERT_EQ(vt.unknown, "");
                expect_screen(vt, con, ox, oy, depth);
                if (HasFatalFailure()) return;
                ASSERT_EQ(vt.cursor_visible, con.cursor_shape() != hw::Console::kHidden);
                // A hidden cursor has no place or shape to compare, so these checks apply while it
                // is shown. Console positions count from 1 and the model's from 0, hence the - 1.
                if (vt.cursor_visible) {
                    ASSERT_EQ(vt.col, ox + con.cursor_col() - 1);
                    ASSERT_EQ(vt.row, oy + con.cursor_row() - 1);
                    ASSERT_EQ(vt.cursor_style, con.cursor_shape() == hw::Console::kSolid ? 1 : 3);
                }
                // Nothing was drawn since the last render, so the renderer has to remember cells,
                // colours and cursor well enough to send nothing at all, not even a cursor move.
                std::string again;
                screen.render(con, again);
                ASSERT_EQ(again, "") << "an unchanged screen sends nothing";
            }
        }
    }
}

// The first render brings the whole screen across and its output is dropped, so that the second
// one holds just the difference. In a 100 x 30 terminal the margins are 10 and 2, which puts
// console cell (41, 13) at row 15, column 51 of the escape sequence.
TEST(TerminalScreen, OneChangedCellSendsOnlyThatCell) {
    hw::Console con;
    host::TerminalScreen screen(host::ColourDepth::kTrueColour);
    screen.resize(100, 30);
    std::string out;
    screen.render(con, out);
    con.move_to(41, 13);
    con.text_color(14);
    con.put_current(0xDB);
    out.clear();
    screen.render(con, out);
    EXPECT_NE(out.find("\x1b[15;51H"), std::string::npos) << "moves straight to the centred cell";
    EXPECT_NE(out.find("\u2588"), std::string::npos);
    // The limit leaves room for cursor moves, colours and one three-byte glyph, but not for
    // redrawing the 2000 cells.
    EXPECT_LT(out.size(), 60u) << testing::PrintToString(out);
}

// The X is on the console before the first render, so its absence shows that the message replaces
// the picture instead of covering part of it.
TEST(TerminalScreen, TooSmallATerminalGetsAMessageUntilItGrows) {
    hw::Console con;
    con.put_current('X');
    host::TerminalScreen screen(host::ColourDepth::kStandard16);
    screen.resize(70, 20);
    VtModel small(70, 20);
    std::string out;
    screen.render(con, out);
    small.play(out);
    std::string all;
    // The rows are joined without separators, so the message is found whatever row and column it
    // stands at.
    for (int r = 0; r < 20; ++r) all += small.text(0, r, 70);
    EXPECT_NE(all.find("at least 80 x 25"), std::string::npos) << all;
    EXPECT_EQ(all.find('X'), std::string::npos);
    EXPECT_FALSE(small.cursor_visible);

    screen.resize(80, 25);
    // The larger terminal starts as a new model that has seen no earlier output. The comparison
    // passes only if the resize makes the renderer send the full picture again.
    VtModel big(80, 25);
    out.clear();
    screen.render(con, out);
    big.play(out);
    expect_screen(big, con, 0, 0, host::ColourDepth::kStandard16);
}

// Two exact names choose true colour. An unset variable (null) and an unknown word both fall back
// to 16 colours.
TEST(TerminalScreen, ColourDepthFromTheEnvironment) {
    EXPECT_EQ(host::colour_depth_from("truecolor"), host::ColourDepth::kTrueColour);
    EXPECT_EQ(host::colour_depth_from("24bit"), host::ColourDepth::kTrueColour);
    EXPECT_EQ(host::colour_depth_from(nullptr), host::ColourDepth::kStandard16);
    EXPECT_EQ(host::colour_depth_from("yes"), host::ColourDepth::kStandard16);
}

// ---------------------------------------------------------------- a real terminal (tmux)

// The demo program in a 100 x 30 tmux pane of a private tmux server (testing/tmux.h notes
// the terminal modes before and after it and its exit status).
class TmuxDemo {
  public:
    static constexpr int kCols = 100, kRows = 30;
    static constexpr int kOx = 10, kOy = 2;  // where the centred 80 x 25 screen starts

    // The demo gets its mode and the path of a file for its process id. An empty colorterm
    // actively unsets the variable, so a value inherited from the environment of the test run
    // can't change the depth.
    TmuxDemo(const std::string& mode, const std::string& colorterm)
        : tmux_(dir_, std::string(LT_CONSOLE_DEMO) + " " + mode + " " + (dir_ / "pid"), kCols,
                kRows, colorterm.empty() ? "unset COLORTERM" : "export COLORTERM=" + colorterm) {}

    bool started() const { return tmux_.started(); }
    std::string text() { return tmux_.screen(); }
    // Replays tmux's snapshot of the pane into a fresh model, which gives cells and colours. The
    // cursor and the alternate screen are asked for through show() instead.
    VtModel capture() {
        VtModel vt(kCols, kRows);
        vt.play(tmux_.screen_sgr());
        return vt;
    }
    std::string show(const std::string& format) { return tmux_.pane(format); }
    void keys(const std::string& k) { tmux_.keys(k); }
    void resize(int cols, int rows) { tmux_.resize(cols, rows); }
    bool ended_with(int status) { return tmux_.status() == status; }
    // Call this after drawn(), which waits until the file has content: std::stoi throws on an
    // empty string.
    int pid() { return std::stoi(slurp(dir_ / "pid")); }
    bool drawn() {
        return wait_for([&] { return text().find("Hello") != std::string::npos; }) &&
               wait_for([&] { return !slurp(dir_ / "pid").empty(); });
    }
    // The terminal is as the shell had it: modes, main screen, cursor on.
    void expect_restored() {
        EXPECT_TRUE(tmux_.terminal_as_before());
        EXPECT_EQ(show("#{alternate_on} #{cursor_flag}"), "0 1");
    }

  private:
    // Keep this before tmux_. Members are built in the order of declaration and the command for
    // tmux_ uses the directory's path; on destruction tmux_ goes first, while the directory still
    // exists.
    testing_support::TempDir dir_{"lt-term"};
    testing_support::Tmux tmux_;
};

struct Expect {
    int col, row;  // 0-based pane cell
    const char* text;
    int fg, bg;  // DOS colours
    bool blink;
};

// Compares a run of cells on one row, one CP437 byte per cell. It uses EXPECT, so a wrong cell
// doesn't hide the ones after it.
void expect_cells(const VtModel& vt, const Expect& e, host::ColourDepth depth) {
    int col = e.col;
    // The bytes must be unsigned: where char is signed, 0xDA would reach the glyph lookup as a
    // negative number.
    for (unsigned char b : std::string(e.text)) {
        const VtCell& c = vt.cells[e.row][col];
        EXPECT_EQ(c.ch, host::cp437_to_unicode(b)) << "at " << col << "," << e.row;
        EXPECT_EQ(c.fg, expected(e.fg, depth)) << "at " << col << "," << e.row;
        EXPECT_EQ(c.bg, expected(e.bg, depth)) << "at " << col << "," << e.row;
        EXPECT_EQ(c.blink, e.blink) << "at " << col << "," << e.row;
        ++col;
    }
}

TEST(RealTerminal, ShowsGlyphsColoursAndCursorThenRestoresTheTerminal) {
    if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
    struct Case {
        const char* colorterm;
        host::ColourDepth depth;
    } cases[] = {{"truecolor", host::ColourDepth::kTrueColour},
                 {"", host::ColourDepth::kStandard16}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.colorterm);
        TmuxDemo demo("screen", c.colorterm);
        ASSERT_TRUE(demo.started());
        ASSERT_TRUE(demo.drawn()) << demo.text();
        VtModel vt = demo.capture();
        const int x = TmuxDemo::kOx, y = TmuxDemo::kOy;
        const Expect cells[] = {
            {x, y, "Hello ", 15, 1, false},
            {x + 9, y + 2, "\xDA\xC4\xBF", 14, 4, false},
            {x + 9, y + 3, "\x01\x03\xB0", 12, 4, true},
            {x, y + 24, "\xDB end", 2, 0, false},
            {x + 79, y + 23, " ", 15, 1, false},
        };
        // The samples cover the top left corner, line-drawing glyphs, blinking glyphs for codes
        // below 32, the bottom row, and the last column, whose blank must still carry its
        // background.
        for (const auto& e : cells) expect_cells(vt, e, c.depth);
        EXPECT_EQ(vt.cells[y][x - 1].bg, Colour{}) << "outside the screen stays the terminal's own";
        // The demo leaves its cursor at console cell (40, 12), which is pane cell (49, 13) counted
        // from 0.
        EXPECT_EQ(demo.show("#{alternate_on} #{cursor_flag} #{cursor_x} #{cursor_y}"),
                  "1 1 " + std::to_string(x + 39) + " " + std::to_string(y + 11));

        // A lone Esc comes through once its timeout has passed.
        demo.keys("Up F1 PageDown BSpace C-c Escape");
        // Keys without a character arrive as two codes, 0 and a scan code, as DOS programs read
        // them: Up is 0 72, F1 is 0 59, PageDown is 0 81. Ctrl-C must come through as plain 3 and
        // not end the program. Escape is sent last because a 27 followed closely by more bytes
        // could be the start of a longer sequence.
        std::string keys = "keys: 0 72 0 59 0 81 8 3 27\n";
        EXPECT_TRUE(wait_for([&] { return demo.text().find(keys) != std::string::npos; }))
            << demo.text();
        demo.keys("q");
        ASSERT_TRUE(demo.ended_with(0)) << demo.text();
        demo.expect_restored();
    }
}

TEST(RealTerminal, AskForRoomWhileTooSmallAndRedrawCentredOnResize) {
    if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
    TmuxDemo demo("screen", "");
    ASSERT_TRUE(demo.started());
    ASSERT_TRUE(demo.drawn()) << demo.text();
    demo.resize(70, 20);
    // Both conditions are tested on the same snapshot, so a half-finished redraw doesn't pass.
    EXPECT_TRUE(wait_for([&] {
        std::string t = demo.text();
        return t.find("at least 80 x 25") != std::string::npos &&
               t.find("Hello") == std::string::npos;
    })) << demo.text();
    EXPECT_EQ(demo.show("#{cursor_flag}"), "0");
    // At 90 x 27 the margins are 5 and 1. Hello therefore starts at (5, 1), the bottom line is row
    // 24 + 1 = 25, and the cursor moves to (39 + 5, 11 + 1) = (44, 12).
    demo.resize(90, 27);
    EXPECT_TRUE(wait_for([&] {
        VtModel vt = demo.capture();
        return vt.text(5, 1, 5) == "Hello" && vt.text(5, 25, 5) == "\u2588 end";
    })) << demo.text();
    EXPECT_EQ(demo.show("#{cursor_flag} #{cursor_x} #{cursor_y}"), "1 44 12");
    demo.keys("q");
    ASSERT_TRUE(demo.ended_with(0)) << demo.text();
}

// The expected statuses follow the shell's rule of 128 plus the signal number, such as 143 for
// SIGTERM, so the program must still die of the signal after it has put the terminal back. An
// uncaught exception ends in abort(), hence SIGABRT for that case too.
TEST(RealTerminal, EveryWayOutRestoresTheTerminal) {
    if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
    struct Case {
        const char* how;
        int signal;  // sent from outside, or 0 for the key below
        const char* key;
        int status;
    } cases[] = {
        {"SIGTERM", SIGTERM, nullptr, 128 + SIGTERM}, {"SIGHUP", SIGHUP, nullptr, 128 + SIGHUP},
        {"SIGINT", SIGINT, nullptr, 128 + SIGINT},    {"abort", 0, "a", 128 + SIGABRT},
        {"exception", 0, "x", 128 + SIGABRT},
    };
    // Each case ends the program, so each gets a terminal and a demo of its own.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        TmuxDemo demo("screen", "");
        ASSERT_TRUE(demo.started());
        ASSERT_TRUE(demo.drawn()) << demo.text();
        if (c.signal) {
            ::kill(demo.pid(), c.signal);
        } else {
            demo.keys(c.key);
        }
        ASSERT_TRUE(demo.ended_with(c.status)) << demo.text();
        demo.expect_restored();
    }
}

TEST(RealTerminal, LineProgramLeavesItsResultsOnTheMainScreen) {
    if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
    TmuxDemo demo("lines", "");
    ASSERT_TRUE(demo.started());
    ASSERT_TRUE(wait_for([&] { return demo.text().find("Errors:   3") != std::string::npos; }))
        << demo.text();
    // While the program waits for its key the lines are on the alternate screen, which vanishes
    // when it is left. They have to be written to the main screen as well to be found there after
    // the exit.
    EXPECT_EQ(demo.show("#{alternate_on}"), "1");
    demo.keys("Enter");
    ASSERT_TRUE(demo.ended_with(0)) << demo.text();
    demo.expect_restored();
    std::string screen = demo.text();
    // The status line is not the program's own output, as the plain run below shows; it follows
    // directly, so nothing else may be printed after "done".
    EXPECT_NE(screen.find("QC start\nErrors:   3\n\u00e9\ndone\nstatus=0\n"), std::string::npos)
        << screen;
}

TEST(PlainOutput, LineWritesArePrintedAsTheyAreWritten) {
    int to_child[2], from_child[2];
    ASSERT_EQ(::pipe(to_child), 0);
    ASSERT_EQ(::pipe(from_child), 0);
    pid_t pid =
        testing_support::start_program({LT_CONSOLE_DEMO, "lines"}, {to_child[0], from_child[1]});
    ASSERT_GE(pid, 0);
    ::close(to_child[0]);
    ::close(from_child[1]);
    std::string out;
    auto read_until = [&](const std::string& want) {
        while (out.find(want) == std::string::npos) {
            char buf[256];
            // Returns 0 once the program has exited. That works because this process has closed
            // its own copy of the writing end; otherwise the read would wait for ever.
            ssize_t n = ::read(from_child[0], buf, sizeof buf);
            if (n <= 0) return false;
            out.append(buf, static_cast<std::size_t>(n));
        }
        return true;
    };
    // The lines before the key wait come out while the program still waits for it.
    EXPECT_TRUE(read_until("\u00e9\n")) << out;
    EXPECT_EQ(::write(to_child[1], "k", 1), 1);
    // This text doesn't occur in the output, so the call simply collects the rest up to the end of
    // file.
    read_until("never");
    ::close(to_child[1]);
    ::close(from_child[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // An exact match: with a pipe as output there may be no escape sequences and no line printed
    // twice.
    EXPECT_EQ(out, "QC start\nErrors:   3\n\u00e9\ndone\n");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// The terminal stops reading (a paused or slow terminal): the program draws on regardless,
// and the screen it ends up with arrives once the terminal reads again.
TEST(TerminalOutput, ASlowTerminalNeverHoldsUpTheProgram) {
    int master = -1, slave = -1;
    winsize ws{};
    // The size is set so that the 80 x 25 picture fits exactly, with no margins.
    ws.ws_col = 80;
    ws.ws_row = 25;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, &ws), 0);
    int keys[2], report[2];
    ASSERT_EQ(::pipe(keys), 0);
    ASSERT_EQ(::pipe(report), 0);
    const pid_t pid = testing_support::start_child(
        [&] {
            hw::Machine m{{}, std::make_unique<host::EpollWait>()};
            plat::Pc pc(m);
            auto session = host::start_front_end(m, host::ScreenUse::kFullScreen);
            for (int frame = 0; frame < 300; ++frame) {
                pc.textcolor(frame % 16);
                for (int row = 1; row <= 24; ++row) {
                    pc.gotoxy(1, row);
                    // Each line is 6 + 3 + 5 + 2 + 1 + 60 = 77 characters, short of the 80
                    // columns, so it doesn't wrap.
                    pc.cprintf("frame %3d row %2d %060d", frame, row, frame * row);
                }
                // Nobody reads the master yet, so the pty's buffer fills up during these frames.
                m.present_now();
            }
            // The report goes through a pipe of its own, since the terminal is the thing that is
            // stuck. The getch() after it keeps the program alive until the test has seen the last
            // frame.
            if (::write(report[1], "D", 1) != 1) return 3;
            pc.getch();
            session->finish();
            return 0;
        },
        {keys[0], slave});
    ASSERT_GE(pid, 0);
    ::close(slave);
    ::close(keys[0]);
    ::close(report[1]);
    pollfd done{report[0], POLLIN, 0};
    // A program blocked on its terminal output would not report, so after 30 seconds it is killed
    // and reaped rather than left behind.
    if (::poll(&done, 1, 30000) != 1) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        FAIL() << "the program waited for the terminal";
    }

    std::string out;
    // Takes what is there without blocking, and adds it to the output so far. Reading the master
    // fails once the other side is closed, which ends the loop as well.
    auto drain = [&] {
        char buf[65536];
        pollfd p{master, POLLIN, 0};
        while (::poll(&p, 1, 0) == 1) {
            ssize_t n = ::read(master, buf, sizeof buf);
            if (n <= 0) return;
            out.append(buf, static_cast<std::size_t>(n));
        }
    };
    // Each try replays the whole stream from its start, because later bytes build on the modes and
    // cells set by earlier ones. Row 23 here is console row 24.
    auto shows = [&](const std::string& want, int row) {
        drain();
        VtModel vt(80, 25);
        vt.play(out);
        return vt.text(0, row, static_cast<int>(want.size())) == want;
    };
    EXPECT_TRUE(wait_for([&] { return shows("frame 299 row 24", 23); }));
    EXPECT_LT(out.size(), 300u * 24 * 70) << "frames the terminal could not take were skipped";
    EXPECT_EQ(::write(keys[1], "k", 1), 1);
    int status = -1;
    // Keeps reading while it waits, so that the program can get its closing output through a full
    // pty before it exits.
    EXPECT_TRUE(wait_for([&] {
        drain();
        return ::waitpid(pid, &status, WNOHANG) == pid;
    }));
    // Output written between the last read and the exit is still in the pty, and the restoring
    // sequences may be among it.
    drain();
    EXPECT_EQ(status, 0);
    VtModel vt(80, 25);
    vt.play(out);
    EXPECT_FALSE(vt.alternate);
    EXPECT_TRUE(vt.cursor_visible);
    ::close(master);
    ::close(keys[1]);
    ::close(report[0]);
}

// Bells (a bell byte written, a speaker tone) ring the terminal's bell, but not in a burst.
TEST(TerminalOutput, BellsRingTheTerminalAtAModestRate) {
    int master = -1, slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    const pid_t pid = testing_support::start_child(
        [&] {
            hw::Machine m{{}, std::make_unique<host::EpollWait>()};
            plat::Pc pc(m);
            auto session = host::start_front_end(m, host::ScreenUse::kFullScreen);
            for (int i = 0; i < 10; ++i) pc.cputs("\a");
            // The ten bells come without a pause and count as one ring. After 400 ms the tone may
            // ring again, which makes the two expected below.
            pc.delay(400);
            pc.sound(880);
            pc.nosound();
            session->finish();
            return 0;
        },
        {testing_support::kDevNull, slave});
    ASSERT_GE(pid, 0);
    ::close(slave);
    std::string out;
    char buf[4096];
    // The output is read before waitpid, so a full pty can't stall the program. The loop ends with
    // a read error when the program exits, as this process has already closed its copy of the
    // slave.
    ssize_t n;
    while ((n = ::read(master, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    int status = -1;
    ::waitpid(pid, &status, 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(std::count(out.begin(), out.end(), '\a'), 2) << testing::PrintToString(out);
    ::close(master);
}

}  // namespace
