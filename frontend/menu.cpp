// The emulator menu: pages, items, actions and keys.
#include "frontend/menu.h"

#include "frontend/bindings.h"
#include "frontend/browser.h"
#include "frontend/settings.h"
#include "frontend/settings_file.h"
#include "frontend/status.h"

#include <cstdio>
#include <cstring>

// Keeps the emulator menu's state and turns key presses into moves, setting changes and actions.
// menu_build refills the shared row table from the current page, the settings and the answers of
// menu_environment, so a changed value shows only after a rebuild. menu_key moves the selection or
// calls menu_activate, which acts on the selected row and rebuilds the rows if the menu is still
// open. Settings change in memory at once and set menu_changed; menu_close then saves them
// together. menu_show comes first, as it sets the page and builds the rows.
int menu_open;
int32_t menu_page;
int32_t menu_selected;
int32_t menu_top;
menu_item menu_items[menu_item_max];
int32_t menu_item_count;
int menu_changed;
menu_env menu_environment;

namespace {

// A reference, not a copy, so functions filled in at start-up are seen here.
const menu_env &env = menu_environment;

// Index i in this table belongs to index i in the names below; ghosting_level_index searches it
// and menu_activate steps through it.
const int ghosting_levels[4] = {0, 25, 45, 65};
const char *const ghosting_level_names[4] = {"Off", "Low", "Medium", "High"};

// This and the next helpers stand in for functions that are not set: slot 0, no saved state, no
// recent games, not fullscreen.
int current_slot(void)
{
    return env.state_slot ? env.state_slot() : 0;
}

int slot_exists(int slot)
{
    return env.state_exists ? env.state_exists(slot) : 0;
}

int recent_count(void)
{
    return env.recent_count ? env.recent_count() : 0;
}

const char *recent_entry(int index)
{
    const char *entry = env.recent_entry ? env.recent_entry(index) : nullptr;
    // Callers walk or print the result without a check, so a null entry becomes an empty string.
    return entry ? entry : "";
}

int window_fullscreen(void)
{
    return env.is_fullscreen ? env.is_fullscreen() : 0;
}

const char *on_off(int flag)
{
    return flag ? "On" : "Off";
}

// A lower-case name with its first letter in upper case.
void capitalised(const char *name, char *out, size_t size)
{
    // The copy is cut to the buffer and terminated; an empty name leaves a terminator first, which
    // the letter test passes over.
    std::snprintf(out, size, "%s", name);
    if (out[0] >= 'a' && out[0] <= 'z')
        out[0] = static_cast<char>(out[0] - 'a' + 'A');
}

void add_item(int32_t id, const char *label, const char *value = "", int adjustable = 0, int disabled = 0)
{
    // Rows beyond the table's size are dropped, which keeps menu_item_count within menu_items.
    if (menu_item_count >= menu_item_max)
        return;
    menu_item *item = &menu_items[menu_item_count++];
    item->id = id;
    std::snprintf(item->label, sizeof item->label, "%s", label);
    std::snprintf(item->value, sizeof item->value, "%s", value);
    item->adjustable = adjustable;
    item->disabled = disabled;
}

// The order of the rows matters: menu_back uses the item ids of the submenu rows as row numbers on
// this page. Disabled here only marks a row; menu_activate checks again for recent games and for a
// saved state before it acts.
void build_main(void)
{
    char value[64];
    int slot = current_slot();
    int exists = slot_exists(slot);
    add_item(ITEM_RESUME, "Resume");
    add_item(ITEM_LOAD_GAME, "Load Game...");
    add_item(ITEM_RECENT_GAMES, "Recent Games...", "", 0, recent_count() == 0);
    std::snprintf(value, sizeof value, "Slot %d", slot);
    add_item(ITEM_SAVE_STATE, "Save State", value);
    std::snprintf(value, sizeof value, exists ? "Slot %d" : "Slot %d (empty)", slot);
    add_item(ITEM_LOAD_STATE, "Load State", value, 0, !exists);
    std::snprintf(value, sizeof value, "%d", slot);
    add_item(ITEM_STATE_SLOT, "State Slot", value, 1);
    add_item(ITEM_RESET, "Reset");
    add_item(ITEM_SCREENSHOT, "Screenshot");
    add_item(ITEM_DISPLAY, "Display...");
    add_item(ITEM_SOUND, "Sound & Options...");
    add_item(ITEM_CONTROLS, "Controls...");
    add_item(ITEM_QUIT, "Quit");
}

void build_display(void)
{
    char value[64];
    // A palette number out of range shows the first name instead of reading past the table; the
    // setting itself is left alone. The scale mode below is treated the same way.
    int palette = settings.palette >= 0 && settings.palette < PALETTE_COUNT ? settings.palette : 0;
    capitalised(palette_names[palette], value, sizeof value);
    add_item(ITEM_PALETTE, "Palette", value, 1);
    int mode = settings.scale_mode >= 0 && settings.scale_mode < SCALE_MODE_COUNT ? settings.scale_mode : 0;
    capitalised(scale_mode_names[mode], value, sizeof value);
    add_item(ITEM_SCALING, "Scaling", value, 1);
    add_item(ITEM_GHOSTING, "LCD Ghosting", ghosting_level_name(settings.ghosting), 1);
    add_item(ITEM_GRID, "LCD Grid", on_off(settings.grid), 1);
    add_item(ITEM_FULLSCREEN, "Fullscreen", on_off(window_fullscreen()), 1);
    add_item(ITEM_BACK, "Back");
}

void build_sound(void)
{
    char value[64];
    std::snprintf(value, sizeof value, "%d%%", settings.volume);
    add_item(ITEM_VOLUME, "Volume", value, 1);
    add_item(ITEM_AUTOSTART, "Start Cartridge Automatically", on_off(settings.autostart), 1);
    add_item(ITEM_PAUSE_ON_FOCUS_LOSS, "Pause When Window Inactive", on_off(settings.pause_on_focus_loss), 1);
    add_item(ITEM_BACK, "Back");
}

void build_controls(void)
{
    char value[64];
    hotkey_text(&hotkeys[HOTKEY_KEYBOARD_SETUP], value, sizeof value);
    add_item(ITEM_REDEFINE_KEYBOARD, "Redefine Keyboard...", value);
    hotkey_text(&hotkeys[HOTKEY_CONTROLLER_SETUP], value, sizeof value);
    add_item(ITEM_REDEFINE_CONTROLLER, "Redefine Controller...", value);
    add_item(ITEM_KEYBOARD_DEFAULTS, "Keyboard: Restore Defaults");
    add_item(ITEM_CONTROLLER_DEFAULTS, "Controller: Restore Defaults");
    add_item(ITEM_BACK, "Back");
}

// Accepts both slash kinds, so "games/old\a.bin" gives "a.bin". A path without a separator is
// returned whole, and one that ends in a separator gives an empty name.
const char *after_last_separator(const char *path)
{
    const char *name = path;
    for (const char *p = path; *p; p++)
        if (*p == '/' || *p == '\\')
            name = p + 1;
    return name;
}

void build_recent(void)
{
    int count = recent_count();
    // Entries come first so that row i is recent entry i, the index recent_game_entry receives.
    for (int i = 0; i < count; i++)
        add_item(ITEM_ENTRY, after_last_separator(recent_entry(i)));
    add_item(ITEM_BACK, "Back");
}

void build_load_game(void)
{
    if (browser_list.count == 0) {
        // menu_activate has no case for this id, so selecting the placeholder does nothing.
        add_item(ITEM_EMPTY_FOLDER, "(no games or folders here)", "", 0, 1);
        return;
    }
    // Row i stays entry i of browser_list, which load_game_entry relies on. Entries past the limit
    // get no row.
    for (int i = 0; i < browser_list.count && i < menu_list_entries_max; i++) {
        const file_entry &e = browser_list.entries[i];
        add_item(ITEM_ENTRY, std::strcmp(e.name, "..") == 0 ? "..  (up a folder)" : e.name,
                 e.is_folder ? "Folder" : "");
    }
}

// The page is set before menu_build, which chooses the rows by it; selection and scroll start at
// the top.
void enter_page(int32_t page)
{
    menu_page = page;
    menu_selected = 0;
    menu_top = 0;
    menu_build();
}

void show_save_message(const char *message)
{
    // The text goes in as an argument, so a percent sign in it is not read as a format.
    show_message("%s", message);
}

// Resets the bindings in memory, then composes a settings block for the same device and saves it
// with the test that picks that device's keys. A negative length means there is no block to save,
// and the reset in memory still stands.
void restore_defaults(int keyboard)
{
    char block[SETTINGS_BLOCK_MAX];
    char message[status_message_size];
    int length;
    if (keyboard) {
        key_bindings_defaults();
        length = settings_keys_block(settings_header_defaults, block, sizeof block);
    } else {
        pad_bindings_defaults();
        length = settings_pads_block(settings_header_defaults, block, sizeof block);
    }
    if (length >= 0) {
        settings_save_block(keyboard ? is_key_binding_key : is_pad_binding_key, block, message, sizeof message);
        show_save_message(message);
    }
    show_message(keyboard ? "Keyboard controls restored to defaults" : "Controller controls restored to defaults");
}

// Only the first entry is tested, because the callers go up by selecting row 0.
int list_starts_with_up(void)
{
    return browser_list.count > 0 && std::strcmp(browser_list.entries[0].name, "..") == 0;
}

void load_game_entry(int index)
{
    if (index < 0 || index >= browser_list.count)
        return;
    const file_entry &e = browser_list.entries[index];
    if (std::strcmp(e.name, "..") == 0) {
        // Going up selects the folder just left. A trailing separator does not hide its name.
        char left[file_name_size];
        // The name is taken before browser_open moves to the parent, since it is derived from the
        // current folder.
        path_last_component(browse_folder, left, sizeof left);
        char parent[browse_folder_size];
        // path_parent edits its buffer in place, so it gets a copy and browse_folder is left to
        // browser_open.
        std::snprintf(parent, sizeof parent, "%s", browse_folder);
        path_parent(parent);
        browser_open(parent);
        // The search stops at the same limit as build_load_game, so the selection cannot land on
        // an entry without a row.
        for (int i = 0; i < browser_list.count && i < menu_list_entries_max; i++)
            if (left[0] && std::strcmp(browser_list.entries[i].name, left) == 0) {
                menu_selected = i;
                break;
            }
        return;
    }
    char path[1400];
    // The full path is built before browser_open refills the list that e points into.
    path_join(browse_folder, e.name, path, sizeof path);
    if (e.is_folder) {
        browser_open(path);
        return;
    }
    // The menu closes first, so its save message comes before anything that opening the cartridge
    // reports.
    menu_close();
    if (env.cart_open)
        env.cart_open(path);
}

void recent_game_entry(int index)
{
    if (index < 0 || index >= recent_count())
        return;
    char path[1024];
    // Works on a copy, so the path does not depend on the recent list staying unchanged during the
    // calls below.
    std::snprintf(path, sizeof path, "%s", recent_entry(index));
    menu_close();
    if (env.cart_open)
        env.cart_open(path);
}

int visible_rows_now(void)
{
    int w = 0, h = 0;
    // Without a known output size a page counts as one row, so Page Up and Page Down still move.
    if (!env.output_size || !env.output_size(&w, &h))
        return 1;
    return menu_layout(w, h, menu_item_count, menu_page == MENU_PAGE_MAIN).visible_rows;
}

char lower_ascii(int c)
{
    // Changes only A to Z and does not depend on the locale.
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
}

} // namespace

