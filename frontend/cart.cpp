// Cartridge open, the recent list and the game name.
#include "frontend/cart.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "core/autostart.h"
#include "core/console.h"
#include "frontend/audio.h"
#include "frontend/firmware.h"
#include "frontend/mainloop.h"
#include "frontend/present.h"
#include "frontend/screenshot.h"
#include "frontend/settings.h"
#include "frontend/slots.h"
#include "frontend/status.h"
#include "link/serial_peer.h"
#include "link/weblink.h"

int auto_press_frame = -1;
uint32_t nvram_next_save;
char recent_list[recent_max][recent_path_size];
int recent_count;

namespace {

constexpr size_t recent_line_size = 1100; // lines of up to 1,099 characters
constexpr size_t cart_title_size = 700;
constexpr uint32_t nvram_save_every_ms = 30000; // the periodic extended-RAM save

SDL_Window *cart_window;

void recent_save(void)
{
    char path[folder_size + 16];
    recent_file_path(path, sizeof path);
    std::FILE *f = std::fopen(path, "w");
    if (!f)
        return;
    for (int i = 0; i < recent_count; i++)
        std::fprintf(f, "%s\n", recent_list[i]);
    std::fclose(f);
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
    std::FILE *f = std::fopen(path, "r");
    if (!f)
        return;
    char line[recent_line_size];
    while (recent_count < recent_max && std::fgets(line, sizeof line, f)) {
        line[std::strcspn(line, "\r\n")] = 0;
        line[recent_path_size - 1] = 0; // paths are kept to 1,023 characters
        if (!line[0])
            continue;
        std::FILE *probe = std::fopen(line, "rb");
        if (!probe)
            continue;
        std::fclose(probe);
        std::memcpy(recent_list[recent_count], line, recent_path_size);
        recent_count++;
    }
    std::fclose(f);
}
