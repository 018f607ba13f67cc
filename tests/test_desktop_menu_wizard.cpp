// The setup wizards: steps, keys, captures from controller events, messages, and the blocks they save.
#include "frontend/bindings.h"
#include "frontend/menu.h"
#include "frontend/menu_nav.h"
#include "frontend/settings.h"
#include "frontend/status.h"
#include "frontend/wizard.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Runs the keyboard and controller wizards against global state: the bindings, menu_devices,
// wizard and the status text. SetUp puts back default bindings, points the settings files into a
// scratch folder and installs fake devices. A test then opens a wizard and feeds it keys through
// wizard_key or events through wizard_pad_event, which moves the steps, or asks wizard_capture
// directly what an event would bind. Results are read from the wizard's step and mode, its screen
// lines, the bindings and the saved ini file. TearDown closes a wizard left open, so that nothing
// leaks into the next test.
class Wizard : public ::testing::Test {
protected:
    testfs::scoped_dir dir{"wizard"};

    void SetUp() override
    {
        settings_defaults();
        bindings_defaults();
        hotkeys_defaults();
        // The second argument is a file name prefix, not a folder: user- followed by pondrel.ini
        // gives the file that user_file reads.
        settings_load_files((dir.path + "/").c_str(), (dir.path + "/user-").c_str());
        device_access d{};
        // Instance 7 is a controller in slot 0 and instance 9 a plain joystick in slot 1; other
        // pairings give -1, such as 7 asked for as a joystick.
        d.slot_of = [](int32_t instance, int want_controller) {
            return instance == 7 && want_controller ? 0 : instance == 9 && !want_controller ? 1 : -1;
        };
        d.is_controller_joystick = [](int32_t instance) { return instance == 7 ? 1 : 0; };
        d.count = [] { return 1; };
        menu_devices = d;
    }
    void TearDown() override
    {
        // Some tests stop in the middle of a setup, and a failed ASSERT can too.
        if (wizard.mode)
            wizard_end(0);
        menu_devices = device_access{};
    }

    static void key(int32_t keycode, SDL_Scancode scancode = SDL_SCANCODE_UNKNOWN) { wizard_key(keycode, scancode, 0); }
    std::string user_file() { return testfs::read_text(dir / "user-pondrel.ini"); }
    std::vector<std::string> screen()
    {
        char lines[wizard_line_count][wizard_line_size];
        // Without a wizard the result is empty, so indexing it, as in screen()[5], needs one open.
        if (!wizard_screen_lines(lines))
            return {};
        return std::vector<std::string>(lines, lines + wizard_line_count);
    }
};

SDL_Event controller_axis(int axis, int value)
{
    SDL_Event e{};
    e.type = SDL_CONTROLLERAXISMOTION;
    e.caxis.which = 7;
    e.caxis.axis = static_cast<uint8_t>(axis);
    e.caxis.value = static_cast<int16_t>(value);
    return e;
}

TEST_F(Wizard, KeepingEveryStepSavesTheBindingsAsTheyWere)
{
    key_binding_clear(CONTROL_SOUND);
    wizard_begin(WIZARD_KEYBOARD);
    // Later tests index these lines: 3 is the control, 4 its present binding and 5 the message.
    EXPECT_EQ(screen(),
              (std::vector<std::string>{"KEYBOARD SETUP", "STEP 1 OF 13", "PRESS A KEY FOR", "UP", "NOW: UP,KEYPAD 8",
                                        "", "F1 KEEP   DEL NONE   BACKSPACE BACK", "ESC CANCEL"}));
    // The mode is checked before each key, so ending a step early fails; the thirteenth F1
    // finishes the setup and saves.
    for (int i = 0; i < 13; i++) {
        EXPECT_EQ(wizard.mode, WIZARD_KEYBOARD);
        key(SDLK_F1);
    }
    EXPECT_EQ(wizard.mode, WIZARD_NONE);
    std::string file = user_file();
    char sound[300];
    key_binding_text(CONTROL_UP, sound, sizeof sound);
    // rfind with position 0 matches at the start of the file alone, so this is a prefix check.
    EXPECT_EQ(file.rfind("# Set with the in-emulator keyboard setup (F10)\nkey_up = " + std::string(sound) + "\n", 0),
              0u);
    // A cleared control is written out as none instead of being left out.
    EXPECT_NE(file.find("key_sound = none\n"), std::string::npos);
    EXPECT_EQ(file.find("key_stylus"), std::string::npos);
    EXPECT_NE(file.find("key_fastforward = "), std::string::npos);
    EXPECT_STREQ(status_text(), ("Saved to " + dir.path + "/user-pondrel.ini").c_str());
}

