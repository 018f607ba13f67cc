// The setup wizards.
#include "frontend/wizard.h"

#include "frontend/bindings.h"
#include "frontend/menu.h"
#include "frontend/menu_nav.h"
#include "frontend/overlay.h"
#include "frontend/settings_file.h"
#include "frontend/status.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Walks the user through the controls one step at a time, changing the live bindings as it goes
// and keeping a backup as the way back. Beginning a wizard takes the backup and, for controllers,
// the rest position of the axes; key and controller events then bind, clear, keep or step back.
// Passing the last step saves the bindings, while Escape restores the backup. The current mode,
// step and note sit in one shared state, which the screen functions read to draw the page.
wizard_state wizard;
wizard_axis wizard_controller_axes[8][wizard_pad_axes];
wizard_axis wizard_joystick_axes[8][wizard_joy_axes];

namespace {

// Indexed by step. A control added here needs the step count raised too: too many entries do not
// compile, and too few leave zeros at the end that would be taken for a control.
const int keyboard_order[wizard_keyboard_steps] = {
    CONTROL_UP, CONTROL_DOWN,  CONTROL_LEFT, CONTROL_RIGHT, CONTROL_A,     CONTROL_B,          CONTROL_C,
    CONTROL_D,  CONTROL_PAUSE, CONTROL_MENU, CONTROL_SOUND, CONTROL_POWER, CONTROL_FASTFORWARD};
const int controller_order[wizard_controller_steps] = {
    CONTROL_UP, CONTROL_DOWN,  CONTROL_LEFT, CONTROL_RIGHT, CONTROL_A,     CONTROL_B,      CONTROL_C,
    CONTROL_D,  CONTROL_PAUSE, CONTROL_MENU, CONTROL_SOUND, CONTROL_POWER, CONTROL_STYLUS, CONTROL_FASTFORWARD};

// The two thresholds are kept apart so that one push gives one capture: an axis must come back
// within 7,999 of its rest before a deflection of 24,000 or more counts again. Between the two
// nothing changes.
constexpr int axis_rearm = 7999;
constexpr int axis_capture = 24000;

// Clearing the pointer makes a second call harmless and tells the restore paths that there is
// nothing to put back.
void free_backup(void)
{
    std::free(wizard.backup);
    wizard.backup = nullptr;
}

int steps(void)
{
    return wizard_step_count(wizard.mode);
}

// One step done: the next control, or the end after the last one.
void advance(void)
{
    // The mode must still be set when the last step is passed, since wizard_end picks the block to
    // save from it. The note is cleared here, so callers write theirs after advancing.
    wizard.step++;
    wizard.message[0] = 0;
    if (wizard.step >= steps())
        wizard_end(1);
}

void cancel(void)
{
    if (wizard.backup)
        bindings_restore(wizard.backup);
    show_message("Setup cancelled; controls unchanged");
    free_backup();
    wizard.mode = WIZARD_NONE;
}

// d = value - rest as the magnitude of an unsigned 16-bit difference.
int axis_event(wizard_axis *axis, int axis_number, int value, int is_controller, char *out, size_t size)
{
    // Widened to int, the difference cannot overflow: 32,767 against a rest of -32,768 gives
    // 65,535. With a rest of 0, a value of 25,000 captures the positive direction, and further
    // motion is ignored until the axis re-arms.
    int d = value - axis->rest;
    unsigned magnitude = static_cast<unsigned>(d < 0 ? -d : d); // at most 65,535
    if (magnitude <= static_cast<unsigned>(axis_rearm)) {
        axis->armed = 1;
        return 0;
    }
    if (magnitude < static_cast<unsigned>(axis_capture) || !axis->armed)
        return 0;
    axis->armed = 0;
    // SDL triggers move from 0 upwards, so a negative difference means a trigger that was held
    // when the rest was taken is being let go, not pressed.
    if (is_controller &&
        (axis_number == SDL_CONTROLLER_AXIS_TRIGGERLEFT || axis_number == SDL_CONTROLLER_AXIS_TRIGGERRIGHT) && d < 0)
        return 0;
    pad_input input{static_cast<uint8_t>(is_controller ? PAD_AXIS : PAD_JOY_AXIS), static_cast<uint8_t>(axis_number),
                    static_cast<int8_t>(d > 0 ? 1 : -1)};
    pad_input_text(&input, out, size);
    return 1;
}

// Without the hook the slot is -1, which the range checks in wizard_capture turn into no capture.
int slot_of(int32_t instance, int want_controller)
{
    return menu_devices.slot_of ? menu_devices.slot_of(instance, want_controller) : -1;
}

int under_controller(int32_t instance)
{
    return menu_devices.is_controller_joystick ? menu_devices.is_controller_joystick(instance) : 0;
}

void upper(char *text)
{
    for (; *text; text++)
        if (*text >= 'a' && *text <= 'z')
            *text = static_cast<char>(*text - 'a' + 'A');
}

} // namespace

