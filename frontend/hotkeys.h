// Hotkeys and fixed keys: which action one key press asks for, and the actions themselves. Hotkeys are
// matched by scancode with an exact set of modifier classes; the fixed keys (Alt+Return, Escape in
// fullscreen, Pause, the digits 0-9) by key code.
#pragma once

#include <cstdint>

enum key_action_kind {
    KEY_ACTION_NONE,
    KEY_ACTION_HOTKEY, // value: the hotkey number
    KEY_ACTION_TOGGLE_FULLSCREEN, // Alt+Return, or Escape in fullscreen
    KEY_ACTION_PAUSE, // the Pause key
    KEY_ACTION_STATE_SLOT, // value: the digit
};

struct key_action {
    int kind;
    int value;
};

// The first hotkey whose scancode and modifier classes match exactly, or -1.
int hotkey_match(uint32_t scancode, uint16_t event_mods);

// One key press: scancode, key code (after the layout), SDL's modifier state, whether it is a repeat and
// whether the window is fullscreen. Alt+Return comes first, before any hotkey (also one bound to it).
key_action key_decide(uint32_t scancode, int32_t keycode, uint16_t sdl_keymod, int repeat, int fullscreen);

// Carries out an action.
void key_action_run(key_action action);
// One hotkey's action.
void hotkey_run(int hotkey);
