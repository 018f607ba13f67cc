// Replacing a whole file so that anyone reading it, or a crash at any moment, sees either the old contents or
// the new ones, never a mix, a short file or nothing. The new contents go to a temporary file beside the old
// one (created afresh, never through a link planted in its place), are flushed to the disk, and the temporary
// file is renamed over the old one; the folder is flushed last so that the rename itself survives a crash.
#pragma once

#include <cstddef>

struct file_replace {
    int fd; // the temporary file, -1 when none is open
    int failed; // 1 once a write failed: the commit then refuses; 2 when the commit's rename failed
    char path[4096]; // the file being replaced
    char temp[4096]; // the temporary file beside it
};

// Opens the temporary file `temp_path` (null: `path` + ".tmp") for writing. A file or link already at that
// name is removed first: it can only be the leftover of an interrupted replacement. Only a regular file (or
// nothing) may stand at `path`; the new file gets the old one's permissions (a new one those of a fresh file).
// Returns 0, or -1 with "cannot write <path>" (and the reason) in `message`.
int file_replace_begin(file_replace *r, const char *path, const char *temp_path, char *message, size_t size);

// Appends bytes to the temporary file; every byte is written or the replacement is marked failed. Returns 0
// or -1.
int file_replace_write(file_replace *r, const void *data, size_t count);

// Flushes and closes the temporary file, renames it over `path` and flushes the folder. Returns 0; or -1 with
// the message, and then the old file is untouched and the temporary file removed.
int file_replace_commit(file_replace *r, char *message, size_t size);

// Gives up: closes and removes the temporary file. The old file is untouched. Safe to call after a commit.
void file_replace_abort(file_replace *r);

// The whole replacement in one call.
int file_replace_all(const char *path, const void *data, size_t count, char *message, size_t size);

// The file a link at `path` leads to (all links resolved), else `path` itself, into `out`: a file the user keeps
// elsewhere and links to is replaced there, and the link stays. 0, or -1 for a link that leads nowhere or a
// result that does not fit.
int file_replace_target(const char *path, char *out, size_t size);

// 1 when `path` names a regular file (links followed), 0 when nothing is there, -1 for anything else (a
// folder, a FIFO, a device) or when it cannot be examined.
int file_regular_or_missing(const char *path);

// Makes `copy` hold what `path` holds now, replacing `copy` in one step, while `path` itself stays in place (a
// second name for the same file; where the file system has none, `path` is moved to `copy`). The folder is
// flushed. Returns 0 or -1 (then `copy` is untouched).
int file_keep_copy(const char *path, const char *copy);

// Moves `path` aside to `aside`, or, when that name is taken, to the first free of `aside`.1, `aside`.2, ...
// `aside`.999, never replacing a file already there. The name used goes to `used` (when set). The folder is
// flushed. Returns 0 or -1 (then `path` is untouched).
int file_move_aside(const char *path, const char *aside, char *used, size_t used_size);

// Test seam: the step at which the next replacements fail as a full or failing disk would make them fail.
enum file_replace_fault { FILE_FAULT_NONE, FILE_FAULT_OPEN, FILE_FAULT_WRITE, FILE_FAULT_SYNC, FILE_FAULT_RENAME };
void file_replace_inject_fault(file_replace_fault fault);
