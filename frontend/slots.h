// The desktop program's files for the emulated console, in the per-user folder: ten save-state slots per
// game ("<game name>.st0" to ".st9", each one save-state image) and the extended-RAM file console.nv with
// its companions console.nv.tmp (the new content while it is written), console.nv.bak (the previous
// version) and console.nv.bad (a damaged file set aside; an older one is kept as console.nv.bad.1, ...).
// Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

// --- Save-state slots -------------------------------------------------------------------------------------

constexpr int state_slot_count = 10;
constexpr size_t slot_path_size = 1600; // at most 1599 characters

// The current slot, 0 to 9: set by the digit hotkeys and the menu; it survives cartridge changes.
extern int state_slot;

// "<per-user folder><game name>.st<slot>"; 0, or -1 when the path does not fit.
int state_slot_path(int slot, char *out, size_t size);

// Writes the current slot's file through a temporary file that replaces the old one only once the whole
// image is on the disk: "Saved state N", or "Could not write <path>" with the old slot file untouched.
void state_save(void);
// Restores the current slot's file: "Loaded state N" (the running console's high-score area is kept and
// the automatic start switched off), "No state in slot N" or "State N is incompatible" (a short file or a
// refused image; the console is unchanged). The queued audio is dropped either way once the file opened.
void state_load(void);
// 1 when that slot's file can be opened for reading, else 0 (the menu's Load State item).
int state_exists(int slot);

// The extended RAM's 640-byte high-score area (console 0xFC60-0xFEDF), which a state load leaves as it was.
constexpr size_t high_score_offset = 7264;
constexpr size_t high_score_size = 640;

// --- Extended-RAM file ------------------------------------------------------------------------------------

constexpr size_t nvram_path_size = 1100;

// save nonzero: writes console.nv when the nvram setting is on, cart_open has loaded it, the memory
// differs from the last synchronised copy, and it is not an all-zero memory about to replace a file that
// held data. The file is replaced in one step (new content flushed first) and the previous one kept as
// console.nv.bak. Failures go to standard error and the window, and are retried at the next save.
// save 0: loads console.nv into the (cleared) extended RAM; a file that is not exactly 8,192 bytes is set
// aside as console.nv.bad and a sound console.nv.bak is used instead. A console.nv that is there but cannot be
// read (no permission, a folder, a FIFO) is left untouched and never replaced until a later load reads it: the
// memory starts blank and the reason goes to standard error and the window. Nothing when the setting is off.
void nvram_file_sync(int save);

// 1 when the extended RAM holds changes that the last save could not write (or could not, because console.nv
// was unreadable at the load): at quit the program then reports it and ends with status 1.
int nvram_unsaved(void);

// cart_open, after the load: from now on a save may write the file.
void nvram_mark_loaded(void);
// 1 when the last load restored memory with any nonzero byte.
int nvram_had_data(void);

// "<per-user folder>console.nv".
void nvram_file_path(char *out, size_t size);

// Tests: forgets the loaded flag, the data flag and the synchronised copy (as at program start).
void nvram_forget(void);
