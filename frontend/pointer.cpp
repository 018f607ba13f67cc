// The pointer and the stylus.
#include "frontend/pointer.h"

#include "frontend/input.h"
#include "frontend/overlay.h"
#include "frontend/present.h"
#include "frontend/settings.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

// Keeps one pointer position in window coordinates, moved either by mouse events or by the
// controller stick, and turns it into an LCD pixel for the stylus or a menu item for hover and
// click. stick_pointer records which of the two moved it last, which decides between the system
// cursor and the drawn pointer. A stick step also warps the system cursor, and the resulting
// motion event has to be recognised so that it does not pass for the mouse. The menu is reached
// only through the hooks in input_environment, each tested before use.
pointer_position pointer_pos = {-1.0f, -1.0f};
uint32_t pointer_moved_at;
int stick_pointer;
int mouse_stylus;

namespace {

// The unset value equals neither 0 nor 1, so the first cursor update always calls SDL_ShowCursor.
enum cursor_visibility { CURSOR_UNSET = -1, CURSOR_HIDDEN = 0, CURSOR_SHOWN = 1 };

struct pointer_block {
    // The target of the last warp whose echo is still awaited. warp_x equal to no_warp means none
    // is, and warp_y then has no meaning.
    int warp_x, warp_y;
    int previous_pad_stylus;
    int cursor_shown; // cursor_visibility
    // The cursor handed to SDL last, kept so that SDL_SetCursor is called only on a change.
    SDL_Cursor *cursor_set;
    SDL_Cursor *arrow, *crosshair;
    int debug; // -1 until looked up
};
pointer_block pb = {no_warp, 0, 0, CURSOR_UNSET, nullptr, nullptr, nullptr, -1};

int menu_is_open(void)
{
    return input_environment.menu_is_open && input_environment.menu_is_open();
}

int wizard_running(void)
{
    return input_environment.wizard_running && input_environment.wizard_running();
}

// The echo of the program's own warp: consumed, and the position is not used.
bool warp_echo(int x, int y)
{
    // One pixel of difference is accepted on each axis: after a warp to (200, 120), an event at
    // (201, 119) is the echo, while (203, 120) is real movement and leaves the echo pending.
    if (pb.warp_x == no_warp || std::abs(x - pb.warp_x) > 1 || std::abs(y - pb.warp_y) > 1)
        return false;
    pb.warp_x = no_warp;
    return true;
}

void pointer_moved_by_mouse(int x, int y)
{
    pointer_pos = {static_cast<float>(x), static_cast<float>(y)};
    stick_pointer = 0;
    pointer_moved_at = SDL_GetTicks();
}

void pass_to_menu(const SDL_Event *event)
{
    if (!input_environment.menu_mouse)
        return;
    int w, h, W, H;
    input_window_sizes(&w, &h, &W, &H);
    input_environment.menu_mouse(event, w, h, W, H);
}

// The menu item under the pointer, or -1.
int item_under_pointer(void)
{
    if (!input_environment.menu_item_at)
        return -1;
    int w, h, W, H;
    input_window_sizes(&w, &h, &W, &H);
    // Window units and output pixels differ on high-density displays. With a window 800 wide and
    // an output 1600 wide, x = 100.7 is cut to 100 and becomes 200.
    double sx = w > 0 ? static_cast<double>(W) / w : 1.0;
    double sy = h > 0 ? static_cast<double>(H) / h : 1.0;
    int x = static_cast<int>(std::trunc(pointer_pos.x) * sx);
    int y = static_cast<int>(std::trunc(pointer_pos.y) * sy);
    return input_environment.menu_item_at(W, H, x, y);
}

bool debug_pointer(void)
{
    // The variable is looked up once, and its mere presence turns the messages on, whatever its
    // value.
    if (pb.debug < 0)
        pb.debug = SDL_getenv("PONDREL_DEBUG_POINTER") != nullptr;
    return pb.debug != 0;
}

int clamp_pixel(double v, int limit)
{
    // Written as a negated comparison so that NaN also gives 0; converting NaN to int would be
    // undefined.
    if (!(v >= 0.0))
        return 0;
    if (v >= limit - 1)
        return limit - 1;
    return static_cast<int>(v);
}

} // namespace

void pointer_start(uint32_t now)
{
    int x = 0, y = 0;
    SDL_GetMouseState(&x, &y);
    pointer_pos = {static_cast<float>(x), static_cast<float>(y)};
    pointer_moved_at = now;
    // The cursors are created only once, and either may stay null if SDL cannot make it;
    // pointer_cursor_update allows for that.
    if (!pb.arrow)
        pb.arrow = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW);
    if (!pb.crosshair)
        pb.crosshair = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_CROSSHAIR);
}

void pointer_reset(void)
{
    pointer_pos = {-1.0f, -1.0f};
    pointer_moved_at = 0;
    stick_pointer = 0;
    mouse_stylus = 0;
    pb = pointer_block{no_warp, 0, 0, CURSOR_UNSET, nullptr, nullptr, nullptr, -1};
}

