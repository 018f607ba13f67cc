// The settings record, its key table, the settings files and the command line.
#include "frontend/settings.h"

#include "frontend/bindings.h"
#include "frontend/settings_file.h"
#include "platform/file_read.h"

#include <SDL.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Fills one settings record from built-in defaults, two pondrel.ini files and the command line.
// Text from the files and the arguments goes through setting_apply, which looks the key up in the
// keys table and either writes the value at the entry's field offset or hands it to a parser of
// its own. The same table drives the example file, so reading and writing share one list of names.
// Start-up has to run defaults, files, command line in that order, because a later value
// overwrites an earlier one. An early pass over the arguments checks the option names without
// touching the record.
settings_record settings;
// Kept outside the record, so clearing the record does not reset it: settings_defaults refills it
// separately. custom_palette_set in the record tells whether colours were given.
uint32_t custom_palette[5];

// The record stores the index into these lists, and a cleared record means index 0, so the first
// name of each list is the default. Reordering the names changes what a stored number means.
const char *const scale_mode_names[SCALE_MODE_COUNT] = {"integer", "sharp", "fit", "stretch"};
const char *const palette_names[PALETTE_COUNT] = {"grey", "green", "lcd", "custom"};

namespace {

// The starting colours of the custom palette, 0xRRGGBB from darkest to lightest.
const uint32_t grey_palette[5] = {0x000000, 0x404040, 0x808080, 0xB8B8B8, 0xFFFFFF};

// The two settings files; a folder whose file name does not fit leaves its file unused.
struct {
    char program_file[4096];
    char user_file[4096];
} files;

// Written by hand and not built from the keys table: a new option or a changed default has to be
// entered here as well.
const char usage[] = "pondrel 1.1.0 - handheld console emulator\n"
                     "\n"
                     "usage: pondrel [options] [game.bin | game.zip]\n"
                     "\n"
                     "  --bios DIR|ZIP        folder with internal.bin + external.bin, or console.zip\n"
                     "  --cart2 FILE          cartridge for the second slot\n"
                     "  --scale N             initial window size multiplier (default: fit desktop)\n"
                     "  --fullscreen          start fullscreen\n"
                     "  --scale-mode MODE     integer | sharp | fit | stretch   (default integer)\n"
                     "  --palette NAME        grey | green | lcd | custom       (default grey)\n"
                     "  --palette-custom C0,C1,C2,C3,C4   hex RGB, darkest to lightest\n"
                     "  --ghosting PCT        LCD ghosting 0-90 (default 0)\n"
                     "  --grid                LCD pixel grid overlay\n"
                     "  --renderer NAME       direct3d11 | direct3d | opengl | opengles2 | software\n"
                     "  --vsync on|off        (default on)\n"
                     "  --cpu-clock MHZ       CPU clock: 4.9152 (default, SDK) | alt (5.5296) | any MHz\n"
                     "  --speed X             emulation speed multiplier 0.1-4 (default 1.0)\n"
                     "  --volume N            0-100 (default 80)\n"
                     "  --nvram=off | --no-nvram   forget the console's extended RAM (phone book, calendar,\n"
                     "                        high scores) on exit; by default it is kept in console.nv\n"
                     "  --modem HOST:PORT     where the virtual modem connects when the Internet cartridge\n"
                     "                        dials (default: builtin = the built-in text web gateway)\n"
                     "  --phonebook N=H:P,... map dialled numbers to hosts, e.g. 5551234=bbs.example.net:23\n"
                     "  --noise off           mute the (guessed) SG2 noise channel\n"
                     "  --autostart off       stay on the console's main menu instead of starting the game\n"
                     "  --pointer-hide SECS   hide an idle pointer in fullscreen after this long (0 = never)\n"
                     "  --pointer-speed X     right-stick pointer speed (default 1.0)\n"
                     "  --screenshot-dir DIR  where screenshots go (default: 'screenshots' next to the program)\n"
                     "  --key-<control> K[,K] --pad-<control> LIST --hotkey-<name> KEY   (see pondrel.ini.example)\n"
                     "\n"
                     "All options can also go in pondrel.ini next to the program as key=value lines.\n"
                     "\n"
                     "Keys: arrows d-pad, Z/X/C/V = A/B/C/D, Enter = Pause, M = Menu, S = Sound, P = Power\n"
                     "      mouse = stylus, Tab = fast forward, F5/F7 = save/load state, 0-9 = state slot\n"
                     "      F2 palette, F3 ghosting, F4 scale mode, F6 grid, F8 reset, F11 fullscreen,\n"
                     "      F12 screenshot (Shift+F12 = as displayed), Pause/F9 pause emulation\n"
                     "      F10 keyboard setup, Shift+F10 controller setup\n"
                     "      Esc, right click or Back+Start on a controller = emulator menu\n";

// How a key's value is read.
enum value_rule {
    RULE_TEXT, // copied, cut to the field
    RULE_PATH, // copied whole; a longer text would name another file, so it is refused with a message
    RULE_INT, // leading decimal integer, clamped to [lo, hi]
    RULE_BOOL, // parse_bool
    // Lets no_nvram share the field of nvram, so whichever of the two is read last decides.
    RULE_BOOL_INVERSE, // parse_bool, stored inverted
    RULE_REAL, // leading decimal number, clamped to [lo, hi]
    RULE_SCALE_MODE, // one of scale_mode_names
    RULE_PALETTE, // one of palette_names
    RULE_PALETTE_CUSTOM, // five hexadecimal colours
    RULE_CPU_CLOCK, // parse_cpu_clock
    RULE_KEY_BINDING, // key_<control>
    RULE_PAD_BINDING, // pad_<control>
    RULE_HOTKEY, // hotkey_<name>
};

struct setting_key {
    const char *name; // key, or the prefix of a key family
    // May be null for a plain key, but a key family needs it, since find_key compares the family's
    // second prefix without a null check.
    const char *other; // the hyphen form, or null
    value_rule rule;
    // setting_apply casts this place to the type its rule implies: a char array for text and
    // paths, int32_t for numbers, switches and choices, double for RULE_REAL. Rule and field type
    // must therefore agree.
    size_t offset; // field in the record
    size_t size; // text field size
    // Read for RULE_INT and RULE_REAL; the zeros in other entries are not a range.
    double lo, hi; // clamp of numbers
    const char *help; // one line for pondrel.ini.example
};

// Gives two initialisers at once, offset and size, which is why the family entries below write two
// zeros in its place.
#define FIELD(f) offsetof(settings_record, f), sizeof(settings_record::f)
// Far outside the int32_t range, so clamping an integer to it changes nothing; example_values also
// takes it as the sign that there is no range to show.
constexpr double NO_LIMIT = 1e300;

// One table for the settings files, the command line and pondrel.ini.example, in lookup order.
const setting_key keys[] = {
    {"bios", nullptr, RULE_TEXT, FIELD(bios), 0, 0,
     "firmware: a folder with internal.bin and external.bin, or console.zip (empty: the usual places)"},
    {"cart2", nullptr, RULE_PATH, FIELD(cart2), 0, 0, "cartridge for the second slot"},
    {"rom", nullptr, RULE_PATH, FIELD(rom), 0, 0, "cartridge to open at start (a path on the command line too)"},
    {"scale", nullptr, RULE_INT, FIELD(scale), -NO_LIMIT, NO_LIMIT,
     "initial window size multiplier; 0 fits 85 % of the desktop"},
    {"fullscreen", nullptr, RULE_BOOL, FIELD(fullscreen), 0, 0, "start in desktop fullscreen"},
    {"scale_mode", "scale-mode", RULE_SCALE_MODE, FIELD(scale_mode), 0, 0, "how the LCD picture fills the window"},
    {"palette", nullptr, RULE_PALETTE, FIELD(palette), 0, 0, "LCD colours; custom takes them from palette_custom"},
    {"palette_custom", "palette-custom", RULE_PALETTE_CUSTOM, FIELD(custom_palette_set), 0, 0,
     "colours of the custom palette: five hex RGB values, darkest to lightest (unset: as grey)"},
    {"ghosting", nullptr, RULE_INT, FIELD(ghosting), 0, 90,
     "percent of the previous picture kept, an afterglow like a slow LCD's"},
    {"grid", nullptr, RULE_BOOL, FIELD(grid), 0, 0, "lines between the LCD pixels, from 3 window pixels per pixel"},
    {"grid_alpha", "grid-alpha", RULE_INT, FIELD(grid_alpha), -NO_LIMIT, NO_LIMIT, "opacity of the grid lines, 0-255"},
    {"renderer", nullptr, RULE_TEXT, FIELD(renderer), 0, 0,
     "SDL render driver: direct3d11, direct3d, opengl, opengles2 or software (empty: SDL's choice)"},
    {"vsync", nullptr, RULE_BOOL, FIELD(vsync), 0, 0, "present pictures in step with the display"},
    {"speed", nullptr, RULE_REAL, FIELD(speed), 0.1, 4.0, "emulation speed multiplier"},
    {"cpu_clock", "cpu-clock", RULE_CPU_CLOCK, FIELD(cpu_clock), 0, 0,
     "CPU clock in MHz (or Hz): default (4.9152), alt (5.5296) or any figure"},
    {"modem", nullptr, RULE_TEXT, FIELD(modem), 0, 0,
     "where the virtual modem connects when dialled: builtin (the text web gateway) or HOST:PORT"},
    {"phonebook", nullptr, RULE_TEXT, FIELD(phonebook), 0, 0,
     "dialled numbers mapped to hosts: NUMBER=HOST:PORT, separated by commas"},
    {"nvram", nullptr, RULE_BOOL, FIELD(nvram), 0, 0,
     "keep the extended RAM (phone book, calendar, high scores) in console.nv"},
    {"no_nvram", "no-nvram", RULE_BOOL_INVERSE, FIELD(nvram), 0, 0, "the opposite of nvram"},
    {"noise", nullptr, RULE_BOOL, FIELD(noise), 0, 0, "the sound generator's noise channel"},
    {"volume", nullptr, RULE_INT, FIELD(volume), -NO_LIMIT, NO_LIMIT, "sound volume in percent, 0-100"},
    {"audio_latency", "audio-latency", RULE_INT, FIELD(audio_latency), -NO_LIMIT, NO_LIMIT,
     "milliseconds of sound queued ahead of the speaker"},
    {"pause_on_focus_loss", "pause-on-focus-loss", RULE_BOOL, FIELD(pause_on_focus_loss), 0, 0,
     "pause while the window is not the active one"},
    {"key_", "key-", RULE_KEY_BINDING, 0, 0, 0, 0, "keys of a control: key names, two at most, or none"},
    {"pad_", "pad-", RULE_PAD_BINDING, 0, 0, 0, 0,
     "controller inputs of a control: buttons, axes (-leftx), joyN, joyaxisN+, joyhatNup, or none"},
    {"hotkey_", "hotkey-", RULE_HOTKEY, 0, 0, 0, 0, "hotkeys: a key name with Ctrl+, Alt+, Shift+ or Win+, or none"},
    {"autostart", nullptr, RULE_BOOL, FIELD(autostart), 0, 0, "start the cartridge from the console's main menu"},
    {"pointer_hide", "pointer-hide", RULE_REAL, FIELD(pointer_hide), 0, NO_LIMIT,
     "seconds before an idle pointer hides in fullscreen; 0 never hides it"},
    {"pointer_speed", "pointer-speed", RULE_REAL, FIELD(pointer_speed), 0.2, 5.0, "right-stick pointer speed"},
    {"screenshot_dir", "screenshot-dir", RULE_TEXT, FIELD(screenshot_dir), 0, 0,
     "where screenshots go (empty: 'screenshots' next to the program)"},
};
#undef FIELD

// Family keys match by prefix and have no field in the record; their values go to the binding and
// hotkey parsers.
bool is_family(value_rule r)
{
    return r == RULE_KEY_BINDING || r == RULE_PAD_BINDING || r == RULE_HOTKEY;
}

bool starts_with(const char *s, const char *prefix)
{
    return std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

// The size must be at least 1, because the terminator takes the last byte. The cut counts bytes,
// not characters.
void copy_cut(char *out, size_t size, const char *text)
{
    size_t n = std::strlen(text);
    if (n >= size)
        n = size - 1;
    std::memcpy(out, text, n);
    out[n] = '\0';
}

// The hotkey name of a hotkey_ key, hyphens turned to underscores, at most 63 characters.
void hotkey_name_of(const char *rest, char *out, size_t size)
{
    copy_cut(out, size, rest);
    for (char *p = out; *p; p++)
        if (*p == '-')
            *p = '_';
}

// Finds the table entry for a key and, for a family (key_, pad_, hotkey_), the text behind the prefix.
// Null when the key is unknown; a family member with an unknown control or hotkey name is unknown too.
const setting_key *find_key(const char *key, const char **rest)
{
    *rest = nullptr;
    // Plain keys are compared whole, so "palette" cannot catch "palette_custom" whatever the order
    // of the entries.
    for (const setting_key &k : keys) {
        if (is_family(k.rule)) {
            const char *tail = nullptr;
            if (starts_with(key, k.name))
                tail = key + std::strlen(k.name);
            else if (starts_with(key, k.other))
                tail = key + std::strlen(k.other);
            if (!tail)
                continue;
            if (k.rule == RULE_HOTKEY) {
                char name[64];
                hotkey_name_of(tail, name, sizeof name);
                // The prefix already decided the family, so a wrong name ends the search here
                // instead of trying the remaining entries.
                if (hotkey_index(name) < 0)
                    return nullptr;
            } else if (control_index(tail) < 0) {
                return nullptr;
            }
            *rest = tail;
            return &k;
        }
        if (std::strcmp(key, k.name) == 0 || (k.other && std::strcmp(key, k.other) == 0))
            return &k;
    }
    return nullptr;
}

// Reads as far as the digits go: "12px" gives 12 and "abc" gives 0. The value is read as long long
// first, so a figure beyond 32 bits saturates instead of wrapping round.
int32_t leading_int(const char *text)
{
    long long n = std::strtoll(text, nullptr, 10);
    if (n > INT32_MAX)
        return INT32_MAX;
    if (n < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(n);
}

// strtod accepts "nan", and NaN would pass through clamp unchanged because both of its comparisons
// are false; it becomes 0 here. An infinity is left for the clamp to limit.
double leading_real(const char *text)
{
    double d = std::strtod(text, nullptr);
    return std::isnan(d) ? 0.0 : d;
}

double clamp(double v, double lo, double hi)
{
    return v < lo ? lo : v > hi ? hi : v;
}

// Upper and lower case count as equal. The -1 for an unknown name makes setting_apply keep the
// value it had.
int name_index(const char *text, const char *const *names, int count)
{
    for (int i = 0; i < count; i++)
        if (SDL_strcasecmp(text, names[i]) == 0)
            return i;
    return -1;
}

void apply_custom_palette(const char *value)
{
    // Parsed into a local array first, so a list with fewer than five colours leaves the palette
    // and its flag as they were.
    unsigned c[5];
    if (std::sscanf(value, "%x,%x,%x,%x,%x", &c[0], &c[1], &c[2], &c[3], &c[4]) != 5)
        return;
    // Keeps the low 24 bits, so FF123456 is stored as 123456.
    for (int i = 0; i < 5; i++)
        custom_palette[i] = c[i] & 0xFFFFFF;
    settings.custom_palette_set = 1;
}

void apply_hotkey(const char *tail, const char *value)
{
    char name[64];
    hotkey_name_of(tail, name, sizeof name);
    // No check for -1 is needed: find_key has already accepted this tail through the same
    // conversion and lookup.
    int h = hotkey_index(name);
    if (!parse_hotkey(value, &hotkeys[h])) {
        char shown_value[settings_shown_key_size], shown_name[settings_shown_key_size];
        // The value may come straight from a file or an argument, so it is escaped before it goes
        // to the terminal.
        settings_escape(value, shown_value, sizeof shown_value);
        settings_escape(name, shown_name, sizeof shown_name);
        std::fprintf(stderr, "unknown key '%s' for hotkey_%s\n", shown_value, shown_name);
    }
}

// Switches that may stand alone on the command line, in their hyphen form. Other switches, such as
// vsync, take the next argument as their value.
const char *const valueless_flags[] = {"fullscreen", "grid", "nvram", "no-nvram", "pause-on-focus-loss"};

bool is_valueless_flag(const char *name)
{
    for (const char *f : valueless_flags)
        if (std::strcmp(name, f) == 0)
            return true;
    return false;
}

// A bare "on" or "off" after a value-less flag is that flag's value, not a cartridge path.
bool is_flag_word(const char *text)
{
    // Just these two words are taken, not the other spellings parse_bool knows, so "--grid
    // game.bin" still leaves the path to be read as the cartridge.
    return SDL_strcasecmp(text, "off") == 0 || SDL_strcasecmp(text, "on") == 0;
}

} // namespace

void settings_defaults()
{
    // What is not set below starts as 0 or empty: scale 0 (fit the desktop), no ghosting, and the
    // first scale mode and palette, "integer" and "grey".
    std::memset(&settings, 0, sizeof settings);
    settings.grid_alpha = 60;
    settings.vsync = 1;
    settings.speed = 1.0;
    settings.nvram = 1;
    settings.noise = 1;
    settings.volume = 80;
    settings.audio_latency = 60;
    settings.cpu_clock = CPU_CLOCK_DEFAULT;
    copy_cut(settings.modem, sizeof settings.modem, "builtin");
    settings.autostart = 1;
    settings.pointer_hide = 3.0;
    settings.pointer_speed = 1.0;
    // Until colours are given, the custom palette looks like grey. This also undoes colours read
    // earlier, which the memset does not reach.
    std::memcpy(custom_palette, grey_palette, sizeof custom_palette);
}

// Whatever is not a known "no" counts as on, including a null pointer, an empty text and a
// misspelt word.
int parse_bool(const char *text)
{
    if (!text)
        return 1;
    if (std::strcmp(text, "0") == 0 || SDL_strcasecmp(text, "off") == 0 || SDL_strcasecmp(text, "no") == 0 ||
        SDL_strcasecmp(text, "false") == 0)
        return 0;
    return 1;
}

// Returns Hz. Besides the names it takes a number in MHz or Hz; zero, a negative number or text
// that is no number gives the default clock.
int32_t parse_cpu_clock(const char *text)
{
    if (SDL_strcasecmp(text, "alt") == 0)
        return CPU_CLOCK_ALT;
    if (SDL_strcasecmp(text, "sdk") == 0 || SDL_strcasecmp(text, "default") == 0)
        return CPU_CLOCK_DEFAULT;
    double n = leading_real(text);
    if (n <= 0)
        return CPU_CLOCK_DEFAULT;
    // Below 1000 the figure is read as MHz, otherwise as Hz: 4.9152 becomes 4915200, while 5529600
    // stays as it is.
    if (n < 1000)
        n *= 1000000.0;
    // The cast below drops the fraction, so adding one half first rounds to the nearest Hz; a
    // product that lands just under 4915200 still gives 4915200.
    n += 0.5;
    // The core keeps the clock within its range; here it only has to stay a number.
    if (n >= static_cast<double>(INT32_MAX))
        return INT32_MAX;
    return static_cast<int32_t>(n);
}

int settings_blank(char c)
{
    // A fixed list instead of isspace, which depends on the locale and is undefined for a negative
    // char.
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Bytes outside printable ASCII become \xNN, so a newline shows as \x0A and a two-byte UTF-8
// letter as two such groups. A backslash in the text is not doubled, so the result is for display
// and cannot be turned back reliably.
void settings_escape(const char *text, char *out, size_t size)
{
    static const char digits[] = "0123456789ABCDEF";
    size_t n = 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p && size > 0; p++) {
        const bool plain = *p >= 0x20 && *p < 0x7F;
        const size_t need = plain ? 1 : 4;
        // Tests the full need of the next character plus the terminator, so the output never ends
        // in half an escape: with size 5 one \xNN fits exactly.
        if (n + need >= size)
            break;
        if (plain) {
            out[n++] = static_cast<char>(*p);
        } else {
            out[n++] = '\\';
            out[n++] = 'x';
            out[n++] = digits[*p >> 4];
            out[n++] = digits[*p & 15];
        }
    }
    if (size > 0)
        out[n] = '\0';
}

// Returns 0 when copied and -1 when refused; a refused path leaves the field's earlier value in
// place.
int setting_copy_path(const char *key, char *field, size_t size, const char *path)
{
    if (std::strlen(path) >= size) {
        std::fprintf(stderr, "%s: longer than %zu characters, not used\n", key, size - 1);
        return -1;
    }
    std::memcpy(field, path, std::strlen(path) + 1);
    return 0;
}

// The lookup of setting_apply without the writing, for the pass that checks option names.
int setting_known(const char *key)
{
    const char *rest;
    return find_key(key, &rest) != nullptr;
}

// Returns 0 for an unknown key and 1 for a known one, also when its value was refused or matched
// no name. The return value therefore says nothing about the value.
int setting_apply(const char *key, const char *value)
{
    const char *rest;
    const setting_key *k = find_key(key, &rest);
    if (!k)
        return 0;
    const char *v = value ? value : "";
    char *base = reinterpret_cast<char *>(&settings);
    // Both typed pointers are formed before the rule is known, but each is followed only in the
    // cases whose field has that type.
    int32_t *number = reinterpret_cast<int32_t *>(base + k->offset);
    double *real = reinterpret_cast<double *>(base + k->offset);
    switch (k->rule) {
    case RULE_TEXT: copy_cut(base + k->offset, k->size, v); break;
    case RULE_PATH: setting_copy_path(k->name, base + k->offset, k->size, v); break;
    // Every int32_t fits a double exactly, so the detour through clamp loses nothing: ghosting 150
    // becomes 90, and volume, without limits here, keeps the number as read.
    case RULE_INT: *number = static_cast<int32_t>(clamp(leading_int(v), k->lo, k->hi)); break;
    case RULE_BOOL: *number = parse_bool(value); break;
    case RULE_BOOL_INVERSE: *number = !parse_bool(value); break;
    case RULE_REAL: *real = clamp(leading_real(v), k->lo, k->hi); break;
    case RULE_SCALE_MODE: {
        int i = name_index(v, scale_mode_names, SCALE_MODE_COUNT);
        if (i >= 0)
            *number = i;
        break;
    }
    case RULE_PALETTE: {
        int i = name_index(v, palette_names, PALETTE_COUNT);
        if (i >= 0)
            *number = i;
        break;
    }
    // This entry's offset is not used for writing: the function stores the colours and sets the
    // flag itself.
    case RULE_PALETTE_CUSTOM: apply_custom_palette(v); break;
    case RULE_CPU_CLOCK: *number = parse_cpu_clock(v); break;
    case RULE_KEY_BINDING: key_binding_parse(rest, v); break;
    case RULE_PAD_BINDING: pad_binding_parse(rest, v); break;
    case RULE_HOTKEY: apply_hotkey(rest, v); break;
    }
    return 1;
}

// Applies the file line by line on top of the current record, so a key given twice keeps its last
// valid value. A file that cannot be opened is passed over without a message.
void settings_load_file(const char *path)
{
    // Only a regular file is read, and opening never waits: a folder or a FIFO at the name counts as missing.
    std::FILE *f = file_open_read(path, nullptr);
    if (!f)
        return;
    // Lines are read with a cap, so that a file without line ends cannot fill the memory; a phone book longer
    // than any field still fits a line whole.
    char *line = static_cast<char *>(std::malloc(settings_line_max + 1));
    if (!line) {
        std::fclose(f);
        return;
    }
    int too_long = 0, unknown = 0;
    long length;
    while ((length = file_read_line(f, line, settings_line_max + 1, nullptr)) != FILE_LINE_END) {
        if (length == FILE_LINE_TOO_LONG) {
            // Counted and left out whole, since applying the start of a line could store a cut
            // value.
            too_long++;
            continue;
        }
        char *s = line;
        while (settings_blank(*s))
            s++;
        size_t n = std::strlen(s);
        while (n > 0 && settings_blank(s[n - 1]))
            s[--n] = '\0';
        // Section headings are skipped like comments, so a key means the same under whichever
        // heading it stands.
        if (n == 0 || *s == '#' || *s == ';' || *s == '[')
            continue;
        // Splits at the first "=", so a phonebook value such as 5551234=bbs.example.net:23 keeps
        // its own.
        char *eq = std::strchr(s, '=');
        if (!eq)
            continue;
        *eq = '\0';
        char *key = s;
        // The start behind the "=" is kept next to the trimmed value, because the comment search
        // needs to see the blanks that are skipped here.
        char *raw = eq + 1;
        char *value = raw;
        while (settings_blank(*value))
            value++;
        size_t vn = std::strlen(value);
        // The line's trailing blanks are already gone, so a closing quote is the last character.
        // The text between is taken as it stands, so "a # b" keeps its "#"; the length test stops
        // a single quote from counting as both ends.
        if (vn >= 2 && value[0] == '"' && value[vn - 1] == '"') {
            // The quoted form the program writes for values that would not read back whole otherwise.
            value[vn - 1] = '\0';
            value++;
        } else {
            // A "#" or ";" right after white space starts a comment, also right after the "=" and its blanks.
            char *end = value + vn;
            // Starting one past raw keeps p[-1] inside the value. For "key = # note" the "#" is
            // where value points, so the value becomes empty; in "key =#abc" and "a#b" no blank
            // comes before it, so it stays.
            for (char *p = raw + 1; p < end; p++) {
                if ((*p == '#' || *p == ';') && settings_blank(p[-1])) {
                    *p = '\0';
                    break;
                }
            }
            // Measured again, since the comment may have been cut off, and the blanks before it go
            // too.
            vn = std::strlen(value);
            while (vn > 0 && settings_blank(value[vn - 1]))
                value[--vn] = '\0';
        }
        size_t kn = std::strlen(key);
        while (kn > 0 && settings_blank(key[kn - 1]))
            key[--kn] = '\0';
        // The counter rises for each unknown key, but the message stops after the first
        // settings_unknown_reported; the rest are summed up after the loop.
        if (!setting_apply(key, value) && ++unknown <= settings_unknown_reported) {
            // The key comes from the file as it is: its control bytes must not reach the terminal.
            char shown[settings_shown_key_size];
            settings_escape(key, shown, sizeof shown);
            std::fprintf(stderr, "%s: unknown setting '%s'\n", path, shown);
        }
    }
    std::free(line);
    std::fclose(f);
    if (unknown > settings_unknown_reported)
        std::fprintf(stderr, "%s: %d more unknown settings\n", path, unknown - settings_unknown_reported);
    if (too_long > 0)
        std::fprintf(stderr, "%s: %d line%s longer than %d characters skipped\n", path, too_long,
                     too_long == 1 ? "" : "s", settings_line_max);
    std::printf("Loaded settings from %s\n", path);
}

// The per-user file is read second, so its values win over those of the program folder. Both paths
// are kept for the two getters below, even when no file exists there.
void settings_load_files(const char *program_folder, const char *user_folder)
{
    const char *folders[2] = {program_folder ? program_folder : "", user_folder ? user_folder : ""};
    char *paths[2] = {files.program_file, files.user_file};
    for (int i = 0; i < 2; i++) {
        // The folder has to bring its trailing separator, as none is added. Without a folder the
        // name stands alone and is looked up in the current directory.
        int n = std::snprintf(paths[i], sizeof files.program_file, "%spondrel.ini", folders[i]);
        // snprintf returns the length the full path would need, so a result of at least the buffer
        // size means it was cut; the emptied path is then not loaded.
        if (n < 0 || static_cast<size_t>(n) >= sizeof files.program_file)
            paths[i][0] = '\0';
    }
    for (char *path : paths)
        if (path[0])
            settings_load_file(path);
}

// Points into static storage that the next settings_load_files rewrites; empty before the first
// call or when the path did not fit.
const char *settings_program_file()
{
    return files.program_file;
}

const char *settings_user_file()
{
    return files.user_file;
}

const char *usage_text()
{
    return usage;
}

void print_usage()
{
    std::fputs(usage, stdout);
    std::fflush(stdout);
}

// Returns -1 when the program should go on, otherwise its exit status: 0 after the help text, 2
// for a wrong option. With apply 0 the arguments are walked in the same way but the names are just
// looked up, so wrong values go unnoticed in that pass.
int settings_command_line(int argc, char **argv, int apply)
{
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0) {
            print_usage();
            return 0;
        }
        // Whatever does not start with two hyphens is the cartridge path, and the last one that
        // fits the field wins.
        if (!starts_with(arg, "--")) {
            if (apply)
                setting_copy_path("rom", settings.rom, sizeof settings.rom, arg);
            continue;
        }
        char cut[128];
        const char *key = arg + 2;
        const char *value;
        const char *eq = std::strchr(arg, '=');
        if (eq) {
            size_t n = static_cast<size_t>(eq - key);
            if (n >= sizeof cut)
                n = sizeof cut - 1;
            // The lookup needs a terminated key, and the argument itself stays unchanged for the
            // second pass.
            std::memcpy(cut, key, n);
            cut[n] = '\0';
            key = cut;
            value = eq + 1;
        } else {
            // The flag test comes before the general case, which would otherwise swallow the
            // argument behind "--fullscreen" as its value.
            if (is_valueless_flag(arg + 2)) {
                value = "1";
                if (i + 1 < argc && is_flag_word(argv[i + 1]))
                    value = argv[++i];
            } else if (i + 1 < argc) {
                // Taken whatever it looks like, so a value with a leading hyphen works, such as
                // the axis -leftx for a --pad- option.
                value = argv[++i];
            } else {
                std::fprintf(stderr, "option --%s needs a value\n", arg + 2);
                return 2;
            }
        }
        if (!(apply ? setting_apply(key, value) : setting_known(key))) {
            std::fprintf(stderr, "unknown option --%s\n", key);
            return 2;
        }
    }
    return -1;
}

