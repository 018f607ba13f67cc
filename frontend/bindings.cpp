// Control bindings and the hotkey table.
#include "frontend/bindings.h"

#include <SDL.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The control number indexes this table, control_labels, console_button_bits and default_bindings
// alike, so a new control needs a row at the same place in all four.
const char *const control_names[CONTROL_COUNT] = {
    "up", "down", "left", "right", "a", "b", "c", "d", "menu", "pause", "sound", "power", "stylus", "fastforward",
};

const char *const control_labels[CONTROL_COUNT] = {
    "UP",       "DOWN", "LEFT",  "RIGHT", "A BUTTON", "B BUTTON",     "C BUTTON",
    "D BUTTON", "MENU", "PAUSE", "SOUND", "POWER",    "STYLUS TOUCH", "FAST FORWARD",
};

// The bits do not follow the control order: "a" is control 4 but has bit 0x080. The last two
// controls, stylus and fastforward, have no bit.
const uint16_t console_button_bits[CONTROL_COUNT] = {
    0x001, 0x002, 0x004, 0x008, 0x080, 0x100, 0x200, 0x400, 0x010, 0x020, 0x040, 0x800, 0, 0,
};

// Cleared slots are zero bytes: key 0 is SDL_SCANCODE_UNKNOWN, and a zeroed pad_input is an empty
// slot. bindings_backup and bindings_restore copy this block whole; the hotkeys are not part of
// it.
bindings_block bindings;
hotkey hotkeys[HOTKEY_COUNT];

// Spelled with underscores because hotkey_index turns dashes into underscores before comparing; a
// name with a dash here would never match.
const char *const hotkey_names[HOTKEY_COUNT] = {
    "screenshot",       "screenshot_screen", "pause",      "reset", "save_state", "load_state",
    "palette",          "ghosting",          "scale_mode", "grid",  "fullscreen", "keyboard_setup",
    "controller_setup", "emulator_menu",     "quit",
};

