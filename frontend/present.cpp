// LCD presentation: palette, ghosting, scale modes, grid, capture, overlay and present.
#include "frontend/present.h"

#include "core/console.h"
#include "frontend/overlay.h"
#include "frontend/screenshot.h"

#include <cmath>
#include <cstring>

// Turns the console's shades into the picture on the window. render_frame drives it: shades become
// colours, blended with a ghost buffer, and are uploaded to the LCD texture, which is then scaled
// into lcd_rect, optionally by way of a larger intermediate texture. Grid, capture and overlays
// follow in that order before the frame is presented. present_init has to supply the renderer and
// texture first; settings are read anew at each render, and lcd_rect is left for the pointer code
// to use.
const uint32_t palettes[3][5] = {
    {0x000000, 0x404040, 0x808080, 0xB8B8B8, 0xFFFFFF}, // grey
    {0x000000, 0x0F4F2F, 0x6F8F4F, 0x8FCF8F, 0xDFFF8F}, // green
    {0x1A1F18, 0x3C4536, 0x667060, 0x8E9886, 0xB4BCA8}, // lcd
};

uint32_t lcd_pixels[lcd_pixel_count];
SDL_Rect lcd_rect;
int window_capture_pending;

namespace {

SDL_Texture *make_target_texture(SDL_Renderer *renderer, int w, int h)
{
    return SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET, w, h);
}

struct present_state {
    SDL_Renderer *renderer;
    SDL_Texture *lcd_texture;
    SDL_Texture *sharp_texture;
    // The enlargement sharp_texture was made for, 0 while there is none.
    int sharp_factor;
    int sharp_capable;
    present_overlays overlays;
    int refresh_pending; // the colours changed since the last picture: the next render shows them
    // Red, green and blue for each LCD pixel on a 0 to 255 scale, kept as floats so that slow
    // fading is not lost to rounding.
    float ghost_buffer[lcd_pixel_count * 3];
};
present_state ps;

} // namespace

// Both are called through pointers, so the texture maker and the source of the shades can be
// replaced.
SDL_Texture *(*present_make_target)(SDL_Renderer *renderer, int w, int h) = make_target_texture;
const uint8_t *(*present_shades)(void) = console_frame_buffer;

uint32_t palette_colour(int palette, int shade)
{
    if (shade > 4)
        shade = 4;
    if (shade < 0)
        shade = 0;
    // The mask drops the top byte, since the callers put the alpha there themselves.
    if (palette == 3)
        return custom_palette[shade] & 0xFFFFFF;
    // An unknown palette falls back to the first, just as shades outside 0 to 4 are moved to the
    // nearest valid one; neither can index past the table.
    if (palette < 0 || palette > 3)
        palette = 0;
    return palettes[palette][shade];
}

void ghost_fill(const uint8_t *shades, int palette, float *ghost)
{
    for (int i = 0; i < lcd_pixel_count; i++) {
        uint32_t c = palette_colour(palette, shades[i]);
        ghost[i * 3 + 0] = (float)((c >> 16) & 0xFF);
        ghost[i * 3 + 1] = (float)((c >> 8) & 0xFF);
        ghost[i * 3 + 2] = (float)(c & 0xFF);
    }
}

void compose_picture(const uint8_t *shades, int palette, int ghosting, float *ghost, uint32_t *out)
{
    // Without ghosting the ghost buffer is neither read nor updated; ghost_reset brings it to the
    // current picture.
    if (ghosting < 1) {
        for (int i = 0; i < lcd_pixel_count; i++)
            out[i] = 0xFF000000u | palette_colour(palette, shades[i]);
        return;
    }
    // Each channel becomes old * k + new * (1 - k), which stays within 0 to 255 for percentages
    // from 0 to 100. At ghosting 50, a channel going from 0 to 255 gives 127.5, shown as 128, then
    // 191.25, shown as 191.
    const float k = (float)ghosting / 100.0f;
    const float m = 1.0f - k;
    for (int i = 0; i < lcd_pixel_count; i++) {
        uint32_t c = palette_colour(palette, shades[i]);
        float *acc = ghost + i * 3;
        uint32_t px = 0xFF000000u;
        for (int ch = 0; ch < 3; ch++) {
            float channel = (float)((c >> (16 - 8 * ch)) & 0xFF);
            float kept = acc[ch] * k;
            float added = channel * m;
            acc[ch] = kept + added;
            px |= (uint32_t)(int)(acc[ch] + 0.5f) << (16 - 8 * ch);
        }
        out[i] = px;
    }
}

