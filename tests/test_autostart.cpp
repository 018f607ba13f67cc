#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/autostart.h"

namespace {

constexpr int W = 200, H = 160;

// A screen that shows the main menu: every signature point drawn with its shade, the
// rest a shade no point expects so that only the points decide.
std::vector<uint8_t> menu_screen()
{
    std::vector<uint8_t> s(W * H, 3);
    for (size_t i = 0; i < menu_signature_count; i++)
        s[menu_signature[i].offset] = menu_signature[i].shade;
    return s;
}

std::vector<uint8_t> blank_screen()
{
    return std::vector<uint8_t>(W * H, 3);
}

// Flips the shade of the first `wrong` signature points.
std::vector<uint8_t> menu_screen_with_misses(size_t wrong)
{
    std::vector<uint8_t> s = menu_screen();
    for (size_t i = 0; i < wrong && i < menu_signature_count; i++)
        s[menu_signature[i].offset] = menu_signature[i].shade == 4 ? 0 : 4;
    return s;
}

} // namespace

TEST(AutostartSignature, TableIsSortedAndInsideTheScreen)
{
    ASSERT_GE(menu_signature_count, 20u);
    EXPECT_EQ(menu_signature[0].offset, 0);
    EXPECT_EQ(menu_signature[16].offset, 1400);
    EXPECT_EQ(menu_signature[16].shade, 1);
    EXPECT_EQ(menu_signature[19].offset, 1601);
    EXPECT_EQ(menu_signature[19].shade, 0);
    for (size_t i = 0; i < menu_signature_count; i++) {
        EXPECT_LT(menu_signature[i].offset, W * H);
        EXPECT_LE(menu_signature[i].shade, 4);
        EXPECT_NE(menu_signature[i].shade, 3);
        EXPECT_EQ(menu_signature[i].zero, 0);
        if (i > 0) {
            EXPECT_GT(menu_signature[i].offset, menu_signature[i - 1].offset);
        }
    }
}

TEST(AutostartSignature, MatchNeedsNinetySevenPercentOfThePoints)
{
    // The largest number of misses that still leaves count x 100 >= 97 x points.
    size_t allowed = 0;
    while ((menu_signature_count - (allowed + 1)) * 100 >= 97 * menu_signature_count)
        allowed++;
    EXPECT_EQ(autostart_menu_visible(menu_screen().data()), 1);
    EXPECT_EQ(autostart_menu_visible(menu_screen_with_misses(allowed).data()), 1);
    EXPECT_EQ(autostart_menu_visible(menu_screen_with_misses(allowed + 1).data()), 0);
    EXPECT_EQ(autostart_menu_visible(blank_screen().data()), 0);
    std::vector<uint8_t> white(W * H, 4);
    EXPECT_EQ(autostart_menu_visible(white.data()), 0);
}

TEST(AutostartStep, ArmedOffNeverTaps)
{
    const std::vector<uint8_t> menu = menu_screen();
    autostart_arm(0);
    EXPECT_EQ(autostart_busy(), 0);
    int x = -1, y = -1;
    for (int i = 0; i < 100; i++)
        EXPECT_EQ(autostart_step(menu.data(), &x, &y), 0);
    EXPECT_EQ(x, -1);
    EXPECT_EQ(y, -1);
    EXPECT_EQ(autostart_busy(), 0);
}

TEST(AutostartStep, ThreeMatchesThenWaitThenEightTapFrames)
{
    const std::vector<uint8_t> menu = menu_screen();
    const std::vector<uint8_t> other = blank_screen();
    autostart_arm(1);
    EXPECT_EQ(autostart_busy(), 1);
    int x = -1, y = -1;
    // Two matches, a miss, then the run of three has to start over.
    EXPECT_EQ(autostart_step(menu.data(), &x, &y), 0);
    EXPECT_EQ(autostart_step(menu.data(), &x, &y), 0);
    EXPECT_EQ(autostart_step(other.data(), &x, &y), 0);
    EXPECT_EQ(autostart_step(menu.data(), &x, &y), 0);
    EXPECT_EQ(autostart_step(menu.data(), &x, &y), 0);
    EXPECT_EQ(autostart_step(menu.data(), &x, &y), 0); // sixth call: now waiting
    // The screen no longer matters: eight waiting calls, then eight taps.
    for (int i = 1; i <= 8; i++) {
        EXPECT_EQ(autostart_step(other.data(), &x, &y), 0) << "wait call " << i;
        EXPECT_EQ(x, -1);
    }
    for (int i = 9; i <= 16; i++) {
        x = y = -1;
        EXPECT_EQ(autostart_busy(), 1);
        EXPECT_EQ(autostart_step(other.data(), &x, &y), 1) << "tap call " << i;
        EXPECT_EQ(x, 30);
        EXPECT_EQ(y, 40);
    }
    EXPECT_EQ(autostart_busy(), 0);
    x = y = -1;
    for (int i = 0; i < 20; i++)
        EXPECT_EQ(autostart_step(menu.data(), &x, &y), 0);
    EXPECT_EQ(x, -1);

    // Arming again starts over.
    autostart_arm(1);
    EXPECT_EQ(autostart_busy(), 1);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(autostart_step(menu.data(), &x, &y), 0);
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(autostart_step(menu.data(), &x, &y), 0);
    EXPECT_EQ(autostart_step(menu.data(), &x, &y), 1);
}

TEST(AutostartStep, GivesUpAfterThreeThousandCallsWithoutLookingAgain)
{
    const std::vector<uint8_t> menu = menu_screen();
    const std::vector<uint8_t> other = blank_screen();
    int x = 0, y = 0;

    // Two matches at the very end of the watch are not enough: call 3,001 ends it
    // without examining the screen, so the third match never counts.
    autostart_arm(1);
    for (int i = 0; i < 2998; i++)
        ASSERT_EQ(autostart_step(other.data(), &x, &y), 0);
    EXPECT_EQ(autostart_step(menu.data(), &x, &y), 0); // call 2,999
    EXPECT_EQ(autostart_step(menu.data(), &x, &y), 0); // call 3,000
    EXPECT_EQ(autostart_busy(), 1);
    EXPECT_EQ(autostart_step(menu.data(), &x, &y), 0); // call 3,001: gives up
    EXPECT_EQ(autostart_busy(), 0);
    for (int i = 0; i < 40; i++)
        EXPECT_EQ(autostart_step(menu.data(), &x, &y), 0);

    // Three matches ending exactly at call 3,000 still start the cartridge.
    autostart_arm(1);
    for (int i = 0; i < 2997; i++)
        ASSERT_EQ(autostart_step(other.data(), &x, &y), 0);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(autostart_step(menu.data(), &x, &y), 0);
    int taps = 0;
    for (int i = 0; i < 40; i++)
        taps += autostart_step(other.data(), &x, &y);
    EXPECT_EQ(taps, 8);
}
