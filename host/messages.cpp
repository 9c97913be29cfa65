#include "host/messages.h"

namespace host {

void Messages::say(const hw::HostMessage& m) {
    if (to_trace) to_trace(m);
    if (held_) {
        lines_.push_back(m.text);
        return;
    }
    print(m.text);
    if (m.again_after) lines_.push_back(m.text);
}

void Messages::release() {
    if (held_)
        for (const std::string& line : lines_) print(line);
    held_ = false;
    lines_.clear();
}

void Messages::print(const std::string& text) {
    std::fprintf(to_, "%s: %s\n", program_.c_str(), text.c_str());
    std::fflush(to_);
}

}  // namespace host
