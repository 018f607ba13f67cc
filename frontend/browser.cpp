// The file browser: folder listing, sort order and path functions.
#include "frontend/browser.h"

#include "frontend/firmware.h"
#include "frontend/menu.h"
#include "frontend/settings.h"
#include "platform/dir_list.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Reads one folder at a time into a reusable array, sorts it and hands it to the menu as the Load
// Game page. browser_open_start picks a starting folder and passes it to browser_open, which fills
// the shared browse_folder and browser_list, then sets the menu's page and selection before
// calling menu_build. The path functions work on text alone and never look at the disk; they
// accept both slashes and keep a drive root such as "C:\" distinct from "C:".
file_list browser_list;
char browse_folder[browse_folder_size];

namespace {

char lower(unsigned char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
}

// Appends one entry, growing the array when full; an entry that finds no room is dropped.
void list_append(file_list *list, const char *name, int is_folder)
{
    // Capacity runs 64, 128, 256 and so on. The old pointer is replaced only after realloc
    // succeeds, so on failure the entries already listed stay valid.
    if (list->count >= list->capacity) {
        int32_t capacity = list->capacity ? list->capacity * 2 : 64;
        void *grown = std::realloc(list->entries, static_cast<size_t>(capacity) * sizeof(file_entry));
        if (!grown)
            return;
        list->entries = static_cast<file_entry *>(grown);
        list->capacity = capacity;
    }
    file_entry *e = &list->entries[list->count++];
    std::snprintf(e->name, sizeof e->name, "%s", name);
    e->is_folder = is_folder;
}

int compare_entries(const void *a, const void *b)
{
    return file_entry_compare(static_cast<const file_entry *>(a), static_cast<const file_entry *>(b));
}

} // namespace

int is_cartridge_name(const char *name)
{
    // Only the last dot counts, so "a.b.zip" passes. The length test must come before dot[1] to
    // dot[3] are read.
    const char *dot = std::strrchr(name, '.');
    if (!dot || std::strlen(dot + 1) != 3)
        return 0;
    char ext[4] = {lower(dot[1]), lower(dot[2]), lower(dot[3]), 0};
    return std::strcmp(ext, "tgc") == 0 || std::strcmp(ext, "bin") == 0 || std::strcmp(ext, "zip") == 0;
}

// Folders sort before files, then names compare byte by byte with ASCII case folded. Bytes are
// taken as unsigned, so those above 127 sort after ASCII letters. Names differing only in case
// compare equal, and qsort leaves their order open.
int file_entry_compare(const file_entry *a, const file_entry *b)
{
    if ((a->is_folder != 0) != (b->is_folder != 0))
        return a->is_folder ? -1 : 1;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(a->name);
    const unsigned char *q = reinterpret_cast<const unsigned char *>(b->name);
    for (;; p++, q++) {
        unsigned char x = static_cast<unsigned char>(lower(*p));
        unsigned char y = static_cast<unsigned char>(lower(*q));
        if (x != y)
            return x < y ? -1 : 1; // a name that ends first (0) comes first
        if (!x)
            return 0;
    }
}

int file_list_read(const char *path, file_list *list)
{
    // Only the count is reset; the array is kept for the next folder.
    list->count = 0;
    if (!path[0]) {
        // The top list: this system has one root.
        list_append(list, "/", 1);
        return 0;
    }
    // Added before the folder is opened, so a folder that cannot be listed still offers a way up.
    list_append(list, "..", 1);
    dir_listing listing;
    if (dir_list_open(&listing, path) != 0)
        return -1;
    const char *name;
    int is_folder;
    while (dir_list_next(&listing, &name, &is_folder)) {
        // Drops the directory's own "." and ".." along with hidden names, so ".." is not listed
        // twice.
        if (name[0] == '.')
            continue;
        if (!is_folder && !is_cartridge_name(name))
            continue;
        list_append(list, name, is_folder);
    }
    dir_list_close(&listing);
    // Keeps ".." out of the sort. It is looked for, not assumed, because list_append may have
    // dropped it for lack of memory.
    int first = list->count > 0 && std::strcmp(list->entries[0].name, "..") == 0 ? 1 : 0;
    if (list->count - first > 1)
        std::qsort(list->entries + first, static_cast<size_t>(list->count - first), sizeof(file_entry),
                   compare_entries);
    return 0;
}

