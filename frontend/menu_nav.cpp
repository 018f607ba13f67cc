// Controller navigation of the menu.
#include "frontend/menu_nav.h"

#include "frontend/menu.h"

namespace {

// The device in a slot, found among SDL's devices by the controller code's slot numbers.
SDL_GameController *slot_controller(int slot)
{
    // An instance id below 0 means SDL no longer knows the device at that index, so the entry is
    // skipped. When nothing matches the slot, the result is null.
    for (int i = 0; i < SDL_NumJoysticks(); i++) {
        SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(i);
        if (id >= 0 && device_slot(id, 1) == slot)
            return SDL_GameControllerFromInstanceID(id);
    }
    return nullptr;
}

SDL_Joystick *slot_joystick(int slot)
{
    // The same walk, but device_slot is asked with 0, so this finds a slot's raw joystick and not
    // its game controller.
    for (int i = 0; i < SDL_NumJoysticks(); i++) {
        SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(i);
        if (id >= 0 && device_slot(id, 0) == slot)
            return SDL_JoystickFromInstanceID(id);
    }
    return nullptr;
}

} // namespace

device_access menu_devices = {slot_controller, slot_joystick, device_slot, is_controller_joystick, device_count};

namespace {

// SDL axes run from -32768 to 32767, so a stick must be pushed to about 73 percent before it
// counts as a direction.
constexpr int stick_threshold = 24000;

struct {
    // The bits of the previous step; a bit counts as newly pressed only when it is missing here.
    int held;
    int stale; // directions held at the opening: no repeat until they are let go
    uint32_t deadline;
    int combo;
} nav;

int axis_bits(int x, int y)
{
    // Up is negative y in SDL. The comparisons are strict, so exactly 24000 gives nothing, and a
    // diagonal such as (30000, -30000) gives NAV_UP and NAV_RIGHT together.
    int bits = 0;
    if (y < -stick_threshold)
        bits |= NAV_UP;
    if (y > stick_threshold)
        bits |= NAV_DOWN;
    if (x < -stick_threshold)
        bits |= NAV_LEFT;
    if (x > stick_threshold)
        bits |= NAV_RIGHT;
    return bits;
}

} // namespace

int nav_bits_of_controller(SDL_GameController *c)
{
    int bits = axis_bits(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTX),
                         SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTY));
    if (SDL_GameControllerGetButton(c, SDL_CONTROLLER_BUTTON_DPAD_UP))
        bits |= NAV_UP;
    if (SDL_GameControllerGetButton(c, SDL_CONTROLLER_BUTTON_DPAD_DOWN))
        bits |= NAV_DOWN;
    if (SDL_GameControllerGetButton(c, SDL_CONTROLLER_BUTTON_DPAD_LEFT))
        bits |= NAV_LEFT;
    if (SDL_GameControllerGetButton(c, SDL_CONTROLLER_BUTTON_DPAD_RIGHT))
        bits |= NAV_RIGHT;
    if (SDL_GameControllerGetButton(c, SDL_CONTROLLER_BUTTON_A))
        bits |= NAV_SELECT;
    if (SDL_GameControllerGetButton(c, SDL_CONTROLLER_BUTTON_B))
        bits |= NAV_BACK;
    if (SDL_GameControllerGetButton(c, SDL_CONTROLLER_BUTTON_START))
        bits |= NAV_CLOSE;
    return bits;
}

int nav_bits_of_joystick(SDL_Joystick *j)
{
    // Raw joysticks differ in what they have, so axes, hat and buttons are each checked against
    // the device's count before being read. A missing axis reads as 0, the centre.
    int axes = SDL_JoystickNumAxes(j);
    int bits = axis_bits(axes > 0 ? SDL_JoystickGetAxis(j, 0) : 0, axes > 1 ? SDL_JoystickGetAxis(j, 1) : 0);
    if (SDL_JoystickNumHats(j) > 0) {
        Uint8 hat = SDL_JoystickGetHat(j, 0);
        if (hat & SDL_HAT_UP)
            bits |= NAV_UP;
        if (hat & SDL_HAT_DOWN)
            bits |= NAV_DOWN;
        if (hat & SDL_HAT_LEFT)
            bits |= NAV_LEFT;
        if (hat & SDL_HAT_RIGHT)
            bits |= NAV_RIGHT;
    }
    int buttons = SDL_JoystickNumButtons(j);
    if (buttons > 0 && SDL_JoystickGetButton(j, 0))
        bits |= NAV_SELECT;
    if (buttons > 1 && SDL_JoystickGetButton(j, 1))
        bits |= NAV_BACK;
    if (buttons > 7 && SDL_JoystickGetButton(j, 7))
        bits |= NAV_CLOSE;
    return bits;
}