void compose_still(const uint8_t *shades, int palette, int ghosting, const float *ghost, uint32_t *out)
{
    if (ghosting < 1) {
        for (int i = 0; i < lcd_pixel_count; i++)
            out[i] = 0xFF000000u | palette_colour(palette, shades[i]);
        return;
    }
    // Shows the buffer as it stands, with the same rounding as compose_picture. Blending here
    // would fade the trails without a new console frame.
    for (int i = 0; i < lcd_pixel_count; i++) {
        const float *acc = ghost + i * 3;
        uint32_t px = 0xFF000000u;
        for (int ch = 0; ch < 3; ch++)
            px |= (uint32_t)(int)(acc[ch] + 0.5f) << (16 - 8 * ch);
        out[i] = px;
    }
}

SDL_Rect lcd_layout(int scale_mode, int w, int h)
{
    int width, height;
    if (scale_mode == SCALE_INTEGER) {
        // The division drops fractions: an output 2.7 times the LCD's width and 3.4 times its
        // height gives n = 2.
        int n = w / lcd_width < h / lcd_height ? w / lcd_width : h / lcd_height;
        // An output smaller than the LCD still gets scale 1; the picture is then larger than the
        // output and the centring below gives negative offsets.
        if (n < 1)
            n = 1;
        width = lcd_width * n;
        height = lcd_height * n;
    } else if (scale_mode == SCALE_SHARP || scale_mode == SCALE_FIT) {
        double s = SDL_min((double)w / lcd_width, (double)h / lcd_height);
        width = (int)(lcd_width * s + 0.5);
        height = (int)(lcd_height * s + 0.5);
    } else {
        width = w;
        height = h;
    }
    return SDL_Rect{(w - width) / 2, (h - height) / 2, width, height};
}

int sharp_factor_for(int w, int h)
{
    double s = SDL_min((double)w / lcd_width, (double)h / lcd_height);
    // Rounded up so that the last copy reduces: a scale of 2.3 gives 3. The limit of 10 bounds the
    // texture size, and beyond it the copy enlarges again.
    double k = std::ceil(s);
    return k < 1 ? 1 : k > 10 ? 10 : (int)k;
}

int grid_lines(SDL_Rect p, int grid_on, grid_line out[grid_line_max])
{
    // Thinner than three output pixels per LCD pixel, the lines would hide the picture.
    if (!grid_on || p.w < 3 * lcd_width)
        return 0;
    int count = 0;
    const float cell_w = (float)p.w / (float)lcd_width;
    const float cell_h = (float)p.h / (float)lcd_height;
    for (int i = 1; i < lcd_width; i++) {
        // Each position is computed from i and not by adding up, so no error builds up. With cells
        // 3.5 wide the lines fall at 3, 7 and 10.
        int x = p.x + (int)((float)i * cell_w);
        // The end point is drawn too, hence the - 1 to stay inside the picture. Only the borders
        // between LCD pixels get a line, not the outer edge.
        out[count++] = {x, p.y, x, p.y + p.h - 1};
    }
    for (int i = 1; i < lcd_height; i++) {
        int y = p.y + (int)((float)i * cell_h);
        out[count++] = {p.x, y, p.x + p.w - 1, y};
    }
    return count;
}

int grid_draw_alpha(int grid_alpha)
{
    // render_frame casts the result to Uint8, where 256 would otherwise wrap to 0.
    return grid_alpha < 0 ? 0 : grid_alpha > 255 ? 255 : grid_alpha;
}

void present_init(SDL_Renderer *renderer, SDL_Texture *lcd_texture, int sharp_capable)
{
    // Removes the enlarged texture of an earlier renderer before ps.renderer is replaced. The
    // factor of 0 makes sharp_source build a new one.
    present_shutdown();
    ps.renderer = renderer;
    ps.lcd_texture = lcd_texture;
    ps.sharp_capable = sharp_capable;
    ps.sharp_factor = 0;
}

void present_set_overlays(const present_overlays &overlays)
{
    ps.overlays = overlays;
}

void present_set_view(const present_view &view)
{
    // Scale mode and grid take effect at the next render. Palette and ghosting change the picture
    // only when it is composed again, after a new frame or ghost_reset.
    settings.palette = view.palette;
    settings.ghosting = view.ghosting;
    settings.scale_mode = view.scale_mode;
    settings.grid = view.grid;
    settings.grid_alpha = view.grid_alpha;
}

void present_shutdown(void)
{
    // Call it before the renderer is destroyed, because SDL frees a renderer's textures along with
    // it. The LCD texture is left to its creator, and a second call does nothing.
    if (ps.sharp_texture)
        SDL_DestroyTexture(ps.sharp_texture);
    ps.sharp_texture = nullptr;
    ps.sharp_factor = 0;
}

int present_sharp_capable(void)
{
    return ps.sharp_capable;
}

