#pragma once

#include <cstdio>
#include <cstdlib>

// A broken contract is a programming error that no input can cause: report it and end the process.
#define MORVEL_EXPECTS(cond)                                                                      \
    do {                                                                                          \
        if (!(cond)) {                                                                            \
            std::fprintf(stderr, "Contract violation: %s (%s:%d)\n", #cond, __FILE__, __LINE__); \
            std::abort();                                                                         \
        }                                                                                         \
    } while (false)
