// Cartridge open and the game name.
#include "frontend/cart.h"

#include <SDL.h>

#include <cstdio>
#include <cstring>

#include "core/autostart.h"
#include "core/console.h"
#include "frontend/audio.h"
#include "frontend/mainloop.h"
#include "frontend/present.h"
#include "frontend/settings.h"
#include "frontend/status.h"
#include "link/serial_peer.h"
#include "link/weblink.h"

int auto_press_frame = -1;
uint32_t nvram_next_save;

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
    std::snprintf(out, size, "%s", name);
    char *dot = std::strrchr(out, '.');
    if (dot)
        *dot = 0;
}

void game_name(char *out)
{
    game_name_of(settings.rom, out, game_name_size);
}

// The minimal road: load, reset, choose the serial peer, arm the automatic start. The extended-RAM file,
// the recent list and the window title join here.
int cart_open(const char *path)
{
    if (path && path[0]) {
        char message[512];
        if (cart_load_file(0, path, message, sizeof message) != 0) {
            show_message("%s", message);
            return -1;
        }
        if (path != settings.rom)
            std::snprintf(settings.rom, sizeof settings.rom, "%s", path);
    }
    console_reset();
    audio_clear();
    weblink_mode = peer_choose(1) == PEER_WEBLINK;
    if (weblink_mode)
        weblink_reset();
    console_set_serial_tx(serial_out_route, nullptr);
    auto_press_frame = -1;
    autostart_arm(settings.autostart);
    nvram_next_save = SDL_GetTicks() + nvram_save_interval_ms;
    ghost_reset();
    return 0;
}
