// The file browser behind the menu's Load Game page: one folder at a time (folders and cartridge files,
// sorted, ".." first), and the path functions the browser and the menu share. On this system the top of
// the tree is "/", and going up from it stays there; the empty folder (only reachable from a drive-style
// name such as "C:") lists "/" as the one entry to go to.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t file_name_size = 256; // at most 255 characters
constexpr size_t browse_folder_size = 1100; // at most 1099 characters

struct file_entry {
    char name[file_name_size];
    int32_t is_folder;
};

struct file_list {
    file_entry *entries; // grows from 64 entries by doubling, never shrinks
    int32_t count;
    int32_t capacity;
};

extern file_list browser_list;
extern char browse_folder[browse_folder_size]; // empty: the top list

// "Load Game...": the open cartridge's folder, else the newest recent game's, else the folder browsed last,
// else the home folder; then browser_open with it. `newest_recent` may be null or empty.
void browser_open_start(const char *newest_recent);
// Lists the folder (the home folder when it cannot be listed) and shows it as the Load Game page.
void browser_open(const char *folder);
// The home folder: HOME, else USERPROFILE, else the program folder.
const char *browser_home(void);

// 0, or -1 when the folder cannot be listed (the list then holds only "..").
int file_list_read(const char *path, file_list *list);
int file_entry_compare(const file_entry *a, const file_entry *b);
// 1 when a file name ends in ".tgc", ".bin" or ".zip" (any case).
int is_cartridge_name(const char *name);

// '/' or '\\': both separate path components.
bool path_is_separator(char c);
void path_join(const char *folder, const char *name, char *out, size_t size);
void path_parent(char *path);
void path_folder(const char *path, char *out, size_t size);
// The last component of a folder path, trailing separators not counted ("games" for "/x/games/"); empty for
// the root.
void path_last_component(const char *path, char *out, size_t size);
