// The input entry points of the main loop.
#include "frontend/input.h"

#include "frontend/pointer.h"

// Holds the window handles and the input environment, and runs the input part of a loop iteration.
// input_event sorts mouse events to the pointer code and hot-plug events to the device code.
// input_update then reads the devices and fills the summary for the loop.
input_env input_environment;
int pad_stylus;

namespace {

struct input_window_block {
    SDL_Window *window;
    SDL_Renderer *renderer;
};
input_window_block iw;

} // namespace

void input_set_window(SDL_Window *window, SDL_Renderer *renderer)
{
    iw.window = window;
    iw.renderer = renderer;
}

SDL_Window *input_window(void)
{
    return iw.window;
}

void input_window_sizes(int *w, int *h, int *out_w, int *out_h)
{
    *w = *h = *out_w = *out_h = 0;
    if (iw.window)
        SDL_GetWindowSize(iw.window, w, h);
    // A failed query resets both values, so 0 keeps meaning unknown.
    if (iw.renderer && SDL_GetRendererOutputSize(iw.renderer, out_w, out_h) != 0)
        *out_w = *out_h = 0;
}

void input_event(const SDL_Event *event)
{
    switch (event->type) {
    case SDL_MOUSEMOTION:
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
    case SDL_MOUSEWHEEL: pointer_mouse_event(event); break;
    case SDL_JOYDEVICEADDED:
    case SDL_JOYDEVICEREMOVED:
    case SDL_CONTROLLERDEVICEADDED:
    case SDL_CONTROLLERDEVICEREMOVED: device_event(event); break;
    default: break;
    }
}

void input_update(double dt, uint32_t now, input_summary *out)
{
    // The virtual controller is fed before input_poll, so the poll can see its new state.
    vpad_feed();
    input_poll(&out->pad);
    pointer_stick_step(&out->pad, dt, now);
    pointer_pad_click(&out->pad);
    // Asked after the pad click, because that click can close the menu or start a wizard.
    bool menu_or_wizard = (input_environment.menu_is_open && input_environment.menu_is_open()) ||
                          (input_environment.wizard_running && input_environment.wizard_running());
    out->buttons = menu_or_wizard ? 0 : out->pad.buttons;
    out->pad_stylus = menu_or_wizard ? 0 : out->pad.stylus;
    out->fast_forward = menu_or_wizard ? 0 : out->pad.fast_forward;
    pad_stylus = out->pad_stylus;
    pointer_cursor_update(now);
}
