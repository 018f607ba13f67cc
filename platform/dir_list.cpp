// Folder listing over the POSIX directory calls.
#include "platform/dir_list.h"

#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

int dir_list_open(dir_listing *listing, const char *path)
{
    listing->handle = opendir(path);
    std::snprintf(listing->path, sizeof listing->path, "%s", path);
    return listing->handle ? 0 : -1;
}

int dir_list_next(dir_listing *listing, const char **name, int *is_folder)
{
    DIR *dir = static_cast<DIR *>(listing->handle);
    if (!dir)
        return 0;
    for (;;) {
        dirent *entry = readdir(dir);
        if (!entry)
            return 0;
        // The kind of the entry a link leads to: a folder reached through a link is a folder.
        char full[8192];
        size_t length = std::strlen(listing->path);
        const char *sep = length > 0 && listing->path[length - 1] == '/' ? "" : "/";
        int n = std::snprintf(full, sizeof full, "%s%s%s", listing->path, sep, entry->d_name);
        if (n < 0 || n >= static_cast<int>(sizeof full))
            continue;
        struct stat st;
        if (stat(full, &st) != 0)
            continue;
        *name = entry->d_name;
        *is_folder = S_ISDIR(st.st_mode) ? 1 : 0;
        return 1;
    }
}

void dir_list_close(dir_listing *listing)
{
    if (listing->handle)
        closedir(static_cast<DIR *>(listing->handle));
    listing->handle = nullptr;
}
