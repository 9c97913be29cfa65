#pragma once
// Messages of the setup dialog, written over its bottom frame line.
#include <string>

#include "linetap/linetap.h"

namespace linetap {

// Shows `text` in blinking red on black at (23,22), waits for any key, then draws the frame
// line again over every cell of the message.
void frame_line_message(Linetap& lt, const std::string& text);

}  // namespace linetap
