#pragma once
#include <memory>
#include <string>

#include "hw/machine.h"

namespace host {

// How a program meets the person running it.
enum class ScreenUse {
    kFullScreen,  // the 80 x 25 screen in the terminal (linetap)
    kLines,       // line output: the screen in a terminal, plain UTF-8 lines through a pipe
    kNone,        // plain tools: no screen at all (drvflag, the first devchat build)
};

// The terminal edge of a running program: renders the console to the real terminal,
// decodes keys into DOS key bytes, and restores the terminal on every way out.
// When standard input is not a terminal, key bytes are read from it as they are.
class FrontEndSession {
  public:
    virtual ~FrontEndSession() = default;
    // Called once the program has ended (normally or not): puts the terminal back as it was
    // found. For a kLines program outside a terminal it also ends the last line.
    virtual void finish() = 0;
    // Whether the program's screen is in the terminal (until finish).
    virtual bool shows_screen() const { return false; }
    // The terminal changed size: the screen is drawn again to fit.
    virtual void resized() {}
    // The process was stopped and is back in the foreground: the screen is drawn whole.
    virtual void continued() {}
};

// Thrown out of a key wait once standard input has ended: no key can come any more.
struct InputEnded {};

std::unique_ptr<FrontEndSession> start_front_end(hw::Machine& m, ScreenUse use);

}  // namespace host
