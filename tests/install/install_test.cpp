// The suite as `make install DESTDIR=D PREFIX=/usr` lays it out, run from D/usr/bin alone:
// nothing of the build tree may be needed once it is installed. Its manual pages render
// without a warning and name the options --help names; its bash completion completes what
// the programs take.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "testing/host_helpers.h"

namespace {

using testing_support::shell_output;
using testing_support::spit;
using testing_support::TempDir;

const char* const kPages[] = {"linetap", "xios-host", "devchat", "boardqc", "drvflag"};
// Names that open a page of another name.
const char* const kPageAliases[] = {"boardqc-422x8", "boardqc-232x4", "boardqc-232x4b",
                                    "boardqc-423x8", "drvflag1",      "drvflag2"};

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

std::set<std::string> words_of(const std::string& text, const std::regex& word) {
    std::set<std::string> out;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), word);
         it != std::sregex_iterator(); ++it)
        out.insert(it->str());
    return out;
}

// The text of a section of a page as man renders it: the lines after its heading up to the
// next heading.
std::string section(const std::string& page, const std::string& heading) {
    const std::size_t at = page.find("\n" + heading + "\n");
    if (at == std::string::npos) return "";
    const std::size_t from = at + heading.size() + 2;
    std::size_t end = from;
    while ((end = page.find('\n', end)) != std::string::npos && end + 1 < page.size() &&
           (page[end + 1] == ' ' || page[end + 1] == '\n'))
        ++end;
    return page.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

// This build tree installed under a fresh directory, and a working directory of its own.
struct Installed : ::testing::Test {
    TempDir root{"lt-install"};
    TempDir cwd{"lt-install-cwd"};
    std::string usr = root / "usr";

    void SetUp() override {
        int status = -1;
        const std::string out = shell_output(
            "DESTDIR=" + root.path + " " LT_CMAKE " --install " LT_BUILD_DIR " --prefix /usr 2>&1",
            &status);
        ASSERT_EQ(status, 0) << out;
    }

    // A command line run in `cwd` with nothing but the installed bin/ on PATH.
    std::string run(const std::string& command, int& status) const {
        return shell_output("cd " + cwd.path + " && env -i PATH=" + usr + "/bin HOME=" + cwd.path +
                                " " + command + " 2>&1",
                            &status);
    }

    // A page as man shows it on an 80-column terminal; what man and groff warned of (and
    // nothing else) into `warnings`.
    std::string render(const std::string& page_or_name, std::string& warnings) const {
        const std::string man = "MANWIDTH=80 MANPATH=" + usr + "/share/man man --warnings " +
                                (page_or_name[0] == '/' ? "-l " : "") + page_or_name;
        warnings = shell_output(man + " 2>&1 >/dev/null");
        return shell_output(man + " 2>/dev/null");
    }

    // What the installed completion offers at the end of `line` (typed in `cwd`), one word a
    // line in byte order: the function `complete` names for the command is called as
    // bash calls it on Tab.
    std::string complete(const std::string& line) const {
        const std::string script = cwd / "complete.sh";
        spit(script,
             "source " + usr +
                 "/share/bash-completion/completions/linetap || exit 1\n"
                 "COMP_LINE=$1; COMP_POINT=${#COMP_LINE}\n"
                 "read -ra words <<<\"$COMP_LINE\"; [[ $COMP_LINE == *' ' ]] && words+=('')\n"
                 "registered=$(complete -p \"${words[0]##*/}\") || exit 1\n"
                 "func=${registered#*-F }; func=${func%% *}\n"
                 "COMPREPLY=()\n"
                 "\"$func\" \"${words[0]}\" \"${words[-1]}\" \"${words[-2]}\"\n"
                 "((${#COMPREPLY[@]})) && printf '%s\\n' \"${COMPREPLY[@]}\" | LC_ALL=C sort\n"
                 "exit 0\n");
        int status = -1;
        std::string out = shell_output("cd " + cwd.path + " && env -i PATH=" + usr +
                                           "/bin:/usr/bin:/bin bash --norc --noprofile " + script +
                                           " '" + line + "' 2>&1",
                                       &status);
        return status == 0 ? out : "failed: " + out;
    }
};

TEST_F(Installed, EveryProgramRunsFromPathAlone) {
    const struct {
        std::string command;
        int status;
        const char* begins;
    } cases[] = {
        {"linetap --version", 0, "linetap "},
        {"linetap --help", 0, "Usage: linetap"},
        {"xios-host --boot-only VANTOF16", 0, " VANTO FIFO driver"},
        {"xios-host --boot-only VANTOF08", 0, " VANTO FIFO driver"},
        {"devchat", 1, "Usage : devchat [devicename]"},
        {usr + "/lib/linetap/console/devchat", 1, "Usage : devchat [devicename] \n"},
        {"drvflag1", 1, "Use : drvflag1 driver.sys\n"},
        {"drvflag2", 1, "Use : drvflag2 driver.sys\n"},
        {"boardqc-422x8 --version", 0, "boardqc-422x8 (linetap) "},
        {"boardqc-232x4 --version", 0, "boardqc-232x4 (linetap) "},
        {"boardqc-232x4b --version", 0, "boardqc-232x4b (linetap) "},
        {"boardqc-423x8 --version", 0, "boardqc-423x8 (linetap) "},
    };
    for (const auto& c : cases) {
        int status = -1;
        const std::string out = run(c.command, status);
        EXPECT_EQ(status, c.status) << c.command << ":\n" << out;
        EXPECT_EQ(out.rfind(c.begins, 0), 0u) << c.command << ":\n" << out;
    }
    // The two driver files are told apart by their reports.
    int status = -1;
    EXPECT_NE(run("xios-host --boot-only VANTOF16", status).find("Open ports          : 16"),
              std::string::npos);
    EXPECT_NE(run("xios-host --boot-only VANTOF08", status).find("Open ports          :  8"),
              std::string::npos);
}

// A bare driver name is looked for beside the installed xios-host, wherever the tree was
// moved to, and nowhere else (not the working directory, not the build tree); a path is
// taken as it stands.
TEST_F(Installed, ADriverNameIsLookedForBesideTheProgram) {
    const std::string moved = root / "elsewhere";
    std::filesystem::rename(usr, moved);
    usr = moved;
    int status = -1;
    std::string out = run("xios-host --boot-only VANTOF16", status);
    EXPECT_EQ(status, 0) << out;

    std::filesystem::copy_file(moved + "/lib/linetap/VANTOF08", cwd / "VANTOF08");
    std::filesystem::remove(moved + "/lib/linetap/VANTOF08");
    out = run("xios-host --boot-only VANTOF08", status);
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find("xios-host: " + moved + "/lib/linetap/VANTOF08: cannot open"),
              std::string::npos)
        << out;
    out = run("xios-host --boot-only ./VANTOF08", status);
    EXPECT_EQ(status, 0) << out;
}

