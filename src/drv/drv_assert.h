#pragma once
// Programming errors in the driver layer. Stays active in release builds:
// a wrong channel or an unknown model would otherwise index past a table
// or dereference a null driver.

#include <cstdio>
#include <cstdlib>

#define DRV_ASSERT(expr)                                                            \
    do {                                                                            \
        if (!(expr)) {                                                              \
            std::fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", #expr, \
                         __FILE__, __LINE__);                                       \
            std::fflush(stderr);                                                    \
            std::abort();                                                           \
        }                                                                           \
    } while (0)
