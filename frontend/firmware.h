// Where the desktop program finds things: the program folder and the per-user folder, paths typed by
// the user, the console firmware (a folder with internal.bin and external.bin, or console.zip), and the
// screen that asks for the firmware to be dropped onto the window when none is found.
#pragma once

#include <SDL.h>

#include <cstddef>
#include <cstdint>

constexpr size_t folder_size = 1024; // each folder: at most 1023 characters
constexpr size_t firmware_path_size = 1300; // the two paths firmware_find writes
constexpr size_t firmware_candidate_size = 1100;

// The executable's folder (SDL's base path) and the per-user folder (SDL's pref path for "pondrel",
// "pondrel", which SDL creates), each ending with a separator, or empty when SDL gives none.
void user_folders_init(void);
const char *program_folder(void);
const char *user_folder(void);
// Sets both folders directly (tests).
void user_folders_set(const char *program, const char *user);

// A folder or file setting made usable: "~" or "~/..." starts at HOME (else USERPROFILE); a relative path
// that names nothing from the current folder but names something in the program folder is taken from
// there; anything else is kept.
void resolve_user_path(const char *path, char *out, size_t size);

enum firmware_found : int {
    FIRMWARE_NONE = 0,
    FIRMWARE_FOLDER = 1, // first = internal.bin, second = external.bin: bios_load_files
    FIRMWARE_ZIP = 2, // first = the archive: bios_load_zip
};

// The places the firmware is searched in, in order: the bios setting (when set), the bios folders in the
// program folder, the per-user folder and the current folder, the program folder itself, the current folder
// and the cartridge's folder (when the rom setting names one; empty for the root). Returns how many.
constexpr int firmware_place_max = 7;
int firmware_places(const char *bios, const char *rom, char places[firmware_place_max][firmware_candidate_size]);
// What standard error says when no firmware was found: a heading line, then those places one a line.
constexpr size_t firmware_places_text_size = firmware_place_max * (firmware_candidate_size + 4) + 128;
void firmware_places_text(const char *bios, const char *rom, char *out, size_t size);

// What start-up says about the firmware's identity, written into `out` (one line with its line feed):
// while the good dumps' CRCs are not known to this build (0), the CRCs as information; when they are known
// and differ, the warning; nothing on a match.
enum firmware_identity : int {
    FIRMWARE_IDENTITY_MATCH = 0,
    FIRMWARE_IDENTITY_UNKNOWN = 1, // for standard output
    FIRMWARE_IDENTITY_MISMATCH = 2, // for standard error
};
int firmware_identity_text(uint32_t internal_crc, uint32_t external_crc, uint32_t known_internal,
                           uint32_t known_external, char *out, size_t size);

// Searches the bios setting, then bios folders in the program folder, the per-user folder and the current
// folder, the program folder itself, the current folder and the cartridge's folder. Both buffers hold
// firmware_path_size bytes.
int firmware_find_from(const char *bios, const char *rom, char *first, char *second);
// The same with the bios and rom settings.
int firmware_find(char *first, char *second);
// Loads what firmware_find reported (0, or -1 with the loader's message).
int firmware_load(int found, const char *first, const char *second, char *message, size_t size);

// The location a dropped path stands for: a dropped internal.bin or external.bin (any case) stands for its
// folder; a file at the root stands for the root itself.
void firmware_drop_location(const char *dropped, char *out, size_t size);

// The firmware-missing screen. Returns 1 with the firmware loaded (and its location saved to the settings
// file), or 0 when the user quit.
int firmware_missing_screen(SDL_Renderer *renderer);
// One dropped path handled as the screen handles it: 1 when the firmware loaded; otherwise 0 with the
// screen's status line in `status` (status_size bytes).
constexpr size_t firmware_status_size = 200;
int firmware_drop(const char *dropped, char *status);
// Top of the logo over the screen's text box in an output h pixels high, at UI scale n with a logo of
// `logo` pixels; below 0 when it does not fit (no logo then).
int missing_screen_logo_y(int h, int n, int logo);