const char *ghosting_level_name(int ghosting)
{
    return ghosting_level_names[ghosting_level_index(ghosting)];
}

// Finds the nearest of the four levels, so a value set outside the menu still gets a name. For 50
// the distances are 50, 25, 5 and 15, which gives index 2.
int ghosting_level_index(int ghosting)
{
    int best = 0;
    long best_distance = -1;
    for (int i = 0; i < 4; i++) {
        long d = static_cast<long>(ghosting) - ghosting_levels[i];
        if (d < 0)
            d = -d;
        // The negative start value lets the first level in. The strict comparison keeps the lower
        // level on a tie: 35 is 10 away from both 25 and 45 and gives index 1.
        if (best_distance < 0 || d < best_distance) {
            best = i;
            best_distance = d;
        }
    }
    return best;
}

int palette_step(int palette, int step, int custom_set)
{
    // The second remainder handles negative sums: palette 0 with step -1 gives -1, then 3.
    int p = ((palette + step) % 4 + 4) % 4;
    // Without a custom palette the step passes over it: +1 gives 8 % 4 = 0 and -1 gives 6 % 4 = 2.
    if (!custom_set && p == PALETTE_CUSTOM)
        p = (step + 7) % 4;
    return p;
}

void menu_show(void)
{
    menu_open = 1;
    // The recent list is loaded before the rows are built, because the Recent Games row is
    // disabled when the list is empty.
    if (env.recent_load)
        env.recent_load();
    menu_page = MENU_PAGE_MAIN;
    menu_selected = 0;
    menu_top = 0;
    menu_build();
    if (env.audio_clear)
        env.audio_clear();
}

