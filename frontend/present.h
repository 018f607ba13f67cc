// LCD presentation: the console's shade buffer turned into the window's picture (palette, ghosting, scale
// mode, grid), the "as displayed" capture, at most one overlay and the drawn pointer, then the present.
// Main thread only. The decisions are plain functions of their arguments; render_frame carries them out.
#pragma once

#include "frontend/settings.h"

#include <SDL.h>

#include <cstdint>

constexpr int lcd_width = 200;
constexpr int lcd_height = 160;
constexpr int lcd_pixel_count = lcd_width * lcd_height;

// Five colours 0xRRGGBB per palette, darkest to lightest (shade 4 is the blank LCD): grey, green and lcd.
// The fourth, custom, palette is the settings' custom_palette.
extern const uint32_t palettes[3][5];

// The last composed picture, 0xAARRGGBB, 200 a row; what the LCD screenshot saves. All zero until the
// first upload.
extern uint32_t lcd_pixels[lcd_pixel_count];
// Where the LCD picture went in the window at the last render, in output pixels.
extern SDL_Rect lcd_rect;
// Asks the next render_frame for a screenshot of the window as displayed (one-shot).
extern int window_capture_pending;

// --- Decisions -------------------------------------------------------------------------------------------

// The colour of a shade under a palette; shades above 4 show as 4, palettes outside 0-3 as grey.
uint32_t palette_colour(int palette, int shade);

// One picture from the shades. With ghosting below 1 the picture is the palette colours and `ghost` is
// untouched; otherwise each channel of `ghost` (3 floats a pixel) keeps ghosting % of its previous value
// and the picture shows it rounded.
void compose_picture(const uint8_t *shades, int palette, int ghosting, float *ghost, uint32_t *out);
// The picture as it stands, without a ghosting step: the palette colours with ghosting below 1, else the
// rounded `ghost` colours. What a still picture shows after its colours changed.
void compose_still(const uint8_t *shades, int palette, int ghosting, const float *ghost, uint32_t *out);
// `ghost` set to the palette colours of the shades, so that ghosting starts from what is shown.
void ghost_fill(const uint8_t *shades, int palette, float *ghost);

// The LCD picture's rectangle in a w x h output for a scale mode (any unknown mode stretches).
SDL_Rect lcd_layout(int scale_mode, int w, int h);
// The integer enlargement the sharp mode draws before its linear reduction: ceil of the fit factor, 1-10.
int sharp_factor_for(int w, int h);

// The grid between LCD pixels over a picture rectangle: 199 vertical then 159 horizontal lines, or none
// when the grid is off or the picture is narrower than 600 pixels. Returns the number of lines written.
struct grid_line {
    int x1, y1, x2, y2;
};
constexpr int grid_line_max = (lcd_width - 1) + (lcd_height - 1);
int grid_lines(SDL_Rect picture, int grid_on, grid_line out[grid_line_max]);
int grid_draw_alpha(int grid_alpha);

// --- The window ------------------------------------------------------------------------------------------

// What is drawn over the picture, each optional. `wizard` and `menu` draw their screen when theirs is up and
// return 1 then (0 when nothing of theirs is up); `toast` gives the live status message or nullptr;
// `pointer` draws the stick-driven pointer when it shows.
struct present_overlays {
    int (*wizard)(SDL_Renderer *renderer, int w, int h);
    int (*menu)(SDL_Renderer *renderer, int w, int h);
    const char *(*toast)(void);
    void (*pointer)(SDL_Renderer *renderer, int w, int h);
};

// The display settings that each render reads from the settings record.
struct present_view {
    int palette;
    int ghosting;
    int scale_mode;
    int grid;
    int grid_alpha;
};

// Start-up hands over the renderer, the 200 x 160 streaming texture and whether the renderer can draw to
// textures (else the sharp mode falls back to fit).
void present_init(SDL_Renderer *renderer, SDL_Texture *lcd_texture, int sharp_capable);
void present_set_overlays(const present_overlays &overlays);
// Sets those settings in the record at once.
void present_set_view(const present_view &view);
// Shut-down: the sharp mode's target texture, when one was made.
void present_shutdown(void);

// upload nonzero: a console frame ran, so the picture is composed from the shade buffer and uploaded;
// zero: the window is drawn again, with the still picture recomposed when its colours changed since.
void render_frame(int upload);
// Refills the ghosting state from the current shade buffer and palette (palette or ghosting change,
// cartridge open or restart), so that ghosting never fades from stale colours, and has the next render
// show the still picture in them (the menu's palette and ghosting items preview at once).
void ghost_reset(void);
// 1 from a ghost_reset until the next render: the picture on screen is out of date.
int present_refresh_pending(void);

// Test seam: makes the sharp mode's render target (w x h). The default creates an ARGB8888 target texture.
extern SDL_Texture *(*present_make_target)(SDL_Renderer *renderer, int w, int h);
int present_sharp_capable(void);
// Test seam: where the shades come from; the console's frame buffer by default.
extern const uint8_t *(*present_shades)(void);
