// The emulator menu's layout, hit testing, picture and mouse.
#include "frontend/menu.h"

#include "frontend/browser.h"
#include "frontend/cart.h"
#include "frontend/overlay.h"
#include "frontend/settings.h"

#include <cstdio>
#include <cstring>

namespace {

// Packed with alpha in the top byte, then blue, green and red in the lowest: in 0xFFA09696 the A0
// is blue 160 and both 96 bytes are 150.
constexpr uint32_t colour_subtitle = 0xFFA09696u; // 150, 150, 160
constexpr uint32_t colour_label = 0xFFEBEBEBu; // 235, 235, 235
constexpr uint32_t colour_disabled = 0xFF786E6Eu; // 110, 110, 120
constexpr uint32_t colour_black = 0xFF000000u;

// The pointer's last position from a motion event, in renderer output pixels rather than window
// units; `menu_mouse` uses it to tell real movement from a repeated position.
int last_motion_x = -1, last_motion_y = -1;

int logo_available(void)
{
    return menu_environment.has_logo ? menu_environment.has_logo() : 0;
}

// The upper bound is applied first, so an empty list (count 0) gives -1 and then 0 instead of a
// negative index.
int32_t clamp_index(long value, int32_t count)
{
    if (value > count - 1)
        value = count - 1;
    if (value < 0)
        value = 0;
    return static_cast<int32_t>(value);
}

} // namespace

// Every measure is a multiple of the scale n, one step per 220 pixels of the shorter side, held to
// 1-6. For 1280x720 with 12 items and no logo: n = 3, panel 828 wide, 44 columns, room for 15 rows
// so all 12 show, panel height 549, panel at 226,85 and first row at y = 181. Drawing and hit
// testing both call this, so a change here moves both together.
menu_metrics menu_layout(int32_t w, int32_t h, int32_t item_count, int32_t with_logo)
{
    menu_metrics m;
    int32_t n = (w < h ? w : h) / 220;
    if (n < 1)
        n = 1;
    if (n > 6)
        n = 6;
    int logo = with_logo && logo_available();
    // The logo header is 36n taller: 32n of logo and the 4n gap that `menu_draw` leaves below it.
    int32_t header = logo ? 62 * n : 26 * n;
    m.scale = n;
    m.advance = 6 * n;
    m.row_height = 11 * n;
    m.logo_size = logo ? 32 * n : 0;
    m.panel_w = 276 * n < w - 4 * n ? 276 * n : w - 4 * n;
    m.columns = (m.panel_w - 12 * n) / (6 * n);
    int32_t avail = static_cast<int32_t>(static_cast<int64_t>(h) * 92 / 100);
    // The 25n here is the 12n and 13n of padding added to `panel_h` below, so the panel stays
    // within 92% of the height unless the one-row minimum forces it larger.
    int32_t fit = (avail - header - 25 * n) / (11 * n);
    int32_t visible = fit < item_count ? fit : item_count;
    // At least one row even for an empty list or a tiny window, so users of `visible_rows` must
    // still check against the item count.
    m.visible_rows = visible < 1 ? 1 : visible;
    m.panel_h = 12 * n + header + 13 * n + m.visible_rows * 11 * n;
    m.panel_x = (w - m.panel_w) / 2;
    m.panel_y = (h - m.panel_h) / 2;
    m.first_row_y = m.panel_y + header + 6 * n;
    return m;
}

// Returns the item index under an output pixel, or -1. The arguments must match those of the last
// drawing, or the rows will not line up. With the first row at 181 and rows of 33, y = 250 gives
// (250 - 181) / 33 = 2, the third visible item.
int32_t menu_hit_test(int32_t w, int32_t h, int32_t item_count, int32_t with_logo, int32_t first_visible, int32_t x,
                      int32_t y)
{
    menu_metrics m = menu_layout(w, h, item_count, with_logo);
    if (x < m.panel_x || x >= m.panel_x + m.panel_w || y < m.first_row_y ||
        y >= m.first_row_y + m.visible_rows * m.row_height)
        return -1;
    int32_t i = first_visible + (y - m.first_row_y) / m.row_height;
    // The one-row minimum can leave a row with no item behind it.
    return i < item_count ? i : -1;
}

void menu_fit(const char *text, int limit, char *out, size_t size)
{
    // Fitted by the characters the font shows, so a cut never splits a character.
    char copy[256];
    text_fold(text ? text : "", copy, sizeof copy);
    if (limit <= 0) {
        if (size)
            out[0] = 0;
        return;
    }
    int length = static_cast<int>(std::strlen(copy));
    if (length > limit) {
        // "Screenshot" with a limit of 6 becomes "Screen" and then "Scre..", so the dots count
        // towards the limit. Limits of 1 and 2 just cut.
        copy[limit] = 0;
        if (limit >= 3)
            copy[limit - 1] = copy[limit - 2] = '.';
    }
    std::snprintf(out, size, "%s", copy);
}

