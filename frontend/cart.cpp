// Cartridge open, the recent list and the game name.
#include "frontend/cart.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "core/autostart.h"
#include "core/console.h"
#include "frontend/audio.h"
#include "frontend/browser.h"
#include "frontend/firmware.h"
#include "frontend/mainloop.h"
#include "frontend/present.h"
#include "frontend/screenshot.h"
#include "frontend/settings.h"
#include "frontend/slots.h"
#include "frontend/status.h"
#include "link/serial_peer.h"
#include "link/weblink.h"
#include "platform/file_read.h"
#include "platform/file_replace.h"

int auto_press_frame = -1;
uint32_t nvram_next_save;
char recent_list[recent_max][recent_path_size];
int recent_count;

namespace {

constexpr size_t cart_title_size = 700;
constexpr uint32_t nvram_save_every_ms = 30000; // the periodic extended-RAM save

SDL_Window *cart_window;

// Replaces recent.txt whole, so that a failed write never leaves it half written.
void recent_save(void)
{
    char path[folder_size + 16];
    recent_file_path(path, sizeof path);
    std::string text;
    for (int i = 0; i < recent_count; i++) {
        text += recent_list[i];
        text += '\n';
    }
    char message[folder_size + 200];
    if (file_replace_all(path, text.data(), text.size(), message, sizeof message) != 0)
        show_message("Could not write %s", path);
}

// Whether a recent entry stays in the list: a file that opens for reading stays; so does one whose folder is
// missing (an unmounted drive or a removed card may come back), while one whose folder is there but the file
// gone (or no file one can read) goes.
bool recent_entry_kept(const char *path)
{
    if (std::FILE *f = file_open_read(path, nullptr)) {
        std::fclose(f);
        return true;
    }
    const char *last = nullptr;
    for (const char *p = path; *p; p++)
        if (path_is_separator(*p))
            last = p;
    if (!last)
        return false; // in the current folder, which is there
    std::string folder(path, static_cast<size_t>(last - path));
    if (folder.empty())
        folder = std::string(path, 1); // the root
    return file_kind(folder.c_str()) == FILE_KIND_NONE;
}

} // namespace

void game_name_of(const char *rom, char *out, size_t size)
{
    if (!rom[0]) {
        std::snprintf(out, size, "console");
        return;
    }
    const char *name = rom;
    for (const char *p = rom; *p; p++)
        if (*p == '/' || *p == '\\')
            name = p + 1;
    // The name is cut to the buffer, as the window title and file names take it.
    size_t n = std::strlen(name);
    if (n > size - 1)
        n = size - 1;
    std::memcpy(out, name, n);
    out[n] = 0;
    char *dot = std::strrchr(out, '.');
    if (dot)
        *dot = 0;
}

void game_name(char *out)
{
    game_name_of(settings.rom, out, game_name_size);
}

void cart_set_window(SDL_Window *window)
{
    cart_window = window;
}

int cart_open(const char *path_in)
{
    nvram_file_sync(1);
    const bool given = path_in && path_in[0];
    // The caller may hand over a recent-list entry or the rom setting itself, both rewritten below.
    const std::string copy = given ? path_in : "";
    const char *path = copy.c_str();
    // A path cut to fit would name another file (and share its save states): a longer one is not opened.
    if (given && copy.size() >= sizeof settings.rom) {
        show_message("rom: longer than %zu characters, not used", sizeof settings.rom - 1);
        return -1;
    }
    if (given) {
        char message[512];
        if (cart_load_file(0, path, message, sizeof message) != 0) {
            show_message("%s", message);
            return -1;
        }
        std::snprintf(settings.rom, sizeof settings.rom, "%s", path);
    }

    std::memset(console_nvram(), 0, console_nvram_size());
    nvram_file_sync(0);
    nvram_mark_loaded();
    nvram_next_save = SDL_GetTicks() + nvram_save_every_ms;
    console_reset();
    auto_press_frame = settings.nvram && nvram_had_data() ? frames_run + 3 : -1;

    weblink_mode = peer_choose(1) == PEER_WEBLINK;
    weblink_reset();
    autostart_arm(settings.autostart && settings.rom[0] ? 1 : 0);

    if (given) {
        recent_count = recent_insert(recent_list, recent_count, path);
        recent_save();
    }
    console_set_serial_tx(serial_out_route, nullptr);
    ghost_reset();
    audio_clear();

    char title[cart_title_size];
    char game[game_name_size];
    game_name(game);
    // Screenshots from now on carry the new game's name.
    screenshot_set_names(settings.screenshot_dir, game);
    std::snprintf(title, sizeof title, "pondrel - %s", settings.rom[0] ? game : "Handheld (no cartridge)");
    if (cart_window)
        SDL_SetWindowTitle(cart_window, title);
    return 0;
}

// --- Recent list ------------------------------------------------------------------------------------------

int recent_insert(char (*list)[recent_path_size], int count, const char *path_in)
{
    // The path may be one of the entries, which move below.
    char path[recent_path_size];
    std::snprintf(path, sizeof path, "%s", path_in);
    int idx = count;
    for (int i = 0; i < count; i++)
        if (std::strcmp(list[i], path) == 0) {
            idx = i;
            break;
        }
    if (idx == count && count < recent_max)
        count++;
    for (int j = (idx < recent_max - 1 ? idx : recent_max - 1) - 1; j >= 0; j--)
        std::memcpy(list[j + 1], list[j], recent_path_size);
    std::snprintf(list[0], recent_path_size, "%s", path);
    return count;
}

void recent_file_path(char *out, size_t size)
{
    std::snprintf(out, size, "%srecent.txt", user_folder());
}

void recent_load(void)
{
    recent_count = 0;
    char path[folder_size + 16];
    recent_file_path(path, sizeof path);
    std::FILE *f = file_open_read(path, nullptr);
    if (!f)
        return;
    // A line longer than a path can be is no entry: it is skipped whole, never cut into another path.
    char line[recent_path_size];
    long length;
    while (recent_count < recent_max && (length = file_read_line(f, line, sizeof line, nullptr)) != FILE_LINE_END) {
        if (length == FILE_LINE_TOO_LONG)
            continue;
        line[std::strcspn(line, "\r")] = 0;
        if (!line[0] || !recent_entry_kept(line))
            continue;
        std::memcpy(recent_list[recent_count], line, recent_path_size);
        recent_count++;
    }
    std::fclose(f);
}
