// Save-state slots and the extended-RAM file.
#include "frontend/slots.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/autostart.h"
#include "core/console.h"
#include "frontend/audio.h"
#include "frontend/cart.h"
#include "frontend/firmware.h"
#include "frontend/settings.h"
#include "frontend/status.h"
#include "platform/file_read.h"
#include "platform/file_replace.h"

int state_slot;

namespace {

struct nvram_book {
    int loaded; // cart_open has loaded the file: saves may write it
    int had_data; // the last load restored a nonzero byte
    int unreadable; // console.nv is there but could not be read: it is never replaced while this holds
    int failed; // the last save did not reach the file (it is tried again at the next save point)
    uint8_t synced[CONSOLE_NVRAM_SIZE]; // what console.nv holds as far as the program knows
};

nvram_book nv;

bool all_zero(const uint8_t *bytes, size_t count)
{
    for (size_t i = 0; i < count; i++)
        if (bytes[i])
            return false;
    return true;
}

// Reads a file that must hold exactly CONSOLE_NVRAM_SIZE bytes into out. FILE_OK when it opened, else why not;
// *exact tells whether the size was right (out then holds the file, else whatever was read).
file_status read_exact_nvram(const char *path, uint8_t *out, int *exact, file_error *error)
{
    std::FILE *f = file_open_read(path, error);
    *exact = 0;
    if (!f)
        return error->status;
    size_t n = std::fread(out, 1, CONSOLE_NVRAM_SIZE, f);
    *exact = n == CONSOLE_NVRAM_SIZE && std::fgetc(f) == EOF && !std::ferror(f);
    std::fclose(f);
    return FILE_OK;
}

// A save that did not reach the file: on standard error and in the window.
void nvram_report(const char *text)
{
    std::fprintf(stderr, "%s\n", text);
    show_message("%s", text);
}

void nvram_load(void)
{
    uint8_t *ram = console_nvram();
    char path[nvram_path_size], aside[nvram_path_size + 8], used[nvram_path_size + 16];
    nvram_file_path(path, sizeof path);
    std::snprintf(aside, sizeof aside, "%s.bad", path);
    nv.had_data = 0;
    nv.unreadable = 0;

    int exact = 0;
    file_error error;
    const file_status status = read_exact_nvram(path, ram, &exact, &error);
    if (status != FILE_OK && status != FILE_MISSING) {
        // Only a file that does not exist is missing: one that cannot be read is kept as it is, and the memory
        // starts blank without ever replacing it.
        nv.unreadable = 1;
        std::memset(ram, 0, CONSOLE_NVRAM_SIZE);
        std::memcpy(nv.synced, ram, CONSOLE_NVRAM_SIZE);
        char text[nvram_path_size + sizeof error.reason + 64];
        std::snprintf(text, sizeof text, "Could not read %s (%s); console memory will not be saved", path,
                      error.reason);
        nvram_report(text);
        return;
    }
    if (status == FILE_OK && !exact) {
        // Set aside under a name of its own, so an older damaged file is kept too.
        if (file_move_aside(path, aside, used, sizeof used) == 0)
            std::fprintf(stderr, "%s is damaged (not 8192 bytes); kept as %s\n", path, used);
        else
            std::fprintf(stderr, "%s is damaged (not 8192 bytes); could not keep it as %s\n", path, aside);
    }
    if (!exact) {
        std::memset(ram, 0, CONSOLE_NVRAM_SIZE);
        char bak[nvram_path_size + 8];
        std::snprintf(bak, sizeof bak, "%s.bak", path);
        if (read_exact_nvram(bak, ram, &exact, &error) == FILE_OK && exact) {
            std::fprintf(stderr, "Restored console memory from %s\n", bak);
        } else {
            // A short backup leaves nothing behind.
            std::memset(ram, 0, CONSOLE_NVRAM_SIZE);
            std::memcpy(nv.synced, ram, CONSOLE_NVRAM_SIZE);
            return;
        }
    }
    nv.had_data = !all_zero(ram, CONSOLE_NVRAM_SIZE);
    std::memcpy(nv.synced, ram, CONSOLE_NVRAM_SIZE);
}

void nvram_save(void)
{
    const uint8_t *ram = console_nvram();
    if (!nv.loaded)
        return;
    // Nothing to write is nothing lost; nor is a game that wiped the memory, which never replaces a file that held
    // data.
    nv.failed = 0;
    if (std::memcmp(ram, nv.synced, CONSOLE_NVRAM_SIZE) == 0 || (nv.had_data && all_zero(ram, CONSOLE_NVRAM_SIZE)))
        return;
    char path[nvram_path_size], temp[nvram_path_size + 8], bak[nvram_path_size + 8], message[4200];
    nvram_file_path(path, sizeof path);
    nv.failed = 1; // until the file holds the memory
    // A console.nv that could not be read is never replaced; the user was told at the load.
    if (nv.unreadable)
        return;

    std::snprintf(temp, sizeof temp, "%s.tmp", path);
    std::snprintf(bak, sizeof bak, "%s.bak", path);
    char text[sizeof message + 64];
    file_replace r;
    if (file_replace_begin(&r, path, temp, message, sizeof message) != 0) {
        // "cannot write <path> (<reason>)"
        std::snprintf(text, sizeof text, "Could not save console memory: %s", message);
        nvram_report(text);
        return;
    }
    if (file_replace_write(&r, ram, CONSOLE_NVRAM_SIZE) != 0) {
        file_replace_abort(&r);
        std::snprintf(text, sizeof text, "Could not write %s", temp);
        nvram_report(text);
        return;
    }
    // The previous version becomes the backup while console.nv itself stays in place until the rename.
    if (file_regular_or_missing(path) == 1)
        file_keep_copy(path, bak);
    if (file_replace_commit(&r, message, sizeof message) != 0) {
        std::snprintf(text, sizeof text, r.failed == 2 ? "Could not replace %s" : "Could not write %s",
                      r.failed == 2 ? path : temp);
        nvram_report(text);
        return;
    }
    nv.failed = 0;
    std::memcpy(nv.synced, ram, CONSOLE_NVRAM_SIZE);
}

} // namespace