// Reads the palette setting itself, so a change made just before the call is the one it fills with.
void ghost_reset(void)
{
    ghost_fill(present_shades(), settings.palette, ps.ghost_buffer);
    // Makes the next render_frame recompose the picture even without an upload.
    ps.refresh_pending = 1;
}

int present_refresh_pending(void)
{
    return ps.refresh_pending;
}

namespace {

// The sharp mode's source: the picture enlarged k-fold with hard edges into a target texture that the
// final copy then reduces linearly. Any failure turns the sharp mode off for the rest of the run.
SDL_Texture *sharp_source(int w, int h)
{
    int k = sharp_factor_for(w, h);
    // Rebuilt only when the factor changes, so resizing the window within the same factor reuses
    // the texture.
    if (k != ps.sharp_factor || !ps.sharp_texture) {
        if (ps.sharp_texture)
            SDL_DestroyTexture(ps.sharp_texture);
        ps.sharp_texture = nullptr;
        ps.sharp_factor = 0;
        // SDL reads this hint when a texture is created, so it has to be set before the call
        // below.
        SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "linear");
        ps.sharp_texture = present_make_target(ps.renderer, lcd_width * k, lcd_height * k);
        if (!ps.sharp_texture) {
            ps.sharp_capable = 0;
            return ps.lcd_texture;
        }
        ps.sharp_factor = k;
    }
    if (SDL_SetRenderTarget(ps.renderer, ps.sharp_texture) != 0) {
        ps.sharp_capable = 0;
        return ps.lcd_texture;
    }
    SDL_RenderCopy(ps.renderer, ps.lcd_texture, nullptr, nullptr);
    // Back to the window; otherwise the rest of the frame would be drawn into this texture.
    SDL_SetRenderTarget(ps.renderer, nullptr);
    return ps.sharp_texture;
}

} // namespace

void render_frame(int upload)
{
    SDL_Renderer *r = ps.renderer;
    const settings_record &v = settings;
    if (upload || ps.refresh_pending) {
        // Without a new frame the still picture is redrawn in the new colours, the ghosting not advanced.
        if (upload)
            compose_picture(present_shades(), v.palette, v.ghosting, ps.ghost_buffer, lcd_pixels);
        else
            compose_still(present_shades(), v.palette, v.ghosting, ps.ghost_buffer, lcd_pixels);
        // The last size argument is the row length in bytes, four per pixel.
        SDL_UpdateTexture(ps.lcd_texture, nullptr, lcd_pixels, lcd_width * 4);
        ps.refresh_pending = 0;
    }

    int w = 0, h = 0;
    SDL_GetRendererOutputSize(r, &w, &h);
    // Recomputed at every render, so a resize or a changed scale mode also reaches the pointer
    // mapping that reads lcd_rect.
    lcd_rect = lcd_layout(v.scale_mode, w, h);

    // Black fills whatever the picture does not cover.
    SDL_SetRenderDrawColor(r, 0, 0, 0, 255);
    SDL_RenderClear(r);

    SDL_Texture *source = ps.lcd_texture;
    if (v.scale_mode == SCALE_SHARP && ps.sharp_capable)
        source = sharp_source(w, h);
    SDL_RenderCopy(r, source, nullptr, &lcd_rect);

    static grid_line lines[grid_line_max];
    int count = grid_lines(lcd_rect, v.grid, lines);
    if (count) {
        SDL_SetRenderDrawBlendMode(r, SDL_BLENDMODE_BLEND);
        SDL_SetRenderDrawColor(r, 0, 0, 0, (Uint8)grid_draw_alpha(v.grid_alpha));
        for (int i = 0; i < count; i++)
            SDL_RenderDrawLine(r, lines[i].x1, lines[i].y1, lines[i].x2, lines[i].y2);
        // The blend mode would otherwise stay on for the overlays, and draw_text does not set it.
        SDL_SetRenderDrawBlendMode(r, SDL_BLENDMODE_NONE);
    }

    // Taken before any overlay, so the capture shows the picture as the user set it up.
    if (window_capture_pending) {
        screenshot_window(r);
        window_capture_pending = 0;
    }

    const present_overlays &o = ps.overlays;
    // A wizard that returns nonzero takes the whole frame, so menu and toast are left out.
    if (!(o.wizard && o.wizard(r, w, h))) {
        if (o.menu)
            o.menu(r, w, h);
        const char *toast = o.toast ? o.toast() : nullptr;
        if (toast && *toast)
            draw_toast(r, w, h, toast);
    }
    // Drawn last, so that the pointer lies above the menu, a wizard and the toast.
    if (o.pointer)
        o.pointer(r, w, h);

    SDL_RenderPresent(r);
}
