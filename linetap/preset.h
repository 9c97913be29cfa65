#pragma once
// What the command line sets before the menu comes, each thing as its dialog would: the
// setup dialog's choices, the format and the capture files of the live-mode start, and a
// live mode to start at once.
#include <cstdint>
#include <string>

namespace linetap {

struct Preset {
    // The setup dialog's entries, as indexes of its lists; with them the setup is done.
    bool setup = false;
    std::int16_t baud_y = 0, word_y = 0, stop_y = 0, paren_y = 0, parbit_y = 0;
    // The two ports, the standard COM1 and COM2 unless the command line names others.
    bool ports = false;
    std::uint16_t addr1 = 0x3F8, addr2 = 0x2F8;
    std::int16_t irq1 = 4, irq2 = 3;
    std::int16_t go = -1;            // the live mode to start (a value of `host`), -1 none
    std::int16_t view = -1;          // the presentation format (a value of `type_y`), -1 as it is
    std::string capture1, capture2;  // the capture files, none when empty
};

// The values of the options, each into `p`; false with what is wrong in `error`.
// "115200,8N1": a rate of the setup dialog's list, then data bits, parity (N, E or O) and
// stop bits (1 or 2; 1.5 with 5 data bits).
bool parse_line(const std::string& v, Preset& p, std::string& error);
bool parse_go(const std::string& v, Preset& p, std::string& error);       // a live mode's name
bool parse_view(const std::string& v, Preset& p, std::string& error);     // a format's name
bool parse_capture(const std::string& v, Preset& p, std::string& error);  // FILE1,FILE2
// An IRQ of the setup dialog's list; false with the list in `error` otherwise.
bool irq_offered(int irq, std::string& error);

// The line a live mode or ports of the command line get when --line is not given: the
// setup dialog's first entries (50 bit/s, 5 data bits) are no line anybody runs.
inline constexpr const char* kDefaultLine = "9600,8N1";

// What the options ask of each other: a live mode or ports without --line take
// kDefaultLine; capture files need a live mode. False with the one-line reason in `error`.
bool check_preset(Preset& p, std::string& error);

// The names --go and --view take, "a, b or c"; with a separator "a|b|c", as their usage
// writes them.
std::string mode_names(const char* separator = nullptr);
std::string view_names(const char* separator = nullptr);

}  // namespace linetap
