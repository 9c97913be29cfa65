/*
 * Formats into a 256-byte stack buffer first and allocates by measured length only when the result
 * doesn't fit.
 */
#include "platform/format.h"

#include <cstdio>

namespace plat {

std::string vformat(const char* fmt, va_list ap) {
    char small[256];
    va_list copy;
    // vsnprintf uses up the list it is given, so the measuring pass takes a copy and `ap` stays
    // good for the second.
    va_copy(copy, ap);
    int n = std::vsnprintf(small, sizeof small, fmt, copy);
    va_end(copy);
    if (n < 0) return {};
    if (static_cast<std::size_t>(n) < sizeof small)
        return std::string(small, static_cast<std::size_t>(n));
    std::string big(static_cast<std::size_t>(n) + 1, '\0');
    std::vsnprintf(big.data(), big.size(), fmt, ap);
    big.resize(static_cast<std::size_t>(n));
    return big;
}

std::string format(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string s = vformat(fmt, ap);
    va_end(ap);
    return s;
}

}  // namespace plat
