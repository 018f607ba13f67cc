// Game controllers and joysticks, and the per-iteration input summary.
#include "frontend/controllers.h"

#include "frontend/bindings.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Keeps SDL devices open in a fixed table of slots and turns them, with the keyboard, into one
// pad_state through the binding tables. Hot-plug events reach device_open and device_close; a slot
// holds either a controller or a raw joystick, recognised afterwards by its instance id, because
// device indexes shift as devices come and go. input_poll reads whatever the slots hold at that
// moment. The virtual controller is attached through SDL, so its input takes the same route as a
// real pad's, and vpad_feed has to run before input_poll for its values to count in that
// iteration.
struct device_slots {
    SDL_GameController *controller[device_slot_count];
    SDL_Joystick *joystick[device_slot_count];
};
device_slots slots;

// Null until a hook is installed; device_report tests it before each call.
device_message_fn message_hook;

// An open of the virtual device separate from the slot table's. SDL counts opens, so both can hold
// the device and each closes its own.
SDL_Joystick *vpad;

const uint8_t *sdl_keyboard_state(int *numkeys)
{
    return SDL_GetKeyboardState(numkeys);
}

// Goes through the joystick beneath the controller, since SDL's removal events carry joystick
// instance ids for controllers as well.
SDL_JoystickID controller_id(SDL_GameController *c)
{
    return SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(c));
}

bool slot_has_id(int i, SDL_JoystickID id)
{
    if (slots.controller[i] && controller_id(slots.controller[i]) == id)
        return true;
    return slots.joystick[i] && SDL_JoystickInstanceID(slots.joystick[i]) == id;
}

// Scancode 0 marks an unused binding. The range test comes before the array read, so a binding
// past the end of the array, such as 600 with 512 keys, counts as up.
bool key_down(const uint8_t *keys, int numkeys, uint32_t scancode)
{
    return scancode != 0 && scancode < static_cast<uint32_t>(numkeys) && keys[scancode];
}

// Raw-joystick bindings share the table with controller bindings; their kinds give false here, and
// the controller kinds give false in joystick_input_held.
bool controller_input_held(SDL_GameController *c, const pad_input &in)
{
    if (in.kind == PAD_BUTTON)
        return SDL_GameControllerGetButton(c, static_cast<SDL_GameControllerButton>(in.index)) != 0;
    if (in.kind != PAD_AXIS)
        return false;
    int v = SDL_GameControllerGetAxis(c, static_cast<SDL_GameControllerAxis>(in.index));
    if (in.value > 0) {
        // Triggers need a longer pull than sticks: a reading of 14,000 holds a stick binding but
        // not a trigger binding.
        bool trigger = in.index == SDL_CONTROLLER_AXIS_TRIGGERLEFT || in.index == SDL_CONTROLLER_AXIS_TRIGGERRIGHT;
        return v > (trigger ? trigger_threshold : axis_threshold);
    }
    return v < -axis_threshold;
}

// One binding table serves joysticks of any shape, so each index is checked against what this
// device has: button 5 on a three-button stick is simply not held.
bool joystick_input_held(SDL_Joystick *j, const pad_input &in)
{
    switch (in.kind) {
    case PAD_JOY_BUTTON: return in.index < SDL_JoystickNumButtons(j) && SDL_JoystickGetButton(j, in.index) != 0;
    case PAD_JOY_AXIS: {
        if (in.index >= SDL_JoystickNumAxes(j))
            return false;
        int v = SDL_JoystickGetAxis(j, in.index);
        return in.value > 0 ? v > axis_threshold : v < -axis_threshold;
    }
    // The value is a mask of hat directions. A diagonal sets two bits, so up-right (3) holds both
    // an up binding (1) and a right binding (2).
    case PAD_JOY_HAT: return in.index < SDL_JoystickNumHats(j) && (SDL_JoystickGetHat(j, in.index) & in.value) != 0;
    default: return false;
    }
}

// Leaves the field alone inside the dead zone, so a centred pad in a later slot does not wipe out
// a deflected one. When two are deflected, the later slot wins.
void read_stick(SDL_GameController *c, SDL_GameControllerAxis axis, float *field)
{
    int outside = 0;
    float v = stick_value(SDL_GameControllerGetAxis(c, axis), &outside);
    if (outside)
        *field = v;
}

} // namespace

const uint8_t *(*input_keyboard_state)(int *numkeys) = sdl_keyboard_state;

void set_device_message_hook(device_message_fn hook)
{
    message_hook = hook;
}

// The do/while makes the macro a single statement after an if. Its arguments are not evaluated
// when no hook is installed.
#define device_report(...)                                                                                             \
    do {                                                                                                               \
        if (message_hook)                                                                                              \
            message_hook(__VA_ARGS__);                                                                                 \
    } while (0)

