// The emulator menu and the setup wizards joined to the rest of the desktop program: the functions the menu
// calls, the input code's menu hooks, and what the main loop calls for keys, controller events and the
// controller navigation. Main thread only.
#pragma once

#include "frontend/input.h"

#include <SDL.h>

#include <cstdint>

// Start-up, once the window, the renderer and the input code are set up: fills menu_environment and the
// menu and wizard hooks of input_environment.
void menu_wiring_install(void);

// The opening sequence of the menu (emulator_menu hotkey, right mouse button, Back+Start).
void menu_open_sequence(void);
// 1 when a wizard runs or the menu is open.
int menu_or_wizard_up(void);

// A key press: a running wizard takes it, else the open menu; 1 when one of them took it (the hotkeys
// and fixed keys then do not see it).
int menu_take_key(const SDL_KeyboardEvent *key);
// A controller or joystick event: captured while the controller setup runs.
void menu_take_pad_event(const SDL_Event *event);
// Once per main-loop iteration: the controller navigation of the open menu, or Back+Start to open it when
// neither the menu nor a wizard is up. 1 when it did something (the menu then needs drawing).
int menu_controller_step(uint32_t now);

// The hold-until-released latch that closing the menu turns on: while it is on, console buttons and both
// styluses stay up until every input that was held at the close has been let go (a held mouse button must
// be pressed again). The main loop calls this after input_update, before the inputs reach the console.
void menu_hold_latch_on(void);
void menu_hold_step(input_summary *input, int *mouse_stylus_flag);