namespace {

// Key 0 marks an unused slot. Pads are kept as text and go through the same parser as
// pad_binding_parse, so they follow its token rules.
struct default_row {
    uint32_t keys[KEYS_PER_CONTROL];
    const char *pads;
};

const default_row default_bindings[CONTROL_COUNT] = {
    {{SDL_SCANCODE_UP, SDL_SCANCODE_KP_8}, "dpup,-lefty,joyhat0up,joyaxis1-"},
    {{SDL_SCANCODE_DOWN, SDL_SCANCODE_KP_2}, "dpdown,+lefty,joyhat0down,joyaxis1+"},
    {{SDL_SCANCODE_LEFT, SDL_SCANCODE_KP_4}, "dpleft,-leftx,joyhat0left,joyaxis0-"},
    {{SDL_SCANCODE_RIGHT, SDL_SCANCODE_KP_6}, "dpright,+leftx,joyhat0right,joyaxis0+"},
    {{SDL_SCANCODE_Z, 0}, "a,joy0"},
    {{SDL_SCANCODE_X, 0}, "b,joy1"},
    {{SDL_SCANCODE_C, 0}, "x,joy2"},
    {{SDL_SCANCODE_V, 0}, "y,joy3"},
    {{SDL_SCANCODE_M, SDL_SCANCODE_BACKSPACE}, "back,guide,joy6"},
    {{SDL_SCANCODE_RETURN, SDL_SCANCODE_KP_ENTER}, "start,joy7"},
    {{SDL_SCANCODE_S, 0}, "leftshoulder,joy4"},
    {{SDL_SCANCODE_P, 0}, ""},
    {{0, 0}, "rightshoulder,righttrigger,joy5"},
    {{SDL_SCANCODE_TAB, 0}, "lefttrigger"},
};
static_assert(SDL_SCANCODE_UP == 82 && SDL_SCANCODE_KP_8 == 96 && SDL_SCANCODE_TAB == 43,
              "the settings file's default keys are SDL's scancode numbers");

// In the order of hotkey_names. F12 and F10 each serve two hotkeys, told apart by Shift, and the
// last one, quit, has no key.
const hotkey default_hotkeys[HOTKEY_COUNT] = {
    {SDL_SCANCODE_F12, 0},
    {SDL_SCANCODE_F12, HOTKEY_MOD_SHIFT},
    {SDL_SCANCODE_F9, 0},
    {SDL_SCANCODE_F8, 0},
    {SDL_SCANCODE_F5, 0},
    {SDL_SCANCODE_F7, 0},
    {SDL_SCANCODE_F2, 0},
    {SDL_SCANCODE_F3, 0},
    {SDL_SCANCODE_F4, 0},
    {SDL_SCANCODE_F6, 0},
    {SDL_SCANCODE_F11, 0},
    {SDL_SCANCODE_F10, 0},
    {SDL_SCANCODE_F10, HOTKEY_MOD_SHIFT},
    {SDL_SCANCODE_ESCAPE, 0},
    {0, 0},
};

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

// Copies at most size-1 characters and always ends the copy.
void copy_cut(char *out, size_t size, const char *text)
{
    if (size == 0)
        return;
    size_t n = std::strlen(text);
    // With size 4, "abcdef" becomes "abc": one byte is kept for the terminator.
    if (n >= size)
        n = size - 1;
    std::memcpy(out, text, n);
    out[n] = '\0';
}

// Trims blanks at both ends of a piece of a comma-separated list, in place.
char *trim_blanks(char *s)
{
    // The result may point past the start of s, and trailing blanks are overwritten, so s must be
    // writable.
    while (is_blank(*s))
        s++;
    size_t n = std::strlen(s);
    while (n > 0 && is_blank(s[n - 1]))
        s[--n] = '\0';
    return s;
}

// Appends text to out (size bytes), keeping it terminated; what does not fit is cut.
void append(char *out, size_t size, const char *text)
{
    size_t used = std::strlen(out);
    if (used + 1 >= size)
        return;
    // With size 8 and "abc" in out, 8 - 3 = 5 bytes are left: four characters and the terminator.
    copy_cut(out + used, size - used, text);
}

// Groups inputs for pad_binding_assign, where a new input replaces those of its own class and
// leaves the others bound. Joystick buttons and hats share a class.
int pad_class(const pad_input &p)
{
    switch (p.kind) {
    case PAD_BUTTON: return 0;
    case PAD_AXIS: return 1;
    case PAD_JOY_BUTTON:
    case PAD_JOY_HAT: return 2;
    case PAD_JOY_AXIS: return 3;
    default: return -1;
    }
}

bool same_input(const pad_input &a, const pad_input &b)
{
    // value counts too, so the two directions of one axis are different inputs.
    return a.kind == b.kind && a.index == b.index && a.value == b.value;
}

bool valid_control(int control)
{
    return control >= 0 && control < CONTROL_COUNT;
}

// Parses a comma-separated token list into the control's empty slots, first free slot first.
void parse_pad_list(int control, const char *value)
{
    char buf[512];
    // The pieces are ended in place at their commas, which needs a writable copy; text beyond 511
    // characters is dropped.
    copy_cut(buf, sizeof buf, value);
    pad_input *slots = bindings.pad_bindings[control];
    // Filling starts at slot 0 whatever is there, so callers empty the control's slots first, as
    // bindings_defaults and pad_binding_parse do.
    int used = 0;
    char *piece = buf;
    while (piece && used < PADS_PER_CONTROL) {
        char *comma = std::strchr(piece, ',');
        if (comma)
            *comma = '\0';
        pad_input p;
        // A token that does not parse takes no slot: "bogus,joy1" puts joy1 in slot 0.
        if (pad_input_parse(piece, &p))
            slots[used++] = p;
        piece = comma ? comma + 1 : nullptr;
    }
}

// The key named by `count` characters of a list (blanks at both ends dropped); unknown for none, an empty
// name or a name SDL does not know.
SDL_Scancode key_named(const char *text, size_t count)
{
    char name[128];
    if (count >= sizeof name)
        count = sizeof name - 1;
    std::memcpy(name, text, count);
    name[count] = '\0';
    char *n = trim_blanks(name);
    if (!*n || SDL_strcasecmp(n, "none") == 0)
        return SDL_SCANCODE_UNKNOWN;
    return SDL_GetScancodeFromName(n);
}

// Reads a decimal number as strtol does (0 when there is none) and where it ended.
long leading_number(const char *s, const char **end)
{
    char *e = nullptr;
    // Without digits strtol returns 0 and leaves the end at s, so "joyhatup" reads as hat 0. It
    // also accepts a minus sign, which is why callers test for negative numbers.
    long n = std::strtol(s, &e, 10);
    *end = e;
    return n;
}

} // namespace