TEST_F(Wizard, KeysBindRefuseHotkeysAndStealFromOtherControls)
{
    wizard_begin(WIZARD_KEYBOARD);
    key(SDLK_F12, SDL_SCANCODE_F12); // the screenshot hotkey
    EXPECT_EQ(wizard.step, 0);
    EXPECT_EQ(screen()[5], "F12 IS A HOTKEY - CHOOSE ANOTHER");
    key(SDLK_F1);
    EXPECT_EQ(screen()[5], "") << "the message goes with the step";
    key('z', SDL_SCANCODE_Z); // down; Z was button A's
    EXPECT_EQ(wizard.step, 2);
    EXPECT_EQ(screen()[5], "Z WAS ALSO A BUTTON: THAT IS NOW UNSET");
    char text[300];
    key_binding_text(CONTROL_A, text, sizeof text);
    EXPECT_STREQ(text, "");
    key_binding_text(CONTROL_DOWN, text, sizeof text);
    EXPECT_STREQ(text, "Z");

    wizard_key('x', SDL_SCANCODE_X, 1); // repeats are ignored
    EXPECT_EQ(wizard.step, 2);
    key(SDLK_BACKSPACE);
    EXPECT_EQ(wizard.step, 1);
    // Delete empties down and moves on to step 2; going back one step then shows the empty
    // binding.
    key(SDLK_DELETE);
    EXPECT_EQ(wizard.step, 2);
    key(SDLK_BACKSPACE);
    EXPECT_EQ(screen()[4], "NOW: (NOTHING)");
    // Backspace at the first step is an ordinary key.
    key(SDLK_BACKSPACE);
    EXPECT_EQ(wizard.step, 0);
    // This time the scancode is passed too, because the key is to be bound and not obeyed.
    key(SDLK_BACKSPACE, SDL_SCANCODE_BACKSPACE);
    EXPECT_EQ(wizard.step, 1);
    key_binding_text(CONTROL_UP, text, sizeof text);
    EXPECT_STREQ(text, "Backspace");
}

TEST_F(Wizard, EscapeRestoresEverythingAndWritesNothing)
{
    bindings_block before;
    bindings_backup(&before);
    wizard_begin(WIZARD_CONTROLLER);
    EXPECT_EQ(screen()[0], "CONTROLLER SETUP");
    EXPECT_EQ(screen()[1], "STEP 1 OF 14");
    SDL_Event press{};
    press.type = SDL_CONTROLLERBUTTONDOWN;
    press.cbutton.which = 7;
    press.cbutton.button = SDL_CONTROLLER_BUTTON_X;
    wizard_pad_event(&press);
    key('q', SDL_SCANCODE_Q); // other keys do nothing in the controller setup
    EXPECT_EQ(wizard.step, 1);
    // Empties the second control as well, so Escape has two changes to undo.
    key(SDLK_DELETE);
    key(SDLK_ESCAPE);
    EXPECT_EQ(wizard.mode, WIZARD_NONE);
    EXPECT_STREQ(status_text(), "Setup cancelled; controls unchanged");
    bindings_block after;
    bindings_backup(&after);
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
    EXPECT_FALSE(testfs::exists(dir / "user-pondrel.ini"));
    EXPECT_FALSE(testfs::exists(dir / "pondrel.ini"));
}

