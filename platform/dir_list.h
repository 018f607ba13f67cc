// Listing the entries of one folder: each entry's name and whether it is a folder. Entries whose kind cannot
// be read (a dangling link, an entry removed while listing) are passed over.
#pragma once

struct dir_listing {
    void *handle; // the open listing, null when none
    char path[4096];
};

// Opens the folder's listing: 0, or -1 when the folder cannot be listed.
int dir_list_open(dir_listing *listing, const char *path);
// The next entry: 1 with its name (valid until the next call) and kind, 0 at the end.
int dir_list_next(dir_listing *listing, const char **name, int *is_folder);
void dir_list_close(dir_listing *listing);
