// Saving settings changed inside the running program. Each save is a block of "key = value" lines that
// replaces the same keys in one settings file while every other line (other keys, comments, blank lines, their
// order) stays as the user wrote it; the same keys are stripped from the other settings file so that it cannot
// override the saved values at the next start. Files are replaced whole, never left half written.
#pragma once

#include <cstddef>

// A key filter answers 1 when the block owns the key.
typedef int (*settings_key_filter)(const char *key);

int is_bios_key(const char *key); // bios
int is_menu_setting_key(const char *key); // the menu block's keys, both spellings
int is_pad_binding_key(const char *key); // pad_* / pad-*
int is_key_binding_key(const char *key); // key_* / key-*

// Rewrites one file: drops the lines whose key the filter owns and the header lines this program wrote,
// keeps every other line byte for byte, and appends `block` (may be null). A missing file with no block is
// left missing. 0 on success, -1 when the file could not be replaced (it is then unchanged).
int ini_rewrite(const char *path, settings_key_filter filter, const char *block);

// Saves one block: into the program-folder file when it exists and can be opened for update, else into the
// per-user file; then strips the block's keys from the other file. The two paths are the ones
// settings_load_files remembered. Writes "Saved to <path>" or "Could not write <path>" into `message` (the
// caller shows it as a status message) and returns 0 or -1.
int settings_save_block(settings_key_filter filter, const char *block, char *message, size_t size);
// The same, showing the outcome as the status message (show_message) instead of handing it back.
void settings_save_block(settings_key_filter filter, const char *block);
// The same with explicit paths.
int settings_save_block_to(const char *program_file, const char *user_file, settings_key_filter filter,
                           const char *block, char *message, size_t size);

// Room enough for any block.
enum { SETTINGS_BLOCK_MAX = 8192 };

// The blocks, formatted from the current settings and bindings. Each returns the text's length, or -1 when
// it does not fit or cannot be written as settings lines (a value holding a line break).
int settings_menu_block(char *out, size_t size);
int settings_keys_block(const char *header, char *out, size_t size); // 13 key_<control> lines
int settings_pads_block(const char *header, char *out, size_t size); // 14 pad_<control> lines
int settings_bios_block(const char *bios_path, char *out, size_t size);

// Header lines of the binding blocks.
extern const char settings_header_defaults[]; // restore-defaults items of the menu
extern const char settings_header_keyboard[]; // end of the keyboard setup
extern const char settings_header_controller[]; // end of the controller setup

// Writes "<key> = <value>\n" into out in a form the settings reader takes back whole: a value with blanks at
// its ends, a "#" or ";" at its start or after a blank (which would start a comment), or a leading double
// quote, is written between double quotes. Returns the length, or -1 when it does not fit or the value holds a line
// break.
int settings_format_line(const char *key, const char *value, char *out, size_t size);
