// docgen: makes the suite's manual pages and its bash completion from the rows the programs
// make their --help from (`PROGRAM --help-rows`, host/options.h), so that neither can say
// other than --help does.
//
//   docgen man TEMPLATE OUT [-D NAME=VALUE]... PROGRAM...
//   docgen completion TEMPLATE OUT [-D NAME=VALUE]... PROGRAM...
//
// A PROGRAM is NAME=PATH, whose rows are asked of the program at PATH, or a bare NAME for a
// program without rows. In a man TEMPLATE (man macros) these lines stand for what the rows
// give: @SYNOPSIS@ (a line for each PROGRAM with rows), @OPTIONS@ (the first PROGRAM's own
// options), @MACHINE_OPTIONS@ and @ENDPOINTS@, each with its section heading, or nothing
// where there are no rows for it. In a completion TEMPLATE the line @TABLES@ stands for the
// tables of every PROGRAM. @NAME@ anywhere else is VALUE, @PROGRAMS@ the PROGRAMs' names.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "host/options.h"

namespace {

using Row = std::vector<std::string>;  // the kind ("machine"), then its fields

struct Program {
    std::string name;
    std::vector<Row> rows;
};

[[noreturn]] void fail(const std::string& why) {
    std::cerr << "docgen: " << why << "\n";
    std::exit(1);
}

std::vector<std::string> split(const std::string& text, char sep) {
    std::vector<std::string> out;
    std::string piece;
    std::istringstream in(text);
    while (std::getline(in, piece, sep)) out.push_back(piece);
    return out;
}

std::string quoted_for_shell(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

Program read_program(const std::string& arg) {
    const std::size_t eq = arg.find('=');
    Program p{arg.substr(0, eq), {}};
    if (eq == std::string::npos) return p;
    const std::string command = quoted_for_shell(arg.substr(eq + 1)) + " " + host::kHelpRowsFlag;
    std::FILE* f = ::popen(command.c_str(), "r");
    if (!f) fail("cannot run " + command);
    std::string text;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, f)) text.append(buf, n);
    if (::pclose(f) != 0 || text.empty()) fail(command + " gave no rows");
    for (const std::string& line : split(text, '\n')) p.rows.push_back(split(line, '\t'));
    return p;
}

// The rows of one kind, each with at least `fields` fields after the kind.
std::vector<Row> rows_of(const Program& p, const std::string& kind, std::size_t fields) {
    std::vector<Row> out;
    for (const Row& r : p.rows) {
        if (r.empty() || r[0] != kind) continue;
        Row full = r;
        full.resize(std::max(full.size(), fields + 1));
        out.push_back(full);
    }
    return out;
}

// ---------------------------------------------------------------- man macros

void put_escaped(std::string& out, char c) {
    if (c == '\\')
        out += "\\e";
    else if (c == '-')
        out += "\\-";
    else
        out += c;
}

// Running text: backslashes shown as such, no line taken for a request.
std::string roff_text(const std::string& s) {
    std::string out = s.empty() || (s[0] != '.' && s[0] != '\'') ? "" : "\\&";
    for (char c : s) out += c == '\\' ? std::string("\\e") : std::string(1, c);
    return out;
}

// An option's or endpoint's usage ("--uart HEX:IRQ=EP", "pty, pty:LINK"): what is typed as
// it stands in bold, what names a value (capitals) in italics, the punctuation between in
// roman. With `words_italic`, lower-case words are names of values too, except options (as
// in a synopsis: "[machine options]").
std::string roff_usage(const std::string& s, bool words_italic = false) {
    std::string out;
    char font = 'R';
    bool in_option = false;  // in a word that begins with '-'
    for (std::size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (i == 0 || s[i - 1] == ' ' || s[i - 1] == '[') in_option = c == '-';
        char want = 'R';
        if (std::isupper(c)) {
            want = 'I';
        } else if (std::islower(c) || c == '-' || c == '_') {
            want = words_italic && !in_option ? 'I' : 'B';
        } else if (std::isdigit(c)) {
            want = font == 'R' ? (words_italic && !in_option ? 'I' : 'B') : font;
        }
        if (want != font) out += std::string("\\f") + want;
        font = want;
        put_escaped(out, s[i]);
    }
    if (font != 'R') out += "\\fR";
    return out;
}

// A tagged paragraph for each row: its usage (field `usage_field`), then its help.
std::string tagged(const std::vector<Row>& rows, std::size_t usage_field, std::size_t help_field) {
    std::string out;
    for (const Row& r : rows) {
        if (r[usage_field].empty()) continue;  // shares the line of the row before
        out += ".TP\n" + roff_usage(r[usage_field]) + "\n" + roff_text(r[help_field]) + "\n";
    }
    return out;
}

std::string synopsis(const std::vector<Program>& programs) {
    std::string out;
    for (const Program& p : programs) {
        const std::vector<Row> usage = rows_of(p, "usage", 1);
        if (usage.empty()) continue;
        std::string line = usage[0][1];
        if (line.rfind("Usage: ", 0) == 0) line = line.substr(7);
        const std::size_t space = line.find(' ');
        out += (out.empty() ? ".SH SYNOPSIS\n" : ".br\n");
        out += ".B " + roff_usage(line.substr(0, space)) + "\n";
        if (space != std::string::npos) out += roff_usage(line.substr(space + 1), true) + "\n";
    }
    return out;
}

bool is_man_marker(const std::string& line) {
    for (const char* m : {"@SYNOPSIS@", "@OPTIONS@", "@MACHINE_OPTIONS@", "@ENDPOINTS@"})
        if (line == m) return true;
    return false;
}