// SDL puts a device index in the added events but an instance id in the removed ones, which is why
// device_open and device_close take different arguments. A second removal event for the same
// device matches no slot and does nothing.
void device_event(const SDL_Event *event)
{
    switch (event->type) {
    case SDL_JOYDEVICEADDED:
        // A mapped device also sends a controller-added event, which opens it.
        if (!SDL_IsGameController(event->jdevice.which))
            device_open(event->jdevice.which);
        break;
    case SDL_CONTROLLERDEVICEADDED: device_open(event->cdevice.which); break;
    case SDL_JOYDEVICEREMOVED: device_close(event->jdevice.which); break;
    case SDL_CONTROLLERDEVICEREMOVED: device_close(event->cdevice.which); break;
    default: break;
    }
}

void device_open(int device_index)
{
    SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(device_index);
    if (id < 0)
        return;
    int free_slot = -1;
    // Runs through the whole table even after a free slot turns up, because the same device may
    // already sit in a later slot.
    for (int i = 0; i < device_slot_count; i++) {
        if (slot_has_id(i, id))
            return;
        if (free_slot < 0 && !slots.controller[i] && !slots.joystick[i])
            free_slot = i;
    }
    // With all eight slots taken, a further device is ignored without a message.
    if (free_slot < 0)
        return;
    if (SDL_IsGameController(device_index)) {
        SDL_GameController *c = SDL_GameControllerOpen(device_index);
        if (!c)
            return;
        slots.controller[free_slot] = c;
        const char *name = SDL_GameControllerName(c);
        device_report("Controller connected: %s", name ? name : "");
        return;
    }
    SDL_Joystick *j = SDL_JoystickOpen(device_index);
    if (!j)
        return;
    slots.joystick[free_slot] = j;
    const char *name = SDL_JoystickName(j);
    device_report("Joystick connected (generic mapping): %s", name ? name : "");
}

// Empties the slot in place and leaves the others where they are, so the remaining devices keep
// their slot numbers; the gap goes to the next device opened.
void device_close(SDL_JoystickID instance_id)
{
    for (int i = 0; i < device_slot_count; i++) {
        if (slots.controller[i] && controller_id(slots.controller[i]) == instance_id) {
            SDL_GameControllerClose(slots.controller[i]);
            slots.controller[i] = nullptr;
            device_report("Controller disconnected");
        }
        if (slots.joystick[i] && SDL_JoystickInstanceID(slots.joystick[i]) == instance_id) {
            SDL_JoystickClose(slots.joystick[i]);
            slots.joystick[i] = nullptr;
            device_report("Joystick disconnected");
        }
    }
}

int device_count(void)
{
    int n = 0;
    for (int i = 0; i < device_slot_count; i++)
        if (slots.controller[i] || slots.joystick[i])
            n++;
    return n;
}

// The two kinds are searched apart: a device open as a game controller is not found with
// want_controller 0.
int device_slot(SDL_JoystickID instance_id, int want_controller)
{
    for (int i = 0; i < device_slot_count; i++) {
        if (want_controller) {
            if (slots.controller[i] && controller_id(slots.controller[i]) == instance_id)
                return i;
        } else if (slots.joystick[i] && SDL_JoystickInstanceID(slots.joystick[i]) == instance_id) {
            return i;
        }
    }
    return -1;
}

// Answers from the slots, not from SDL, so a mapped device that found no free slot gives 0.
int is_controller_joystick(SDL_JoystickID instance_id)
{
    return device_slot(instance_id, 1) >= 0;
}

void devices_close_all(void)
{
    for (int i = 0; i < device_slot_count; i++) {
        if (slots.controller[i])
            SDL_GameControllerClose(slots.controller[i]);
        if (slots.joystick[i])
            SDL_JoystickClose(slots.joystick[i]);
    }
    std::memset(&slots, 0, sizeof slots);
}

// Subtracts the threshold before scaling, so the value grows from 0 at the edge of the dead zone
// without a jump. 22,384 gives (22,384 - 12,000) / 20,768 = 0.5, and exactly 12,000 still counts
// as inside.
float stick_value(int16_t raw, int *outside)
{
    // The magnitude as an unsigned 16-bit number, so that -32,768 gives 32,768 and full deflection.
    uint16_t m = static_cast<uint16_t>(raw < 0 ? -static_cast<int>(raw) : raw);
    *outside = m > axis_threshold;
    if (!*outside)
        return 0.0f;
    float v = static_cast<float>(m - axis_threshold) / stick_range;
    return raw < 0 ? -v : v;
}

