#include "core/autostart.h"

// Sample points of the main menu as the frame runner renders it after the firmware has
// started. Only the opening points of the screen are recorded here; more rows can be
// appended (keeping the offsets sorted) and the match threshold scales with the count.
const menu_point menu_signature[] = {
    {0, 4, 0},    {87, 4, 0},   {175, 4, 0},  {263, 4, 0},  {350, 4, 0},  {438, 4, 0},  {526, 4, 0},
    {613, 4, 0},  {701, 4, 0},  {790, 4, 0},  {878, 4, 0},  {968, 4, 0},  {1056, 4, 0}, {1148, 4, 0},
    {1235, 4, 0}, {1329, 4, 0}, {1400, 1, 0}, {1430, 4, 0}, {1524, 4, 0}, {1601, 0, 0},
};
const size_t menu_signature_count = sizeof(menu_signature) / sizeof(menu_signature[0]);

namespace {

enum : int {
    PHASE_OFF = 0,
    PHASE_WATCHING = 1,
    PHASE_WAITING = 2,
    PHASE_TAPPING = 3,
    PHASE_DONE = 4,
};

// The menu has to be seen on this many frames in a row before it counts as settled.
constexpr int MATCHES_NEEDED = 3;
// Frames between recognising the menu and touching it, and frames the touch is held;
// the firmware polls the touch screen slower than once per frame.
constexpr int WAIT_FRAMES = 8;
constexpr int TAP_FRAMES = 8;
// About 50 s of watching; a firmware that never shows the menu is left alone after that.
constexpr int GIVE_UP_CALLS = 3000;
constexpr int SHADE_BUFFER_SIZE = 200 * 160;

struct autostart_block {
    int phase;
    int phase_counter;
    int calls;
};

autostart_block as;

} // namespace

void autostart_arm(int on)
{
    as.phase = on ? PHASE_WATCHING : PHASE_OFF;
    as.phase_counter = 0;
    as.calls = 0;
}

int autostart_busy(void)
{
    return as.phase == PHASE_WATCHING || as.phase == PHASE_WAITING || as.phase == PHASE_TAPPING;
}

int autostart_menu_visible(const uint8_t *shade_buffer)
{
    size_t count = 0;
    for (size_t i = 0; i < menu_signature_count; i++) {
        const menu_point &p = menu_signature[i];
        if (p.offset < SHADE_BUFFER_SIZE && shade_buffer[p.offset] == p.shade)
            count++;
    }
    // Up to 3 % of the points may differ (a blinking cursor, the clock).
    return count * 100 >= 97 * menu_signature_count ? 1 : 0;
}

int autostart_step(const uint8_t *shade_buffer, int *x, int *y)
{
    const int n = as.calls;
    // Only the comparison with GIVE_UP_CALLS reads the count, so it may stop there
    // instead of running on (and overflowing) during a long run.
    if (as.calls < GIVE_UP_CALLS)
        as.calls++;
    switch (as.phase) {
    case PHASE_TAPPING:
        *x = AUTOSTART_TAP_X;
        *y = AUTOSTART_TAP_Y;
        if (as.phase_counter >= TAP_FRAMES - 1)
            as.phase = PHASE_DONE;
        as.phase_counter++;
        return 1;
    case PHASE_WAITING:
        if (as.phase_counter++ >= WAIT_FRAMES - 1) {
            as.phase = PHASE_TAPPING;
            as.phase_counter = 0;
        }
        return 0;
    case PHASE_WATCHING:
        if (n >= GIVE_UP_CALLS) {
            as.phase = PHASE_DONE;
            return 0;
        }
        as.phase_counter = autostart_menu_visible(shade_buffer) ? as.phase_counter + 1 : 0;
        if (as.phase_counter >= MATCHES_NEEDED) {
            as.phase = PHASE_WAITING;
            as.phase_counter = 0;
        }
        return 0;
    default: return 0;
    }
}
