// Programming-error check that stays on in release builds: reports the
// expression text and the source file, then aborts.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace nsp {

[[noreturn]] inline void assert_fail(const char* expr, const char* file, int line, const char* func)
{
    std::fprintf(stderr, "Assertion failed: %s, file %s, line %d, function %s\n", expr, file, line, func);
    std::fflush(stderr);
    std::abort();
}

}  // namespace nsp

#define NSP_ASSERT(expr) \
    ((expr) ? static_cast<void>(0) : ::nsp::assert_fail(#expr, __FILE__, __LINE__, __func__))
