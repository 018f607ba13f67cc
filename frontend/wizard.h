// The keyboard and controller setup wizards: the controls bound one by one, each step kept, cleared, bound or
// gone back; finishing saves the bindings as a block, cancelling puts the old ones back. While one runs it
// owns the keyboard and the emulation does not advance. Main thread only.
#pragma once

#include <SDL.h>

#include <cstddef>
#include <cstdint>

enum wizard_mode_id : int { WIZARD_NONE = 0, WIZARD_KEYBOARD = 1, WIZARD_CONTROLLER = 2 };

constexpr int wizard_keyboard_steps = 13;
constexpr int wizard_controller_steps = 14;
constexpr size_t wizard_message_size = 96;
constexpr size_t wizard_line_size = 96;
constexpr int wizard_line_count = 8;
constexpr int wizard_pad_axes = 6;
constexpr int wizard_joy_axes = 64;

struct wizard_axis {
    int16_t rest;
    int32_t armed;
};

struct wizard_state {
    int mode;
    int step;
    char message[wizard_message_size];
    void *backup; // 448-byte copy of the bindings, or null
};
extern wizard_state wizard;
// Rest values of every axis per device slot, taken at the start of the controller setup.
extern wizard_axis wizard_controller_axes[8][wizard_pad_axes];
extern wizard_axis wizard_joystick_axes[8][wizard_joy_axes];

// The controls in step order.
int wizard_step_count(int mode);
int wizard_step_control(int mode, int step);

void wizard_begin(int mode);
void wizard_end(int saved);
void wizard_rest_snapshot(void);
// 1 when the event makes a controller input, its text in out.
int wizard_capture(const SDL_Event *event, char *out, size_t size);
// Controller events while the controller setup runs (capture and binding).
void wizard_pad_event(const SDL_Event *event);
// A key press while a wizard runs: SDL key code, scancode and whether it is an auto-repeat.
void wizard_key(int32_t keycode, uint32_t scancode, int repeat);

// The wizard screen's eight lines (upper case); 0 when no wizard screen is shown.
int wizard_screen_lines(char lines[wizard_line_count][wizard_line_size]);
// Draws the wizard screen; 1 when it was drawn.
int wizard_render(SDL_Renderer *renderer, int w, int h);
