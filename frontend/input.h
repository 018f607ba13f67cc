// The desktop program's input: what the main loop calls for keyboard, mouse and device events, and once per
// iteration for the input summary (devices read, right-stick pointer, pad-stylus menu click, inputs in
// effect, system cursor). Main thread only.
//
// What the input code needs from the rest of the program (the loop's own state, the menu, the wizards) goes through `input_environment`, which the desktop program fills
// at start-up. A missing function counts as "not available": its action does nothing, its question is
// answered no.
#pragma once

#include "frontend/controllers.h"

#include <SDL.h>

#include <cstdint>

struct input_env {
    int (*toggle_pause)(void); // the user pause; returns its new state
    void (*menu_show)(void); // opening the menu (the loop's whole opening sequence)
    void (*wizard_begin)(int mode); // 1 keyboard, 2 controller
    void (*stop)(void); // the quit hotkey: the loop's running flag cleared
    int (*menu_is_open)(void);
    int (*wizard_running)(void);
    // The menu's mouse handling (window size and renderer output size given).
    void (*menu_mouse)(const SDL_Event *event, int window_w, int window_h, int out_w, int out_h);
    // The menu item under an output-pixel position on the open page, or -1.
    int (*menu_item_at)(int out_w, int out_h, int x, int y);
    void (*menu_select)(int item); // the item becomes the selected one
    void (*menu_activate_selected)(void);
};
extern input_env input_environment;

// Start-up: the window and renderer that the input code measures, warps and toggles.
void input_set_window(SDL_Window *window, SDL_Renderer *renderer);
SDL_Window *input_window(void);
// The window size and the renderer's output size; each 0 when unknown.
void input_window_sizes(int *w, int *h, int *out_w, int *out_h);

// One key press that neither a wizard nor the open menu took: hotkeys and fixed keys.
void input_key_down(const SDL_KeyboardEvent *key);
// Mouse motion, buttons and wheel, and device hot-plug events.
void input_event(const SDL_Event *event);

// What one iteration's input amounts to.
struct input_summary {
    pad_state pad; // as read from the devices
    uint16_t buttons; // console buttons in effect (0 while the menu or a wizard is up)
    int pad_stylus; // pad stylus in effect
    int fast_forward; // fast-forward in effect
};
// Once per iteration, after the events: feeds the virtual controller and updates SDL's device state, reads
// the devices, moves the pointer by the right stick (dt seconds, at most 0.05), clicks menu items with the
// pad stylus, works out the inputs in effect and sets the system cursor. `now` is SDL_GetTicks.
void input_update(double dt, uint32_t now, input_summary *out);

// The pad stylus in effect this iteration, set by input_update (0 while the menu or a wizard is up); the main
// loop clears it for the automatic start's button press. The frame's stylus and the drawn pointer read it.
extern int pad_stylus;