TEST_F(Installed, ManualPagesRenderWithoutAWarning) {
    for (const char* page : kPages) {
        SCOPED_TRACE(page);
        std::string warnings;
        const std::string text = render(usr + "/share/man/man1/" + page + ".1", warnings);
        EXPECT_EQ(warnings, "");
        EXPECT_NE(text.find("NAME\n"), std::string::npos) << text;
        EXPECT_NE(text.find("EXIT STATUS\n"), std::string::npos) << text;
        EXPECT_NE(text.find("EXAMPLES\n"), std::string::npos) << text;
        for (const std::string& line : lines_of(text)) EXPECT_LE(line.size(), 80u) << line;
    }
    // `man NAME` finds every program's page by the program's name.
    for (const char* name : kPageAliases) {
        std::string warnings;
        const std::string text = render(name, warnings);
        EXPECT_EQ(warnings, "") << name;
        EXPECT_NE(text.find(name), std::string::npos) << name << ":\n" << text;
    }
}

// The pages are made from what --help is made from: their sections of options and
// endpoints name the options --help names and every endpoint kind it lists; any other option
// a page names is one the program takes; the page's version is the program's.
TEST_F(Installed, ManualPagesNameWhatHelpNames) {
    const std::regex option("--[a-z0-9][a-z0-9-]*");
    const std::regex endpoint_line("\n  ([a-z/][^ ,]*)");
    const struct {
        const char* program;
        const char* page;
    } cases[] = {
        {"linetap", "linetap"},       {"xios-host", "xios-host"},    {"boardqc-422x8", "boardqc"},
        {"boardqc-232x4", "boardqc"}, {"boardqc-232x4b", "boardqc"}, {"boardqc-423x8", "boardqc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        int status = -1;
        const std::string help = run(std::string(c.program) + " --help", status);
        ASSERT_EQ(status, 0) << help;
        std::string warnings;
        const std::string page = render(usr + "/share/man/man1/" + c.page + ".1", warnings);
        const std::string listed = section(page, "OPTIONS") + section(page, "MACHINE OPTIONS") +
                                   section(page, "ENDPOINTS");
        EXPECT_EQ(words_of(listed, option), words_of(help, option));
        for (const std::string& word : words_of(page, option)) {
            const std::string answer =
                run("timeout 20 " + std::string(c.program) + " " + word + " </dev/null", status);
            EXPECT_EQ(answer.find("unknown option"), std::string::npos) << word << ": " << answer;
        }

        const std::string kinds_help = help.substr(help.find("Endpoints (EP):"));
        const std::string endpoints = section(page, "ENDPOINTS");
        std::set<std::string> kinds;
        for (auto it = std::sregex_iterator(kinds_help.begin(), kinds_help.end(), endpoint_line);
             it != std::sregex_iterator(); ++it)
            kinds.insert((*it)[1]);
        EXPECT_GE(kinds.size(), 10u) << kinds_help;
        for (const std::string& kind : kinds)
            EXPECT_NE(endpoints.find("       " + kind), std::string::npos) << kind;

        EXPECT_NE(page.find("linetap " LT_VERSION " "), std::string::npos);
    }
}

TEST_F(Installed, BashCompletesOptionsEndpointsAndTheirValues) {
    std::filesystem::create_directory(cwd / "captures");
    spit(cwd / "capture.txt", "");
    const struct {
        const char* line;
        const char* offered;  // one word a line
    } cases[] = {
        {"linetap --com2 lo", "loop\nloop422\nloop423\n"},
        {"linetap --com1 pt", "pty\npty:\n"},
        {"linetap --com1 /dev/nul", "/dev/null\n"},
        // bash cuts the word at ':' and '=': what it gets back follows the last of them.
        {"linetap --uart 3F8:4=demo-d", "demo-dce\ndemo-dte\n"},
        {"linetap --uart 3F8:4=rfc", "rfc2217-listen:\nrfc2217:\n"},
        {"linetap --uart 3F8", ""},
        {"linetap --uart-type 164", "16450\n"},
        {"linetap --clock ", "real\nvirtual\n"},
        {"linetap --go ", "host\nmonitor\ntransparent\n"},
        {"linetap --view h", "hex\n"},
        {"linetap --trace-g", "--trace-gap\n"},
        {"linetap --trace cap", "capture.txt\ncaptures/\n"},
        {"linetap --capture one,cap", "one,capture.txt\none,captures/\n"},
        {"linetap --com1 loop --no", ""},
        {"boardqc-232x4 --no", "--no-plug\n"},
        {"boardqc-423x8 --fault 3:vector", "vector-bit=\n"},
        {"boardqc-423x8 --fault 3:r", "ri-dead\nrts-dead\n"},
        {"xios-host --port 5=cab", "cable:\n"},
        {"xios-host --ports-dir cap", "captures/\n"},
        {"xios-host --boot-only VANTOF", "VANTOF08\nVANTOF16\n"},
        {"xios-host ", "VANTOF08\nVANTOF16\n"},  // the driver files, not console/ beside them
        {"xios-host --boot-only VANTOF16 /M", ""},
        {"devchat --h", "--help\n"},
        {"devchat capture.", "capture.txt\n"},
        {"drvflag2 capt", "capture.txt\ncaptures/\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(complete(c.line), c.offered) << c.line;

    // Every kind --help lists is offered after --com1.
    int status = -1;
    const std::string help = run("linetap --help", status);
    const std::string offered = "\n" + complete("linetap --com1 ");
    for (const std::string& line : lines_of(help.substr(help.find("Endpoints (EP):"))))
        if (line.rfind("  ", 0) == 0) {
            const std::string kind = line.substr(2, line.find_first_of(" ,:.", 2) - 2);
            EXPECT_NE(offered.find("\n" + kind), std::string::npos) << kind << " in\n" << offered;
        }
    // Every program of the suite completes.
    for (const char* program :
         {"linetap", "xios-host", "devchat", "drvflag1", "drvflag2", "boardqc-422x8",
          "boardqc-232x4", "boardqc-232x4b", "boardqc-423x8"})
        EXPECT_EQ(complete(std::string(program) + " --vers"), "--version\n") << program;
}

}  // namespace