void bindings_defaults()
{
    // The parser writes only the slots it has tokens for, so the rest must be emptied first.
    std::memset(&bindings, 0, sizeof bindings);
    for (int c = 0; c < CONTROL_COUNT; c++) {
        for (int k = 0; k < KEYS_PER_CONTROL; k++)
            bindings.key_bindings[c][k] = default_bindings[c].keys[k];
        parse_pad_list(c, default_bindings[c].pads);
    }
}

void key_bindings_defaults()
{
    pad_input pads[CONTROL_COUNT][PADS_PER_CONTROL];
    // bindings_defaults resets keys and pads together, so the pads are set aside and put back;
    // pad_bindings_defaults does the reverse.
    std::memcpy(pads, bindings.pad_bindings, sizeof pads);
    bindings_defaults();
    std::memcpy(bindings.pad_bindings, pads, sizeof pads);
}

void pad_bindings_defaults()
{
    uint32_t keys[CONTROL_COUNT][KEYS_PER_CONTROL];
    std::memcpy(keys, bindings.key_bindings, sizeof keys);
    bindings_defaults();
    std::memcpy(bindings.key_bindings, keys, sizeof keys);
}

int control_index(const char *name)
{
    for (int c = 0; c < CONTROL_COUNT; c++)
        if (SDL_strcasecmp(name, control_names[c]) == 0)
            return c;
    // Both the dash and the underscore form are listed because, unlike hotkey_index, this lookup
    // does not turn one into the other.
    static const char *const fast_forward_names[] = {"fast_forward", "fast-forward", "ff"};
    for (const char *other : fast_forward_names)
        if (SDL_strcasecmp(name, other) == 0)
            return CONTROL_FASTFORWARD;
    return -1;
}

// Returns 0 only for an unknown control, which changes nothing. Otherwise the old keys go first,
// so a null, empty or "none" value unbinds the control. Names SDL does not know are skipped and
// the result is still 1.
int key_binding_parse(const char *control_name, const char *value)
{
    int c = control_index(control_name);
    if (c < 0)
        return 0;
    char buf[128];
    copy_cut(buf, sizeof buf, value ? value : "");
    uint32_t *keys = bindings.key_bindings[c];
    keys[0] = keys[1] = 0;
    int held = 0;
    size_t length = std::strlen(buf), pos = 0;
    bool more = true;
    while (more && held < KEYS_PER_CONTROL) {
        const char *comma = std::strchr(buf + pos, ',');
        size_t end = comma ? static_cast<size_t>(comma - buf) : length;
        size_t next = end + 1;
        SDL_Scancode sc = key_named(buf + pos, end - pos);
        // SDL's names of the comma keys ("," and "Keypad ,") hold the separator: a piece that names no key
        // names one together with its comma when a separator or the end follows that comma. So the text form
        // of a control bound to a comma key reads back to the same keys.
        if (sc == SDL_SCANCODE_UNKNOWN && comma && (comma[1] == '\0' || comma[1] == ',')) {
            // Takes the comma into the name. For ",,A" the first piece is empty and a comma
            // follows the comma, so "," is the key; next becomes 2 and the second round reads "A".
            sc = key_named(buf + pos, end + 1 - pos);
            if (sc != SDL_SCANCODE_UNKNOWN)
                next = end + 2;
        }
        if (sc != SDL_SCANCODE_UNKNOWN)
            keys[held++] = static_cast<uint32_t>(sc);
        // After the last piece next can lie beyond the terminator; the length test keeps the next
        // search inside buf.
        more = comma != nullptr && next <= length;
        pos = next;
    }
    return 1;
}

int pad_binding_parse(const char *control_name, const char *value)
{
    int c = control_index(control_name);
    if (c < 0)
        return 0;
    if (!value || SDL_strcasecmp(value, "none") == 0)
        value = "";
    // Done only once the control is known, so a wrong name leaves the bindings alone. Tokens that
    // do not parse are skipped without changing the result.
    pad_binding_clear(c);
    parse_pad_list(c, value);
    return 1;
}

