// The desktop program's settings: one record, one table of keys that serves both settings files (key = value
// lines) and the command line (--key value or --key=value), and the usage text.
//
// Start-up order:
//   settings_early_command_line(argc, argv)   first thing in main: --help and command-line errors end the
//                                             program here, before any SDL subsystem starts or a file is read
//   settings_defaults(); bindings_defaults(); hotkeys_defaults();
//   ... SDL starts, the program and per-user folders are known ...
//   settings_load_files(program_folder, user_folder)   "pondrel.ini" in each, in that order
//   parse_command_line(argc, argv)
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

enum scale_mode_id { SCALE_INTEGER, SCALE_SHARP, SCALE_FIT, SCALE_STRETCH, SCALE_MODE_COUNT };
enum palette_id { PALETTE_GREY, PALETTE_GREEN, PALETTE_LCD, PALETTE_CUSTOM, PALETTE_COUNT };

extern const char *const scale_mode_names[SCALE_MODE_COUNT]; // "integer", "sharp", "fit", "stretch"
extern const char *const palette_names[PALETTE_COUNT]; // "grey", "green", "lcd", "custom"

enum : int32_t {
    CPU_CLOCK_DEFAULT = 4915200,
    CPU_CLOCK_ALT = 5529600,
};

struct settings_record {
    char rom[1024]; // cartridge to open at start-up, then the open cartridge's path
    char cart2[1024]; // cartridge for the second slot
    char bios[1024]; // firmware folder or zip archive
    int32_t scale; // initial window size multiplier; below 1: fit the desktop
    int32_t fullscreen; // start in desktop fullscreen
    int32_t scale_mode; // scale_mode_id
    int32_t palette; // palette_id
    int32_t ghosting; // percent of the previous picture kept, 0-90
    int32_t grid; // LCD pixel grid
    int32_t grid_alpha; // grid opacity, clamped to 0-255 only where drawn
    char renderer[64]; // SDL render driver hint; empty = SDL's choice
    int32_t vsync;
    double speed; // emulation speed, 0.1-4.0
    int32_t nvram; // keep the extended RAM in its file
    int32_t noise; // noise channel on
    int32_t volume; // percent, unclamped here
    int32_t audio_latency; // milliseconds
    int32_t cpu_clock; // Hz
    char modem[256]; // default dial target of the virtual modem
    char phonebook[2048]; // phone book of the virtual modem
    int32_t pause_on_focus_loss;
    int32_t custom_palette_set; // a valid palette_custom was applied
    char screenshot_dir[1024]; // empty = the default folder
    int32_t autostart; // start the cartridge from the console's main menu
    double pointer_hide; // seconds before an idle pointer hides in fullscreen; 0 = never
    double pointer_speed; // right-stick pointer speed, 0.2-5.0
};

extern settings_record settings;

// The custom palette's five colours, darkest to lightest, 0xRRGGBB: the grey palette until a valid
// palette_custom value is applied. The LCD presentation's custom palette row is this.
extern uint32_t custom_palette[5];

// Zeroes the record and sets every default (custom palette back to grey too).
void settings_defaults();

// Applies one key and value; 1 when the key is known (also when its value was rejected), 0 when not.
int setting_apply(const char *key, const char *value);
// 1 when setting_apply would know the key; changes nothing.
int setting_known(const char *key);

// The blanks of the settings files, the same for the reader and the rewriter: space, tab, line feed, carriage
// return, vertical tab and form feed.
int settings_blank(char c);

// A text for the terminal: control bytes and non-ASCII bytes are written as \xNN. Cut to fit.
void settings_escape(const char *text, char *out, size_t size);
constexpr size_t settings_shown_key_size = 256;

// Copies a path setting whole into its field of `size` bytes, or, when it does not fit, leaves the field as it
// was and prints "<key>: longer than <size - 1> characters, not used" on standard error (a cut path would name
// another file). 0 or -1.
int setting_copy_path(const char *key, char *field, size_t size, const char *path);

// The settings files' lines are read with this cap: a longer line is skipped (the file then names how many were),
// and only the first few unknown settings are named (then how many more there were).
constexpr int settings_line_max = 65536;
constexpr int settings_unknown_reported = 5;

int parse_bool(const char *text); // 0 for "0", "off", "no", "false" (any case), 1 otherwise
int32_t parse_cpu_clock(const char *text); // "alt", "sdk", "default", MHz or Hz

// Applies one settings file; a file that cannot be opened is skipped in silence. Prints "Loaded settings
// from <path>" after reading it.
void settings_load_file(const char *path);

// Forms "<folder>pondrel.ini" for the program folder and the per-user folder (each ends with a separator,
// or is empty), remembers both paths for settings_save_block, and reads the two files in that order. A null
// folder counts as empty.
void settings_load_files(const char *program_folder, const char *user_folder);
const char *settings_program_file(); // "<program folder>pondrel.ini"
const char *settings_user_file(); // "<per-user folder>pondrel.ini"

// Writes pondrel.ini.example from the key table: every key with a one-line comment (what it does, its
// choices or range) and its default value, then the key, controller and hotkey bindings with theirs. Puts
// the settings record, the bindings and the hotkeys to their defaults first. 0, or -1 on a write error.
int settings_write_example(std::FILE *out);

// The usage text, exactly as printed (ends with a newline), and its printer (standard output).
const char *usage_text();
void print_usage();

// Walks the command line. With apply 0 nothing is applied: only --help and the errors are found. Returns -1
// when the program goes on, or the exit status the program ends with: 0 after printing the usage for
// "-h"/"--help", 2 after an error message on standard error.
int settings_command_line(int argc, char **argv, int apply);

// For main, before anything else: --help prints the usage and exits 0; an unknown option or an option
// missing its value exits 2. Otherwise returns and has changed nothing.
void settings_early_command_line(int argc, char **argv);

// Applies the command line (after the settings files); ends the program like settings_early_command_line.
void parse_command_line(int argc, char **argv);