int wizard_step_count(int mode)
{
    return mode == WIZARD_KEYBOARD ? wizard_keyboard_steps : mode == WIZARD_CONTROLLER ? wizard_controller_steps : 0;
}

// Returns -1 outside the steps of the mode. The event and screen functions check the step first,
// because they use the result as an index into the labels.
int wizard_step_control(int mode, int step)
{
    if (step < 0 || step >= wizard_step_count(mode))
        return -1;
    return mode == WIZARD_KEYBOARD ? keyboard_order[step] : controller_order[step];
}

// The backup must be taken before any step runs, because each step changes the live bindings
// directly. An earlier backup is freed first, so beginning again does not leak it.
void wizard_begin(int mode)
{
    free_backup();
    wizard.backup = std::malloc(bindings_size());
    if (wizard.backup)
        bindings_backup(wizard.backup);
    wizard.mode = mode;
    wizard.step = 0;
    wizard.message[0] = 0;
    if (mode == WIZARD_CONTROLLER)
        wizard_rest_snapshot();
    if (menu_environment.audio_clear)
        menu_environment.audio_clear();
}

void wizard_end(int saved)
{
    if (saved) {
        char block[SETTINGS_BLOCK_MAX];
        char message[status_message_size];
        // Read before the mode is reset below; it selects the block text and the matching key test
        // together, so the two must stay of the same kind.
        int keyboard = wizard.mode == WIZARD_KEYBOARD;
        int length = keyboard ? settings_keys_block(settings_header_keyboard, block, sizeof block)
                              : settings_pads_block(settings_header_controller, block, sizeof block);
        if (length >= 0) {
            settings_save_block(keyboard ? is_key_binding_key : is_pad_binding_key, block, message, sizeof message);
            // The text goes through "%s" so that a percent sign in it is not taken as a format.
            show_message("%s", message);
        }
    } else {
        if (wizard.backup)
            bindings_restore(wizard.backup);
        show_message("Setup cancelled; controls unchanged");
    }
    free_backup();
    wizard.mode = WIZARD_NONE;
}

// Whatever position an axis has now counts as its rest, so a stick that is slightly off centre or
// a resting pedal does not capture by itself. Empty slots and axes the device lacks get rest 0,
// and every entry starts armed.
void wizard_rest_snapshot(void)
{
    for (int slot = 0; slot < 8; slot++) {
        SDL_GameController *c = menu_devices.controller ? menu_devices.controller(slot) : nullptr;
        SDL_Joystick *j = menu_devices.joystick ? menu_devices.joystick(slot) : nullptr;
        for (int a = 0; a < wizard_pad_axes; a++)
            wizard_controller_axes[slot][a] = {
                static_cast<int16_t>(c ? SDL_GameControllerGetAxis(c, static_cast<SDL_GameControllerAxis>(a)) : 0), 1};
        int axes = j ? SDL_JoystickNumAxes(j) : 0;
        for (int a = 0; a < wizard_joy_axes; a++)
            wizard_joystick_axes[slot][a] = {static_cast<int16_t>(a < axes ? SDL_JoystickGetAxis(j, a) : 0), 1};
    }
}

