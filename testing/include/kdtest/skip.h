#pragma once
// Passing over a test whose own fixture did not come up.
#include <gtest/gtest.h>

#include <kdtest/process.h>

// Skips the test with the reason; in CI as root fails it instead, so that a
// broken fixture cannot give a green run. For a missing privilege or a fact of
// the machine that the set-up cannot change, use GTEST_SKIP. `why` may be a
// chain of stream insertions ("no X test here: " << missing).
#define KD_FIXTURE_SKIP(why)                                                                                          \
    do {                                                                                                              \
        if (::kdtest::fixtures_required()) GTEST_FAIL() << "a fixture did not start (CI as root): " << why;            \
        GTEST_SKIP() << why;                                                                                          \
    } while (0)
