/*
 * Turns the values of command-line options into a Preset. Rates, modes and formats are looked up
 * in the lists the rest of the program works with and stored as indexes into them, so a text that
 * names no entry is refused. A parser that returns false leaves a message for the user in its
 * error argument. check_preset looks at the options together and fills in a default line, so it
 * has to come after the parsers. The names in messages and usage texts come from the searched
 * tables themselves, which keeps the two in step.
 */
#include "linetap/preset.h"

#include <cctype>
#include <iterator>
#include <vector>

#include "linetap/capture/capture.h"
#include "linetap/formats.h"
#include "linetap/setup/setup.h"
#include "platform/format.h"

namespace linetap {

namespace {

// "a, b or c", or with a separator "a|b|c".
std::string listed(const std::vector<std::string>& items, const char* separator = nullptr) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += separator ? separator : i + 1 == items.size() ? " or " : ", ";
        out += items[i];
    }
    return out;
}

// A rate as the command line writes it: "134.5", "115200".
std::string rate_text(int index) {
    // %g keeps six significant digits, just enough for 115200; a rate of a million or more would
    // come out with an exponent.
    return plat::format("%g", static_cast<double>(baud[index]));
}

std::string rates() {
    std::vector<std::string> all;
    for (int i = 0; i < static_cast<int>(std::size(baud)); ++i) all.push_back(rate_text(i));
    return listed(all);
}

// "8N1", "7e1", "5N1.5": data bits, parity, stop bits, as the setup dialog offers them.
bool parse_format(const std::string& f, Preset& p, std::string& error) {
    // Returning false with error still empty leaves the wording to parse_line; only the stop-bit
    // clash below has its own message. p is written after the last check, so a refused format
    // changes nothing.
    if (f.size() < 3 || f[0] < '5' || f[0] > '8') return false;
    const char parity = static_cast<char>(std::toupper(static_cast<unsigned char>(f[1])));
    const std::string stops = f.substr(2);
    if (parity != 'N' && parity != 'E' && parity != 'O') return false;
    if (stops != "1" && stops != "2" && stops != "1.5") return false;
    const bool five = f[0] == '5';
    if (stops == (five ? "2" : "1.5")) {
        error =
            five ? "5 data bits take 1 or 1.5 stop bits" : "6 to 8 data bits take 1 or 2 stop bits";
        return false;
    }
    // "7E1" gives word_y 2, stop_y 0, paren_y 0, parbit_y 0; "5N1.5" gives word_y 0, stop_y 1,
    // paren_y 1, parbit_y 0.
    p.word_y = static_cast<std::int16_t>(f[0] - '5');
    p.stop_y = static_cast<std::int16_t>(stops == "1" ? 0 : five ? 1 : 2);
    p.paren_y = parity == 'N' ? 1 : 0;
    p.parbit_y = parity == 'O' ? 1 : 0;
    return true;
}

}  // namespace

bool parse_line(const std::string& v, Preset& p, std::string& error) {
    const std::size_t comma = v.find(',');
    const std::string rate_word = v.substr(0, comma);
    int rate = -1;
    for (int i = 0; i < static_cast<int>(std::size(baud)); ++i)
        if (rate_word == rate_text(i)) rate = i;
    const bool number =
        !rate_word.empty() && rate_word.find_first_not_of("0123456789.") == std::string::npos;
    // A numeric rate outside the list is answered with the list, before the format is looked at:
    // "12345,8N1" ends here, "fast,8N1" gets the general message below.
    if (comma != std::string::npos && rate < 0 && number) {
        error = rate_word + " bit/s is not a rate of the setup dialog: " + rates();
        return false;
    }
    if (comma == std::string::npos || rate < 0 || !parse_format(v.substr(comma + 1), p, error)) {
        // A closer reason from parse_format is kept, so error must be empty on entry for this text
        // to appear.
        if (error.empty())
            error = "expected RATE,FORMAT, for example 115200,8N1, 9600,7E1 or 19200,8N2";
        return false;
    }
    p.baud_y = static_cast<std::int16_t>(rate);
    p.setup = true;
    return true;
}

bool parse_go(const std::string& v, Preset& p, std::string& error) {
    for (int i = 0; i < static_cast<int>(std::size(kModeNames)); ++i)
        if (v == kModeNames[i]) {
            p.go = static_cast<std::int16_t>(i);
            return true;
        }
    error = "expected " + mode_names();
    return false;
}

bool parse_view(const std::string& v, Preset& p, std::string& error) {
    for (int i = 0; i < kFormatCount; ++i)
        if (v == kFormats[i].name) {
            p.view = static_cast<std::int16_t>(i);
            return true;
        }
    error = "expected " + view_names();
    return false;
}

bool parse_capture(const std::string& v, Preset& p, std::string& error) {
    const std::size_t comma = v.find(',');
    // Neither name may be empty: in "a," the comma is at 1 and 1 + 1 equals the size.
    if (comma == std::string::npos || comma == 0 || comma + 1 == v.size() ||
        v.find(',', comma + 1) != std::string::npos) {
        error = "expected two file names, FILE1,FILE2";
        return false;
    }
    p.capture1 = v.substr(0, comma);
    p.capture2 = v.substr(comma + 1);
    if (p.capture1 == p.capture2) {
        error = "one file cannot take both ports' capture";
        return false;
    }
    return true;
}

// The parameter is n because irq, its name in the header, would hide the list searched here.
bool irq_offered(int n, std::string& error) {
    std::vector<std::string> all;
    for (std::int16_t i : irq) {
        if (i == n) return true;
        all.push_back(std::to_string(i));
    }
    error = "IRQ " + std::to_string(n) + " is not one of the setup dialog's: " + listed(all);
    return false;
}

bool check_preset(Preset& p, std::string& error) {
    if (!p.setup && (p.go >= 0 || p.ports)) {
        std::string unused;
        // kDefaultLine must stay a text parse_line accepts: neither the result nor the message is
        // looked at.
        parse_line(kDefaultLine, p, unused);
    }
    if (p.go < 0 && !p.capture1.empty()) {
        error = "--capture names the files of the live mode --go starts";
        return false;
    }
    return true;
}

std::string mode_names(const char* separator) {
    // The braces hold two iterators, so the vector is built from the whole range.
    return listed({std::begin(kModeNames), std::end(kModeNames)}, separator);
}

std::string view_names(const char* separator) {
    std::vector<std::string> all;
    for (int i = 0; i < kFormatCount; ++i) all.push_back(kFormats[i].name);
    return listed(all, separator);
}

}  // namespace linetap
