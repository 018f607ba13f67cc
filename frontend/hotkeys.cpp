// Hotkeys and fixed keys.
#include "frontend/hotkeys.h"

#include "frontend/audio.h"
#include "frontend/bindings.h"
#include "frontend/cart.h"
#include "frontend/input.h"
#include "frontend/present.h"
#include "frontend/screenshot.h"
#include "frontend/settings.h"
#include "frontend/slots.h"
#include "frontend/status.h"

#include <SDL.h>

// Turns one key press into at most one action and carries it out. input_key_down passes the event
// to key_decide, which weighs the hotkey found by hotkey_match against the fixed keys and only
// returns a choice. key_action_run then performs it, through hotkey_run when a hotkey was chosen.
// Pausing, the menu, the wizards and quitting go through functions in input_environment, so those
// actions need it filled beforehand.
int hotkey_match(uint32_t scancode, uint16_t event_mods)
{
    // Scancode 0 is SDL's unknown key, so a press without a known scancode cannot match a table
    // entry that holds 0.
    if (scancode == 0)
        return -1;
    for (int h = 0; h < HOTKEY_COUNT; h++)
        if (hotkeys[h].scancode == scancode && hotkeys[h].mods == event_mods)
            return h;
    return -1;
}

key_action key_decide(uint32_t scancode, int32_t keycode, uint16_t sdl_keymod, int repeat, int fullscreen)
{
    // A held key acts once; otherwise holding a toggle key would flip its state back and forth.
    if (repeat)
        return {KEY_ACTION_NONE, 0};
    // Alt+Return toggles fullscreen whatever the hotkeys say, so it cannot be bound away.
    if (keycode == SDLK_RETURN && (sdl_keymod & KMOD_ALT))
        return {KEY_ACTION_TOGGLE_FULLSCREEN, 0};
    int h = hotkey_match(scancode, hotkey_event_mods(sdl_keymod));
    // These three win over Escape in fullscreen: Quit bound to plain Escape still quits there, but
    // with the palette hotkey on Escape the press leaves fullscreen instead.
    if (h == HOTKEY_FULLSCREEN || h == HOTKEY_EMULATOR_MENU || h == HOTKEY_QUIT)
        return {KEY_ACTION_HOTKEY, h};
    if (keycode == SDLK_ESCAPE && fullscreen)
        return {KEY_ACTION_TOGGLE_FULLSCREEN, 0};
    if (h >= 0)
        return {KEY_ACTION_HOTKEY, h};
    if (keycode == SDLK_PAUSE)
        return {KEY_ACTION_PAUSE, 0};
    // The codes of 0 to 9 are consecutive, so the 7 key gives 55 - 48 = 7. Shift does not block
    // this, and a digit that matched a hotkey has already returned above.
    if (keycode >= SDLK_0 && keycode <= SDLK_9 && !(sdl_keymod & (KMOD_CTRL | KMOD_ALT)))
        return {KEY_ACTION_STATE_SLOT, keycode - SDLK_0};
    return {KEY_ACTION_NONE, 0};
}

namespace {

int window_fullscreen(SDL_Window *window)
{
    return window && (SDL_GetWindowFlags(window) & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_FULLSCREEN_DESKTOP)) != 0;
}

void toggle_fullscreen(void)
{
    SDL_Window *window = input_window();
    if (!window)
        return;
    SDL_SetWindowFullscreen(window, window_fullscreen(window) ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
}

void toggle_pause(void)
{
    if (!input_environment.toggle_pause)
        return;
    // The function returns the state after the toggle, so the message names the new state.
    int paused = input_environment.toggle_pause();
    show_message("%s", paused ? "Paused" : "Resumed");
    audio_clear();
}

} // namespace

void hotkey_run(int hotkey)
{
    const input_env &env = input_environment;
    switch (hotkey) {
    case HOTKEY_SCREENSHOT: screenshot_lcd(); break;
    // Only a request is left here; the loop's timed exit sets the same flag just before it
    // renders.
    case HOTKEY_SCREENSHOT_SCREEN: window_capture_pending = 1; break;
    case HOTKEY_PAUSE: toggle_pause(); break;
    case HOTKEY_RESET:
        (void)cart_open(nullptr);
        show_message("Reset");
        break;
    case HOTKEY_SAVE_STATE: state_save(); break;
    case HOTKEY_LOAD_STATE: state_load(); break;
    case HOTKEY_PALETTE: {
        int next = (settings.palette + 1) % PALETTE_COUNT;
        // The custom palette is skipped in the cycle until one has been set.
        if (next == PALETTE_CUSTOM && !settings.custom_palette_set)
            next = PALETTE_GREY;
        settings.palette = next;
        ghost_reset();
        show_message("Palette: %s", palette_names[next]);
        break;
    }
    case HOTKEY_GHOSTING:
        // Any level above or below 0 switches to 0 and the next press gives 45, so a level of 25
        // chosen in the menu is not restored.
        settings.ghosting = settings.ghosting == 0 ? 45 : 0;
        ghost_reset();
        show_message("Ghosting %s", settings.ghosting ? "on" : "off");
        break;
    case HOTKEY_SCALE_MODE: {
        int mode = (settings.scale_mode + 1) % SCALE_MODE_COUNT;
        settings.scale_mode = mode;
        show_message("Scale mode: %s", scale_mode_names[mode]);
        break;
    }
    case HOTKEY_GRID:
        settings.grid = !settings.grid;
        show_message("LCD grid %s", settings.grid ? "on" : "off");
        break;
    case HOTKEY_FULLSCREEN: toggle_fullscreen(); break;
    case HOTKEY_KEYBOARD_SETUP:
        if (env.wizard_begin)
            env.wizard_begin(1);
        break;
    case HOTKEY_CONTROLLER_SETUP:
        if (env.wizard_begin)
            env.wizard_begin(2);
        break;
    case HOTKEY_EMULATOR_MENU:
        if (env.menu_show)
            env.menu_show();
        break;
    case HOTKEY_QUIT:
        if (env.stop)
            env.stop();
        break;
    default: break;
    }
}

void key_action_run(key_action action)
{
    switch (action.kind) {
    case KEY_ACTION_HOTKEY: hotkey_run(action.value); break;
    case KEY_ACTION_TOGGLE_FULLSCREEN: toggle_fullscreen(); break;
    case KEY_ACTION_PAUSE: toggle_pause(); break;
    case KEY_ACTION_STATE_SLOT:
        state_slot = action.value;
        show_message("State slot %d", action.value);
        break;
    default: break;
    }
}

void input_key_down(const SDL_KeyboardEvent *key)
{
    // The fullscreen state is read at the moment of the press, since it decides what Escape does.
    key_action action = key_decide(static_cast<uint32_t>(key->keysym.scancode), key->keysym.sym, key->keysym.mod,
                                   key->repeat, window_fullscreen(input_window()));
    key_action_run(action);
}
