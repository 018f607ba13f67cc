// Writing files that are not replaced whole (for those see file_replace.h). None of these follows a link at the
// file's name, and none waits on a FIFO: a link or a FIFO planted where the program writes makes the write fail
// instead of sending it somewhere else or stopping the program.
#pragma once

#include <cstddef>
#include <cstdio>

// Creates a new file for binary writing; never replaces or opens anything already at the name. Null when that
// cannot be done; *taken (may be null) is then 1 when something already had the name.
std::FILE *file_create_new(const char *path, int *taken);

// Creates or truncates a file for binary writing (an output named by the user: a regular file, or a device such
// as a terminal). Null when that cannot be done; `reason` (may be null) then gets the system's words.
std::FILE *file_create_output(const char *path, char *reason, size_t reason_size);

// Appends `count` bytes to a regular file (made when missing) as one piece: either all of them are added, or the
// file is cut back to the size it had before and -1 is returned with `reason` (a full disk, a file-size limit).
// A link or anything but a regular file at the name is refused.
int file_append_whole(const char *path, const void *data, size_t count, char *reason, size_t reason_size);

// 1 when an existing regular file (a link to one counts) opens for reading and writing without being created;
// the test opens and closes it at once and changes nothing.
int file_opens_for_update(const char *path);

// Makes one folder (its parent must exist). 0 when it is there afterwards (made now or before), else -1.
int file_make_folder(const char *path);
