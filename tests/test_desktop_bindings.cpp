// Control bindings and hotkeys: their text forms, parsing and assignment. SDL's name tables need no SDL
// subsystem, so nothing here starts SDL.
#include <gtest/gtest.h>

#include <SDL.h>

#include <string>
#include <vector>

#include "frontend/bindings.h"

namespace {

std::string keys_of(int control)
{
    // The binding text is written into the caller's buffer, and returning a std::string lets the
    // tests compare contents instead of pointers.
    char buf[300];
    key_binding_text(control, buf, sizeof buf);
    return buf;
}

std::string pads_of(int control)
{
    char buf[400];
    pad_binding_text(control, buf, sizeof buf);
    return buf;
}

std::string hotkey_string(const hotkey &h)
{
    char buf[128];
    hotkey_text(&h, buf, sizeof buf);
    return buf;
}

// The binding and hotkey tables are global, so both are put back to their defaults before each
// test. Otherwise one test's assignments would leak into the next.
struct Bindings : ::testing::Test {
    void SetUp() override
    {
        bindings_defaults();
        hotkeys_defaults();
    }
};

TEST_F(Bindings, DefaultsReadAsTheirTexts)
{
    // Rows follow the control numbers, with the key text first and the pad text second. An empty
    // string means the control has no binding of that sort by default.
    const char *const expected[CONTROL_COUNT][2] = {
        {"Up,Keypad 8", "dpup,-lefty,joyhat0up,joyaxis1-"},
        {"Down,Keypad 2", "dpdown,+lefty,joyhat0down,joyaxis1+"},
        {"Left,Keypad 4", "dpleft,-leftx,joyhat0left,joyaxis0-"},
        {"Right,Keypad 6", "dpright,+leftx,joyhat0right,joyaxis0+"},
        {"Z", "a,joy0"},
        {"X", "b,joy1"},
        {"C", "x,joy2"},
        {"V", "y,joy3"},
        {"M,Backspace", "back,guide,joy6"},
        {"Return,Keypad Enter", "start,joy7"},
        {"S", "leftshoulder,joy4"},
        {"P", ""},
        {"", "rightshoulder,righttrigger,joy5"},
        {"Tab", "lefttrigger"},
    };
    for (int c = 0; c < CONTROL_COUNT; c++) {
        EXPECT_EQ(keys_of(c), expected[c][0]) << control_names[c];
        EXPECT_EQ(pads_of(c), expected[c][1]) << control_names[c];
    }
    EXPECT_EQ(bindings.key_bindings[CONTROL_UP][1], 96u); // the settings file's numbers are SDL's scancodes
    // The tests size their backup buffers with this value. Over the fourteen controls listed above
    // it comes to 32 bytes each.
    EXPECT_EQ(bindings_size(), 448u);
}

TEST_F(Bindings, ControlNames)
{
    const struct {
        const char *name;
        int control;
    } cases[] = {
        {"up", CONTROL_UP},
        {"POWER", CONTROL_POWER},
        {"Stylus", CONTROL_STYLUS},
        {"fastforward", CONTROL_FASTFORWARD},
        {"fast_forward", CONTROL_FASTFORWARD},
        {"Fast-Forward", CONTROL_FASTFORWARD},
        {"FF", CONTROL_FASTFORWARD},
        {"jump", -1},
        {"", -1},
        {"up ", -1},
        {"fast forward", -1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(control_index(c.name), c.control) << c.name;
}

TEST_F(Bindings, KeyValuesReplaceTheControlsKeys)
{
    // A control has two key slots: "none" and unknown names use up no slot, and a third key is
    // dropped. A comma can be the separator or the comma key itself, so "Up,," reads as Up, a
    // separator and the comma key, while ",,Up" reads as the comma key, a separator and Up.
    const struct {
        const char *value;
        const char *keys;
    } cases[] = {
        {"w, none , Up", "W,Up"},
        {"none", ""},
        {"", ""},
        {"NONE,a", "A"},
        {"Keypad 8 ,  return", "Keypad 8,Return"},
        {"NoSuchKey,F1", "F1"},
        {"a,b,c", "A,B"},
        {",,,space", ",,Space"},
        // the comma keys: their names hold the separator
        {",", ","},
        {"Up,,", "Up,,"},
        {",,Up", ",,Up"},
        {"Keypad ,,Keypad ,", "Keypad ,,Keypad ,"},
        {"none,,", ","},
    };
    for (const auto &c : cases) {
        bindings_defaults();
        // The result tells whether the control name was known, not whether a key was found: "none"
        // and an empty value also return 1 and leave the control without keys.
        EXPECT_EQ(key_binding_parse("up", c.value), 1) << c.value;
        EXPECT_EQ(keys_of(CONTROL_UP), c.keys) << c.value;
        EXPECT_EQ(keys_of(CONTROL_DOWN), "Down,Keypad 2") << c.value;
    }
    EXPECT_EQ(key_binding_parse("jump", "W"), 0);
    EXPECT_EQ(pad_binding_parse("jump", "a"), 0);
}

TEST_F(Bindings, PadTokensParseAndReadBack)
{
    // Stick axes need a sign, but a bare trigger name counts as positive. A hat number may be left
    // out and is then 0. Hats run from 0 to 7, joystick axes to 63 and joystick buttons to 127.
    // Hat values are SDL's direction bits: up 1, right 2, down 4, left 8.
    const struct {
        const char *token;
        int kind, index, value;
        // The text is the normal form, not a copy of the token: "joyhatup" comes back as
        // "joyhat0up", "joy5abc" as "joy5", and a trigger without its sign.
        const char *text; // written back; null for an invalid token
    } cases[] = {
        {"a", PAD_BUTTON, SDL_CONTROLLER_BUTTON_A, 0, "a"},
        {"  DpUp ", PAD_BUTTON, SDL_CONTROLLER_BUTTON_DPAD_UP, 0, "dpup"},
        {"rightshoulder", PAD_BUTTON, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, 0, "rightshoulder"},
        {"-LEFTX", PAD_AXIS, SDL_CONTROLLER_AXIS_LEFTX, -1, "-leftx"},
        {"+righty", PAD_AXIS, SDL_CONTROLLER_AXIS_RIGHTY, 1, "+righty"},
        {"lefttrigger", PAD_AXIS, SDL_CONTROLLER_AXIS_TRIGGERLEFT, 1, "lefttrigger"},
        {"-lefttrigger", PAD_AXIS, SDL_CONTROLLER_AXIS_TRIGGERLEFT, -1, "lefttrigger"},
        {"+righttrigger", PAD_AXIS, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 1, "righttrigger"},
        {"joyhatup", PAD_JOY_HAT, 0, 1, "joyhat0up"},
        {"joyhat7right", PAD_JOY_HAT, 7, 2, "joyhat7right"},
        {"JoyHat3Down", PAD_JOY_HAT, 3, 4, "joyhat3down"},
        {"joyhat2left", PAD_JOY_HAT, 2, 8, "joyhat2left"},
        {"joyaxis63-", PAD_JOY_AXIS, 63, -1, "joyaxis63-"},
        {"joyaxis1+x", PAD_JOY_AXIS, 1, 1, "joyaxis1+"},
        {"joy0", PAD_JOY_BUTTON, 0, 0, "joy0"},
        {"joy127", PAD_JOY_BUTTON, 127, 0, "joy127"},
        {"joy5abc", PAD_JOY_BUTTON, 5, 0, "joy5"},
        {"LeftX", 0, 0, 0, nullptr},
        {"righty", 0, 0, 0, nullptr},
        {"joyhat8up", 0, 0, 0, nullptr},
        {"joyhat0north", 0, 0, 0, nullptr},
        {"joyhat-1up", 0, 0, 0, nullptr},
        {"joyaxis64+", 0, 0, 0, nullptr},
        {"joyaxis3", 0, 0, 0, nullptr},
        {"joy128", 0, 0, 0, nullptr},
        {"joy", 0, 0, 0, nullptr},
        {"+-leftx", 0, 0, 0, nullptr},
        {"-a", 0, 0, 0, nullptr},
        {"none", 0, 0, 0, nullptr},
        {"", 0, 0, 0, nullptr},
        {"   ", 0, 0, 0, nullptr},
    };
    for (const auto &c : cases) {
        // Starting from nines shows that a rejected token also writes the result: kind, index and
        // value must all come back as zero.
        pad_input p{9, 9, 9};
        int ok = pad_input_parse(c.token, &p);
        EXPECT_EQ(ok, c.text != nullptr) << c.token;
        EXPECT_EQ(p.kind, c.kind) << c.token;
        EXPECT_EQ(p.index, c.index) << c.token;
        EXPECT_EQ(p.value, c.value) << c.token;
        char text[48];
        pad_input_text(&p, text, sizeof text);
        EXPECT_EQ(std::string(text), c.text ? c.text : "") << c.token;
    }
}

TEST_F(Bindings, PadValuesFillTheSlotsWithTheValidTokens)
{
    // A control has eight pad slots, and invalid tokens take none of them. In the last case
    // "bogus" is skipped, so joy7 still gets the eighth slot and joy8 and joy9 are dropped.
    const struct {
        const char *value;
        const char *pads;
    } cases[] = {
        {"none", ""},
        {"NONE", ""},
        {"", ""},
        {"none,joy1", "joy1"},
        {"b, LeftX, -rightx ,joyhat1up", "b,-rightx,joyhat1up"},
        {"joy0,joy1,joy2,joy3,joy4,joy5,joy6,bogus,joy7,joy8,joy9", "joy0,joy1,joy2,joy3,joy4,joy5,joy6,joy7"},
    };
    for (const auto &c : cases) {
        bindings_defaults();
        EXPECT_EQ(pad_binding_parse("a", c.value), 1) << c.value;
        EXPECT_EQ(pads_of(CONTROL_A), c.pads) << c.value;
        EXPECT_EQ(pads_of(CONTROL_B), "b,joy1") << c.value;
    }
}

TEST_F(Bindings, AssigningAKeyTakesItFromEveryOtherControl)
{
    // A key the control already has in its second slot becomes its only key; nobody lost it.
    EXPECT_EQ(key_binding_assign(CONTROL_UP, SDL_SCANCODE_KP_8), -1);
    EXPECT_EQ(keys_of(CONTROL_UP), "Keypad 8");

    // Two other controls hold the key: both lose it, the higher-numbered one is reported.
    key_binding_parse("c", "Z,C");
    // Z was the only key of control A, so A ends up with none, while C keeps its other key. The
    // return value can name just one of the two losers.
    EXPECT_EQ(key_binding_assign(CONTROL_FASTFORWARD, SDL_SCANCODE_Z), CONTROL_C);
    EXPECT_EQ(keys_of(CONTROL_A), "");
    EXPECT_EQ(keys_of(CONTROL_C), "C");
    EXPECT_EQ(keys_of(CONTROL_FASTFORWARD), "Z");

    // Clearing the keys leaves the control's pad bindings alone.
    key_binding_clear(CONTROL_MENU);
    EXPECT_EQ(keys_of(CONTROL_MENU), "");
    EXPECT_EQ(pads_of(CONTROL_MENU), "back,guide,joy6");
}

TEST_F(Bindings, AssigningAPadInputKeepsOnlyOtherClasses)
{
    // Controller button a, held by controls a and c: c (the higher) is reported; b keeps its joystick entries
    // and loses its other controller buttons.
    pad_binding_parse("c", "x,a,joy2");
    pad_binding_parse("b", "b,joy1,-leftx,joyhat0up,back");
    // The new input goes to the front and replaces the entries of its own class, here the buttons
    // b and back. The controller axis -leftx is another class and stays, as do joy1 and joyhat0up.
    EXPECT_EQ(pad_binding_assign(CONTROL_B, "a"), CONTROL_C);
    EXPECT_EQ(pads_of(CONTROL_B), "a,joy1,-leftx,joyhat0up");
    EXPECT_EQ(pads_of(CONTROL_A), "joy0");
    EXPECT_EQ(pads_of(CONTROL_C), "x,joy2");

    // Joystick buttons and hats share a class; joystick axes have their own.
    pad_binding_parse("d", "joy3,joyhat1left,joyaxis2+,y");
    // No other control held joyhat1up, hence -1. Both joy3 and joyhat1left give way to it, while
    // the joystick axis and the controller button stay.
    EXPECT_EQ(pad_binding_assign(CONTROL_D, "joyhat1up"), -1);
    EXPECT_EQ(pads_of(CONTROL_D), "joyhat1up,joyaxis2+,y");

    // The same axis in the other direction is another input.
    EXPECT_EQ(pad_binding_assign(CONTROL_UP, "+lefty"), CONTROL_DOWN);
    EXPECT_EQ(pads_of(CONTROL_UP), "+lefty,dpup,joyhat0up,joyaxis1-");
    EXPECT_EQ(pads_of(CONTROL_DOWN), "dpdown,joyhat0down,joyaxis1+");

    // An invalid token changes nothing.
    std::vector<uint8_t> before(bindings_size()), after(bindings_size());
    // Comparing whole backups covers the keys and pads of all controls, not just those of A.
    bindings_backup(before.data());
    EXPECT_EQ(pad_binding_assign(CONTROL_A, "leftx"), -1);
    bindings_backup(after.data());
    EXPECT_EQ(before, after);
}

TEST_F(Bindings, RestoringOneTableKeepsTheOther)
{
    key_binding_assign(CONTROL_A, SDL_SCANCODE_Q);
    pad_binding_assign(CONTROL_A, "joy9");
    key_bindings_defaults();
    EXPECT_EQ(keys_of(CONTROL_A), "Z");
    // joy9 displaced joy0, which is in the same class, and moved ahead of a. Restoring the keys
    // must not undo that.
    EXPECT_EQ(pads_of(CONTROL_A), "joy9,a");

    key_binding_assign(CONTROL_A, SDL_SCANCODE_Q);
    pad_bindings_defaults();
    EXPECT_EQ(keys_of(CONTROL_A), "Q");
    EXPECT_EQ(pads_of(CONTROL_A), "a,joy0");

    // A backup brings back the whole block.
    std::vector<uint8_t> saved(bindings_size());
    // The backup holds Q for control A. The defaults then overwrite it with Z, so reading Q at the
    // end proves that the restore took effect.
    bindings_backup(saved.data());
    bindings_defaults();
    bindings_restore(saved.data());
    EXPECT_EQ(keys_of(CONTROL_A), "Q");
}

TEST_F(Bindings, HotkeyTextsParseAndReadBack)
{
    // Modifiers may come in any order, but are shown as Ctrl, Alt, Shift, Win. A space is allowed
    // after a plus sign but not before it. When parsing fails, the key is cleared while modifiers
    // already read stay in mods, as with "alt+NoSuchKey".
    const struct {
        const char *text;
        int ok;
        uint16_t mods;
        const char *shown; // hotkey_text of the result
    } cases[] = {
        {"F12", 1, 0, "F12"},
        {"shift+f12", 1, HOTKEY_MOD_SHIFT, "Shift+F12"},
        {"ctrl+ shift+F5", 1, HOTKEY_MOD_CTRL | HOTKEY_MOD_SHIFT, "Ctrl+Shift+F5"},
        {"  Shift+Control+Option+Super+Escape  ", 1, 0xFC3, "Ctrl+Alt+Shift+Win+Escape"},
        {"cmd+command+gui+win+Q", 1, HOTKEY_MOD_GUI, "Win+Q"},
        {"alt+return", 1, HOTKEY_MOD_ALT, "Alt+Return"},
        {"Keypad Enter", 1, 0, "Keypad Enter"},
        {"Shift+Ctrl+none", 1, HOTKEY_MOD_SHIFT | HOTKEY_MOD_CTRL, "none"},
        {"NONE", 1, 0, "none"},
        {"ctrl + shift+F5", 0, 0, "none"},
        {"alt+NoSuchKey", 0, HOTKEY_MOD_ALT, "none"},
        {"", 0, 0, "none"},
        {"shift+", 0, HOTKEY_MOD_SHIFT, "none"},
    };
    for (const auto &c : cases) {
        // The odd start values show that parsing sets both fields even when it fails.
        hotkey h{1234, 0xFFFF};
        EXPECT_EQ(parse_hotkey(c.text, &h), c.ok) << c.text;
        EXPECT_EQ(h.mods, c.mods) << c.text;
        EXPECT_EQ(hotkey_string(h), c.shown) << c.text;
        if (c.ok) {
            // The shown text reads back to the same binding.
            hotkey again{};
            EXPECT_EQ(parse_hotkey(hotkey_string(h).c_str(), &again), 1) << c.text;
            EXPECT_EQ(again.scancode, h.scancode) << c.text;
            // Without a key the shown text is just "none", so the modifiers of "Shift+Ctrl+none"
            // are not there to be read back and come out as 0.
            EXPECT_EQ(again.mods, h.scancode ? h.mods : 0) << c.text;
        }
    }

    // Every default reads back through its own text.
    for (int i = 0; i < HOTKEY_COUNT; i++) {
        hotkey again{};
        // This includes defaults without a key: "none" counts as a valid text and returns 1.
        EXPECT_EQ(parse_hotkey(hotkey_string(hotkeys[i]).c_str(), &again), 1) << hotkey_names[i];
        EXPECT_EQ(again.scancode, hotkeys[i].scancode) << hotkey_names[i];
        EXPECT_EQ(again.mods, hotkeys[i].mods) << hotkey_names[i];
    }
    EXPECT_EQ(hotkey_string(hotkeys[HOTKEY_CONTROLLER_SETUP]), "Shift+F10");
    EXPECT_EQ(hotkey_string(hotkeys[HOTKEY_QUIT]), "none");
}

TEST_F(Bindings, HotkeyNamesAndEventModifiers)
{
    // Hyphens and underscores are interchangeable in hotkey names, and case does not matter.
    EXPECT_EQ(hotkey_index("save-state"), HOTKEY_SAVE_STATE);
    EXPECT_EQ(hotkey_index("Screenshot_Screen"), HOTKEY_SCREENSHOT_SCREEN);
    EXPECT_EQ(hotkey_index("quit"), HOTKEY_QUIT);
    EXPECT_EQ(hotkey_index("jump"), -1);

    // Either key of a pair holds its whole class; the lock keys do not count.
    EXPECT_EQ(hotkey_event_mods(KMOD_RSHIFT), HOTKEY_MOD_SHIFT);
    EXPECT_EQ(hotkey_event_mods(KMOD_LCTRL | KMOD_RALT), HOTKEY_MOD_CTRL | HOTKEY_MOD_ALT);
    EXPECT_EQ(hotkey_event_mods(KMOD_LGUI), HOTKEY_MOD_GUI);
    EXPECT_EQ(hotkey_event_mods(KMOD_CAPS | KMOD_NUM | KMOD_MODE), 0);
}

} // namespace
