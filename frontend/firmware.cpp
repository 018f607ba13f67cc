// Folders, user paths, firmware discovery and the firmware-missing screen.
#include "frontend/firmware.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "core/images.h"
#include "frontend/browser.h"
#include "frontend/overlay.h"
#include "frontend/settings.h"
#include "frontend/settings_file.h"
#include "frontend/status.h"
#include "platform/file_read.h"

namespace {

// Finds the firmware, loads it and remembers where it was, starting from the program and per-user
// folders kept here. user_folders_init or user_folders_set comes first, since the search places
// and resolve_user_path build on those folders. firmware_find_from tries each place through
// try_candidate, and the code it returns tells firmware_load which loader to use. When nothing is
// found, firmware_missing_screen waits for a dropped path and passes it to firmware_drop, which
// puts it in the bios setting and goes through the same search and load.
struct folders_block {
    char program[folder_size];
    char user[folder_size];
};

// Both are empty strings until set. Names are appended directly, so a folder that is not empty
// must end with a separator.
folders_block folders;

// Copies SDL's text into a folder buffer and gives it back to SDL.
void take_sdl_path(char *path, char *out)
{
    // A null path from SDL leaves an empty folder, and names appended to it are then relative to
    // the current folder.
    out[0] = 0;
    if (!path)
        return;
    std::snprintf(out, folder_size, "%s", path);
    SDL_free(path);
}

// A regular file that opens for reading; opening it never waits (a FIFO in a searched folder is no file).
bool readable_file(const char *path)
{
    std::FILE *f = file_open_read(path, nullptr);
    if (!f)
        return false;
    std::fclose(f);
    return true;
}

// An existing file that opens for reading, or an existing folder.
bool names_something(const char *path)
{
    return readable_file(path) || file_kind(path) == FILE_KIND_FOLDER;
}

// The folder pair in one candidate folder, else its console.zip.
int try_candidate(const char *candidate, char *first, char *second)
{
    // Both files must open; a folder with only one of them goes on to the archive test.
    if (bios_folder_paths(candidate, first, second, firmware_path_size) == 0 && readable_file(first) &&
        readable_file(second))
        return FIRMWARE_FOLDER;
    // A path cut to fit would name some other file: a candidate that is too long has no archive.
    static constexpr char zip_name[] = "/console.zip";
    const size_t length = std::strlen(candidate);
    // sizeof zip_name is 13 with its terminator, so a candidate of 1,287 characters just fits in
    // 1,300 bytes and one of 1,288 is turned away.
    if (length + sizeof zip_name > firmware_path_size) {
        first[0] = 0;
        return FIRMWARE_NONE;
    }
    std::memcpy(first, candidate, length);
    std::memcpy(first + length, zip_name, sizeof zip_name);
    if (readable_file(first))
        return FIRMWARE_ZIP;
    // first still holds the archive name that was tried, so callers must go by the returned code
    // and not by the buffers.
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

// Adds no separator: "/opt/x" would make the bios place "/opt/xbios".
void user_folders_set(const char *program, const char *user)
{
    std::snprintf(folders.program, sizeof folders.program, "%s", program);
    std::snprintf(folders.user, sizeof folders.user, "%s", user);
}

// path and out must be separate buffers, as out is written while path is being read.
void resolve_user_path(const char *path, char *out, size_t size)
{
    // Absolute paths and anything with a drive letter pass through untouched. path[1] is read only
    // when path[0] is not the terminator.
    if (path_is_separator(path[0]) || (path[0] && path[1] == ':')) {
        std::snprintf(out, size, "%s", path);
        return;
    }
    if (path[0] == '~' && (path[1] == 0 || path_is_separator(path[1]))) {
        const char *home = std::getenv("HOME");
        if (!home)
            home = std::getenv("USERPROFILE");
        // path + 1 keeps the separator: "~/roms" with HOME at "/home/u" gives "/home/u/roms". A
        // name such as "~bob" does not get here and is treated as a relative path.
        std::snprintf(out, size, "%s%s", home ? home : "", path + 1);
        return;
    }
    // The current folder wins when both folders have the name.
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

// Five places are always written; the bios setting and the cartridge's folder add up to two more,
// which makes firmware_place_max. A new place needs that constant raised.
int firmware_places(const char *bios, const char *rom, char places[firmware_place_max][firmware_candidate_size])
{
    int count = 0;
    if (bios[0])
        std::snprintf(places[count++], firmware_candidate_size, "%s", bios);
    std::snprintf(places[count++], firmware_candidate_size, "%sbios", folders.program);
    std::snprintf(places[count++], firmware_candidate_size, "%sbios", folders.user);
    std::snprintf(places[count++], firmware_candidate_size, "bios");
    // The dot keeps the place from being empty when there is no program folder: an empty candidate
    // would mean the root, while "." means the current folder.
    std::snprintf(places[count++], firmware_candidate_size, "%s.", folders.program);
    std::snprintf(places[count++], firmware_candidate_size, ".");
    const char *last_separator = nullptr;
    // "/roms/a.gb" gives "/roms"; a bare "a.gb" has no separator and adds no place.
    for (const char *p = rom; *p; p++)
        if (path_is_separator(*p))
            last_separator = p;
    if (last_separator) {
        // A cartridge at the root gives an empty folder: the firmware is then looked for at the root.
        const int length = static_cast<int>(last_separator - rom);
        std::snprintf(places[count++], firmware_candidate_size, "%.*s", length, rom);
    }
    return count;
}

void firmware_places_text(const char *bios, const char *rom, char *out, size_t size)
{
    char places[firmware_place_max][firmware_candidate_size];
    const int count = firmware_places(bios, rom, places);
    size_t used = 0;
    auto add = [&](const char *format, const char *text) {
        const int n = std::snprintf(out + used, size - used, format, text);
        // snprintf returns the length it wanted, not what it wrote. Holding used at size - 1 keeps
        // size - used at 1 or more, so it cannot wrap round and later calls add nothing.
        if (n > 0)
            used = used + static_cast<size_t>(n) < size ? used + static_cast<size_t>(n) : size - 1;
    };
    // Has to come before the first add, as size - 1 would wrap for a size of 0.
    if (!size)
        return;
    out[0] = 0;
    add("%s", "No handheld firmware found. Looked for internal.bin and external.bin, or console.zip, in:\n");
    for (int i = 0; i < count; i++)
        add("  %s\n", places[i][0] ? places[i] : "/");
}

int firmware_identity_text(uint32_t internal_crc, uint32_t external_crc, uint32_t known_internal,
                           uint32_t known_external, char *out, size_t size)
{
    out[0] = 0;
    // One unknown reference is enough to skip the comparison, so a half-filled pair does not
    // produce a warning.
    if (known_internal == 0 || known_external == 0) {
        std::snprintf(out, size, "Firmware CRCs %08x, %08x (no reference dumps known to this build)\n", internal_crc,
                      external_crc);
        return FIRMWARE_IDENTITY_UNKNOWN;
    }
    if (internal_crc == known_internal && external_crc == known_external)
        return FIRMWARE_IDENTITY_MATCH;
    std::snprintf(out, size, "Warning: firmware CRCs (%08x, %08x) differ from the known good dumps (%08x, %08x)\n",
                  internal_crc, external_crc, known_internal, known_external);
    return FIRMWARE_IDENTITY_MISMATCH;
}

// The first place that has firmware wins. With FIRMWARE_ZIP only first is meaningful.
int firmware_find_from(const char *bios, const char *rom, char *first, char *second)
{
    first[0] = second[0] = 0;
    const size_t bios_length = std::strlen(bios);
    // A setting that ends in .zip but cannot be read as a file is not given up: it goes on as the
    // first place, so a folder of that name is searched too.
    if (bios_length > 4 && strcasecmp(bios + bios_length - 4, ".zip") == 0 && readable_file(bios)) {
        std::snprintf(first, firmware_path_size, "%s", bios);
        return FIRMWARE_ZIP;
    }

    char candidates[firmware_place_max][firmware_candidate_size];
    const int count = firmware_places(bios, rom, candidates);
    for (int i = 0; i < count; i++) {
        const int found = try_candidate(candidates[i], first, second);
        if (found != FIRMWARE_NONE)
            return found;
    }
    return FIRMWARE_NONE;
}

int firmware_find(char *first, char *second)
{
    return firmware_find_from(settings.bios, settings.rom, first, second);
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

// "/fw/INTERNAL.BIN" becomes "/fw" and "/internal.bin" becomes "/". Other paths, and a bare file
// name without a separator, are kept whole.
void firmware_drop_location(const char *dropped, char *out, size_t size)
{
    std::snprintf(out, size, "%s", dropped);
    char *last_separator = nullptr;
    for (char *p = out; *p; p++)
        if (path_is_separator(*p))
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

int firmware_drop(const char *dropped, char *status)
{
    status[0] = 0;
    // The setting is changed before the search because firmware_find reads it from there. A
    // failure below empties it and does not bring back the earlier value.
    firmware_drop_location(dropped, settings.bios, sizeof settings.bios);
    char first[firmware_path_size], second[firmware_path_size], message[512];
    const int found = firmware_find(first, second);
    if (found == FIRMWARE_NONE) {
        std::snprintf(status, firmware_status_size, "NO FIRMWARE FOUND THERE");
        settings.bios[0] = 0;
        return 0;
    }
    if (firmware_load(found, first, second, message, sizeof message) != 0) {
        std::snprintf(status, firmware_status_size, "THAT FIRMWARE COULD NOT BE LOADED");
        settings.bios[0] = 0;
        return 0;
    }
    // The next start finds the firmware where it came from: the archive, or the folder dropped.
    // A name cut to fit would name another file: then the setting keeps the dropped location.
    if (found == FIRMWARE_ZIP && std::strlen(first) < sizeof settings.bios)
        std::memcpy(settings.bios, first, std::strlen(first) + 1);
    char block[SETTINGS_BLOCK_MAX];
    // A negative result skips the save only; the firmware is loaded by now and the drop still
    // succeeds.
    if (settings_bios_block(settings.bios, block, sizeof block) >= 0) {
        char saved[1400];
        settings_save_block(is_bios_key, block, saved, sizeof saved);
        show_message("%s", saved);
    }
    return 1;
}

// Centres a text area 110 * n high and puts the logo 10 * n above it. With h 720, n 2 and logo 200
// the top is 250 - 200 - 20 = 30; with h 480 it is -90 and no logo is drawn.
int missing_screen_logo_y(int h, int n, int logo)
{
    return (h - 110 * n) / 2 - logo - 10 * n;
}

// The longest the screen sleeps between looks at its output size.
constexpr int firmware_screen_wait_ms = 250;

int firmware_missing_screen(SDL_Renderer *renderer)
{
    char status[firmware_status_size] = "";
    // The array points at the status buffer itself, so text written by firmware_drop appears at
    // the next drawing without touching the array.
    const char *const lines[] = {
        "HANDHELD FIRMWARE NOT FOUND",
        "",
        "DRAG AND DROP ONTO THIS WINDOW:",
        "CONSOLE.ZIP, OR THE FOLDER WITH",
        "INTERNAL.BIN AND EXTERNAL.BIN",
        "",
        "THE LOCATION IS REMEMBERED.",
        "OR SET  BIOS = PATH  IN PONDREL.INI",
        "",
        status,
        "ESC QUITS",
    };
    const int line_count = static_cast<int>(sizeof lines / sizeof lines[0]);
    // Drawn when something changed (the first pass, an event, a new output size); between passes the
    // screen waits for the next event.
    int dirty = 1, shown_w = -1, shown_h = -1;
    SDL_Event event;
    // Set when the wait at the bottom has already taken an event off the queue into event. That
    // event must be handled before SDL_PollEvent overwrites it.
    int pending = 0;
    for (;;) {
        while (pending || SDL_PollEvent(&event)) {
            pending = 0;
            // Mouse movement changes nothing on this screen and would otherwise cause a redraw for
            // each small motion.
            if (event.type != SDL_MOUSEMOTION)
                dirty = 1;
            if (event.type == SDL_QUIT || (event.type == SDL_KEYDOWN && event.key.keysym.sym == SDLK_ESCAPE))
                return 0;
            if (event.type != SDL_DROPFILE)
                continue;
            char dropped[firmware_candidate_size];
            // The program owns a drop event's string, so it is copied and then freed before the
            // path is used.
            std::snprintf(dropped, sizeof dropped, "%s", event.drop.file ? event.drop.file : "");
            SDL_free(event.drop.file);
            if (firmware_drop(dropped, status))
                return 1;
        }
        int w = 0, h = 0;
        SDL_GetRendererOutputSize(renderer, &w, &h);
        if (dirty || w != shown_w || h != shown_h) {
            SDL_SetRenderDrawColor(renderer, 20, 24, 20, 255);
            SDL_RenderClear(renderer);
            // 9 is the index of status in lines; a line added or removed above it must change this
            // number.
            draw_text_box(renderer, w, h, lines, line_count, status[0] ? 9 : -1);
            const int n = ui_scale(w, h), logo = logo_size(w, h);
            const int y = missing_screen_logo_y(h, n, logo);
            if (y >= 0)
                draw_logo(renderer, (w - logo) / 2, y, logo);
            SDL_RenderPresent(renderer);
            dirty = 0;
            shown_w = w;
            shown_h = h;
        }
        // The time limit brings the loop round to compare the output size even when a resize sends
        // no event.
        pending = SDL_WaitEventTimeout(&event, firmware_screen_wait_ms);
    }
}
