// The desktop program's own text and decorations, drawn with the 2D renderer and no font library: a 5 x 7
// font (one texture holding every glyph, one copy per character), a UI scale that grows with the window, a
// centred box of text lines, the status toast, the logo and the pointer that is drawn while a controller
// stick moves it. Every function draws to the current render target; the caller presents the frame.
#pragma once

#include <SDL.h>

#include <cstddef>
#include <cstdint>

// Colours of the text functions, packed 0xAABBGGRR (red in the low byte).
constexpr uint32_t colour_gold = 0xFF00D2FFu;
constexpr uint32_t colour_green = 0xFF78FF78u;
constexpr uint32_t colour_light_grey = 0xFFE6E6E6u;
constexpr uint32_t colour_white = 0xFFFFFFFFu;

// The built-in 32 x 32 logo: red, green, blue, alpha bytes, 128 bytes a row, transparent background.
constexpr int logo_side = 32;
const uint8_t *logo_pixels(void);

// Glyph rows 0-7 of a character; bits 4 (left) to 0 (right). Codes outside 0x20-0x7E give "?".
const uint8_t *font_glyph(unsigned char c);

// 1 below 440 output pixels on the shorter side, then one step per 220 pixels, at most 6.
int ui_scale(int w, int h);
int logo_size(int w, int h);

void set_logo_texture(SDL_Texture *texture);
// The logo texture set last, or null.
SDL_Texture *logo_texture(void);
void draw_logo(SDL_Renderer *renderer, int x, int y, int size);

// A UTF-8 text as the font shows it: each character folded to ASCII (accents dropped, typographic signs
// spelled out, "?" for a character without a fold), cut to size - 1 bytes. The texts below are folded so.
void text_fold(const char *text, char *out, size_t size);

// Each character takes 6n pixels, the last one without its blank column; 0 for an empty text.
int text_width(const char *text, int n);
// Sets the draw colour (the blend mode stays as it is) and draws the text in it. Colours are opaque.
void draw_text(SDL_Renderer *renderer, int x, int y, int n, const char *text, uint32_t colour);
// The font texture is made for a renderer at its first text and kept: whoever destroys a renderer that drew
// text calls this first.
void overlay_release(SDL_Renderer *renderer);

struct overlay_rect {
    int x, y, w, h;
};

// Where a text box of `count` lines goes in a w x h output: its scale after shrinking to fit, the box, and
// the top of line 0 (line i sits 10n lower per line; each line is centred on the output by itself).
struct text_box_layout {
    int n;
    overlay_rect box;
    int first_line_y;
};
text_box_layout text_box_geometry(int w, int h, const char *const *lines, int count);

// Box of `count` lines centred in the output; line `highlight` in green (outside 0..count-1: none).
void draw_text_box(SDL_Renderer *renderer, int w, int h, const char *const *lines, int count, int highlight);

// The toast at the bottom left: its scale, its box, where the text starts and the text as shown (cut
// with two dots when it does not fit the output).
struct toast_layout {
    int n;
    overlay_rect box;
    int text_x, text_y;
    char text[256];
};
toast_layout toast_geometry(int w, int h, const char *text);
void draw_toast(SDL_Renderer *renderer, int w, int h, const char *text);

// The drawn pointer. Whether it shows at all: only while the stick moved the pointer last, and then while
// the menu or a wizard is up, the pad stylus is in effect, hiding is off, or it moved recently.
int pointer_shown(int stick_pointer, int menu_or_wizard, int pad_stylus, double pointer_hide_seconds, uint32_t now,
                  uint32_t moved_at);
// The pointer (window coordinates) in output pixels; a window dimension of 0 or less counts as 1:1.
void pointer_output_pos(float px, float py, int window_w, int window_h, int out_w, int out_h, int *x, int *y);
// The arrow (tip at x, y) or, over the LCD picture, the crosshair centred on x, y (reddish while the
// pad's stylus input is in effect), at scale n.
void draw_pointer(SDL_Renderer *renderer, int x, int y, int n, int crosshair, int pad_stylus);
