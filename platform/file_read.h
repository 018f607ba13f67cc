// Reading files that anybody may have put in place. Only regular files are read, and opening one never waits:
// a FIFO, a device or a folder at the name is refused at once instead of blocking the program or being read as
// data. A file that is missing is told apart from one that is there but cannot be read, so that callers never
// take an unreadable file for an absent one (and then replace it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

enum file_status {
    FILE_OK = 0,
    FILE_MISSING, // nothing at the name (no such file or folder)
    FILE_NOT_REGULAR, // a folder, a FIFO, a device, ...
    FILE_UNREADABLE, // there, but it cannot be opened or read (no permission, an I/O error, ...)
};

struct file_error {
    file_status status;
    char reason[160]; // the system's words, e.g. "Permission denied" or "not a regular file"
};

// Opens a regular file for binary reading (close it with fclose). Null when that cannot be done; `error` (may be
// null) then tells why.
std::FILE *file_open_read(const char *path, file_error *error);

// The same, for callers that only need the stream (a loader's opener).
std::FILE *file_open_regular(const char *path);

// Reads at most `most` bytes from the start of a regular file into a new malloc'd buffer (at least one byte is
// allocated) that the caller frees; the file's own size goes to *file_size (may be null). 0, or -1 with `error`.
int file_read_start(const char *path, size_t most, uint8_t **data, size_t *size, uint64_t *file_size,
                    file_error *error);

// What is at a name, links followed.
enum file_kind_t { FILE_KIND_NONE, FILE_KIND_REGULAR, FILE_KIND_FOLDER, FILE_KIND_OTHER, FILE_KIND_UNKNOWN };
file_kind_t file_kind(const char *path);
// 1 when anything is at the name itself, also a link to nowhere or a file that cannot be read.
int file_name_taken(const char *path);

// Line reading uses the standard library alone (its one version serves every platform).
// Reads one line of at most size - 1 bytes into `line` (without its line feed, always terminated) from a stream.
// Returns the line's length; FILE_LINE_END at the end of the stream; FILE_LINE_TOO_LONG for a longer line, which is
// then skipped to its end (nothing of it is kept). *ended (may be null) tells whether the line had its line feed:
// only a stream's last line may lack one.
enum : long { FILE_LINE_END = -1, FILE_LINE_TOO_LONG = -2 };
long file_read_line(std::FILE *f, char *line, size_t size, int *ended);
