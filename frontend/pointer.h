// The pointer and the stylus: the mouse moves the pointer directly, a controller's right stick moves it at a
// speed relative to the LCD picture (warping the system cursor along); a pointer over the LCD picture maps to
// an LCD pixel, which the stylus touches while the left mouse button (pressed over the LCD) or the pad's
// stylus input is held. Also which system cursor shows, and when. Main thread only.
#pragma once

#include "frontend/controllers.h"

#include <SDL.h>

#include <cstdint>

struct pointer_position {
    float x, y; // window coordinates; -1, -1 until the mouse position is known
};

extern pointer_position pointer_pos;
extern uint32_t pointer_moved_at; // SDL_GetTicks of the last movement
extern int stick_pointer; // the right stick moved the pointer last
extern int mouse_stylus; // the left button went down over the LCD and is still held

constexpr int no_warp = -100000;

// Start-up: the pointer at the mouse position, moved now; the arrow and crosshair system cursors made.
void pointer_start(uint32_t now);
// Back to the state before start-up (tests).
void pointer_reset(void);

// --- Decisions ---------------------------------------------------------------------------------------------

// A window position (w x h window, W x H renderer output, the LCD picture at `rect` in output pixels) as an
// LCD pixel: 1 when it lies on the LCD picture. The pixel is limited to the LCD also when it does not, so a
// position beside the picture gives the nearest edge pixel. With no window or picture size: 0 and (0, 0).
int pointer_map(float px, float py, int w, int h, int W, int H, SDL_Rect rect, int *x, int *y);
// pointer_pos over the current window and lcd_rect.
int pointer_to_lcd(int *x, int *y);

// One right-stick step: the pointer (window coordinates) moved by the stick (each -1..1) over dt seconds,
// within the LCD picture, or within the window when `whole_window` is set or the picture has no width.
// A negative pointer first jumps to the picture's centre. Speed at full deflection: the picture's width
// (in window units; the window's width without a picture) per 1.1 s, times `speed`, quadratic in the stick.
void pointer_stick_move(pointer_position *pos, float rx, float ry, double dt, double speed, int w, int h, int W, int H,
                        SDL_Rect rect, int whole_window);

// Whether the system cursor shows.
int cursor_visible(int stick, int fullscreen, int menu_or_wizard, int mouse_stylus_held, double pointer_hide,
                   uint32_t now, uint32_t moved_at);

// --- The window ----------------------------------------------------------------------------------------------

// Mouse motion, button and wheel events.
void pointer_mouse_event(const SDL_Event *event);
// The right-stick pointer and menu hover; dt in seconds.
void pointer_stick_step(const pad_state *pad, double dt, uint32_t now);
// The pad stylus pressed while the menu is open clicks the item under the pointer.
void pointer_pad_click(const pad_state *pad);
// The system cursor's visibility and shape.
void pointer_cursor_update(uint32_t now);
// Where the frame's stylus goes: 1 with the pixel when it touches (the pad stylus over the LCD, or the mouse
// stylus anywhere, at the nearest edge pixel beside the LCD), else 0 with (0, 0).
int pointer_stylus(int pad_stylus_held, int *x, int *y);
// Draws the stick-driven pointer when it shows (the LCD presentation's pointer overlay).
void pointer_draw(SDL_Renderer *renderer, int w, int h);
