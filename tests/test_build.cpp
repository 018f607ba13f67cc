/*
 * Checks that the headless program's file opens, without running it.
 */
#include <gtest/gtest.h>

#include <cstdio>

TEST(Build, HeadlessProgramExists)
{
    std::FILE *f = std::fopen(PONDREL_HEADLESS_PATH, "rb");
    // ASSERT returns here, keeping null from fclose.
    ASSERT_NE(f, nullptr);
    std::fclose(f);
}
