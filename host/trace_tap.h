#pragma once
#include <memory>
#include <string>

#include "hw/machine.h"

namespace host {

// Records every UART of the machine that has something plugged in (--trace FILE).
class TraceSession {
public:
    virtual ~TraceSession() = default;
    virtual void finish() = 0;  // writes out what is buffered and closes the file
};

// Nullptr with `error` set when the file cannot be created.
std::unique_ptr<TraceSession> start_trace(hw::Machine& m, const std::string& path,
                                          std::string& error);

}  // namespace host
