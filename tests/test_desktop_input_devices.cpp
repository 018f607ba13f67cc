// Controllers and input polling: hot-plugging through SDL's virtual joysticks (game controllers and raw
// joysticks), the thresholds of sticks, triggers and raw axes, and the keyboard through its test seam.
#include "desktop_sdl.h"
#include "frontend/bindings.h"
#include "frontend/controllers.h"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

namespace {

std::vector<std::string> messages;
void record_message(const char *format, ...)
{
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    messages.push_back(text);
}

uint8_t keys[SDL_NUM_SCANCODES];
const uint8_t *test_keys(int *numkeys)
{
    *numkeys = SDL_NUM_SCANCODES;
    return keys;
}

// Every pending device event, as the main loop hands them over.
void dispatch_device_events()
{
    SDL_Event e;
    while (SDL_PollEvent(&e))
        device_event(&e);
}

struct devices : dummy_sdl {
    std::vector<int> attached; // instance ids of our virtual devices
    void SetUp() override
    {
        dummy_sdl::SetUp();
        bindings_defaults();
        messages.clear();
        std::fill(std::begin(keys), std::end(keys), 0);
        input_keyboard_state = test_keys;
        set_device_message_hook(record_message);
    }
    void TearDown() override
    {
        devices_close_all();
        vpad_detach();
        for (int id : attached)
            detach(id);
        dispatch_device_events();
        set_device_message_hook(nullptr);
        input_keyboard_state = default_keys;
    }
    // Attaches a virtual device and returns its instance id.
    int attach(SDL_JoystickType type, int axes, int buttons, int hats)
    {
        int index = SDL_JoystickAttachVirtual(type, axes, buttons, hats);
        EXPECT_GE(index, 0) << SDL_GetError();
        int id = SDL_JoystickGetDeviceInstanceID(index);
        attached.push_back(id);
        return id;
    }
    static void detach(int id)
    {
        for (int i = 0; i < SDL_NumJoysticks(); i++)
            if (SDL_JoystickGetDeviceInstanceID(i) == id)
                SDL_JoystickDetachVirtual(i);
    }
    // The opened joystick of a device (the game controller's underlying one too), to set its inputs.
    static SDL_Joystick *handle(int id) { return SDL_JoystickFromInstanceID(id); }
    static pad_state poll()
    {
        SDL_JoystickUpdate();
        SDL_GameControllerUpdate();
        pad_state s;
        input_poll(&s);
        return s;
    }
    static inline const uint8_t *(*default_keys)(int *) = input_keyboard_state;
};

TEST_F(devices, MappedControllerConnectsAndDisconnectsWithOneMessageEach)
{
    int id = attach(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 21, 0);
    dispatch_device_events(); // a joystick-added and a controller-added event
    EXPECT_EQ(messages, (std::vector<std::string>{"Controller connected: Virtual Controller"}));
    EXPECT_EQ(device_count(), 1);
    EXPECT_EQ(device_slot(id, 1), 0);
    EXPECT_EQ(device_slot(id, 0), -1);
    EXPECT_EQ(is_controller_joystick(id), 1);

    messages.clear();
    detach(id);
    dispatch_device_events(); // a joystick-removed and a controller-removed event
    device_close(id); // and one more removal: nothing left to close
    EXPECT_EQ(messages, (std::vector<std::string>{"Controller disconnected"}));
    EXPECT_EQ(device_count(), 0);
    EXPECT_EQ(is_controller_joystick(id), 0);
}

TEST_F(devices, UnmappedDevicesOpenAsJoysticksIntoEightSlotsAtMost)
{
    std::vector<int> ids;
    for (int i = 0; i < 9; i++)
        ids.push_back(attach(SDL_JOYSTICK_TYPE_UNKNOWN, 2, 2, 0));
    dispatch_device_events();
    ASSERT_EQ(messages.size(), 8u);
    EXPECT_EQ(messages[0], "Joystick connected (generic mapping): Virtual Joystick");
    EXPECT_EQ(device_count(), 8);
    EXPECT_EQ(device_slot(ids[8], 0), -1); // the ninth is ignored without a message
    device_open(0); // one already open is not opened again
    EXPECT_EQ(device_count(), 8);

    messages.clear();
    detach(ids[3]);
    dispatch_device_events();
    EXPECT_EQ(messages, (std::vector<std::string>{"Joystick disconnected"}));
    EXPECT_EQ(device_count(), 7);
    device_open(SDL_NumJoysticks() - 1); // the ninth takes the freed slot
    EXPECT_EQ(device_slot(ids[8], 0), 3);
}

TEST_F(devices, ControllerThresholdsAndRightStick)
{
    int id = attach(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 21, 0);
    dispatch_device_events();
    SDL_Joystick *j = handle(id);
    ASSERT_NE(j, nullptr);
    SDL_GameController *gc = SDL_GameControllerFromInstanceID(id);
    ASSERT_NE(gc, nullptr);

    // Left trigger (fast-forward) beyond 16,000; the left stick beyond 12,000 either way.
    struct axis_case {
        int joystick_axis;
        SDL_GameControllerAxis axis;
        int raw;
        int reads; // what the controller reports for it
        uint16_t buttons;
        int fast_forward;
    };
    const axis_case cases[] = {
        {4, SDL_CONTROLLER_AXIS_TRIGGERLEFT, -767, 16000, 0, 0},
        {4, SDL_CONTROLLER_AXIS_TRIGGERLEFT, -765, 16001, 0, 1},
        {0, SDL_CONTROLLER_AXIS_LEFTX, 12000, 12000, 0, 0},
        {0, SDL_CONTROLLER_AXIS_LEFTX, 12001, 12001, 0x008, 0},
        {0, SDL_CONTROLLER_AXIS_LEFTX, -12000, -12000, 0, 0},
        {0, SDL_CONTROLLER_AXIS_LEFTX, -12001, -12001, 0x004, 0},
        {1, SDL_CONTROLLER_AXIS_LEFTY, 12001, 12001, 0x002, 0},
    };
    for (const axis_case &c : cases) {
        SDL_JoystickSetVirtualAxis(j, 0, 0);
        SDL_JoystickSetVirtualAxis(j, 1, 0);
        SDL_JoystickSetVirtualAxis(j, 4, -32768);
        SDL_JoystickSetVirtualAxis(j, c.joystick_axis, static_cast<int16_t>(c.raw));
        pad_state s = poll();
        ASSERT_EQ(SDL_GameControllerGetAxis(gc, c.axis), c.reads) << "raw " << c.raw;
        EXPECT_EQ(s.buttons, c.buttons) << "axis " << c.axis << " at " << c.reads;
        EXPECT_EQ(s.fast_forward, c.fast_forward) << "axis " << c.axis << " at " << c.reads;
    }

    SDL_JoystickSetVirtualAxis(j, 1, 0);
    SDL_JoystickSetVirtualAxis(j, 2, -32768);
    SDL_JoystickSetVirtualAxis(j, 3, 12000);
    pad_state s = poll();
    EXPECT_EQ(s.stick_x, -1.0f);
    EXPECT_EQ(s.stick_y, 0.0f);
    SDL_JoystickSetVirtualAxis(j, 3, 22384); // halfway through the live range
    EXPECT_FLOAT_EQ(poll().stick_y, 0.5f);

    // Buttons: B, and the right shoulder as the stylus.
    SDL_JoystickSetVirtualAxis(j, 2, 0);
    SDL_JoystickSetVirtualAxis(j, 3, 0);
    SDL_JoystickSetVirtualButton(j, SDL_CONTROLLER_BUTTON_B, 1);
    SDL_JoystickSetVirtualButton(j, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, 1);
    s = poll();
    EXPECT_EQ(s.buttons, 0x100);
    EXPECT_EQ(s.stylus, 1);

    // The keyboard's Z and the controller's B combine.
    keys[SDL_SCANCODE_Z] = 1;
    EXPECT_EQ(poll().buttons, 0x180);
}

TEST_F(devices, StickValueDeadZoneAndSign)
{
    const struct {
        int16_t raw;
        float value;
        int outside;
    } cases[] = {
        {0, 0.0f, 0},
        {12000, 0.0f, 0},
        {-12000, 0.0f, 0},
        {12001, 1.0f / 20768.0f, 1},
        {32767, 20767.0f / 20768.0f, 1},
        {-32768, -1.0f, 1},
    };
    for (const auto &c : cases) {
        int outside = -1;
        EXPECT_FLOAT_EQ(stick_value(c.raw, &outside), c.value) << c.raw;
        EXPECT_EQ(outside, c.outside) << c.raw;
    }
}

TEST_F(devices, RawJoystickButtonsAxesAndHatsWithinTheDeviceRange)
{
    int id = attach(SDL_JOYSTICK_TYPE_UNKNOWN, 4, 8, 1);
    dispatch_device_events();
    SDL_Joystick *j = handle(id);
    ASSERT_NE(j, nullptr);
    ASSERT_EQ(device_slot(id, 0), 0);

    // joyaxis5+ lies beyond a 4-axis device: never held.
    ASSERT_EQ(pad_binding_parse("c", "joyaxis5+,joyaxis3-"), 1);
    ASSERT_EQ(pad_binding_parse("d", "joy9,joy7"), 1);
    const struct {
        int axis1, axis3, button0, button7, hat;
        uint16_t buttons;
    } cases[] = {
        {0, 0, 0, 0, SDL_HAT_CENTERED, 0},          {12000, 0, 0, 0, SDL_HAT_CENTERED, 0},
        {12001, 0, 0, 0, SDL_HAT_CENTERED, 0x002}, // joyaxis1+ is down
        {-12001, 0, 0, 0, SDL_HAT_CENTERED, 0x001}, // joyaxis1- is up
        {0, -12001, 0, 0, SDL_HAT_CENTERED, 0x200}, // joyaxis3- is C
        {0, 0, 1, 1, SDL_HAT_CENTERED, 0x4A0}, // joy0 A; joy7 D and pause (joy9 is beyond 8 buttons)
        {0, 0, 0, 0, SDL_HAT_LEFTUP, 0x005}, // the hat's up and left bits
    };
    for (const auto &c : cases) {
        SDL_JoystickSetVirtualAxis(j, 1, static_cast<int16_t>(c.axis1));
        SDL_JoystickSetVirtualAxis(j, 3, static_cast<int16_t>(c.axis3));
        SDL_JoystickSetVirtualButton(j, 0, static_cast<Uint8>(c.button0));
        SDL_JoystickSetVirtualButton(j, 7, static_cast<Uint8>(c.button7));
        SDL_JoystickSetVirtualHat(j, 0, static_cast<Uint8>(c.hat));
        pad_state s = poll();
        EXPECT_EQ(s.buttons, c.buttons) << c.axis1 << " " << c.axis3 << " " << c.button0 << " " << c.hat;
        EXPECT_EQ(s.stick_x, 0.0f);
    }
}

TEST_F(devices, KeyboardThroughItsSeam)
{
    const struct {
        std::vector<SDL_Scancode> held;
        uint16_t buttons;
        int stylus, fast_forward;
    } cases[] = {
        {{}, 0, 0, 0},
        {{SDL_SCANCODE_Z}, 0x080, 0, 0},
        {{SDL_SCANCODE_KP_8, SDL_SCANCODE_RIGHT}, 0x009, 0, 0}, // the second key of up
        {{SDL_SCANCODE_BACKSPACE, SDL_SCANCODE_P}, 0x810, 0, 0},
        {{SDL_SCANCODE_TAB}, 0, 0, 1},
    };
    for (const auto &c : cases) {
        std::fill(std::begin(keys), std::end(keys), 0);
        for (SDL_Scancode sc : c.held)
            keys[sc] = 1;
        pad_state s = poll();
        EXPECT_EQ(s.buttons, c.buttons);
        EXPECT_EQ(s.stylus, c.stylus);
        EXPECT_EQ(s.fast_forward, c.fast_forward);
    }
    // A rebound control answers to its new key only; the stylus control to a key too.
    ASSERT_EQ(key_binding_parse("a", "Q"), 1);
    ASSERT_EQ(key_binding_parse("stylus", "Space"), 1);
    std::fill(std::begin(keys), std::end(keys), 0);
    keys[SDL_SCANCODE_Z] = 1;
    keys[SDL_SCANCODE_SPACE] = 1;
    pad_state s = poll();
    EXPECT_EQ(s.buttons, 0);
    EXPECT_EQ(s.stylus, 1);
}

// The virtual controller that PONDREL_VPAD attaches: I/J/K/L drive its right stick, U its stylus button.
TEST_F(devices, VirtualControllerFollowsTheKeyboard)
{
    ASSERT_EQ(vpad_attach(), 1);
    dispatch_device_events();
    ASSERT_EQ(device_count(), 1);
    const struct {
        std::vector<SDL_Scancode> held;
        float x, y;
        int stylus;
    } cases[] = {
        {{}, 0.0f, 0.0f, 0},
        {{SDL_SCANCODE_L}, 20767.0f / 20768.0f, 0.0f, 0},
        {{SDL_SCANCODE_J, SDL_SCANCODE_I}, -1.0f, -1.0f, 0},
        {{SDL_SCANCODE_L, SDL_SCANCODE_J, SDL_SCANCODE_K}, 20767.0f / 20768.0f, 20767.0f / 20768.0f, 0},
        {{SDL_SCANCODE_U}, 0.0f, 0.0f, 1},
    };
    for (const auto &c : cases) {
        std::fill(std::begin(keys), std::end(keys), 0);
        for (SDL_Scancode sc : c.held)
            keys[sc] = 1;
        vpad_feed();
        pad_state s;
        input_poll(&s);
        EXPECT_FLOAT_EQ(s.stick_x, c.x);
        EXPECT_FLOAT_EQ(s.stick_y, c.y);
        EXPECT_EQ(s.stylus, c.stylus);
        EXPECT_EQ(s.buttons, 0); // U, I, J, K and L are no console buttons
    }
}

} // namespace
