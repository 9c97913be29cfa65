#pragma once
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace host {

// Lines for standard error that wait until the terminal is back. While a program runs the
// screen is the program's, so what the run has to tell the user besides (a capture file
// that lost bytes, a trace that stopped) is kept here instead of being written over the
// display. The runner prints every line once, after the front end has put the terminal
// back, on every way out of the program; each line starts with the program's name.
class LateMessages {
  public:
    void add(std::string line) { lines_.push_back(std::move(line)); }
    const std::vector<std::string>& lines() const { return lines_; }

    // Writes "PROGRAM: LINE" for each line, in the order they came, and forgets them.
    void print(const std::string& program, std::FILE* to = stderr) {
        for (const std::string& line : lines_)
            std::fprintf(to, "%s: %s\n", program.c_str(), line.c_str());
        std::fflush(to);
        lines_.clear();
    }

  private:
    std::vector<std::string> lines_;
};

}  // namespace host
