#pragma once
// Log lines that come in storms (a program changing a port's settings thousands of times a
// second, clients that connect and leave without end) kept to a few lines a second for each
// kind of line, without losing what the last one said.
#include <functional>
#include <map>
#include <string>

#include "hw/machine.h"

namespace host {

class LogLimit {
  public:
    // Lines go to `out`; machine time tells when a second is over.
    LogLimit(hw::Machine& m, std::function<void(const std::string& line)> out);
    ~LogLimit();
    LogLimit(const LogLimit&) = delete;
    LogLimit& operator=(const LogLimit&) = delete;

    // Says `line` at once, unless three lines of the same `key` were said within the last
    // second. Then it is held, and when that second is over the last line held is said,
    // with how many were held when more than one ("... (last of 41 in 1 s)").
    void say(const std::string& key, const std::string& line);

  private:
    struct Kind {
        hw::Micros since = 0;  // when the second of the lines counted began
        int said = 0;          // lines said since then
        std::string held;      // the last line held
        int count = 0;         // lines held
        hw::Scheduler::Id due = 0;
    };
    void say_held(Kind& k);

    hw::Machine& m_;
    std::function<void(const std::string&)> out_;
    std::map<std::string, Kind> kinds_;
};

}  // namespace host
