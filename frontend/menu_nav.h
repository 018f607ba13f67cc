// Controllers and joysticks in the emulator menu: seven navigation bits read straight from the open devices
// (whatever the control bindings say), keyboard-like repeat for the four directions, and the Back+Start
// combination that opens the menu. Main thread only.
#pragma once

#include "frontend/controllers.h"

#include <SDL.h>

#include <cstdint>

enum : int {
    NAV_UP = 0x01,
    NAV_DOWN = 0x02,
    NAV_LEFT = 0x04,
    NAV_RIGHT = 0x08,
    NAV_SELECT = 0x10,
    NAV_BACK = 0x20,
    NAV_CLOSE = 0x40,
    NAV_DIRECTIONS = 0x0F,
};

constexpr uint32_t nav_repeat_delay_ms = 350;
constexpr uint32_t nav_repeat_every_ms = 90;

// The open devices as the menu and the wizards see them: by default the controller code's slots. A slot
// holds a game controller or a raw joystick (or neither). Tests put their own functions here.
struct device_access {
    SDL_GameController *(*controller)(int slot);
    SDL_Joystick *(*joystick)(int slot);
    int (*slot_of)(int32_t instance, int want_controller); // -1 when none
    int (*is_controller_joystick)(int32_t instance);
    int (*count)(void);
};
extern device_access menu_devices;

int nav_bits_of_controller(SDL_GameController *controller);
int nav_bits_of_joystick(SDL_Joystick *joystick);
int device_nav_bits(void);
// 1 when this device holds Back and Start (controller) or buttons 6 and 7 (joystick of 8 buttons or more).
int combo_held_by_controller(SDL_GameController *controller);
int combo_held_by_joystick(SDL_Joystick *joystick);

// Whenever the menu opens: what is held now acts only after it was let go.
void menu_nav_reset(void);
void menu_nav_reset_to(int held_bits);
// The bits to act on at `now` for the current device bits `cur`.
int menu_nav_step(int cur, uint32_t now);
int menu_nav_poll(uint32_t now);
// 1 on the call at which the combination becomes held.
int menu_combo_step(int held_now);
int menu_combo_pressed(void);
// What the main loop does with the bits while the menu is open.
void menu_nav_apply(int bits);
