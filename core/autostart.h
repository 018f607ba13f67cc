// Automatic cartridge start: watches the LCD for the firmware's main menu and, once it
// has settled, holds a stylus tap on the menu's cartridge entry for a few frames.
#pragma once

#include <cstddef>
#include <cstdint>

// One sampled pixel of the main-menu screen: an offset into the 200 x 160 shade
// buffer (y x 200 + x) and the shade (0-4) the firmware draws there.
struct menu_point {
    uint16_t offset;
    uint8_t shade;
    uint8_t zero;
};

static_assert(sizeof(menu_point) == 4, "menu_signature rows are 4 bytes");
static_assert(offsetof(menu_point, offset) == 0);
static_assert(offsetof(menu_point, shade) == 2);
static_assert(offsetof(menu_point, zero) == 3);

// The main-menu screen signature, sorted by offset.
extern const menu_point menu_signature[];
extern const size_t menu_signature_count;

// Where the firmware's main menu shows the cartridge entry.
enum { AUTOSTART_TAP_X = 30, AUTOSTART_TAP_Y = 40 };

// on != 0: start watching for the menu; 0: switch off. Both counters restart.
void autostart_arm(int on);
// 1 from arming until the last tap frame has been answered.
int autostart_busy(void);
// 1 when the shade buffer shows the main menu (at least 97 % of the signature matches).
int autostart_menu_visible(const uint8_t *shade_buffer);
// Called once per frame with the previous frame's picture, before the frame runs.
// Returns 1 when the stylus must be held down at (*x, *y) during the coming frame.
int autostart_step(const uint8_t *shade_buffer, int *x, int *y);
