/*
 * Checks the process-wide runtime: resetRuntime restores the default step, formula init mode and
 * decimal separator and reseeds the generator so the random sequence repeats, random stays in [0,
 * 1), and systemNow counts days on the Delphi date scale.
 */
#include "core/mcCreate.h"

#include <gtest/gtest.h>

using namespace mivo;

TEST(Runtime, ResetRestoresDefaultsAndRepeatsTheRandomSequence)
{
    resetRuntime();
    const double first = runtime().random();
    runtime().dt = 5.0;
    runtime().etfInitMode = 1;
    runtime().decimalSep = ',';
    resetRuntime();
    EXPECT_EQ(runtime().dt, 1.0);
    EXPECT_EQ(runtime().etfInitMode, 0);
    EXPECT_EQ(runtime().decimalSep, '.');
    // Because the reset reseeds, this draw matches the one taken before the changes.
    EXPECT_EQ(runtime().random(), first);
}

TEST(Runtime, RandomIsUniformInUnitInterval)
{
    resetRuntime();
    runtime().seedRandom(42);
    for (int i = 0; i < 1000; ++i) {
        const double r = runtime().random();
        ASSERT_GE(r, 0.0);
        ASSERT_LT(r, 1.0);
    }
}

TEST(Runtime, SystemClockIsOnTheDelphiScale)
{
    // 2020-01-01 is day 43831; any run of this test is later than that.
    EXPECT_GT(systemNow(), 43831.0);
    EXPECT_LT(systemNow(), 43831.0 + 365.0 * 100);
}
