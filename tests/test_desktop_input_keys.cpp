// Hotkeys and fixed keys: which action a key press with its modifiers asks for (tables over the default and
// rebound hotkeys), and what the actions do to the settings, the window and the rest of the program.
#include "desktop_sdl.h"
#include "frontend/bindings.h"
#include "frontend/hotkeys.h"
#include "frontend/input.h"
#include "frontend/present.h"
#include "frontend/settings.h"
#include "frontend/slots.h"
#include "frontend/status.h"

#include <string>
#include <vector>

namespace {

// SDL declares these masks as enum constants. As uint16_t constants they fit the mods field: LCTRL
// | LSHIFT has type int, and the braces of the tables accept it without a narrowing error only
// because it is a constant that fits.
constexpr uint16_t LSHIFT = KMOD_LSHIFT, RSHIFT = KMOD_RSHIFT, LCTRL = KMOD_LCTRL, LALT = KMOD_LALT, RALT = KMOD_RALT,
                   CAPS = KMOD_CAPS, NUM = KMOD_NUM, RGUI = KMOD_RGUI;

// One key press and the action it must give. The scancode and the key code are separate fields so
// that a row can make them disagree, and mods is the raw SDL mask, lock keys included.
struct decide_case {
    const char *what;
    SDL_Scancode scancode;
    SDL_Keycode keycode;
    uint16_t mods;
    int repeat;
    int fullscreen;
    key_action expected;
};

key_action hot(int h)
{
    return {KEY_ACTION_HOTKEY, h};
}
// The value counts here too: check compares it, so a press that asks for nothing must come back
// with 0 and not with a leftover hotkey or slot number.
constexpr key_action none = {KEY_ACTION_NONE, 0};
constexpr key_action toggle = {KEY_ACTION_TOGGLE_FULLSCREEN, 0};

// Uses EXPECT, so one wrong row does not hide those after it. All rows fail at the same two lines,
// and the printed text tells which row it was.
void check(const decide_case &c)
{
    key_action a = key_decide(c.scancode, c.keycode, c.mods, c.repeat, c.fullscreen);
    EXPECT_EQ(a.kind, c.expected.kind) << c.what;
    EXPECT_EQ(a.value, c.expected.value) << c.what;
}

TEST(key_decide_table, DefaultBindings)
{
    // The bindings are a global table that other tests rebind, and these tests have no fixture to
    // reset it.
    hotkeys_defaults();
    const decide_case cases[] = {
        {"F12", SDL_SCANCODE_F12, SDLK_F12, 0, 0, 0, hot(HOTKEY_SCREENSHOT)},
        {"Shift+F12", SDL_SCANCODE_F12, SDLK_F12, LSHIFT, 0, 0, hot(HOTKEY_SCREENSHOT_SCREEN)},
        {"Ctrl+F12: no hotkey has that mask", SDL_SCANCODE_F12, SDLK_F12, LCTRL, 0, 0, none},
        {"Ctrl+Shift+F12", SDL_SCANCODE_F12, SDLK_F12, LCTRL | LSHIFT, 0, 0, none},
        {"F12 with Caps and Num Lock", SDL_SCANCODE_F12, SDLK_F12, CAPS | NUM, 0, 0, hot(HOTKEY_SCREENSHOT)},
        {"F10", SDL_SCANCODE_F10, SDLK_F10, 0, 0, 0, hot(HOTKEY_KEYBOARD_SETUP)},
        {"left Shift+F10", SDL_SCANCODE_F10, SDLK_F10, LSHIFT, 0, 0, hot(HOTKEY_CONTROLLER_SETUP)},
        {"right Shift+F10", SDL_SCANCODE_F10, SDLK_F10, RSHIFT, 0, 0, hot(HOTKEY_CONTROLLER_SETUP)},
        {"both Shifts+F10", SDL_SCANCODE_F10, SDLK_F10, LSHIFT | RSHIFT, 0, 0, hot(HOTKEY_CONTROLLER_SETUP)},
        {"Win+F10", SDL_SCANCODE_F10, SDLK_F10, RGUI, 0, 0, none},
        {"held F9 repeats nothing", SDL_SCANCODE_F9, SDLK_F9, 0, 1, 0, none},
        {"hotkeys go by scancode", SDL_SCANCODE_F5, SDLK_a, 0, 0, 0, hot(HOTKEY_SAVE_STATE)},
        {"Escape opens the menu", SDL_SCANCODE_ESCAPE, SDLK_ESCAPE, 0, 0, 0, hot(HOTKEY_EMULATOR_MENU)},
        {"Escape in fullscreen too", SDL_SCANCODE_ESCAPE, SDLK_ESCAPE, 0, 0, 1, hot(HOTKEY_EMULATOR_MENU)},
        {"Shift+Escape in fullscreen leaves it", SDL_SCANCODE_ESCAPE, SDLK_ESCAPE, LSHIFT, 0, 1, toggle},
        {"Shift+Escape in a window", SDL_SCANCODE_ESCAPE, SDLK_ESCAPE, LSHIFT, 0, 0, none},
        {"Alt+Return", SDL_SCANCODE_RETURN, SDLK_RETURN, LALT, 0, 0, toggle},
        {"right Alt+Shift+Return", SDL_SCANCODE_RETURN, SDLK_RETURN, RALT | LSHIFT, 0, 1, toggle},
        {"Return alone is the console's", SDL_SCANCODE_RETURN, SDLK_RETURN, 0, 0, 0, none},
        {"Alt+Return repeated", SDL_SCANCODE_RETURN, SDLK_RETURN, LALT, 1, 0, none},
        {"Pause", SDL_SCANCODE_PAUSE, SDLK_PAUSE, 0, 0, 0, {KEY_ACTION_PAUSE, 0}},
        {"3", SDL_SCANCODE_3, SDLK_3, 0, 0, 0, {KEY_ACTION_STATE_SLOT, 3}},
        {"Shift+3", SDL_SCANCODE_3, SDLK_3, LSHIFT, 0, 0, {KEY_ACTION_STATE_SLOT, 3}},
        {"Ctrl+3", SDL_SCANCODE_3, SDLK_3, LCTRL, 0, 0, none},
        {"Alt+0", SDL_SCANCODE_0, SDLK_0, RALT, 0, 0, none},
        {"keypad 3", SDL_SCANCODE_KP_3, SDLK_KP_3, 0, 0, 0, none},
        {"digits go by key code", SDL_SCANCODE_Q, SDLK_9, 0, 0, 0, {KEY_ACTION_STATE_SLOT, 9}},
        {"Z is only a console button", SDL_SCANCODE_Z, SDLK_z, 0, 0, 0, none},
    };
    for (const decide_case &c : cases)
        check(c);
}

TEST(key_decide_table, ReboundHotkeysAndTheFixedKeys)
{
    hotkeys_defaults();
    // Alt+Return stays fullscreen's even when a hotkey claims it; Escape in fullscreen leaves fullscreen
    // unless it is bound to the menu, fullscreen or quit; an unbound hotkey never matches.
    ASSERT_EQ(parse_hotkey("Alt+Return", &hotkeys[HOTKEY_QUIT]), 1);
    ASSERT_EQ(parse_hotkey("Escape", &hotkeys[HOTKEY_PAUSE]), 1);
    // Escape is the menu's default key. Left bound, it would share Escape with pause, and the
    // result would depend on the table order instead of on the pause binding alone.
    ASSERT_EQ(parse_hotkey("none", &hotkeys[HOTKEY_EMULATOR_MENU]), 1);
    ASSERT_EQ(parse_hotkey("none", &hotkeys[HOTKEY_SCREENSHOT]), 1);
    // The small letters and the space after the plus sign are deliberate input: the parser must
    // accept them and give the same binding as Ctrl+Shift+3.
    ASSERT_EQ(parse_hotkey("ctrl+ shift+3", &hotkeys[HOTKEY_GRID]), 1);
    const decide_case cases[] = {
        {"Alt+Return bound to quit", SDL_SCANCODE_RETURN, SDLK_RETURN, LALT, 0, 0, toggle},
        {"Escape bound to pause, windowed", SDL_SCANCODE_ESCAPE, SDLK_ESCAPE, 0, 0, 0, hot(HOTKEY_PAUSE)},
        {"Escape bound to pause, fullscreen", SDL_SCANCODE_ESCAPE, SDLK_ESCAPE, 0, 0, 1, toggle},
        {"F12 unbound", SDL_SCANCODE_F12, SDLK_F12, 0, 0, 0, none},
        {"Ctrl+Shift+3 is the grid", SDL_SCANCODE_3, SDLK_3, LCTRL | RSHIFT, 0, 0, hot(HOTKEY_GRID)},
        {"Shift+3 still a slot", SDL_SCANCODE_3, SDLK_3, LSHIFT, 0, 0, {KEY_ACTION_STATE_SLOT, 3}},
    };
    for (const decide_case &c : cases)
        check(c);

    // The first match in table order counts: with pause and quit both on Escape, pause is the match.
    ASSERT_EQ(parse_hotkey("Escape", &hotkeys[HOTKEY_QUIT]), 1);
    check({"Escape on pause and quit, fullscreen", SDL_SCANCODE_ESCAPE, SDLK_ESCAPE, 0, 0, 1, toggle});
    // With pause unbound, quit becomes the first match for Escape. Quit is one of the actions that
    // keep Escape in fullscreen, so the expected result changes from toggle to the hotkey.
    ASSERT_EQ(parse_hotkey("none", &hotkeys[HOTKEY_PAUSE]), 1);
    check({"Escape bound to quit, fullscreen", SDL_SCANCODE_ESCAPE, SDLK_ESCAPE, 0, 0, 1, hot(HOTKEY_QUIT)});
    // Quit gave up Alt+Return when it moved to Escape above, so the menu now claims it. The menu
    // may keep Escape in fullscreen, but that exception does not extend to Alt+Return.
    ASSERT_EQ(parse_hotkey("Alt+Return", &hotkeys[HOTKEY_EMULATOR_MENU]), 1);
    check({"Alt+Return bound to the menu", SDL_SCANCODE_RETURN, SDLK_RETURN, LALT, 0, 0, toggle});
    // The table outlives the test. An ASSERT that fails earlier returns before this line, which is
    // why the tests here also set the defaults at their start.
    hotkeys_defaults();
}

// --- Actions ------------------------------------------------------------------------------------------------

struct calls {
    std::vector<std::string> log;
    int paused = 0;
};
// At namespace scope because the hooks below are lambdas without captures, which can reach only
// objects of static lifetime.
calls seen;

// Sends made-up key presses straight to input_key_down, past SDL's event queue, and observes the
// results in the settings, the status text and the calls that the hooks record.
struct key_actions : dummy_sdl {
    void SetUp() override
    {
        dummy_sdl::SetUp();
        settings_defaults();
        hotkeys_defaults();
        seen = calls{};
        input_environment = input_env{};
        // Returns the new state, not the old one: the first call gives 1, for which the message
        // "Paused" is expected, and the second gives 0, for "Resumed".
        input_environment.toggle_pause = [] { return seen.paused = !seen.paused; };
        input_environment.menu_show = [] { seen.log.push_back("menu"); };
        // The mode goes into the log text, so that F10 ("wizard 1") and Shift+F10 ("wizard 2") can
        // be told apart.
        input_environment.wizard_begin = [](int mode) { seen.log.push_back("wizard " + std::to_string(mode)); };
        input_environment.stop = [] { seen.log.push_back("stop"); };
        window_capture_pending = 0;
    }
    void TearDown() override
    {
        // A test's dummy_window is a local variable and is gone by now, so the input code must not
        // keep pointers to it.
        input_set_window(nullptr, nullptr);
        input_environment = input_env{};
        settings_defaults();
        hotkeys_defaults();
    }
    static void press(SDL_Scancode sc, SDL_Keycode key, uint16_t mods = 0)
    {
        // Zero initialisation leaves repeat at 0, so each call counts as a fresh press. Held keys
        // are covered by the tables above.
        SDL_KeyboardEvent e{};
        e.type = SDL_KEYDOWN;
        e.state = SDL_PRESSED;
        e.keysym.scancode = sc;
        e.keysym.sym = key;
        e.keysym.mod = mods;
        input_key_down(&e);
    }
    // Returns a string of its own, so a message collected earlier survives the next press.
    static std::string message() { return status_text(); }
};

TEST_F(key_actions, PaletteCyclesAndSkipsTheCustomOneUntilItIsSet)
{
    std::vector<std::string> shown;
    // Three palettes take part while no custom one is set, so the fourth press shows the same name
    // as the first.
    for (int i = 0; i < 4; i++) {
        press(SDL_SCANCODE_F2, SDLK_F2);
        shown.push_back(message());
    }
    EXPECT_EQ(shown, (std::vector<std::string>{"Palette: green", "Palette: lcd", "Palette: grey", "Palette: green"}));
    settings.custom_palette_set = 1;
    // The loop ended on green, so these two presses go to lcd and then custom. The custom palette
    // therefore sits between lcd and grey.
    press(SDL_SCANCODE_F2, SDLK_F2);
    press(SDL_SCANCODE_F2, SDLK_F2);
    EXPECT_EQ(message(), "Palette: custom");
    EXPECT_EQ(settings.palette, PALETTE_CUSTOM);
    press(SDL_SCANCODE_F2, SDLK_F2);
    EXPECT_EQ(settings.palette, PALETTE_GREY);
}

TEST_F(key_actions, DisplayTogglesChangeTheSettingsInMemory)
{
    // The member pointer lets one loop serve settings of different meaning. Ghosting does not
    // remember its strength: 30 goes to 0, and the next press from 0 gives 45.
    const struct {
        SDL_Scancode sc;
        SDL_Keycode key;
        const char *message;
        int settings_record::*field;
        int before, after;
    } cases[] = {
        {SDL_SCANCODE_F3, SDLK_F3, "Ghosting on", &settings_record::ghosting, 0, 45},
        {SDL_SCANCODE_F3, SDLK_F3, "Ghosting off", &settings_record::ghosting, 30, 0},
        {SDL_SCANCODE_F4, SDLK_F4, "Scale mode: sharp", &settings_record::scale_mode, SCALE_INTEGER, SCALE_SHARP},
        {SDL_SCANCODE_F4, SDLK_F4, "Scale mode: integer", &settings_record::scale_mode, SCALE_STRETCH, SCALE_INTEGER},
        {SDL_SCANCODE_F6, SDLK_F6, "LCD grid on", &settings_record::grid, 0, 1},
        {SDL_SCANCODE_F6, SDLK_F6, "LCD grid off", &settings_record::grid, 1, 0},
    };
    for (const auto &c : cases) {
        // Written directly, so each row starts from its own value and does not depend on the row
        // before it.
        settings.*c.field = c.before;
        press(c.sc, c.key);
        EXPECT_EQ(settings.*c.field, c.after) << c.message;
        EXPECT_EQ(message(), c.message);
    }
}

TEST_F(key_actions, ProgramActionsGoThroughTheEnvironment)
{
    press(SDL_SCANCODE_F9, SDLK_F9);
    EXPECT_EQ(message(), "Paused");
    press(SDL_SCANCODE_PAUSE, SDLK_PAUSE);
    EXPECT_EQ(message(), "Resumed");
    // SetUp does not reset the slot, so it is set to something other than 7 here to show that the
    // press changed it.
    state_slot = 0;
    press(SDL_SCANCODE_7, SDLK_7, LSHIFT);
    EXPECT_EQ(message(), "State slot 7");
    EXPECT_EQ(state_slot, 7);
    press(SDL_SCANCODE_F10, SDLK_F10);
    press(SDL_SCANCODE_F10, SDLK_F10, RSHIFT);
    press(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE);
    press(SDL_SCANCODE_KP_7, SDLK_KP_7);
    EXPECT_EQ(state_slot, 7);
    ASSERT_EQ(parse_hotkey("Ctrl+Q", &hotkeys[HOTKEY_QUIT]), 1);
    press(SDL_SCANCODE_Q, SDLK_q, LCTRL);
    // The order is that of the presses. Pausing and choosing a slot leave no entry, as neither
    // goes through a hook that writes to the log.
    EXPECT_EQ(seen.log, (std::vector<std::string>{"wizard 1", "wizard 2", "menu", "stop"}));
    press(SDL_SCANCODE_F12, SDLK_F12, LSHIFT);
    EXPECT_EQ(window_capture_pending, 1);
}

TEST_F(key_actions, FullscreenTogglesTheWindowOnly)
{
    dummy_window win(400, 320);
    ASSERT_NE(win.renderer, nullptr) << SDL_GetError();
    input_set_window(win.window, win.renderer);
    // Asks SDL for the window's real state instead of trusting the settings, and accepts both
    // exclusive and desktop fullscreen.
    auto fullscreen = [&] {
        return (SDL_GetWindowFlags(win.window) & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_FULLSCREEN_DESKTOP)) != 0;
    };
    press(SDL_SCANCODE_F11, SDLK_F11);
    EXPECT_TRUE(fullscreen());
    // The window is fullscreen at this point, yet the setting keeps its value: the key changes the
    // window alone.
    EXPECT_EQ(settings.fullscreen, 0);
    press(SDL_SCANCODE_F11, SDLK_F11);
    EXPECT_FALSE(fullscreen());

    // Alt+Return bound to quit still toggles, and does not quit.
    ASSERT_EQ(parse_hotkey("Alt+Return", &hotkeys[HOTKEY_QUIT]), 1);
    // The window starts this step windowed and is left in fullscreen, which the Escape steps below
    // rely on.
    press(SDL_SCANCODE_RETURN, SDLK_RETURN, LALT);
    EXPECT_TRUE(fullscreen());
    EXPECT_TRUE(seen.log.empty());

    // Escape bound to grid: in fullscreen it leaves fullscreen, in a window it is the grid.
    ASSERT_EQ(parse_hotkey("Escape", &hotkeys[HOTKEY_GRID]), 1);
    // The menu has to release Escape, since a menu binding would keep the key even in fullscreen.
    ASSERT_EQ(parse_hotkey("none", &hotkeys[HOTKEY_EMULATOR_MENU]), 1);
    press(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE);
    EXPECT_FALSE(fullscreen());
    EXPECT_EQ(settings.grid, 0);
    // Same key and same binding as before. Only the window state differs, so this time the press
    // reaches the grid.
    press(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE);
    EXPECT_EQ(settings.grid, 1);
    EXPECT_EQ(settings.fullscreen, 0);
}

} // namespace