// The first two steps move the view just far enough to show the selection: item 20 with top 0 and
// 15 rows gives top 6. The last step pulls the view back when the list has shrunk, so no blank
// rows follow the final item; a list shorter than the view starts at 0.
int32_t menu_scroll(int32_t selected, int32_t top, int32_t visible, int32_t count)
{
    if (selected < top)
        top = selected;
    if (selected >= top + visible)
        top = selected - visible + 1;
    if (top > count - visible)
        top = count - visible > 0 ? count - visible : 0;
    return top;
}

const char *menu_page_title(int32_t page)
{
    switch (page) {
    case MENU_PAGE_DISPLAY: return "Display";
    case MENU_PAGE_SOUND: return "Sound & Options";
    case MENU_PAGE_CONTROLS: return "Controls";
    case MENU_PAGE_RECENT: return "Recent Games";
    case MENU_PAGE_LOAD_GAME: return "Load Game";
    default: return "pondrel 1.1.0";
    }
}

const char *menu_page_footer(int32_t page)
{
    switch (page) {
    case MENU_PAGE_DISPLAY:
    case MENU_PAGE_SOUND: return "Left / Right change   Esc back";
    case MENU_PAGE_LOAD_GAME: return "Enter open   Backspace up   Esc back";
    default: return "Arrows move   Enter select   Esc back";
    }
}

void menu_page_subtitle(int32_t page, int32_t columns, char *out, size_t size)
{
    // Pages without a branch below keep this empty text, which `menu_draw` skips. The buffer must
    // hold at least one byte.
    out[0] = 0;
    if (page == MENU_PAGE_MAIN) {
        if (!settings.rom[0]) {
            std::snprintf(out, size, "No cartridge");
            return;
        }
        char name[game_name_size];
        game_name_of(settings.rom, name, sizeof name);
        std::snprintf(out, size, "%s", name);
    } else if (page == MENU_PAGE_CONTROLS) {
        int count = menu_environment.device_count ? menu_environment.device_count() : 0;
        std::snprintf(out, size, "%d controller%s connected", count, count == 1 ? "" : "s");
    } else if (page == MENU_PAGE_LOAD_GAME) {
        // The folder's end is counted in the characters the font shows.
        char folder[browse_folder_size * 3];
        text_fold(browse_folder, folder, sizeof folder);
        size_t length = std::strlen(folder);
        if (!folder[0])
            std::snprintf(out, size, "Drives");
        else if (columns < 4 || length <= static_cast<size_t>(columns))
            std::snprintf(out, size, "%s", folder);
        else
            std::snprintf(out, size, "..%s", folder + length - static_cast<size_t>(columns - 2));
    }
}

// Paints back to front: a dimmed picture, the panel, the header, the rows, then the scroll marks
// and footer. It leaves the renderer's blend mode at NONE, whatever it was before.
void menu_draw(SDL_Renderer *renderer, int w, int h, const char *title, const char *subtitle, const menu_item *items,
               int count, int selected, int first_visible, const char *footer, int with_logo)
{
    menu_metrics m = menu_layout(w, h, count, with_logo);
    int n = m.scale;
    SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_BLEND);
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 120);
    SDL_RenderFillRect(renderer, nullptr);
    SDL_Rect panel{m.panel_x, m.panel_y, m.panel_w, m.panel_h};
    SDL_SetRenderDrawColor(renderer, 12, 14, 24, 235);
    SDL_RenderFillRect(renderer, &panel);
    SDL_SetRenderDrawColor(renderer, 255, 210, 0, 255);
    SDL_RenderDrawRect(renderer, &panel);

    char text[256];
    int t = m.panel_y + 6 * n;
    if (m.logo_size > 0) {
        draw_logo(renderer, m.panel_x + (m.panel_w - m.logo_size) / 2, t, m.logo_size);
        t += m.logo_size + 4 * n;
    }
    menu_fit(title, m.columns, text, sizeof text);
    draw_text(renderer, m.panel_x + (m.panel_w - text_width(text, n)) / 2, t, n, text, colour_gold);
    if (subtitle && subtitle[0]) {
        menu_fit(subtitle, m.columns, text, sizeof text);
        draw_text(renderer, m.panel_x + (m.panel_w - text_width(text, n)) / 2, t + 11 * n, n, text, colour_subtitle);
    }
    SDL_SetRenderDrawColor(renderer, 80, 80, 100, 255);
    SDL_RenderDrawLine(renderer, m.panel_x + 6 * n, m.first_row_y - 3 * n, m.panel_x + m.panel_w - 6 * n,
                       m.first_row_y - 3 * n);

    // Both bounds are needed: `visible_rows` is at least 1 even when there are no items.
    for (int i = 0; i < m.visible_rows && first_visible + i < count; i++) {
        const menu_item &item = items[first_visible + i];
        int r = m.first_row_y + i * 11 * n;
        bool is_selected = first_visible + i == selected;
        uint32_t label_colour = item.disabled ? colour_disabled : colour_label;
        uint32_t value_colour = colour_gold;
        if (is_selected) {
            SDL_Rect bar{m.panel_x + 4 * n, r - 2 * n, m.panel_w - 8 * n, 11 * n};
            SDL_SetRenderDrawColor(renderer, 255, 210, 0, 255);
            SDL_RenderFillRect(renderer, &bar);
            label_colour = value_colour = colour_black;
        }
        int v = 0;
        // The value is fitted first, to at most half the columns, and the label gets the rest less
        // one space. With 44 columns, a value shown as "< On >" takes 6 and leaves 37 for the
        // label.
        if (item.value[0] && m.columns >= 2) {
            char formatted[96];
            std::snprintf(formatted, sizeof formatted, is_selected && item.adjustable ? "< %s >" : "%s", item.value);
            char value[96];
            menu_fit(formatted, m.columns / 2, value, sizeof value);
            v = static_cast<int>(std::strlen(value));
            int end = m.panel_x + m.panel_w - 6 * n;
            draw_text(renderer, end - text_width(value, n), r, n, value, value_colour);
        }
        menu_fit(item.label, m.columns - v - (v > 0 ? 1 : 0), text, sizeof text);
        draw_text(renderer, m.panel_x + 6 * n, r, n, text, label_colour);
    }
    int mark_x = m.panel_x + m.panel_w - 6 * n - 5 * n;
    if (first_visible > 0)
        draw_text(renderer, mark_x, m.first_row_y - 11 * n, n, "^", colour_subtitle);
    if (first_visible + m.visible_rows < count)
        draw_text(renderer, mark_x, m.first_row_y - 3 * n + m.visible_rows * 11 * n, n, "v", colour_subtitle);
    if (footer && footer[0]) {
        menu_fit(footer, m.columns, text, sizeof text);
        draw_text(renderer, m.panel_x + (m.panel_w - text_width(text, n)) / 2, m.panel_y + m.panel_h - 14 * n, n, text,
                  colour_subtitle);
    }
    SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_NONE);
}