int pointer_map(float px, float py, int w, int h, int W, int H, SDL_Rect rect, int *x, int *y)
{
    *x = 0;
    *y = 0;
    if (w <= 0 || h <= 0 || rect.w <= 0 || rect.h <= 0)
        return 0;
    // Window position to output pixels, then relative to the picture, then to LCD pixels. With w =
    // 400, W = 800, rect.x = 40 and rect.w = 720, px = 200.6 becomes 200, 400, 360, which is half
    // of lcd_width.
    double lx = (std::trunc(static_cast<double>(px)) * W / w - rect.x) * lcd_width / rect.w;
    double ly = (std::trunc(static_cast<double>(py)) * H / h - rect.y) * lcd_height / rect.h;
    *x = clamp_pixel(std::trunc(lx), lcd_width);
    *y = clamp_pixel(std::trunc(ly), lcd_height);
    // The test uses the values before truncation. At lx = -0.4 the pixel is 0, yet the position
    // still counts as beside the picture.
    return lx >= 0.0 && lx < lcd_width && ly >= 0.0 && ly < lcd_height;
}

int pointer_to_lcd(int *x, int *y)
{
    int w, h, W, H;
    input_window_sizes(&w, &h, &W, &H);
    return pointer_map(pointer_pos.x, pointer_pos.y, w, h, W, H, lcd_rect, x, y);
}

void pointer_stick_move(pointer_position *pos, float rx, float ry, double dt, double speed, int w, int h, int W, int H,
                        SDL_Rect rect, int whole_window)
{
    // From here on everything is in window units, so the picture's rectangle is divided by the
    // output scale.
    double sx = w > 0 ? static_cast<double>(W) / w : 1.0;
    double sy = h > 0 ? static_cast<double>(H) / h : 1.0;
    double lx = rect.x / sx, ly = rect.y / sy, lw = rect.w / sx, lh = rect.h / sy;
    if (pos->x < 0 || pos->y < 0)
        *pos = {static_cast<float>(lx + lw / 2), static_cast<float>(ly + lh / 2)};
    // With a picture 440 units wide and speed 1, full deflection moves 400 units a second. Half
    // deflection gives 0.5 * 0.5 = 0.25 of that, 100 units; fabs(r) * r squares the stick value
    // but keeps its sign.
    double v = (lw > 0 ? lw : w) / 1.1 * speed;
    double x = pos->x + std::fabs(rx) * rx * v * dt;
    double y = pos->y + std::fabs(ry) * ry * v * dt;
    double x0 = lx, x1 = lx + lw - 1, y0 = ly, y1 = ly + lh - 1;
    if (whole_window || lw <= 0) {
        x0 = 0;
        x1 = w - 1;
        y0 = 0;
        y1 = h - 1;
    }
    // The fraction is kept in the position, so slow movement of less than one unit per step still
    // adds up.
    x = x < x0 ? x0 : x > x1 ? x1 : x;
    y = y < y0 ? y0 : y > y1 ? y1 : y;
    *pos = {static_cast<float>(x), static_cast<float>(y)};
}

int cursor_visible(int stick, int fullscreen, int menu_or_wizard, int mouse_stylus_held, double pointer_hide,
                   uint32_t now, uint32_t moved_at)
{
    // While the stick leads, pointer_draw shows the program's own pointer, so the system cursor
    // must be hidden or two would appear.
    if (stick)
        return 0;
    if (!fullscreen || menu_or_wizard || mouse_stylus_held || pointer_hide <= 0)
        return 1;
    double limit = std::trunc(pointer_hide * 1000.0);
    // A setting of 2.5 s gives 2500: visible at 2499 ms, hidden at 2500. The unsigned difference
    // stays right when the tick counter wraps, and a limit that does not fit 32 bits means never
    // hidden, which also keeps the cast in range.
    return limit >= 4294967296.0 || static_cast<uint32_t>(now - moved_at) < static_cast<uint32_t>(limit);
}

void pointer_mouse_event(const SDL_Event *event)
{
    switch (event->type) {
    case SDL_MOUSEMOTION:
        // This check has to come first. Otherwise the event caused by the stick's own warp would
        // clear stick_pointer and hand the pointer back to the mouse.
        if (warp_echo(event->motion.x, event->motion.y))
            return;
        pointer_moved_by_mouse(event->motion.x, event->motion.y);
        if (menu_is_open())
            pass_to_menu(event);
        break;
    case SDL_MOUSEBUTTONDOWN: {
        if (menu_is_open()) {
            pass_to_menu(event);
            return;
        }
        // While a wizard runs, presses neither open the menu nor touch the LCD.
        if (wizard_running())
            return;
        if (event->button.button == SDL_BUTTON_RIGHT) {
            if (input_environment.menu_show)
                input_environment.menu_show();
            return;
        }
        if (!warp_echo(event->button.x, event->button.y))
            pointer_moved_by_mouse(event->button.x, event->button.y);
        int x, y;
        if (event->button.button == SDL_BUTTON_LEFT && pointer_to_lcd(&x, &y))
            mouse_stylus = 1;
        break;
    }
    case SDL_MOUSEBUTTONUP:
        // Released whatever the menu or a wizard is doing, so a stylus that was down when the menu
        // opened cannot stay down.
        if (event->button.button == SDL_BUTTON_LEFT)
            mouse_stylus = 0;
        break;
    case SDL_MOUSEWHEEL:
        if (menu_is_open())
            pass_to_menu(event);
        break;
    default: break;
    }
}

