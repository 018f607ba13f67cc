// Opening the slot-0 cartridge: the one road by which the desktop program starts a game (at start-up,
// for a dropped file, and as the restart), and the game name derived from the rom setting.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t game_name_size = 512;  // at most 511 characters

// The rom path's last component cut at its last "." (a name without a dot stays whole); "console" when
// the path is empty. Written into out (cut to size - 1 characters before the dot is looked for).
void game_name_of(const char *rom, char *out, size_t size);
// The game name of the rom setting, into a game_name_size buffer.
void game_name(char *out);

// Loads path into slot 0 (plain or zipped), or restarts the current cartridge when path is null or
// empty; resets the console, chooses the serial peer and arms the automatic start. 0, or -1 with the
// loader's message shown as the status message (the previous cartridge then stays).
int cart_open(const char *path);

// Set by every successful cart_open.
extern int auto_press_frame;       // frame count from which button A is held for 8 frames; -1 = off
extern uint32_t nvram_next_save;   // tick of the next periodic extended-RAM save