int menu_render(SDL_Renderer *renderer, int w, int h)
{
    if (!menu_open)
        return 0;
    // The rebuild comes first because the layout and scroll depend on the current item count. The
    // scrolled `menu_top` is stored, so `menu_mouse` tests against the rows last drawn.
    menu_build();
    int with_logo = menu_page == MENU_PAGE_MAIN;
    menu_metrics m = menu_layout(w, h, menu_item_count, with_logo);
    menu_top = menu_scroll(menu_selected, menu_top, m.visible_rows, menu_item_count);
    char subtitle[1200];
    menu_page_subtitle(menu_page, m.columns, subtitle, sizeof subtitle);
    menu_draw(renderer, w, h, menu_page_title(menu_page), subtitle, menu_items, menu_item_count, menu_selected,
              menu_top, menu_page_footer(menu_page), with_logo);
    return 1;
}

void menu_mouse(const SDL_Event *event, int window_w, int window_h, int out_w, int out_h)
{
    if (window_w <= 0 || window_h <= 0)
        return;
    int count = menu_item_count;
    if (event->type == SDL_MOUSEWHEEL) {
        // One item per event however far the wheel turned, stopping at the ends rather than
        // wrapping; a flipped wheel direction reverses the step.
        int step = event->wheel.y > 0 ? -1 : event->wheel.y < 0 ? 1 : 0;
        if (event->wheel.direction == SDL_MOUSEWHEEL_FLIPPED)
            step = -step;
        menu_selected = clamp_index(static_cast<long>(menu_selected) + step, count);
        return;
    }
    int ex, ey;
    if (event->type == SDL_MOUSEMOTION) {
        ex = event->motion.x;
        ey = event->motion.y;
    } else if (event->type == SDL_MOUSEBUTTONDOWN) {
        ex = event->button.x;
        ey = event->button.y;
    } else {
        return;
    }
    // Window and output sizes can differ: x = 100 in a 640-wide window with a 1280-wide output
    // becomes 200. The 64-bit product avoids overflow.
    int px = static_cast<int>(static_cast<int64_t>(ex) * out_w / window_w);
    int py = static_cast<int>(static_cast<int64_t>(ey) * out_h / window_h);
    int hit = menu_hit_test(out_w, out_h, count, menu_page == MENU_PAGE_MAIN, menu_top, px, py);
    if (event->type == SDL_MOUSEBUTTONDOWN) {
        // The right button goes back wherever the pointer is; the left one acts only on a row.
        if (event->button.button == SDL_BUTTON_RIGHT) {
            menu_back();
        } else if (event->button.button == SDL_BUTTON_LEFT && hit != -1) {
            menu_selected = hit;
            menu_activate(0);
        }
        return;
    }
    // Only a changed position selects, so a motion event at the same pixel does not take the
    // selection back from the keys or wheel.
    if (hit != -1 && (px != last_motion_x || py != last_motion_y))
        menu_selected = hit;
    last_motion_x = px;
    last_motion_y = py;
}