// Buttons and hats become text at the end of the function; axis motion returns early through
// axis_event, which keeps state between events. Out is meaningful only when the result is nonzero.
int wizard_capture(const SDL_Event *event, char *out, size_t size)
{
    pad_input input{};
    switch (event->type) {
    case SDL_CONTROLLERBUTTONDOWN: input = {PAD_BUTTON, event->cbutton.button, 0}; break;
    case SDL_JOYBUTTONDOWN:
        // SDL reports a game controller's input as raw joystick events as well. Dropping those
        // here keeps one press from being captured twice, the second time for the next control.
        if (under_controller(event->jbutton.which))
            return 0;
        input = {PAD_JOY_BUTTON, event->jbutton.button, 0};
        break;
    case SDL_JOYHATMOTION: {
        if (under_controller(event->jhat.which))
            return 0;
        // A diagonal sets two bits, and the first in this order wins: up with right gives up, down
        // with left gives down. A centred hat has no bit set and is no capture.
        const uint8_t order[4] = {SDL_HAT_UP, SDL_HAT_DOWN, SDL_HAT_LEFT, SDL_HAT_RIGHT};
        int bit = 0;
        for (uint8_t b : order)
            if (event->jhat.value & b) {
                bit = b;
                break;
            }
        if (!bit)
            return 0;
        input = {PAD_JOY_HAT, event->jhat.hat, static_cast<int8_t>(bit)};
        break;
    }
    case SDL_CONTROLLERAXISMOTION: {
        int slot = slot_of(event->caxis.which, 1);
        int axis = event->caxis.axis;
        // The slot and axis index the rest tables, so anything outside them is dropped before the
        // access.
        if (slot < 0 || slot >= 8 || axis >= wizard_pad_axes)
            return 0;
        return axis_event(&wizard_controller_axes[slot][axis], axis, event->caxis.value, 1, out, size);
    }
    case SDL_JOYAXISMOTION: {
        if (under_controller(event->jaxis.which))
            return 0;
        int slot = slot_of(event->jaxis.which, 0);
        int axis = event->jaxis.axis;
        if (slot < 0 || slot >= 8 || axis >= wizard_joy_axes)
            return 0;
        return axis_event(&wizard_joystick_axes[slot][axis], axis, event->jaxis.value, 0, out, size);
    }
    default: return 0;
    }
    pad_input_text(&input, out, size);
    // An input beyond what a binding can name (a raw button above 127, a hat above 7) is no capture: the
    // step would otherwise move on with nothing bound.
    pad_input parsed;
    return pad_input_parse(out, &parsed);
}

void wizard_pad_event(const SDL_Event *event)
{
    if (wizard.mode != WIZARD_CONTROLLER || wizard.step >= wizard_controller_steps)
        return;
    char text[48];
    if (!wizard_capture(event, text, sizeof text))
        return;
    // The control is looked up before advance moves the step on.
    int control = wizard_step_control(wizard.mode, wizard.step);
    // An input belongs to one control at a time: the result is the control that lost it, or
    // negative when none did.
    int lost = pad_binding_assign(control, text);
    advance();
    if (lost >= 0)
        std::snprintf(wizard.message, sizeof wizard.message, "%s WAS ALSO %s: THAT IS NOW UNSET", text,
                      control_labels[lost]);
}

