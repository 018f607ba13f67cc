// The emulator menu: six pages of items rebuilt from the current state, what each item does, the back and
// close rules with the settings save, the keys while it is open, its layout, hit testing, drawing and mouse.
// Main thread only.
//
// What the menu needs from the rest of the program goes through `menu_env`, so that the menu runs the same
// in the program and in tests: the desktop program fills it at start-up. A missing function counts as "not
// available" (nothing exists, nothing happens).
#pragma once

#include <SDL.h>

#include <cstddef>
#include <cstdint>

enum menu_page_id : int32_t {
    MENU_PAGE_MAIN,
    MENU_PAGE_DISPLAY,
    MENU_PAGE_SOUND,
    MENU_PAGE_CONTROLS,
    MENU_PAGE_RECENT,
    MENU_PAGE_LOAD_GAME,
};

enum menu_item_id : int32_t {
    ITEM_RESUME,
    ITEM_LOAD_GAME,
    ITEM_RECENT_GAMES,
    ITEM_SAVE_STATE,
    ITEM_LOAD_STATE,
    ITEM_STATE_SLOT,
    ITEM_RESET,
    ITEM_SCREENSHOT,
    ITEM_DISPLAY,
    ITEM_SOUND,
    ITEM_CONTROLS,
    ITEM_QUIT,
    ITEM_PALETTE,
    ITEM_SCALING,
    ITEM_GHOSTING,
    ITEM_GRID,
    ITEM_FULLSCREEN,
    ITEM_VOLUME,
    ITEM_AUTOSTART,
    ITEM_PAUSE_ON_FOCUS_LOSS,
    ITEM_REDEFINE_KEYBOARD,
    ITEM_REDEFINE_CONTROLLER,
    ITEM_KEYBOARD_DEFAULTS,
    ITEM_CONTROLLER_DEFAULTS,
    ITEM_BACK,
    ITEM_ENTRY,
    ITEM_EMPTY_FOLDER,
};

constexpr int menu_item_max = 512;
constexpr int menu_list_entries_max = 511; // list entries shown on the Load Game page

struct menu_item {
    int32_t id;
    char label[300];
    char value[64];
    int32_t adjustable;
    int32_t disabled;
};

extern int menu_open;
extern int32_t menu_page;
extern int32_t menu_selected;
extern int32_t menu_top;
extern menu_item menu_items[menu_item_max];
extern int32_t menu_item_count;
extern int menu_changed;

// The rest of the program, as the menu sees it.
struct menu_env {
    int (*state_slot)(void); // 0-9
    void (*set_state_slot)(int slot);
    int (*state_exists)(int slot);
    void (*state_save)(void);
    void (*state_load)(void);
    int (*cart_open)(const char *path); // null or empty path: restart
    void (*screenshot_lcd)(void);
    void (*recent_load)(void);
    int (*recent_count)(void);
    const char *(*recent_entry)(int index); // newest first
    int (*is_fullscreen)(void); // the window's state now
    void (*set_fullscreen)(int on); // desktop fullscreen or a window
    void (*ghost_reset)(void);
    void (*audio_clear)(void);
    void (*hold_until_released)(void); // the latch that keeps console inputs up after the close
    void (*request_quit)(void);
    void (*wizard_begin)(int mode); // 1 keyboard, 2 controller
    int (*output_size)(int *w, int *h); // renderer output size; 0 when it has none
    int (*device_count)(void); // open controllers and joysticks
    int (*has_logo)(void); // the logo texture exists
    void (*message)(const char *text); // a status message
};
extern menu_env menu_environment;

// --- Pages and items -------------------------------------------------------------------------------------

// The opening sequence: recent list reloaded, main page, first item, page built, queued audio dropped. The
// caller also resets the controller navigation (menu_nav_reset).
void menu_show(void);
void menu_build(void);
void menu_activate(int direction);
void menu_back(void);
void menu_close(void);
// One key press (auto-repeats too) by SDL key code while the menu is open.
void menu_key(int32_t keycode);

// The value texts of the display items.
const char *ghosting_level_name(int ghosting);
int ghosting_level_index(int ghosting); // the nearest of 0, 25, 45, 65; ties to the lower
int palette_step(int palette, int step, int custom_set);

// --- Layout and drawing ----------------------------------------------------------------------------------

struct menu_metrics {
    int32_t scale;
    int32_t advance;
    int32_t row_height;
    int32_t panel_x, panel_y;
    int32_t panel_w, panel_h;
    int32_t columns;
    int32_t visible_rows;
    int32_t first_row_y;
    int32_t logo_size;
};

menu_metrics menu_layout(int32_t w, int32_t h, int32_t item_count, int32_t with_logo);
int32_t menu_hit_test(int32_t w, int32_t h, int32_t item_count, int32_t with_logo, int32_t first_visible, int32_t x,
                      int32_t y);
// Text fitted to `limit` characters: cut, with ".." as the last two when the limit is 3 or more.
void menu_fit(const char *text, int limit, char *out, size_t size);
// The selection kept on screen: the first visible item after scrolling.
int32_t menu_scroll(int32_t selected, int32_t top, int32_t visible, int32_t count);

// The page's title, subtitle and footer (subtitle into a 1200-byte buffer) for the given column count.
const char *menu_page_title(int32_t page);
const char *menu_page_footer(int32_t page);
void menu_page_subtitle(int32_t page, int32_t columns, char *out, size_t size);

void menu_draw(SDL_Renderer *renderer, int w, int h, const char *title, const char *subtitle, const menu_item *items,
               int count, int selected, int first_visible, const char *footer, int with_logo);
// The picture step: rebuild, lay out, scroll, draw. Returns 1 (the menu is drawn) when it is open.
int menu_render(SDL_Renderer *renderer, int w, int h);
// One mouse motion, button-press or wheel event while the menu is open; window_w/h are the window size and
// out_w/h the renderer output size.
void menu_mouse(const SDL_Event *event, int window_w, int window_h, int out_w, int out_h);
