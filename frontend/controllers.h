// Game controllers and joysticks, and the input summary of one main-loop iteration. Up to eight devices stay
// open, following SDL's hot-plug events; once per iteration the keyboard and every open device are read
// through the binding tables into one pad_state. Main thread only.
#pragma once

#include <SDL.h>

#include <cstdint>

// What the keyboard and the devices hold in one iteration.
struct pad_state {
    uint16_t buttons; // button word bits of the held console buttons
    int32_t stylus; // the stylus control is held
    int32_t fast_forward; // the fast-forward control is held
    float stick_x; // right stick of game controllers: 0 inside the dead zone, else -1..1
    float stick_y;
};

constexpr int device_slot_count = 8;
constexpr int axis_threshold = 12000; // sticks (and raw axes) count beyond this
constexpr int trigger_threshold = 16000; // the game-controller triggers count beyond this
constexpr float stick_range = 20768.0f; // 32,768 - 12,000: full deflection past the dead zone

// Where hot-plug messages go (printf style); none installed: nothing is reported.
using device_message_fn = void (*)(const char *format, ...);
void set_device_message_hook(device_message_fn hook);

// Joystick and controller added / removed events.
void device_event(const SDL_Event *event);
void device_open(int device_index);
void device_close(SDL_JoystickID instance_id);
int device_count(void);
// The slot whose game controller (want_controller nonzero) or raw joystick has that instance id, or -1.
int device_slot(SDL_JoystickID instance_id, int want_controller);
int is_controller_joystick(SDL_JoystickID instance_id);
// Closes every open device and empties the slots.
void devices_close_all(void);

// The keyboard state that input_poll and the virtual controller read; SDL_GetKeyboardState by default.
// Tests put their own array here, indexed by scancode.
extern const uint8_t *(*input_keyboard_state)(int *numkeys);

// Fills the record from the keyboard and every open device. SDL's joystick and controller state must have
// been updated just before (the main loop does that).
void input_poll(pad_state *state);

// The right stick's value for a raw axis reading, or 0 with *outside 0 inside the dead zone.
float stick_value(int16_t raw, int *outside);

// --- The virtual controller (PONDREL_VPAD) -------------------------------------------------------------------

// Attaches and opens a virtual game controller with 6 axes, 21 buttons and no hats; prints "Virtual
// controller attached (...)" or SDL's error on standard output. 1 when attached.
int vpad_attach(void);
int vpad_attached(void);
// From the keyboard: I/J/K/L move the right stick, U holds button 10 (the right shoulder: the stylus);
// then SDL's joystick and controller state is updated.
void vpad_feed(void);
// Closes and detaches it.
void vpad_detach(void);