// Tries the longer prefixes first, since "joyhat" and "joyaxis" also begin with "joy"; what is
// left goes to SDL's game controller names. out is emptied at the start, so a failed parse leaves
// an empty input.
int pad_input_parse(const char *token, pad_input *out)
{
    *out = pad_input{};
    while (is_blank(*token))
        token++;
    char t[48];
    copy_cut(t, sizeof t, token);
    size_t n = std::strlen(t);
    while (n > 0 && is_blank(t[n - 1]))
        t[--n] = '\0';
    if (n == 0)
        return 0;
    // The strncmp and strcmp tests below are case-sensitive.
    for (char *p = t; *p; p++)
        if (*p >= 'A' && *p <= 'Z')
            *p = static_cast<char>(*p - 'A' + 'a');

    const char *end = nullptr;
    if (std::strncmp(t, "joyhat", 6) == 0) {
        long hat = leading_number(t + 6, &end);
        static const char *const dirs[] = {"up", "down", "left", "right"};
        // SDL's hat bits in the order of dirs: "joyhat1left" gives index 1 and value 8.
        // pad_input_text maps the same values back.
        static const int8_t bits[] = {1, 4, 8, 2};
        for (int d = 0; d < 4; d++) {
            if (std::strcmp(end, dirs[d]) == 0 && hat >= 0 && hat <= 7) {
                *out = pad_input{PAD_JOY_HAT, static_cast<uint8_t>(hat), bits[d]};
                return 1;
            }
        }
        return 0;
    }
    if (std::strncmp(t, "joyaxis", 7) == 0) {
        long axis = leading_number(t + 7, &end);
        // "joyaxis1-" gives index 1 and value -1; without a sign the direction is unknown and the
        // token is refused.
        if (axis < 0 || axis > 63 || (*end != '+' && *end != '-'))
            return 0;
        *out = pad_input{PAD_JOY_AXIS, static_cast<uint8_t>(axis), static_cast<int8_t>(*end == '+' ? 1 : -1)};
        return 1;
    }
    // Requiring a digit keeps strtol from taking a sign or reading a missing number as button 0.
    if (std::strncmp(t, "joy", 3) == 0 && std::isdigit(static_cast<unsigned char>(t[3]))) {
        long button = leading_number(t + 3, &end);
        if (button < 0 || button > 127)
            return 0;
        *out = pad_input{PAD_JOY_BUTTON, static_cast<uint8_t>(button), 0};
        return 1;
    }
    if (t[0] == '+' || t[0] == '-') {
        if (t[1] == '+' || t[1] == '-')
            return 0; // one sign only (SDL's axis lookup would skip a second one)
        SDL_GameControllerAxis axis = SDL_GameControllerGetAxisFromString(t + 1);
        if (axis == SDL_CONTROLLER_AXIS_INVALID)
            return 0;
        *out = pad_input{PAD_AXIS, static_cast<uint8_t>(axis), static_cast<int8_t>(t[0] == '+' ? 1 : -1)};
        return 1;
    }
    SDL_GameControllerAxis axis = SDL_GameControllerGetAxisFromString(t);
    // Triggers move one way from rest, so the bare name is enough. It gives the same input as
    // "+lefttrigger", and same_input finds the two equal.
    if (axis == SDL_CONTROLLER_AXIS_TRIGGERLEFT || axis == SDL_CONTROLLER_AXIS_TRIGGERRIGHT) {
        *out = pad_input{PAD_AXIS, static_cast<uint8_t>(axis), 1};
        return 1;
    }
    if (axis != SDL_CONTROLLER_AXIS_INVALID)
        return 0; // a stick axis needs its direction
    SDL_GameControllerButton button = SDL_GameControllerGetButtonFromString(t);
    if (button == SDL_CONTROLLER_BUTTON_INVALID)
        return 0;
    *out = pad_input{PAD_BUTTON, static_cast<uint8_t>(button), 0};
    return 1;
}

// Writes the form key_binding_parse reads. Empty slots are left out, so a key held only in the
// second slot comes back in the first; an unbound control gives an empty string.
void key_binding_text(int control, char *out, size_t size)
{
    if (size == 0)
        return;
    out[0] = '\0';
    if (!valid_control(control))
        return;
    for (int k = 0; k < KEYS_PER_CONTROL; k++) {
        uint32_t sc = bindings.key_bindings[control][k];
        if (sc == 0)
            continue;
        if (out[0])
            append(out, size, ",");
        append(out, size, SDL_GetScancodeName(static_cast<SDL_Scancode>(sc)));
    }
}