bool path_is_separator(char c)
{
    return c == '/' || c == '\\';
}

void path_join(const char *folder, const char *name, char *out, size_t size)
{
    if (!folder[0]) {
        std::snprintf(out, size, "%s", name);
        return;
    }
    size_t n = std::strlen(folder);
    std::snprintf(out, size, "%s%s%s", folder, path_is_separator(folder[n - 1]) ? "" : "/", name);
}

// Edits the path in place: "/x/games/" becomes "/x", then "/", which stays "/". A name without any
// separator is left alone.
void path_parent(char *path)
{
    size_t n = std::strlen(path);
    while (n > 1 && path_is_separator(path[n - 1]))
        path[--n] = 0;
    // Trailing separators are already gone, so "C:\" arrives here as "C:" and becomes the empty
    // path, the top list.
    if ((n == 2 || n == 3) && path[1] == ':') {
        path[0] = 0;
        return;
    }
    char *last = nullptr;
    for (char *p = path; *p; p++)
        if (path_is_separator(*p))
            last = p;
    if (!last)
        return;
    if (last == path) {
        path[1] = 0;
        return;
    }
    *last = 0;
    // "C:\games" was just cut to "C:", so the separator is put back. The longer original leaves
    // room for these two writes.
    if (std::strlen(path) == 2 && path[1] == ':') {
        path[2] = '\\';
        path[3] = 0;
    }
}

void path_folder(const char *path, char *out, size_t size)
{
    std::snprintf(out, size, "%s", path);
    char *last = nullptr;
    for (char *p = out; *p; p++)
        if (path_is_separator(*p))
            last = p;
    // A bare file name lies in the current folder, hence ".".
    if (!out[0] || !last) {
        std::snprintf(out, size, ".");
        return;
    }
    if (last == out)
        last[1] = 0;
    else
        *last = 0;
    if (std::strlen(out) == 2 && out[1] == ':' && size > 3) {
        out[2] = '\\';
        out[3] = 0;
    }
}

void path_last_component(const char *path, char *out, size_t size)
{
    // For "/x/games/", n drops from 9 to 8 and start stops at 3, giving "games". The size must be
    // at least 1 to hold the terminator.
    size_t n = std::strlen(path);
    while (n > 1 && path_is_separator(path[n - 1]))
        n--;
    size_t start = n;
    while (start > 0 && !path_is_separator(path[start - 1]))
        start--;
    size_t length = n - start;
    if (length >= size)
        length = size - 1;
    std::memcpy(out, path + start, length);
    out[length] = 0;
}

const char *browser_home(void)
{
    const char *home = SDL_getenv("HOME");
    if (home && home[0])
        return home;
    home = SDL_getenv("USERPROFILE");
    if (home && home[0])
        return home;
    return program_folder();
}

void browser_open(const char *folder)
{
    // The copy lets a caller pass browse_folder itself, since snprintf must not read from the
    // buffer it writes.
    char chosen[browse_folder_size];
    std::snprintf(chosen, sizeof chosen, "%s", folder);
    std::snprintf(browse_folder, sizeof browse_folder, "%s", chosen);
    if (file_list_read(browse_folder, &browser_list) != 0) {
        std::snprintf(browse_folder, sizeof browse_folder, "%s", browser_home());
        file_list_read(browse_folder, &browser_list);
    }
    menu_page = MENU_PAGE_LOAD_GAME;
    // Preselects the first real entry after "..", or row 0 when there is none.
    menu_selected = browser_list.count >= 2 && std::strcmp(browser_list.entries[0].name, "..") == 0 ? 1 : 0;
    menu_top = 0;
    menu_build();
}

void browser_open_start(const char *newest_recent)
{
    // An empty browse_folder counts as no earlier folder, so the last choice is then the home
    // folder.
    char start[browse_folder_size];
    if (settings.rom[0])
        path_folder(settings.rom, start, sizeof start);
    else if (newest_recent && newest_recent[0])
        path_folder(newest_recent, start, sizeof start);
    else if (browse_folder[0])
        std::snprintf(start, sizeof start, "%s", browse_folder);
    else
        std::snprintf(start, sizeof start, "%s", browser_home());
    browser_open(start);
}
