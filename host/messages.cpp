#include "host/messages.h"

namespace host {

void Messages::say(const hw::HostMessage& m) {
    if (to_trace) to_trace(m);
    if (held_) {
        if (lines_.size() < kMaxWaiting)
            lines_.push_back(m.text);
        else
            ++dropped_;
        return;
    }
    print(m.text);
    if (m.again_after) lines_.push_back(m.text);
}

void Messages::release() {
    if (held_)
        for (const std::string& line : lines_) print(line);
    if (dropped_ > 0)
        print("and " + std::to_string(dropped_) + " more lines, not kept while the screen was up");
    held_ = false;
    lines_.clear();
    dropped_ = 0;
}

void Messages::print(const std::string& text) {
    std::fprintf(to_, "%s: %s\n", program_.c_str(), text.c_str());
    std::fflush(to_);
}

}  // namespace host