void pad_input_text(const pad_input *p, char *out, size_t size)
{
    if (size == 0)
        return;
    out[0] = '\0';
    // Used by the two axis kinds only, so the '-' that a button's value 0 produces is never
    // written.
    char sign = p->value > 0 ? '+' : '-';
    switch (p->kind) {
    case PAD_BUTTON: {
        const char *name = SDL_GameControllerGetStringForButton(static_cast<SDL_GameControllerButton>(p->index));
        copy_cut(out, size, name ? name : "?");
        break;
    }
    case PAD_AXIS: {
        const char *name = SDL_GameControllerGetStringForAxis(static_cast<SDL_GameControllerAxis>(p->index));
        // Triggers are written without a sign, which pad_input_parse reads back as value 1; it
        // would refuse a stick axis without one.
        if (p->index == SDL_CONTROLLER_AXIS_TRIGGERLEFT || p->index == SDL_CONTROLLER_AXIS_TRIGGERRIGHT)
            copy_cut(out, size, name ? name : "?");
        else
            std::snprintf(out, size, "%c%s", sign, name ? name : "?");
        break;
    }
    case PAD_JOY_BUTTON: std::snprintf(out, size, "joy%d", p->index); break;
    case PAD_JOY_AXIS: std::snprintf(out, size, "joyaxis%d%c", p->index, sign); break;
    case PAD_JOY_HAT: {
        const char *dir = p->value == 1 ? "up" : p->value == 4 ? "down" : p->value == 8 ? "left" : "right";
        std::snprintf(out, size, "joyhat%d%s", p->index, dir);
        break;
    }
    default: break;
    }
}

void pad_binding_text(int control, char *out, size_t size)
{
    if (size == 0)
        return;
    out[0] = '\0';
    if (!valid_control(control))
        return;
    for (int s = 0; s < PADS_PER_CONTROL; s++) {
        const pad_input &p = bindings.pad_bindings[control][s];
        if (p.kind == PAD_EMPTY)
            continue;
        char one[48];
        pad_input_text(&p, one, sizeof one);
        if (out[0])
            append(out, size, ",");
        append(out, size, one);
    }
}

// Makes scancode the control's only key and takes it from whichever control held it, returning
// that control or -1. With the defaults, giving X to "a" (4) clears it from "b" (5), drops Z and
// returns 5.
int key_binding_assign(int control, uint32_t scancode)
{
    if (!valid_control(control))
        return -1;
    // Code 0 must not reach the search below: it would match the empty slots and report a loser
    // that lost nothing.
    if (scancode == 0) {
        key_binding_clear(control);
        return -1;
    }
    int loser = -1;
    // Does not stop at the first match, because key_binding_parse lets two controls hold the same
    // key. If several lose it, the last one is returned.
    for (int c = 0; c < CONTROL_COUNT; c++) {
        for (int k = 0; k < KEYS_PER_CONTROL; k++) {
            if (bindings.key_bindings[c][k] == scancode) {
                bindings.key_bindings[c][k] = 0;
                if (c != control)
                    loser = c;
            }
        }
    }
    bindings.key_bindings[control][0] = scancode;
    bindings.key_bindings[control][1] = 0;
    return loser;
}

int pad_binding_assign(int control, const char *token)
{
    pad_input input;
    // A token that does not parse returns before anything is changed, so -1 can mean either a
    // refusal or that no other control lost the input.
    if (!valid_control(control) || !pad_input_parse(token, &input))
        return -1;
    int loser = -1;
    for (int c = 0; c < CONTROL_COUNT; c++) {
        for (int s = 0; s < PADS_PER_CONTROL; s++) {
            pad_input &p = bindings.pad_bindings[c][s];
            if (same_input(p, input)) {
                p = pad_input{};
                if (c != control)
                    loser = c;
            }
        }
    }
    // Built aside because the control's present slots are still being read; the entries left zero
    // then empty the unused slots in the final copy.
    pad_input list[PADS_PER_CONTROL] = {};
    int held = 0;
    list[held++] = input;
    for (int s = 0; s < PADS_PER_CONTROL && held < PADS_PER_CONTROL; s++) {
        const pad_input &p = bindings.pad_bindings[control][s];
        // With the defaults, giving "b" to control "a" replaces its button a, which is of the same
        // class, and keeps joy0: the list becomes "b,joy0".
        if (p.kind != PAD_EMPTY && pad_class(p) != pad_class(input))
            list[held++] = p;
    }
    std::memcpy(bindings.pad_bindings[control], list, sizeof list);
    return loser;
}

void key_binding_clear(int control)
{
    if (valid_control(control))
        std::memset(bindings.key_bindings[control], 0, sizeof bindings.key_bindings[control]);
}

void pad_binding_clear(int control)
{
    if (valid_control(control))
        std::memset(bindings.pad_bindings[control], 0, sizeof bindings.pad_bindings[control]);
}