namespace {

// The values a key takes, as its comment line names them: choices, a range, or nothing.
void example_values(const setting_key &k, char *out, size_t size)
{
    out[0] = '\0';
    const char *const *names = nullptr;
    int count = 0;
    if (k.rule == RULE_SCALE_MODE) {
        names = scale_mode_names;
        count = SCALE_MODE_COUNT;
    } else if (k.rule == RULE_PALETTE) {
        names = palette_names;
        count = PALETTE_COUNT;
    } else if (k.rule == RULE_BOOL || k.rule == RULE_BOOL_INVERSE) {
        std::snprintf(out, size, "on | off");
    } else if ((k.rule == RULE_INT || k.rule == RULE_REAL) && k.lo > -NO_LIMIT) {
        if (k.hi < NO_LIMIT)
            std::snprintf(out, size, "%g-%g", k.lo, k.hi);
        else
            std::snprintf(out, size, "%g or more", k.lo);
    }
    // Runs for the two name lists alone; with count 0 the text written above stays as it is.
    for (int i = 0; i < count; i++) {
        size_t used = std::strlen(out);
        std::snprintf(out + used, size - used, "%s%s", i ? " | " : "", names[i]);
    }
}

// The key's value in the settings record as a settings line reads it back.
void example_value(const setting_key &k, char *out, size_t size)
{
    const char *base = reinterpret_cast<const char *>(&settings);
    // A lambda, so that the field is read as int32_t just in the cases that call it and not for
    // text or double fields.
    auto number = [&] { return *reinterpret_cast<const int32_t *>(base + k.offset); };
    switch (k.rule) {
    case RULE_TEXT:
    case RULE_PATH: std::snprintf(out, size, "%s", base + k.offset); break;
    case RULE_INT: std::snprintf(out, size, "%d", number()); break;
    case RULE_BOOL: std::snprintf(out, size, "%s", number() ? "on" : "off"); break;
    // The shared field holds nvram, so with the default 1 this key shows "off".
    case RULE_BOOL_INVERSE: std::snprintf(out, size, "%s", number() ? "off" : "on"); break;
    case RULE_REAL: std::snprintf(out, size, "%g", *reinterpret_cast<const double *>(base + k.offset)); break;
    // The index is used unchecked, here and for the palette; setting_apply stores an index only
    // when name_index found one.
    case RULE_SCALE_MODE: std::snprintf(out, size, "%s", scale_mode_names[number()]); break;
    case RULE_PALETTE: std::snprintf(out, size, "%s", palette_names[number()]); break;
    // Written in MHz with four decimals: 4915200 gives 4.9152, which parse_cpu_clock turns back
    // into 4915200. A clock finer than 100 Hz would be rounded.
    case RULE_CPU_CLOCK: std::snprintf(out, size, "%.4f", number() / 1000000.0); break;
    // The key families and the custom palette have no single value to print;
    // settings_write_example builds their lines itself.
    default: out[0] = '\0'; break;
    }
}

const char example_heading[] =
    "# pondrel.ini.example: every setting of pondrel with its default value.\n"
    "# pondrel reads pondrel.ini from its own folder, then from the per-user folder, then the command line\n"
    "# (--key value); later values win. Copy the lines you want into pondrel.ini and change them there.\n"
    "# A key written with \"_\" may also be written with \"-\"; on/off also reads yes/no, true/false, 1/0.\n"
    "# A \"#\" or \";\" after a blank starts a comment.\n";

} // namespace

