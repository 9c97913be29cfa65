#include "host/frontend.h"

#include <unistd.h>

namespace host {

namespace {

// Stand-in until the terminal renderer exists: keys come from standard input as bytes.
class StdinKeys : public FrontEndSession {
public:
    explicit StdinKeys(hw::Machine& m) : m_(m) {
        id_ = m_.watch(0, POLLIN, [this](short) {
            unsigned char buf[256];
            ssize_t n = ::read(0, buf, sizeof buf);
            if (n <= 0) {
                m_.unwatch(id_);
                return;
            }
            for (ssize_t i = 0; i < n; ++i) m_.push_key(buf[i]);
        });
    }
    void finish() override {}

private:
    hw::Machine& m_;
    int id_;
};

}  // namespace

std::unique_ptr<FrontEndSession> start_front_end(hw::Machine& m, ScreenUse use) {
    if (use == ScreenUse::kNone) return nullptr;
    return std::make_unique<StdinKeys>(m);
}

}  // namespace host
