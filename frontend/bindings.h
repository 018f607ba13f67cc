// Control bindings: the fourteen controls (the console's twelve buttons, the stylus touch and fast-forward),
// the keys and controller inputs bound to each, their text forms in the settings file, and the hotkey table.
// Names of keys, controller buttons and axes are SDL's; looking them up needs no SDL subsystem.
#pragma once

#include <cstddef>
#include <cstdint>

enum control_id {
    CONTROL_UP,
    CONTROL_DOWN,
    CONTROL_LEFT,
    CONTROL_RIGHT,
    CONTROL_A,
    CONTROL_B,
    CONTROL_C,
    CONTROL_D,
    CONTROL_MENU,
    CONTROL_PAUSE,
    CONTROL_SOUND,
    CONTROL_POWER,
    CONTROL_STYLUS,
    CONTROL_FASTFORWARD,
    CONTROL_COUNT
};

extern const char *const control_names[CONTROL_COUNT]; // "up" ... "fastforward", as written to the file
extern const char *const control_labels[CONTROL_COUNT]; // "UP" ... "FAST FORWARD", shown by the wizards
extern const uint16_t console_button_bits[CONTROL_COUNT]; // button-word bit; 0 for the stylus and fast-forward

// One controller input.
enum pad_kind : uint8_t {
    PAD_EMPTY = 0,
    PAD_BUTTON = 1, // game-controller button; index = SDL_GameControllerButton
    PAD_AXIS = 2, // game-controller axis; index = SDL_GameControllerAxis (4, 5 triggers), value +1/-1
    PAD_JOY_BUTTON = 3, // raw joystick button 0-127
    PAD_JOY_AXIS = 4, // raw joystick axis 0-63, value +1/-1
    PAD_JOY_HAT = 5, // raw joystick hat 0-7, value = hat bit: up 1, right 2, down 4, left 8
};

struct pad_input {
    uint8_t kind;
    uint8_t index;
    int8_t value;
};
static_assert(sizeof(pad_input) == 3, "a controller input is three bytes");

enum { KEYS_PER_CONTROL = 2, PADS_PER_CONTROL = 8 };

// Both binding tables in one block, so that the wizards can back it up and restore it whole.
struct bindings_block {
    uint32_t key_bindings[CONTROL_COUNT][KEYS_PER_CONTROL]; // SDL scancodes, 0 = none
    pad_input pad_bindings[CONTROL_COUNT][PADS_PER_CONTROL]; // kind 0 = empty slot (slots need not be contiguous)
};
static_assert(sizeof(bindings_block) == 448, "the bindings block is 448 bytes");
static_assert(offsetof(bindings_block, pad_bindings) == 112, "the pad table follows the 112 key bytes");

extern bindings_block bindings;

void bindings_defaults(); // the whole block to its defaults
void key_bindings_defaults(); // keys to their defaults, controller inputs kept
void pad_bindings_defaults(); // controller inputs to their defaults, keys kept

// Control number for a name (any case; "fast_forward", "fast-forward" and "ff" too), -1 when unknown.
int control_index(const char *name);

// Settings values: replace everything the control had in that table. 0 when the control name is unknown
// (nothing changes), else 1. Unknown key names and invalid tokens are skipped.
int key_binding_parse(const char *control_name, const char *value);
int pad_binding_parse(const char *control_name, const char *value);

// One controller token ("a", "dpup", "-leftx", "lefttrigger", "joy3", "joyaxis1+", "joyhat0up"): 1 and the
// record, or 0 and an empty record.
int pad_input_parse(const char *token, pad_input *out);

// Text forms; an empty text means nothing is bound (writers of the settings file put "none" there).
void key_binding_text(int control, char *out, size_t size);
void pad_binding_text(int control, char *out, size_t size);
void pad_input_text(const pad_input *input, char *out, size_t size);

// Binds one key or controller input to a control, taking it away from any other control. Returns the
// control that lost it (the highest-numbered one), or -1. A key assignment leaves the control this one key;
// a controller assignment puts the input first and drops the control's other inputs of the same class.
// An invalid token returns -1 and changes nothing.
int key_binding_assign(int control, uint32_t scancode);
int pad_binding_assign(int control, const char *token);

void key_binding_clear(int control);
void pad_binding_clear(int control);

size_t bindings_size(); // 448
void bindings_backup(void *destination);
void bindings_restore(const void *source);

// Hotkeys: one key with an exact set of modifier classes each.
enum hotkey_id {
    HOTKEY_SCREENSHOT,
    HOTKEY_SCREENSHOT_SCREEN,
    HOTKEY_PAUSE,
    HOTKEY_RESET,
    HOTKEY_SAVE_STATE,
    HOTKEY_LOAD_STATE,
    HOTKEY_PALETTE,
    HOTKEY_GHOSTING,
    HOTKEY_SCALE_MODE,
    HOTKEY_GRID,
    HOTKEY_FULLSCREEN,
    HOTKEY_KEYBOARD_SETUP,
    HOTKEY_CONTROLLER_SETUP,
    HOTKEY_EMULATOR_MENU,
    HOTKEY_QUIT,
    HOTKEY_COUNT
};

// Modifier classes: the pair of SDL's left and right modifier bits.
enum : uint16_t {
    HOTKEY_MOD_SHIFT = 0x003,
    HOTKEY_MOD_CTRL = 0x0C0,
    HOTKEY_MOD_ALT = 0x300,
    HOTKEY_MOD_GUI = 0xC00,
};

struct hotkey {
    uint32_t scancode; // SDL scancode, 0 = unbound
    uint16_t mods; // HOTKEY_MOD_* classes
};

extern hotkey hotkeys[HOTKEY_COUNT];
extern const char *const hotkey_names[HOTKEY_COUNT]; // "screenshot" ... "quit"

void hotkeys_defaults();

// Hotkey number for a name (any case, hyphens read as underscores), -1 when unknown.
int hotkey_index(const char *name);

// "Ctrl+Shift+F5", "none", ... : 1 when the text names a key (or "none"); 0 for a key name SDL does not
// know, which leaves the binding unbound with the modifiers read so far.
int parse_hotkey(const char *text, hotkey *out);

// "Ctrl+", "Alt+", "Shift+", "Win+" as the mask has them, then SDL's key name; "none" when unbound.
void hotkey_text(const hotkey *key, char *out, size_t size);

// The modifier classes held in an SDL key event's modifier state (Caps Lock, Num Lock and Mode ignored).
uint16_t hotkey_event_mods(uint16_t sdl_keymod);