int device_nav_bits(void)
{
    // The bits of all slots are merged, so any device can steer the menu. Where a slot yields both
    // kinds of device, only the game controller is read.
    int bits = 0;
    for (int slot = 0; slot < device_slot_count; slot++) {
        SDL_GameController *c = menu_devices.controller ? menu_devices.controller(slot) : nullptr;
        SDL_Joystick *j = menu_devices.joystick ? menu_devices.joystick(slot) : nullptr;
        if (c)
            bits |= nav_bits_of_controller(c);
        else if (j)
            bits |= nav_bits_of_joystick(j);
    }
    return bits;
}

int combo_held_by_controller(SDL_GameController *c)
{
    return SDL_GameControllerGetButton(c, SDL_CONTROLLER_BUTTON_BACK) &&
           SDL_GameControllerGetButton(c, SDL_CONTROLLER_BUTTON_START);
}

int combo_held_by_joystick(SDL_Joystick *j)
{
    return SDL_JoystickNumButtons(j) >= 8 && SDL_JoystickGetButton(j, 6) && SDL_JoystickGetButton(j, 7);
}

void menu_nav_reset_to(int held_bits)
{
    // Marking the held bits as already seen keeps them from being fresh at the next step.
    // nav.combo is left as it is, because it follows the opening combination separately.
    nav.held = held_bits;
    nav.stale = held_bits & NAV_DIRECTIONS;
    nav.deadline = 0;
}

void menu_nav_reset(void)
{
    menu_nav_reset_to(device_nav_bits());
}

int menu_nav_step(int cur, uint32_t now)
{
    // Down pressed at 1000 ms is returned at once and sets the deadline to 1350. Still held at
    // 1350 it is returned again, then every 90 ms at the earliest.
    int fresh = cur & ~nav.held;
    // A direction held since the opening stays without effect until it is let go, repeats included.
    nav.stale &= cur;
    int repeating = cur & NAV_DIRECTIONS & ~nav.stale;
    int result = fresh;
    // A new direction restarts the delay for all held directions. The deadline test below uses a
    // signed difference, so it still works when the millisecond counter wraps to 0.
    if (fresh & NAV_DIRECTIONS) {
        nav.deadline = now + nav_repeat_delay_ms;
    } else if (repeating && static_cast<int32_t>(now - nav.deadline) >= 0) {
        result = fresh | repeating;
        nav.deadline = now + nav_repeat_every_ms;
    }
    nav.held = cur;
    return result;
}

int menu_nav_poll(uint32_t now)
{
    return menu_nav_step(device_nav_bits(), now);
}

int menu_combo_step(int held_now)
{
    // Only the change from not held to held counts, so holding the buttons down gives a single 1.
    int pressed = held_now && !nav.combo;
    nav.combo = held_now;
    return pressed;
}

int menu_combo_pressed(void)
{
    // Both buttons must be down on the same device; Back on one and Start on another do not add
    // up. The loop stops at the first device that holds them.
    int held = 0;
    for (int slot = 0; slot < device_slot_count && !held; slot++) {
        SDL_GameController *c = menu_devices.controller ? menu_devices.controller(slot) : nullptr;
        SDL_Joystick *j = menu_devices.joystick ? menu_devices.joystick(slot) : nullptr;
        if (c)
            held = combo_held_by_controller(c);
        else if (j)
            held = combo_held_by_joystick(j);
    }
    return menu_combo_step(held);
}

void menu_nav_apply(int bits)
{
    int n = menu_item_count;
    // The n > 0 test prevents a division by zero. Adding n - 1 instead of subtracting 1 keeps the
    // value from going negative: with 5 items, up from 0 gives 4 % 5 = 4.
    if ((bits & NAV_UP) && n > 0)
        menu_selected = (menu_selected + n - 1) % n;
    if ((bits & NAV_DOWN) && n > 0)
        menu_selected = (menu_selected + 1) % n;
    if (bits & NAV_LEFT)
        menu_activate(-1);
    if ((bits & NAV_RIGHT) && menu_open)
        menu_activate(+1);
    // menu_open is read again here because the left or right activation above may have changed it.
    // Of the three remaining bits only one acts per call: select before back before close.
    if (!menu_open)
        return;
    if (bits & NAV_SELECT)
        menu_activate(0);
    else if (bits & NAV_BACK)
        menu_back();
    else if (bits & NAV_CLOSE)
        menu_close();
}