void menu_build(void)
{
    menu_item_count = 0;
    switch (menu_page) {
    case MENU_PAGE_MAIN: build_main(); break;
    case MENU_PAGE_DISPLAY: build_display(); break;
    case MENU_PAGE_SOUND: build_sound(); break;
    case MENU_PAGE_CONTROLS: build_controls(); break;
    case MENU_PAGE_RECENT: build_recent(); break;
    case MENU_PAGE_LOAD_GAME: build_load_game(); break;
    default: break;
    }
    // A rebuilt page can be shorter than before, so the selection is pulled back to the last row,
    // or to 0 when there are none.
    if (menu_selected >= menu_item_count)
        menu_selected = menu_item_count > 0 ? menu_item_count - 1 : 0;
    if (menu_selected < 0)
        menu_selected = 0;
}

// Direction 0 means the row was selected, -1 and +1 mean Left and Right. Rows that open or run
// something react only to 0, while adjustable rows take any of the three.
void menu_activate(int direction)
{
    if (menu_item_count <= 0 || menu_selected < 0 || menu_selected >= menu_item_count)
        return;
    int32_t id = menu_items[menu_selected].id;
    // Selecting an adjustable row counts as one step forward.
    int step = direction == 0 ? 1 : direction;
    int select = direction == 0;
    switch (id) {
    case ITEM_RESUME:
        if (select)
            menu_close();
        break;
    case ITEM_LOAD_GAME:
        // The first recent game is handed over as the starting point, or null when there is none.
        if (select)
            browser_open_start(recent_count() > 0 ? recent_entry(0) : nullptr);
        break;
    case ITEM_RECENT_GAMES:
        if (select && recent_count() > 0)
            enter_page(MENU_PAGE_RECENT);
        break;
    case ITEM_SAVE_STATE:
        if (select) {
            if (env.state_save)
                env.state_save();
            menu_close();
        }
        break;
    case ITEM_LOAD_STATE:
        // Tested again here because a disabled row can still be selected; with an empty slot the
        // menu stays open.
        if (select && slot_exists(current_slot())) {
            if (env.state_load)
                env.state_load();
            menu_close();
        }
        break;
    case ITEM_STATE_SLOT:
        // Slots wrap within 0 to 9: from 0 a step of -1 gives 9, and from 9 a step of +1 gives 0.
        if (env.set_state_slot)
            env.set_state_slot(((current_slot() + step) % 10 + 10) % 10);
        break;
    case ITEM_RESET:
        if (select) {
            menu_close();
            if (env.cart_open)
                env.cart_open(nullptr);
            // Shown last, after any message from the menu's own save.
            show_message("Reset");
        }
        break;
    case ITEM_SCREENSHOT:
        if (select) {
            menu_close();
            if (env.screenshot_lcd)
                env.screenshot_lcd();
        }
        break;
    case ITEM_DISPLAY:
        if (select)
            enter_page(MENU_PAGE_DISPLAY);
        break;
    case ITEM_SOUND:
        if (select)
            enter_page(MENU_PAGE_SOUND);
        break;
    case ITEM_CONTROLS:
        if (select)
            enter_page(MENU_PAGE_CONTROLS);
        break;
    case ITEM_QUIT:
        if (select && env.request_quit)
            env.request_quit();
        break;
    case ITEM_PALETTE:
        settings.palette = palette_step(settings.palette, step, settings.custom_palette_set);
        if (env.ghost_reset)
            env.ghost_reset();
        menu_changed = 1;
        break;
    case ITEM_SCALING:
        settings.scale_mode = ((settings.scale_mode + step) % 4 + 4) % 4;
        menu_changed = 1;
        break;
    case ITEM_GHOSTING:
        // Steps from the nearest level, so 50 counts as 45 and Right moves it to 65. Adding 4
        // keeps the index from going negative: Left from Off gives High.
        settings.ghosting = ghosting_levels[(ghosting_level_index(settings.ghosting) + step + 4) % 4];
        if (env.ghost_reset)
            env.ghost_reset();
        menu_changed = 1;
        break;
    case ITEM_GRID:
        settings.grid = !settings.grid;
        menu_changed = 1;
        break;
    case ITEM_FULLSCREEN:
        if (env.set_fullscreen)
            env.set_fullscreen(!window_fullscreen());
        // The state is read back from the window, so the setting records what actually took
        // effect.
        settings.fullscreen = window_fullscreen() ? 1 : 0;
        menu_changed = 1;
        break;
    case ITEM_VOLUME: {
        long volume = settings.volume;
        // Left and Right stop at the ends, while selecting goes round: 90 gives 100, and 100 gives
        // 0. A value of 95 becomes 105 and is cut to 100 below.
        if (direction != 0)
            volume += 10L * direction;
        else
            volume = volume < 100 ? volume + 10 : volume - 100;
        settings.volume = static_cast<int32_t>(volume < 0 ? 0 : volume > 100 ? 100 : volume);
        menu_changed = 1;
        break;
    }
    case ITEM_AUTOSTART:
        settings.autostart = !settings.autostart;
        menu_changed = 1;
        break;
    case ITEM_PAUSE_ON_FOCUS_LOSS:
        settings.pause_on_focus_loss = !settings.pause_on_focus_loss;
        menu_changed = 1;
        break;
    case ITEM_REDEFINE_KEYBOARD:
    case ITEM_REDEFINE_CONTROLLER:
        if (select) {
            menu_close();
            if (env.wizard_begin)
                env.wizard_begin(id == ITEM_REDEFINE_KEYBOARD ? 1 : 2);
        }
        break;
    case ITEM_KEYBOARD_DEFAULTS:
    case ITEM_CONTROLLER_DEFAULTS:
        if (select)
            restore_defaults(id == ITEM_KEYBOARD_DEFAULTS);
        break;
    case ITEM_BACK:
        if (select)
            menu_back();
        break;
    case ITEM_ENTRY:
        if (!select)
            break;
        // Both lists use the same item id, so the page decides which list the row number indexes.
        if (menu_page == MENU_PAGE_RECENT)
            recent_game_entry(menu_selected);
        else if (menu_page == MENU_PAGE_LOAD_GAME)
            load_game_entry(menu_selected);
        break;
    default: break;
    }
    // An action may have closed the menu; if not, the rows are rebuilt to show new values or a new
    // folder list.
    if (menu_open)
        menu_build();
}