// --- Save-state slots -------------------------------------------------------------------------------------

int state_slot_path(int slot, char *out, size_t size)
{
    char game[game_name_size];
    game_name(game);
    int n = std::snprintf(out, size, "%s%s.st%d", user_folder(), game, slot);
    return n >= 0 && static_cast<size_t>(n) < size ? 0 : -1;
}

void state_save(void)
{
    char path[slot_path_size];
    int fits = state_slot_path(state_slot, path, sizeof path) == 0;
    size_t size = savestate_size();
    uint8_t *image = static_cast<uint8_t *>(std::malloc(size));
    if (!image)
        return;
    savestate_write(image, size);
    char message[4200];
    if (fits && file_replace_all(path, image, size, message, sizeof message) == 0)
        show_message("Saved state %d", state_slot);
    else
        show_message("Could not write %s", path);
    std::free(image);
}

void state_load(void)
{
    char path[slot_path_size];
    std::FILE *f = state_slot_path(state_slot, path, sizeof path) == 0 ? file_open_read(path, nullptr) : nullptr;
    if (!f) {
        show_message("No state in slot %d", state_slot);
        return;
    }
    size_t size = savestate_size();
    uint8_t *image = static_cast<uint8_t *>(std::malloc(size));
    size_t got = image ? std::fread(image, 1, size, f) : 0;
    std::fclose(f);

    uint8_t high_scores[high_score_size];
    uint8_t *ram = console_nvram();
    std::memcpy(high_scores, ram + high_score_offset, high_score_size);
    if (image && got == size && savestate_read(image, size) == 0) {
        std::memcpy(ram + high_score_offset, high_scores, high_score_size);
        autostart_arm(0);
        show_message("Loaded state %d", state_slot);
    } else {
        show_message("State %d is incompatible", state_slot);
    }
    std::free(image);
    audio_clear();
}

int state_exists(int slot)
{
    char path[slot_path_size];
    if (state_slot_path(slot, path, sizeof path) != 0)
        return 0;
    std::FILE *f = file_open_read(path, nullptr);
    if (!f)
        return 0;
    std::fclose(f);
    return 1;
}

// --- Extended-RAM file ------------------------------------------------------------------------------------

void nvram_file_path(char *out, size_t size)
{
    std::snprintf(out, size, "%sconsole.nv", user_folder());
}

void nvram_file_sync(int save)
{
    if (!settings.nvram)
        return;
    if (save)
        nvram_save();
    else
        nvram_load();
}

int nvram_unsaved(void)
{
    return settings.nvram && nv.loaded && nv.failed;
}

void nvram_mark_loaded(void)
{
    nv.loaded = 1;
}

int nvram_had_data(void)
{
    return nv.had_data;
}

void nvram_forget(void)
{
    nv.loaded = 0;
    nv.had_data = 0;
    nv.unreadable = 0;
    nv.failed = 0;
    std::memset(nv.synced, 0, sizeof nv.synced);
}
