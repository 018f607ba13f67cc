// Opening the slot-0 cartridge: the one road by which the desktop program starts a game (at start-up,
// for a dropped file, from the menu's Load Game browser and Recent Games page, and as the restart behind
// the reset hotkey and the menu's Reset item), the recent list (recent.txt in the per-user folder) and the
// game name derived from the rom setting. Main thread only.
#pragma once

#include <SDL.h>

#include <cstddef>
#include <cstdint>

constexpr size_t game_name_size = 512; // at most 511 characters

// The rom path's last component cut at its last "." (a name without a dot stays whole); "console" when
// the path is empty. Written into out (cut to size - 1 characters before the dot is looked for).
void game_name_of(const char *rom, char *out, size_t size);
// The game name of the rom setting, into a game_name_size buffer.
void game_name(char *out);

// Loads path into slot 0 (plain or zipped), or restarts the current cartridge (or the console without
// one) when path is null or empty. In order: saves the extended RAM when it changed, loads the cartridge
// (the rom setting then names it), reloads the extended RAM from its file, resets the console, arms the
// auto-press and the automatic start, chooses the serial peer, puts an opened path first in the recent
// list, installs the serial router, refills the ghosting, drops the queued audio and sets the window title.
// 0, or -1 with the loader's message shown as the status message: nothing else changes then, and the
// previous cartridge stays. The reset hotkey shows "Reset" itself after a restart.
int cart_open(const char *path);

// The window whose title cart_open sets ("pondrel - <game>"); none before the window exists.
void cart_set_window(SDL_Window *window);

// Set by every successful cart_open (restarts included); a failed open changes none of them.
extern int weblink_mode; // 1: the console's serial bytes go to the Web Link, 0: to the modem
extern int auto_press_frame; // frame count from which button A is held for 8 frames; -1 = off
extern uint32_t nvram_next_save; // tick of the next periodic extended-RAM save (now + 30 s at the open)

// --- Recent list ------------------------------------------------------------------------------------------

constexpr int recent_max = 10;
constexpr size_t recent_path_size = 1024; // each path at most 1023 characters

// Newest first; recent_count entries are valid. The menu's Recent Games page reads these.
extern char recent_list[recent_max][recent_path_size];
extern int recent_count;

// Rereads recent.txt into recent_list: at start-up before the first cart_open and each time the menu
// opens. Blank lines and lines naming a file that cannot be opened are skipped; at most 10 entries.
void recent_load(void);

// Puts path first: an entry equal to it (exact, case-sensitive) moves to the front, else the others move
// down one place and the oldest drops out of a full list. Returns the new count.
int recent_insert(char (*list)[recent_path_size], int count, const char *path);

// "<per-user folder>recent.txt".
void recent_file_path(char *out, size_t size);