// Overwrites the live settings with the defaults, because example_value reads the record; what was
// loaded before is lost. Returns 0, or -1 when something could not be written.
int settings_write_example(std::FILE *out)
{
    settings_defaults();
    bindings_defaults();
    hotkeys_defaults();
    // Failures are gathered in this flag and the writing goes on, so there is one result at the
    // end.
    int failed = std::fputs(example_heading, out) < 0;
    for (const setting_key &k : keys) {
        char values[160], comment[400];
        example_values(k, values, sizeof values);
        // Both formats get the same two arguments; the shorter one simply ignores the empty
        // values.
        std::snprintf(comment, sizeof comment, values[0] ? "\n# %s (%s)\n" : "\n# %s\n", k.help, values);
        failed |= std::fputs(comment, out) < 0;
        char block[SETTINGS_BLOCK_MAX];
        int length = 0;
        if (k.rule == RULE_KEY_BINDING) {
            length = settings_keys_block("", block, sizeof block);
        } else if (k.rule == RULE_PAD_BINDING) {
            length = settings_pads_block("", block, sizeof block);
        } else if (k.rule == RULE_HOTKEY) {
            block[0] = '\0';
            // Stops at the first line that cannot be formatted. After the loop length belongs to
            // the last line tried, and just its sign matters.
            for (int h = 0; h < HOTKEY_COUNT && length >= 0; h++) {
                char name[80], text[64];
                std::snprintf(name, sizeof name, "hotkey_%s", hotkey_names[h]);
                hotkey_text(&hotkeys[h], text, sizeof text);
                // Each line goes behind those already in the block, with the room that is left.
                const size_t used = std::strlen(block);
                length = settings_format_line(name, text, block + used, sizeof block - used);
            }
        } else if (k.rule == RULE_PALETTE_CUSTOM) {
            // Unset by default: an example line only, since setting it makes the custom palette selectable.
            length = std::snprintf(block, sizeof block, "# %s = %06x,%06x,%06x,%06x,%06x\n", k.name, custom_palette[0],
                                   custom_palette[1], custom_palette[2], custom_palette[3], custom_palette[4]);
        } else {
            char value[2100];
            example_value(k, value, sizeof value);
            // An empty setting is written as a bare "name =", which settings_load_file reads back
            // as an empty text.
            length = value[0] ? settings_format_line(k.name, value, block, sizeof block)
                              : std::snprintf(block, sizeof block, "%s =\n", k.name);
        }
        failed |= length < 0 || std::fputs(block, out) < 0;
    }
    // The flush belongs to the result: output is buffered, so a full disk may show up only here.
    return failed || std::fflush(out) != 0 ? -1 : 0;
}

// Ends the program for a help request or a wrong option while the record is still untouched, so it
// does not depend on the settings having been loaded.
void settings_early_command_line(int argc, char **argv)
{
    int status = settings_command_line(argc, argv, 0);
    if (status >= 0)
        std::exit(status);
}

// Has to follow settings_load_files, or the files would overwrite what the user typed. Like the
// early pass it ends the program on status 0 or 2.
void parse_command_line(int argc, char **argv)
{
    int status = settings_command_line(argc, argv, 1);
    if (status >= 0)
        std::exit(status);
}
