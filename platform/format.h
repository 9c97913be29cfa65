#pragma once
#include <cstdarg>
#include <string>

namespace plat {

// printf-style formatting as the classic C library did it; the result may hold NUL bytes
// (a "%c" of 0), so callers use its length, never strlen.
std::string vformat(const char* fmt, va_list ap);
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace plat