std::string man_section(const std::string& marker, const std::vector<Program>& programs) {
    if (marker == "@SYNOPSIS@") return synopsis(programs);
    const Program& first = programs.front();
    if (marker == "@OPTIONS@") {
        const std::string body = tagged(rows_of(first, "option", 4), 3, 4);
        return body.empty() ? "" : ".SH OPTIONS\n" + body;
    }
    if (marker == "@MACHINE_OPTIONS@") {
        const std::string body = tagged(rows_of(first, "machine", 4), 3, 4);
        return body.empty() ? ""
                            : ".SH \"MACHINE OPTIONS\"\n"
                              "These set up the emulated PC the program runs on: its UARTs, what "
                              "their lines are plugged into, its clock.\n" +
                                  body;
    }
    if (marker == "@ENDPOINTS@") {
        const std::string body = tagged(rows_of(first, "endpoint", 3), 2, 3);
        return body.empty() ? ""
                            : ".SH ENDPOINTS\n"
                              "What a UART's line is plugged into (\\fIEP\\fR above):\n" +
                                  body;
    }
    return "";
}

// ---------------------------------------------------------------- bash completion

std::string bash_array(const std::string& name, const std::vector<std::string>& words) {
    std::string out = name + "=(";
    for (std::size_t i = 0; i < words.size(); ++i)
        out += (i ? " " : "") + quoted_for_shell(words[i]);
    return out + ")\n";
}

// What completes an endpoint: a kind as it is typed whole ("loop"), or its name and the
// ':' its argument follows ("pty:"); a kind of paths by its directory ("/dev/").
std::vector<std::string> endpoint_words(const Program& p) {
    std::vector<std::string> out;
    auto add = [&out](const std::string& w) {
        for (const std::string& o : out)
            if (o == w) return;
        out.push_back(w);
    };
    for (const Row& r : rows_of(p, "endpoint", 3)) {
        const std::string& name = r[1];
        if (!name.empty() && name.back() == '/') {
            add(name);
            continue;
        }
        for (std::string form : split(r[2], ',')) {
            if (!form.empty() && form[0] == ' ') form.erase(0, 1);
            if (form == name) add(name);
            if (form.rfind(name + ":", 0) == 0) add(name + ":");
        }
    }
    return out;
}

std::string tables(const std::vector<Program>& programs) {
    std::vector<std::string> endpoints, uart_types, faults;
    for (const Program& p : programs) {
        if (endpoints.empty()) endpoints = endpoint_words(p);
        if (uart_types.empty())
            for (const Row& r : rows_of(p, "uart-type", 1)) uart_types.push_back(r[1]);
        if (faults.empty())  // a kind that takes a number is completed up to its '='
            for (const Row& r : rows_of(p, "fault", 1)) {
                const std::size_t eq = r[1].find('=');
                faults.push_back(eq == std::string::npos ? r[1] : r[1].substr(0, eq + 1));
            }
    }
    std::string out = bash_array("_linetap_endpoints", endpoints) +
                      bash_array("_linetap_uart_types", uart_types) +
                      bash_array("_linetap_fault_kinds", faults);
    // Each program's options and what their values are called; programs with the same
    // options share one branch.
    std::map<std::string, std::vector<std::string>> names_by_options;
    std::vector<std::string> order;
    for (const Program& p : programs) {
        std::vector<std::string> options;
        for (const char* kind : {"option", "machine"})
            for (const Row& r : rows_of(p, kind, 2)) {
                options.push_back(r[1]);
                options.push_back(r[2]);
            }
        if (options.empty()) continue;
        const std::string array = bash_array("_linetap_options", options);
        if (names_by_options[array].empty()) order.push_back(array);
        names_by_options[array].push_back(p.name);
    }
    out +=
        "# Sets _linetap_options to program $1's options, each followed by what its value is\n"
        "# called ('' for an option without one).\n"
        "_linetap_options_of() {\n"
        "    case $1 in\n";
    for (const std::string& array : order) {
        std::string names;
        for (const std::string& n : names_by_options[array])
            names += (names.empty() ? "" : "|") + n;
        out += "    " + names + ")\n        " + array + "        ;;\n";
    }
    out += "    *) _linetap_options=() ;;\n    esac\n}\n";
    return out;
}

// ---------------------------------------------------------------- templates

std::string substituted(std::string line, const std::map<std::string, std::string>& values) {
    for (const auto& [name, value] : values) {
        const std::string marker = "@" + name + "@";
        for (std::size_t at = line.find(marker); at != std::string::npos;
             at = line.find(marker, at + value.size()))
            line.replace(at, marker.size(), value);
    }
    return line;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) fail("usage: docgen man|completion TEMPLATE OUT [-D NAME=VALUE]... PROGRAM...");
    const std::string mode = argv[1];
    if (mode != "man" && mode != "completion") fail("no such output: " + mode);
    std::map<std::string, std::string> values;
    std::vector<Program> programs;
    for (int i = 4; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-D" && i + 1 < argc) {
            const std::string def = argv[++i];
            values[def.substr(0, def.find('='))] = def.substr(def.find('=') + 1);
        } else {
            programs.push_back(read_program(arg));
        }
    }
    if (programs.empty()) fail("no program given");
    for (const Program& p : programs)
        values["PROGRAMS"] += (values["PROGRAMS"].empty() ? "" : " ") + p.name;

    std::ifstream in(argv[2]);
    if (!in) fail(std::string("cannot read ") + argv[2]);
    std::string out, line;
    while (std::getline(in, line)) {
        if (mode == "man" && is_man_marker(line))
            out += man_section(line, programs);
        else if (mode == "completion" && line == "@TABLES@")
            out += tables(programs);
        else
            out += substituted(line, values) + "\n";
    }
    std::ofstream file(argv[3]);
    file << out;
    if (!file.flush()) fail(std::string("cannot write ") + argv[3]);
    return 0;
}
