// Controller navigation of the menu: press, hold and repeat timing, held inputs at the opening, the
// Back+Start combination, and what the bits do to the menu.
#include "desktop_sdl.h"
#include "frontend/controllers.h"
#include "frontend/menu.h"
#include "frontend/menu_nav.h"
#include "frontend/settings.h"

#include <gtest/gtest.h>

namespace {

TEST(MenuNav, ADirectionActsAtThePressThenAfter350AndEvery90Ms)
{
    // The navigation state outlives a test, so each sequence starts by declaring nothing held;
    // otherwise the first press could count as an old one.
    menu_nav_reset_to(0);
    std::vector<uint32_t> moves;
    // Steps of 5 ms divide both 350 and 90, so each repeat falls exactly on a sampled time. The
    // last one is 350 + 7 * 90 = 980; the next, 1070, lies past the loop.
    for (uint32_t t = 1000; t < 2000; t += 5)
        if (menu_nav_step(NAV_DOWN, t) & NAV_DOWN)
            moves.push_back(t - 1000);
    EXPECT_EQ(moves, (std::vector<uint32_t>{0, 350, 440, 530, 620, 710, 800, 890, 980}));

    // Select, back and close act only on the press.
    menu_nav_reset_to(0);
    EXPECT_EQ(menu_nav_step(NAV_SELECT, 0), NAV_SELECT);
    EXPECT_EQ(menu_nav_step(NAV_SELECT, 1000), 0);
}

TEST(MenuNav, PressingAnotherDirectionRestartsTheWaitForBoth)
{
    menu_nav_reset_to(0);
    EXPECT_EQ(menu_nav_step(NAV_DOWN, 0), NAV_DOWN);
    EXPECT_EQ(menu_nav_step(NAV_DOWN, 300), 0);
    // Right is new at 340, so it alone is reported, and the shared deadline moves from 350 to 340
    // + 350 = 690. From there both directions repeat together.
    EXPECT_EQ(menu_nav_step(NAV_DOWN | NAV_RIGHT, 340), NAV_RIGHT);
    EXPECT_EQ(menu_nav_step(NAV_DOWN | NAV_RIGHT, 400), 0) << "the old deadline is gone";
    EXPECT_EQ(menu_nav_step(NAV_DOWN | NAV_RIGHT, 690), NAV_DOWN | NAV_RIGHT);
    // The tick counter wrapping around does not stall the repeat.
    menu_nav_reset_to(0);
    // This start is 256 below the 32-bit limit, so adding 350 wraps to 94, a smaller number than
    // the press time.
    EXPECT_EQ(menu_nav_step(NAV_UP, 0xFFFFFF00u), NAV_UP);
    EXPECT_EQ(menu_nav_step(NAV_UP, 0xFFFFFF00u + 350), NAV_UP);
}

TEST(MenuNav, InputsHeldAtTheOpeningDoNothingUntilReleased)
{
    // Back+Start opened the menu: Start (close) is held, and so is a direction.
    menu_nav_reset_to(NAV_CLOSE | NAV_DOWN);
    // Two seconds is well past the 350 ms wait, so this covers the repeats as well as the first
    // press.
    for (uint32_t t = 0; t < 2000; t += 10)
        EXPECT_EQ(menu_nav_step(NAV_CLOSE | NAV_DOWN, t), 0) << t;
    // A step without the bits is what ends their suppression; the presses below count only because
    // of it.
    EXPECT_EQ(menu_nav_step(0, 2000), 0);
    EXPECT_EQ(menu_nav_step(NAV_DOWN, 2010), NAV_DOWN);
    EXPECT_EQ(menu_nav_step(NAV_CLOSE, 2020), NAV_CLOSE);

    // A held direction stays quiet while another one repeats.
    menu_nav_reset_to(NAV_DOWN);
    EXPECT_EQ(menu_nav_step(NAV_DOWN | NAV_RIGHT, 0), NAV_RIGHT);
    EXPECT_EQ(menu_nav_step(NAV_DOWN | NAV_RIGHT, 350), NAV_RIGHT);
}

TEST(MenuNav, CombinationActsOnceWhileHeld)
{
    // Clears a press left over from earlier use; the result does not matter here.
    menu_combo_step(0);
    EXPECT_EQ(menu_combo_step(1), 1);
    EXPECT_EQ(menu_combo_step(1), 0);
    EXPECT_EQ(menu_combo_step(0), 0);
    EXPECT_EQ(menu_combo_step(1), 1);
}

TEST(MenuNav, BitsDriveTheMenu)
{
    settings_defaults();
    menu_environment = menu_env{};
    menu_show();
    menu_nav_apply(NAV_UP);
    EXPECT_EQ(menu_selected, 11);
    // A direction and an action in one call both take effect: the selection goes from 11 round to
    // 0, then the menu closes.
    menu_nav_apply(NAV_DOWN | NAV_BACK);
    EXPECT_EQ(menu_selected, 0);
    EXPECT_FALSE(menu_open) << "back on the main page closes";
    menu_show();
    menu_selected = ITEM_DISPLAY;
    // Had back or close acted too, the display page or the menu itself would no longer be open.
    menu_nav_apply(NAV_SELECT | NAV_BACK | NAV_CLOSE); // only select acts
    EXPECT_TRUE(menu_open);
    EXPECT_EQ(menu_page, MENU_PAGE_DISPLAY);
    menu_nav_apply(NAV_RIGHT); // palette forward
    EXPECT_EQ(settings.palette, PALETTE_GREEN);
    menu_nav_apply(NAV_CLOSE);
    EXPECT_FALSE(menu_open);
    // Settings and menu state are global, so the palette change is undone for the tests that
    // follow.
    menu_changed = 0;
    settings_defaults();
}

// Real devices through SDL's virtual joysticks, read from the controller code's slots.
struct NavDevices : dummy_sdl {
    std::vector<int> ids;
    int attach(SDL_JoystickType type, int axes, int buttons, int hats)
    {
        int index = SDL_JoystickAttachVirtual(type, axes, buttons, hats);
        EXPECT_GE(index, 0) << SDL_GetError();
        // A device index can shift when devices come or go, so the instance id is what gets kept.
        int id = SDL_JoystickGetDeviceInstanceID(index);
        ids.push_back(id);
        SDL_Event e;
        // Attaching queues the SDL events that device_event needs to give the device its slot.
        while (SDL_PollEvent(&e))
            device_event(&e);
        return id;
    }
    void TearDown() override
    {
        // Devices are closed before they are detached, and the events this causes are drained so
        // that the next test does not receive them.
        devices_close_all();
        for (int id : ids)
            for (int i = 0; i < SDL_NumJoysticks(); i++)
                if (SDL_JoystickGetDeviceInstanceID(i) == id)
                    SDL_JoystickDetachVirtual(i);
        SDL_Event e;
        while (SDL_PollEvent(&e)) {
        }
    }
    static int bits()
    {
        // Values set on a virtual joystick become readable only after an update.
        SDL_JoystickUpdate();
        SDL_GameControllerUpdate();
        return device_nav_bits();
    }
};

TEST_F(NavDevices, RawJoysticksAndControllersGiveTheirBits)
{
    int small = attach(SDL_JOYSTICK_TYPE_UNKNOWN, 2, 2, 1);
    SDL_Joystick *j = SDL_JoystickFromInstanceID(small);
    ASSERT_NE(j, nullptr);
    ASSERT_EQ(device_slot(small, 0), 0);
    SDL_JoystickSetVirtualButton(j, 0, 1);
    SDL_JoystickSetVirtualButton(j, 1, 1);
    SDL_JoystickSetVirtualHat(j, 0, SDL_HAT_RIGHTUP);
    SDL_JoystickSetVirtualAxis(j, 0, 24000);
    EXPECT_EQ(bits(), NAV_SELECT | NAV_BACK | NAV_UP | NAV_RIGHT) << "two buttons: no close";
    SDL_JoystickSetVirtualHat(j, 0, SDL_HAT_CENTERED);
    // With the hat centred, left and down can come only from the axes, each one step beyond 24000.
    SDL_JoystickSetVirtualAxis(j, 0, -24001);
    SDL_JoystickSetVirtualAxis(j, 1, 24001);
    EXPECT_EQ(bits(), NAV_SELECT | NAV_BACK | NAV_LEFT | NAV_DOWN);
    EXPECT_EQ(menu_combo_pressed(), 0);

    int big = attach(SDL_JOYSTICK_TYPE_UNKNOWN, 2, 8, 0);
    SDL_Joystick *k = SDL_JoystickFromInstanceID(big);
    SDL_JoystickSetVirtualButton(k, 6, 1);
    SDL_JoystickSetVirtualButton(k, 7, 1);
    // Masked because the first joystick still holds its buttons and axes, and the bits of all
    // devices are combined.
    EXPECT_EQ(bits() & NAV_CLOSE, NAV_CLOSE);
    EXPECT_EQ(menu_combo_pressed(), 1);
    EXPECT_EQ(menu_combo_pressed(), 0);

    int pad = attach(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 21, 0);
    ASSERT_GE(device_slot(pad, 1), 0);
    SDL_Joystick *p = SDL_JoystickFromInstanceID(pad);
    // Everything on the other two joysticks is released so that the exact comparison below sees
    // the pad alone.
    SDL_JoystickSetVirtualButton(k, 6, 0);
    SDL_JoystickSetVirtualButton(k, 7, 0);
    SDL_JoystickSetVirtualButton(j, 0, 0);
    SDL_JoystickSetVirtualButton(j, 1, 0);
    SDL_JoystickSetVirtualAxis(j, 0, 0);
    SDL_JoystickSetVirtualAxis(j, 1, 0);
    SDL_JoystickSetVirtualButton(p, SDL_CONTROLLER_BUTTON_DPAD_DOWN, 1);
    SDL_JoystickSetVirtualButton(p, SDL_CONTROLLER_BUTTON_START, 1);
    EXPECT_EQ(bits(), NAV_DOWN | NAV_CLOSE);
    // Start alone is not the combination. This call also registers the release of buttons 6 and 7,
    // so the next press counts as new.
    EXPECT_EQ(menu_combo_pressed(), 0);
    SDL_JoystickSetVirtualButton(p, SDL_CONTROLLER_BUTTON_BACK, 1);
    SDL_JoystickUpdate();
    SDL_GameControllerUpdate();
    EXPECT_EQ(menu_combo_pressed(), 1) << "Back+Start on a game controller";
}

} // namespace