TEST_F(Wizard, ControllerCapturesAndTheSavedBlock)
{
    wizard_begin(WIZARD_CONTROLLER);
    // A stick resting off centre counts from its rest value.
    wizard_controller_axes[0][SDL_CONTROLLER_AXIS_LEFTX].rest = 5000;
    char text[48];
    SDL_Event e = controller_axis(SDL_CONTROLLER_AXIS_LEFTX, 28999);
    EXPECT_EQ(wizard_capture(&e, text, sizeof text), 0) << "23,999 from rest";
    // 24,000 below the rest value of 5000, one more than the distance refused above.
    e = controller_axis(SDL_CONTROLLER_AXIS_LEFTX, -19000);
    ASSERT_EQ(wizard_capture(&e, text, sizeof text), 1);
    EXPECT_STREQ(text, "-leftx");
    // Springing back does not capture until it came within 7,999 of rest.
    e = controller_axis(SDL_CONTROLLER_AXIS_LEFTX, 32767);
    EXPECT_EQ(wizard_capture(&e, text, sizeof text), 0);
    // 7,999 above rest: this captures nothing itself but arms the axis again, so the 32767 refused
    // before is taken next.
    e = controller_axis(SDL_CONTROLLER_AXIS_LEFTX, 12999);
    EXPECT_EQ(wizard_capture(&e, text, sizeof text), 0);
    e = controller_axis(SDL_CONTROLLER_AXIS_LEFTX, 32767);
    EXPECT_EQ(wizard_capture(&e, text, sizeof text), 1);
    EXPECT_STREQ(text, "+leftx");

    // Triggers: pulling captures +1, releasing nothing.
    e = controller_axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 30000);
    EXPECT_EQ(wizard_capture(&e, text, sizeof text), 1);
    EXPECT_STREQ(text, "lefttrigger");
    wizard_controller_axes[0][SDL_CONTROLLER_AXIS_TRIGGERRIGHT].rest = 32767;
    // The move is 32,767 away from rest, far past the stick's threshold, but downwards.
    e = controller_axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 0);
    EXPECT_EQ(wizard_capture(&e, text, sizeof text), 0);

    // A raw hat pushed up-left gives up; the joystick under a controller is not captured twice.
    SDL_Event hat{};
    hat.type = SDL_JOYHATMOTION;
    hat.jhat.which = 9;
    hat.jhat.value = SDL_HAT_LEFTUP;
    EXPECT_EQ(wizard_capture(&hat, text, sizeof text), 1);
    EXPECT_STREQ(text, "joyhat0up");
    hat.jhat.value = SDL_HAT_CENTERED;
    EXPECT_EQ(wizard_capture(&hat, text, sizeof text), 0);
    SDL_Event raw{};
    raw.type = SDL_JOYBUTTONDOWN;
    raw.jbutton.which = 7;
    // Instance 7 counts as a controller's joystick, so its raw button is dropped; the same event
    // type from instance 9 is taken.
    EXPECT_EQ(wizard_capture(&raw, text, sizeof text), 0);
    raw.jbutton.which = 9;
    raw.jbutton.button = 3;
    EXPECT_EQ(wizard_capture(&raw, text, sizeof text), 1);
    EXPECT_STREQ(text, "joy3");
    raw.jbutton.button = 200; // beyond what a binding can name
    EXPECT_EQ(wizard_capture(&raw, text, sizeof text), 0);
    SDL_Event raw_axis{};
    raw_axis.type = SDL_JOYAXISMOTION;
    raw_axis.jaxis.which = 9;
    raw_axis.jaxis.axis = 2;
    raw_axis.jaxis.value = 24000;
    EXPECT_EQ(wizard_capture(&raw_axis, text, sizeof text), 1);
    // Raw axes carry the sign behind the number, controller sticks in front of the name.
    EXPECT_STREQ(text, "joyaxis2+");

    // Binding through the steps: the input moves from the control that had it.
    SDL_Event press{};
    press.type = SDL_CONTROLLERBUTTONDOWN;
    press.cbutton.which = 7;
    press.cbutton.button = SDL_CONTROLLER_BUTTON_A;
    // The direct wizard_capture calls above left the wizard at its first step, so this press binds
    // up.
    wizard_pad_event(&press); // up
    EXPECT_EQ(wizard.step, 1);
    EXPECT_NE(screen()[5].find("WAS ALSO A BUTTON: THAT IS NOW UNSET"), std::string::npos);
    // Starts at 1 because the press already used one of the 14 steps.
    for (int i = 1; i < 14; i++)
        key(SDLK_F1);
    EXPECT_EQ(wizard.mode, WIZARD_NONE);
    std::string file = user_file();
    // The expected text stops before the line end, so further inputs may follow a on that line.
    EXPECT_EQ(file.rfind("# Set with the in-emulator controller setup (Shift+F10)\npad_up = a", 0), 0u);
    // Button A loses just the input that moved and keeps joy0.
    EXPECT_NE(file.find("pad_a = joy0\n"), std::string::npos);
    EXPECT_NE(file.find("pad_stylus = "), std::string::npos);
}

TEST_F(Wizard, NoControllerConnectedShowsOnTheScreen)
{
    // Must come before wizard_begin so that the first screen already sees no controller.
    menu_devices.count = [] { return 0; };
    wizard_begin(WIZARD_CONTROLLER);
    EXPECT_EQ(screen()[5], "NO CONTROLLER CONNECTED");
    EXPECT_EQ(screen()[2], "PRESS A BUTTON OR STICK FOR");
    // Twelve keeps lead from step index 0 to 12, the stylus, showing that keys still move the
    // setup with no controller there.
    for (int i = 0; i < 12; i++)
        key(SDLK_F1);
    EXPECT_EQ(screen()[3], "STYLUS TOUCH");
}

} // namespace