// F1, Delete and Escape act in both modes and so cannot be bound here. Auto-repeats are ignored,
// or holding a key down would run through several steps.
void wizard_key(int32_t keycode, uint32_t scancode, int repeat)
{
    if (wizard.mode == WIZARD_NONE || repeat || wizard.step >= steps())
        return;
    int control = wizard_step_control(wizard.mode, wizard.step);
    switch (keycode) {
    case SDLK_F1: advance(); return;
    case SDLK_DELETE:
        if (wizard.mode == WIZARD_KEYBOARD)
            key_binding_clear(control);
        else
            pad_binding_clear(control);
        advance();
        return;
    case SDLK_ESCAPE: cancel(); return;
    case SDLK_BACKSPACE:
        // Backspace goes back except on the first step, where there is nothing before it; there it
        // falls through and, in the keyboard setup, is treated as an ordinary key to bind. Going
        // back does not undo the binding made in that step.
        if (wizard.step > 0) {
            wizard.step--;
            wizard.message[0] = 0;
            return;
        }
        break;
    default: break;
    }
    // In the controller setup the keyboard only steers the wizard. Scancode 0 is SDL's unknown key
    // and cannot be bound.
    if (wizard.mode != WIZARD_KEYBOARD || scancode == 0)
        return;
    const char *name = SDL_GetScancodeName(static_cast<SDL_Scancode>(scancode));
    // Only hotkeys without modifiers clash with a plain key press. The step stays where it is, so
    // the user can choose another key at once.
    for (const hotkey &h : hotkeys)
        if (h.mods == 0 && h.scancode == scancode) {
            std::snprintf(wizard.message, sizeof wizard.message, "%s IS A HOTKEY - CHOOSE ANOTHER", name);
            return;
        }
    int lost = key_binding_assign(control, scancode);
    advance();
    // Written after advance, which clears the note, so it appears on the next step's screen. After
    // the last step the wizard has ended and it is not shown.
    if (lost >= 0)
        std::snprintf(wizard.message, sizeof wizard.message, "%s WAS ALSO %s: THAT IS NOW UNSET", name,
                      control_labels[lost]);
}

int wizard_screen_lines(char lines[wizard_line_count][wizard_line_size])
{
    // Also keeps the lookup below in range, so the label index is not -1.
    if (wizard.mode == WIZARD_NONE || wizard.step >= steps())
        return 0;
    int keyboard = wizard.mode == WIZARD_KEYBOARD;
    int control = wizard_step_control(wizard.mode, wizard.step);
    char now[300];
    if (keyboard)
        key_binding_text(control, now, sizeof now);
    else
        pad_binding_text(control, now, sizeof now);
    std::snprintf(lines[0], wizard_line_size, "%s", keyboard ? "KEYBOARD SETUP" : "CONTROLLER SETUP");
    std::snprintf(lines[1], wizard_line_size, "STEP %d OF %d", wizard.step + 1, steps());
    std::snprintf(lines[2], wizard_line_size, "%s", keyboard ? "PRESS A KEY FOR" : "PRESS A BUTTON OR STICK FOR");
    std::snprintf(lines[3], wizard_line_size, "%s", control_labels[control]);
    // The binding text is cut to 80 characters; with the 5 of "NOW: " that makes 85, within the
    // 96-byte line.
    if (now[0])
        std::snprintf(lines[4], wizard_line_size, "NOW: %.80s", now);
    else
        std::snprintf(lines[4], wizard_line_size, "NOW: %s", "(NOTHING)");
    int devices = menu_devices.count ? menu_devices.count() : 0;
    // A note from the last input comes before the missing-controller hint, and the line is blank
    // when neither applies.
    if (wizard.message[0])
        std::snprintf(lines[5], wizard_line_size, "%s", wizard.message);
    else if (!keyboard && devices == 0)
        std::snprintf(lines[5], wizard_line_size, "NO CONTROLLER CONNECTED");
    else
        lines[5][0] = 0;
    std::snprintf(lines[6], wizard_line_size, "F1 KEEP   DEL NONE   BACKSPACE BACK");
    std::snprintf(lines[7], wizard_line_size, "ESC CANCEL");
    // Done last, so that key names and binding texts are raised too. Only a to z change; other
    // bytes, such as those of UTF-8 letters, stay as they are.
    for (int i = 0; i < wizard_line_count; i++)
        upper(lines[i]);
    return 1;
}

int wizard_render(SDL_Renderer *renderer, int w, int h)
{
    char lines[wizard_line_count][wizard_line_size];
    if (!wizard_screen_lines(lines))
        return 0;
    // The text box takes an array of pointers, and these point into the local lines, which live
    // until the drawing call returns.
    const char *shown[wizard_line_count];
    for (int i = 0; i < wizard_line_count; i++)
        shown[i] = lines[i];
    draw_text_box(renderer, w, h, shown, wizard_line_count, 3);
    return 1;
}