size_t bindings_size()
{
    return sizeof bindings;
}

// destination must have room for bindings_size() bytes. The copy is the raw block, so
// bindings_restore needs one made with the same layout.
void bindings_backup(void *destination)
{
    std::memcpy(destination, &bindings, sizeof bindings);
}

void bindings_restore(const void *source)
{
    std::memcpy(&bindings, source, sizeof bindings);
}

void hotkeys_defaults()
{
    std::memcpy(hotkeys, default_hotkeys, sizeof hotkeys);
}

int hotkey_index(const char *name)
{
    char norm[64];
    copy_cut(norm, sizeof norm, name);
    // "Save-State" becomes "Save_State", which matches save_state, number 4, as case is ignored.
    for (char *p = norm; *p; p++)
        if (*p == '-')
            *p = '_';
    for (int h = 0; h < HOTKEY_COUNT; h++)
        if (SDL_strcasecmp(norm, hotkey_names[h]) == 0)
            return h;
    return -1;
}

// Returns 1 for a known key or "none", 0 for an empty or unknown name. out is written either way:
// after a failure its scancode is 0, but modifiers already read stay in mods.
int parse_hotkey(const char *text, hotkey *out)
{
    char buf[96];
    copy_cut(buf, sizeof buf, text ? text : "");
    out->mods = 0;
    static const struct {
        const char *prefix;
        uint16_t mask;
    } prefixes[] = {
        {"shift+", HOTKEY_MOD_SHIFT}, {"ctrl+", HOTKEY_MOD_CTRL},  {"control+", HOTKEY_MOD_CTRL},
        {"alt+", HOTKEY_MOD_ALT},     {"option+", HOTKEY_MOD_ALT}, {"cmd+", HOTKEY_MOD_GUI},
        {"command+", HOTKEY_MOD_GUI}, {"gui+", HOTKEY_MOD_GUI},    {"super+", HOTKEY_MOD_GUI},
        {"win+", HOTKEY_MOD_GUI},
    };
    char *rest = buf;
    // Takes one prefix a round and starts the table again, so modifiers may come in any order:
    // "Shift+Ctrl+F5" takes two rounds and leaves "F5" as the key name.
    for (;;) {
        while (*rest == ' ')
            rest++;
        bool taken = false;
        for (const auto &p : prefixes) {
            size_t n = std::strlen(p.prefix);
            if (SDL_strncasecmp(rest, p.prefix, n) == 0) {
                out->mods |= p.mask;
                rest += n;
                taken = true;
                break;
            }
        }
        if (!taken)
            break;
    }
    size_t n = std::strlen(rest);
    while (n > 0 && rest[n - 1] == ' ')
        rest[--n] = '\0';
    out->scancode = 0;
    if (SDL_strcasecmp(rest, "none") == 0)
        return 1;
    SDL_Scancode sc = *rest ? SDL_GetScancodeFromName(rest) : SDL_SCANCODE_UNKNOWN;
    out->scancode = static_cast<uint32_t>(sc);
    return sc != SDL_SCANCODE_UNKNOWN;
}

void hotkey_text(const hotkey *key, char *out, size_t size)
{
    if (size == 0)
        return;
    out[0] = '\0';
    if (key->scancode == 0) {
        copy_cut(out, size, "none");
        return;
    }
    // The order is fixed and each modifier has one spelling, so "shift+control+f5" is written back
    // as "Ctrl+Shift+F5". parse_hotkey accepts all four prefixes used here.
    if (key->mods & HOTKEY_MOD_CTRL)
        append(out, size, "Ctrl+");
    if (key->mods & HOTKEY_MOD_ALT)
        append(out, size, "Alt+");
    if (key->mods & HOTKEY_MOD_SHIFT)
        append(out, size, "Shift+");
    if (key->mods & HOTKEY_MOD_GUI)
        append(out, size, "Win+");
    append(out, size, SDL_GetScancodeName(static_cast<SDL_Scancode>(key->scancode)));
}

uint16_t hotkey_event_mods(uint16_t sdl_keymod)
{
    uint16_t mask = 0;
    static const uint16_t classes[] = {HOTKEY_MOD_SHIFT, HOTKEY_MOD_CTRL, HOTKEY_MOD_ALT, HOTKEY_MOD_GUI};
    for (uint16_t c : classes)
        if (sdl_keymod & c)
            mask |= c;
    return mask;
}