void pointer_stick_step(const pad_state *pad, double dt, uint32_t now)
{
    // Only exactly zero on both axes counts as rest; no dead zone is applied here.
    if (pad->stick_x == 0.0f && pad->stick_y == 0.0f)
        return;
    int w, h, W, H;
    input_window_sizes(&w, &h, &W, &H);
    pointer_stick_move(&pointer_pos, pad->stick_x, pad->stick_y, dt, settings.pointer_speed, w, h, W, H, lcd_rect,
                       menu_is_open() || wizard_running());
    stick_pointer = 1;
    pointer_moved_at = now;
    // The target is stored before the warp, cut to whole units just as it is passed to SDL, so
    // that warp_echo can match the event. pointer_pos itself keeps its fraction.
    pb.warp_x = static_cast<int>(pointer_pos.x);
    pb.warp_y = static_cast<int>(pointer_pos.y);
    SDL_Window *window = input_window();
    // Without input focus the mouse belongs to another window and is not moved.
    if (window && (SDL_GetWindowFlags(window) & SDL_WINDOW_INPUT_FOCUS))
        SDL_WarpMouseInWindow(window, pb.warp_x, pb.warp_y);
    if (menu_is_open()) {
        int item = item_under_pointer();
        if (item >= 0 && input_environment.menu_select)
            input_environment.menu_select(item);
    }
}

void pointer_pad_click(const pad_state *pad)
{
    // Only the change from up to down clicks. The previous state is stored even with the menu
    // closed, so a stylus already held when the menu opens does not activate an item. The item is
    // selected before the activation, which acts on the selected one.
    if (menu_is_open() && pad->stylus && !pb.previous_pad_stylus) {
        int item = item_under_pointer();
        if (item >= 0) {
            if (input_environment.menu_select)
                input_environment.menu_select(item);
            if (input_environment.menu_activate_selected)
                input_environment.menu_activate_selected();
        }
    }
    pb.previous_pad_stylus = pad->stylus;
}

void pointer_cursor_update(uint32_t now)
{
    bool debug = debug_pointer();
    SDL_Window *window = input_window();
    int fullscreen =
        window && (SDL_GetWindowFlags(window) & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_FULLSCREEN_DESKTOP)) != 0;
    int menu_or_wizard = menu_is_open() || wizard_running();
    int shown = cursor_visible(stick_pointer, fullscreen, menu_or_wizard, mouse_stylus, settings.pointer_hide, now,
                               pointer_moved_at);
    if (shown != pb.cursor_shown) {
        SDL_ShowCursor(shown ? SDL_ENABLE : SDL_DISABLE);
        pb.cursor_shown = shown;
        if (debug)
            std::printf("pointer: system cursor %s\n", shown ? "shown" : "hidden");
    }
    int x, y;
    // With the menu or a wizard up the arrow is used even over the picture. It is also the
    // fallback when the crosshair could not be made.
    bool crosshair = !menu_or_wizard && pb.crosshair && pointer_to_lcd(&x, &y);
    SDL_Cursor *want = crosshair ? pb.crosshair : pb.arrow;
    if (want && want != pb.cursor_set) {
        SDL_SetCursor(want);
        pb.cursor_set = want;
        if (debug)
            std::printf("pointer: %s\n", crosshair ? "crosshair" : "arrow");
    }
}

int pointer_stylus(int pad_stylus_held, int *x, int *y)
{
    int px, py;
    int on = pointer_to_lcd(&px, &py);
    // The pad stylus lifts when the pointer leaves the picture, but a mouse stroke begun on the
    // LCD goes on along the edge, because pointer_map limits px and py to the LCD.
    if ((pad_stylus_held && on) || mouse_stylus) {
        *x = px;
        *y = py;
        return 1;
    }
    *x = 0;
    *y = 0;
    return 0;
}

void pointer_draw(SDL_Renderer *renderer, int w, int h)
{
    int menu_or_wizard = menu_is_open() || wizard_running();
    if (!pointer_shown(stick_pointer, menu_or_wizard, pad_stylus, settings.pointer_hide, SDL_GetTicks(),
                       pointer_moved_at))
        return;
    int ww, wh, W, H;
    input_window_sizes(&ww, &wh, &W, &H);
    int x, y, lx, ly;
    // The scaling uses the w and h passed in by the renderer, so the pointer matches the frame
    // being drawn.
    pointer_output_pos(pointer_pos.x, pointer_pos.y, ww, wh, w, h, &x, &y);
    int crosshair = !menu_or_wizard && pointer_to_lcd(&lx, &ly);
    draw_pointer(renderer, x, y, ui_scale(w, h), crosshair, pad_stylus);
}