// Returns from a submenu to the main page with the row that opened it selected; on the main page
// itself it closes the menu.
void menu_back(void)
{
    int32_t selected;
    switch (menu_page) {
    case MENU_PAGE_DISPLAY: selected = ITEM_DISPLAY; break;
    case MENU_PAGE_SOUND: selected = ITEM_SOUND; break;
    case MENU_PAGE_CONTROLS: selected = ITEM_CONTROLS; break;
    case MENU_PAGE_RECENT: selected = ITEM_RECENT_GAMES; break;
    case MENU_PAGE_LOAD_GAME: selected = ITEM_LOAD_GAME; break;
    default: menu_close(); return;
    }
    menu_page = MENU_PAGE_MAIN;
    // The item id is used directly as a row number, which holds only while the ids match the order
    // in build_main.
    menu_selected = selected;
    menu_top = 0;
    menu_build();
}

void menu_close(void)
{
    // Writing waits until the menu closes, so stepping through many values causes one save. An
    // unchanged menu writes nothing.
    if (menu_changed) {
        char block[SETTINGS_BLOCK_MAX];
        char message[status_message_size];
        if (settings_menu_block(block, sizeof block) >= 0) {
            settings_save_block(is_menu_setting_key, block, message, sizeof message);
            show_save_message(message);
        }
        menu_changed = 0;
    }
    menu_open = 0;
    if (env.hold_until_released)
        env.hold_until_released();
    if (env.audio_clear)
        env.audio_clear();
}