// A control is held when any key or any device holds it. The record is cleared first, which gives
// read_stick its centred default.
void input_poll(pad_state *state)
{
    std::memset(state, 0, sizeof *state);
    int numkeys = 0;
    const uint8_t *keys = input_keyboard_state(&numkeys);
    bool held[CONTROL_COUNT] = {};
    if (keys)
        for (int c = 0; c < CONTROL_COUNT; c++)
            for (int k = 0; k < KEYS_PER_CONTROL; k++)
                if (key_down(keys, numkeys, bindings.key_bindings[c][k]))
                    held[c] = true;

    for (int i = 0; i < device_slot_count; i++) {
        if (SDL_GameController *gc = slots.controller[i]) {
            // Once a control is held, its remaining bindings are skipped, so a later device can
            // add to the held set but not release anything.
            for (int c = 0; c < CONTROL_COUNT; c++)
                for (int s = 0; s < PADS_PER_CONTROL && !held[c]; s++)
                    held[c] = controller_input_held(gc, bindings.pad_bindings[c][s]);
            read_stick(gc, SDL_CONTROLLER_AXIS_RIGHTX, &state->stick_x);
            read_stick(gc, SDL_CONTROLLER_AXIS_RIGHTY, &state->stick_y);
        } else if (SDL_Joystick *j = slots.joystick[i]) {
            // Raw joysticks feed only the controls; stick_x and stick_y come from game controllers
            // alone.
            for (int c = 0; c < CONTROL_COUNT; c++)
                for (int s = 0; s < PADS_PER_CONTROL && !held[c]; s++)
                    held[c] = joystick_input_held(j, bindings.pad_bindings[c][s]);
        }
    }

    for (int c = 0; c < CONTROL_COUNT; c++)
        if (held[c])
            state->buttons |= console_button_bits[c];
    state->stylus = held[CONTROL_STYLUS];
    state->fast_forward = held[CONTROL_FASTFORWARD];
}

// --- The virtual controller ---------------------------------------------------------------------------------

enum { vpad_axes = 6, vpad_buttons = 21, vpad_stylus_button = 10 };

int vpad_attach(void)
{
    int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, vpad_axes, vpad_buttons, 0);
    if (index >= 0) {
        // Without an open handle the device could not be fed, so a failed open detaches it again.
        vpad = SDL_JoystickOpen(index);
        if (!vpad)
            SDL_JoystickDetachVirtual(index);
    }
    if (!vpad) {
        std::printf("Virtual controller %s\n", SDL_GetError());
        return 0;
    }
    std::printf("Virtual controller %s\n", "attached (I/J/K/L = right stick, U = stylus)");
    return 1;
}

int vpad_attached(void)
{
    return vpad != nullptr;
}

void vpad_feed(void)
{
    if (vpad) {
        int numkeys = 0;
        const uint8_t *keys = input_keyboard_state(&numkeys);
        auto down = [&](SDL_Scancode sc) { return keys && key_down(keys, numkeys, sc); };
        // L wins over J, and K below wins over I, when both are down. The extremes come out of
        // stick_value as almost 1 and exactly -1.
        int16_t x = down(SDL_SCANCODE_L) ? 32767 : down(SDL_SCANCODE_J) ? -32768 : 0;
        int16_t y = down(SDL_SCANCODE_K) ? 32767 : down(SDL_SCANCODE_I) ? -32768 : 0;
        SDL_JoystickSetVirtualAxis(vpad, SDL_CONTROLLER_AXIS_RIGHTX, x);
        SDL_JoystickSetVirtualAxis(vpad, SDL_CONTROLLER_AXIS_RIGHTY, y);
        SDL_JoystickSetVirtualButton(vpad, vpad_stylus_button, down(SDL_SCANCODE_U) ? 1 : 0);
    }
    // Runs without a virtual controller too, as real devices need the refresh. Values set above
    // reach the device state in this update.
    SDL_JoystickUpdate();
    SDL_GameControllerUpdate();
}

void vpad_detach(void)
{
    if (!vpad)
        return;
    // The id has to be read while the handle is still open; it finds the device again below, where
    // detaching needs its current index.
    SDL_JoystickID id = SDL_JoystickInstanceID(vpad);
    SDL_JoystickClose(vpad);
    vpad = nullptr;
    for (int i = 0; i < SDL_NumJoysticks(); i++)
        if (SDL_JoystickIsVirtual(i) && SDL_JoystickGetDeviceInstanceID(i) == id) {
            // Detaching renumbers the devices, so the loop must not go on. A slot that also holds
            // the device is emptied by device_close when the removal event arrives.
            SDL_JoystickDetachVirtual(i);
            break;
        }
}
