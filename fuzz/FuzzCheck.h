#pragma once

#include <cstdio>
#include <cstdlib>

// A property of the code under fuzzing that must hold for every input. A broken property is a
// finding: it says which one and aborts, so libFuzzer saves the input that broke it.
#define FUZZ_CHECK(condition, what)                                                              \
    do {                                                                                         \
        if (!(condition)) {                                                                      \
            std::fprintf(stderr, "property broken at %s:%d: %s\n", __FILE__, __LINE__, what);   \
            std::abort();                                                                        \
        }                                                                                        \
    } while (false)
