// Cartridge open and the game name.
#include "frontend/cart.h"

#include <cstdio>
#include <cstring>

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
