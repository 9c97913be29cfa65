#pragma once
// The files a fuzz target writes land in a directory of the run's own: made and entered at
// the first input, removed with everything in it when the run ends.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzz {

inline void enter_run_dir() {
    static const bool entered = [] {
        static std::string dir;  // made before the exit hook, so still there when it runs
        char tmpl[] = "/tmp/lt-fuzz-XXXXXX";
        const char* d = mkdtemp(tmpl);
        if (!d || chdir(d) != 0) return false;
        dir = d;
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        });
        return true;
    }();
    if (!entered) std::abort();
}

}  // namespace fuzz
