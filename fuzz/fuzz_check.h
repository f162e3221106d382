#pragma once

#include <cstdio>
#include <cstdlib>

// An invariant a harness checks on every input; a broken one aborts, so
// libFuzzer keeps the input.
inline void check(bool holds, const char* what)
{
    if (!holds) {
        std::fprintf(stderr, "fuzzer: invariant broken: %s\n", what);
        std::abort();
    }
}
