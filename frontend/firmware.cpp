// Folders, user paths, firmware discovery and the firmware-missing screen.
#include "frontend/firmware.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>

#include "core/images.h"

namespace {

struct folders_block {
    char program[folder_size];
    char user[folder_size];
};

folders_block folders;

// Copies SDL's text into a folder buffer and gives it back to SDL.
void take_sdl_path(char *path, char *out)
{
    out[0] = 0;
    if (!path)
        return;
    std::snprintf(out, folder_size, "%s", path);
    SDL_free(path);
}

// A file that opens for reading; a folder is not one, though some systems open it like a file.
bool readable_file(const char *path)
{
    struct stat st;
    if (::stat(path, &st) == 0 && S_ISDIR(st.st_mode))
        return false;
    std::FILE *f = std::fopen(path, "rb");
    if (!f)
        return false;
    std::fclose(f);
    return true;
}

// An existing file that opens for reading, or an existing folder.
bool names_something(const char *path)
{
    struct stat st;
    return readable_file(path) || (::stat(path, &st) == 0 && S_ISDIR(st.st_mode));
}

bool is_separator(char c)
{
    return c == '/' || c == '\\';
}

// The folder pair in one candidate folder, else its console.zip.
int try_candidate(const char *candidate, char *first, char *second)
{
    if (bios_folder_paths(candidate, first, second, firmware_path_size) == 0 && readable_file(first) &&
        readable_file(second))
        return FIRMWARE_FOLDER;
    std::snprintf(first, firmware_path_size, "%s/console.zip", candidate);
    if (readable_file(first))
        return FIRMWARE_ZIP;
    return FIRMWARE_NONE;
}

} // namespace

void user_folders_init(void)
{
    take_sdl_path(SDL_GetBasePath(), folders.program);
    take_sdl_path(SDL_GetPrefPath("pondrel", "pondrel"), folders.user);
}

const char *program_folder(void)
{
    return folders.program;
}

const char *user_folder(void)
{
    return folders.user;
}

void user_folders_set(const char *program, const char *user)
{
    std::snprintf(folders.program, sizeof folders.program, "%s", program);
    std::snprintf(folders.user, sizeof folders.user, "%s", user);
}

void resolve_user_path(const char *path, char *out, size_t size)
{
    if (is_separator(path[0]) || (path[0] && path[1] == ':')) {
        std::snprintf(out, size, "%s", path);
        return;
    }
    if (path[0] == '~' && (path[1] == 0 || is_separator(path[1]))) {
        const char *home = std::getenv("HOME");
        if (!home)
            home = std::getenv("USERPROFILE");
        std::snprintf(out, size, "%s%s", home ? home : "", path + 1);
        return;
    }
    if (!names_something(path)) {
        char joined[folder_size + 1100];
        std::snprintf(joined, sizeof joined, "%s%s", folders.program, path);
        if (names_something(joined)) {
            std::snprintf(out, size, "%s", joined);
            return;
        }
    }
    std::snprintf(out, size, "%s", path);
}

int firmware_find_from(const char *bios, const char *rom, char *first, char *second)
{
    first[0] = second[0] = 0;
    const size_t bios_length = std::strlen(bios);
    if (bios_length > 4 && strcasecmp(bios + bios_length - 4, ".zip") == 0 && readable_file(bios)) {
        std::snprintf(first, firmware_path_size, "%s", bios);
        return FIRMWARE_ZIP;
    }

    enum { candidate_max = 7 };
    char candidates[candidate_max][firmware_candidate_size];
    int count = 0;
    if (bios[0])
        std::snprintf(candidates[count++], firmware_candidate_size, "%s", bios);
    std::snprintf(candidates[count++], firmware_candidate_size, "%sbios", folders.program);
    std::snprintf(candidates[count++], firmware_candidate_size, "%sbios", folders.user);
    std::snprintf(candidates[count++], firmware_candidate_size, "bios");
    std::snprintf(candidates[count++], firmware_candidate_size, "%s.", folders.program);
    std::snprintf(candidates[count++], firmware_candidate_size, ".");
    const char *last_separator = nullptr;
    for (const char *p = rom; *p; p++)
        if (is_separator(*p))
            last_separator = p;
    if (last_separator) {
        // A cartridge at the root gives an empty folder: the firmware is then looked for at the root.
        const int length = static_cast<int>(last_separator - rom);
        std::snprintf(candidates[count++], firmware_candidate_size, "%.*s", length, rom);
    }

    for (int i = 0; i < count; i++) {
        const int found = try_candidate(candidates[i], first, second);
        if (found != FIRMWARE_NONE)
            return found;
    }
    return FIRMWARE_NONE;
}

int firmware_load(int found, const char *first, const char *second, char *message, size_t size)
{
    if (found == FIRMWARE_ZIP)
        return bios_load_zip(first, message, size);
    if (found == FIRMWARE_FOLDER)
        return bios_load_files(first, second, message, size);
    std::snprintf(message, size, "No firmware found");
    return -1;
}

void firmware_drop_location(const char *dropped, char *out, size_t size)
{
    std::snprintf(out, size, "%s", dropped);
    char *last_separator = nullptr;
    for (char *p = out; *p; p++)
        if (is_separator(*p))
            last_separator = p;
    const char *component = last_separator ? last_separator + 1 : out;
    if (!last_separator || (strcasecmp(component, "internal.bin") != 0 && strcasecmp(component, "external.bin") != 0))
        return;
    // A file at the root stands for the root, not for an empty path (which would search the current folder).
    if (last_separator == out)
        last_separator[1] = 0;
    else
        last_separator[0] = 0;
}