void menu_key(int32_t keycode)
{
    int count = menu_item_count;
    switch (keycode) {
    case SDLK_UP:
        // Adding count before the remainder keeps it from going negative: row 0 of 12 gives 11.
        if (count > 0)
            menu_selected = (menu_selected + count - 1) % count;
        return;
    case SDLK_DOWN:
        if (count > 0)
            menu_selected = (menu_selected + 1) % count;
        return;
    case SDLK_HOME: menu_selected = 0; return;
    case SDLK_END: menu_selected = count > 0 ? count - 1 : 0; return;
    case SDLK_PAGEUP:
    case SDLK_PAGEDOWN: {
        int rows = visible_rows_now();
        long s = static_cast<long>(menu_selected) + (keycode == SDLK_PAGEUP ? -rows : rows);
        // Paging stops at the ends instead of wrapping. The lower limit is applied last, so an
        // empty list, where count - 1 is -1, ends at 0.
        if (s > count - 1)
            s = count - 1;
        if (s < 0)
            s = 0;
        menu_selected = static_cast<int32_t>(s);
        return;
    }
    case SDLK_RIGHT: menu_activate(+1); return;
    case SDLK_LEFT:
        // In the file list Left goes up a folder by activating the first row, and does nothing
        // when there is no parent entry.
        if (menu_page != MENU_PAGE_LOAD_GAME) {
            menu_activate(-1);
        } else if (count > 0 && list_starts_with_up()) {
            menu_selected = 0;
            menu_activate(0);
        }
        return;
    case SDLK_RETURN:
    case SDLK_SPACE:
    case SDLK_KP_ENTER: menu_activate(0); return;
    case SDLK_ESCAPE: menu_back(); return;
    case SDLK_BACKSPACE:
        // Backspace climbs one folder at a time and leaves the page only where the list has no
        // parent entry.
        if (menu_page == MENU_PAGE_LOAD_GAME && list_starts_with_up()) {
            menu_selected = 0;
            menu_activate(0);
        } else {
            menu_back();
        }
        return;
    default: break;
    }
    // What remains is the jump by first letter in the file list. Key codes above 127 are left out
    // because only plain letters and digits are compared.
    if (menu_page != MENU_PAGE_LOAD_GAME || keycode < 0 || keycode > 127 || count <= 0)
        return;
    char c = lower_ascii(keycode);
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
        return;
    // Starts after the selected row and ends on it, so pressing a letter again moves to the next
    // match. With 5 rows and row 3 selected the order is 4, 0, 1, 2, 3.
    for (int k = 1; k <= count; k++) {
        int i = (menu_selected + k) % count;
        if (lower_ascii(static_cast<unsigned char>(menu_items[i].label[0])) == c) {
            menu_selected = i;
            return;
        }
    }
}
