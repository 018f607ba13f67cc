// The menu and the wizards joined to the desktop program.
#include "frontend/menu_wiring.h"

#include "frontend/audio.h"
#include "frontend/cart.h"
#include "frontend/controllers.h"
#include "frontend/input.h"
#include "frontend/mainloop.h"
#include "frontend/menu.h"
#include "frontend/menu_nav.h"
#include "frontend/overlay.h"
#include "frontend/present.h"
#include "frontend/screenshot.h"
#include "frontend/slots.h"
#include "frontend/wizard.h"

namespace {

// Connects the menu and the wizards to the rest of the program by filling two tables of function
// pointers, menu_environment and input_environment. At run time the main loop hands over keys,
// controller events and ticks, and these go to a wizard or the menu depending on wizard.mode and
// menu_open. Opening always goes through menu_open_sequence here, so held controls are recorded
// each time. This variable is the state of the latch that menu_hold_latch_on sets and
// menu_hold_step clears.
int hold_latch;

int window_is_fullscreen(void)
{
    SDL_Window *window = input_window();
    return window && (SDL_GetWindowFlags(window) & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_FULLSCREEN_DESKTOP)) ? 1 : 0;
}

void window_set_fullscreen(int on)
{
    if (SDL_Window *window = input_window())
        SDL_SetWindowFullscreen(window, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
}

int output_size(int *w, int *h)
{
    // The window size is fetched only because input_window_sizes delivers both; the result is 1
    // only when both output dimensions are positive.
    int ww, wh;
    input_window_sizes(&ww, &wh, w, h);
    return *w > 0 && *h > 0;
}

int menu_item_at(int out_w, int out_h, int x, int y)
{
    return menu_hit_test(out_w, out_h, menu_item_count, menu_page == MENU_PAGE_MAIN, menu_top, x, y);
}

} // namespace

void menu_hold_latch_on(void)
{
    hold_latch = 1;
}

void menu_hold_step(input_summary *input, int *mouse_stylus_flag)
{
    if (!hold_latch)
        return;
    // The mouse flag is cleared here, so a held mouse button blocks one call at most, while a held
    // pad input blocks until it is released. The latch falls in the first call that finds all
    // three up, and that call leaves the input unchanged.
    if (input->pad.buttons || input->pad.stylus || *mouse_stylus_flag) {
        input->buttons = 0;
        input->pad_stylus = 0;
        pad_stylus = 0;
        *mouse_stylus_flag = 0;
    } else {
        hold_latch = 0;
    }
}

void menu_open_sequence(void)
{
    // The reset reads the devices at this moment. With Back+Start still down, Start is recorded as
    // held, so NAV_CLOSE is not fresh and the menu does not close at once.
    menu_show();
    menu_nav_reset();
}

int menu_or_wizard_up(void)
{
    return menu_open || wizard.mode != WIZARD_NONE;
}

void menu_wiring_install(void)
{
    menu_env &e = menu_environment;
    // The small lambdas read their variables when called, so the menu sees the current value and
    // not the one from installation.
    e.state_slot = [] { return state_slot; };
    e.set_state_slot = [](int slot) { state_slot = slot; };
    e.state_exists = state_exists;
    e.state_save = state_save;
    e.state_load = state_load;
    e.cart_open = cart_open;
    e.screenshot_lcd = screenshot_lcd;
    e.recent_load = recent_load;
    e.recent_count = [] { return recent_count; };
    e.recent_entry = [](int index) -> const char * { return recent_list[index]; };
    e.is_fullscreen = window_is_fullscreen;
    e.set_fullscreen = window_set_fullscreen;
    e.ghost_reset = ghost_reset;
    e.hold_until_released = menu_hold_latch_on;
    e.audio_clear = audio_clear;
    e.request_quit = [] { quit_request = 1; };
    e.wizard_begin = wizard_begin;
    e.output_size = output_size;
    e.device_count = device_count;
    e.has_logo = [] { return logo_texture() ? 1 : 0; };

    input_env &i = input_environment;
    i.menu_show = menu_open_sequence;
    i.wizard_begin = wizard_begin;
    i.menu_is_open = [] { return menu_open; };
    i.wizard_running = [] { return wizard.mode != WIZARD_NONE ? 1 : 0; };
    i.menu_mouse = menu_mouse;
    i.menu_item_at = menu_item_at;
    i.menu_select = [](int item) { menu_selected = item; };
    i.menu_activate_selected = [] { menu_activate(0); };
}

int menu_take_key(const SDL_KeyboardEvent *key)
{
    // The wizard comes first even if menu_open is set. The key counts as taken whether or not the
    // receiver does anything with it.
    if (wizard.mode != WIZARD_NONE) {
        wizard_key(key->keysym.sym, key->keysym.scancode, key->repeat);
        return 1;
    }
    if (menu_open) {
        menu_key(key->keysym.sym);
        return 1;
    }
    return 0;
}

void menu_take_pad_event(const SDL_Event *event)
{
    wizard_pad_event(event);
}

int menu_controller_step(uint32_t now)
{
    if (menu_open) {
        const int bits = menu_nav_poll(now);
        menu_nav_apply(bits);
        return bits != 0;
    }
    // The combination is sampled only while neither the menu nor a wizard is up. Its last state
    // therefore survives the menu: if the buttons are held again when the menu closes, they do not
    // reopen it until one sample has found them released.
    if (wizard.mode == WIZARD_NONE && menu_combo_pressed()) {
        menu_open_sequence();
        return 1;
    }
    return 0;
}
