// Screenshots: folder choice, file names and the BMP files.
#include "frontend/screenshot.h"

#include "frontend/browser.h"
#include "frontend/firmware.h"
#include "frontend/present.h"
#include "frontend/status.h"
#include "platform/file_read.h"
#include "platform/file_write.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

int local_time(struct tm *out)
{
    time_t now = time(nullptr);
    if (now == (time_t)-1 || !localtime_r(&now, out))
        return -1;
    return 0;
}

struct screenshot_state {
    char program_folder[1024];
    char user_folder[1024];
    char screenshot_dir[1024];
    char game[512];
    char folder[screenshot_folder_size]; // chosen once per run
    screenshot_clock_fn clock;
};
screenshot_state ss = {{}, {}, {}, "console", {}, local_time};

// a + b into out; false when it does not fit (a cut path would name another place).
bool join(char *out, size_t size, const char *a, const char *b)
{
    int n = snprintf(out, size, "%s%s", a, b);
    return n >= 0 && (size_t)n < size;
}

bool ends_with_sep(const char *s)
{
    size_t n = std::strlen(s);
    return n && path_is_separator(s[n - 1]);
}

bool is_folder(const char *path)
{
    return file_kind(path) == FILE_KIND_FOLDER;
}

// The test file is made afresh: never opened through a link or a FIFO found at its name. Such a leftover (or
// a planted name) is removed first, which removes the link, never what it leads to; a folder of that name is
// left alone and makes the candidate unusable.
bool writable_folder(const char *folder)
{
    char test[screenshot_folder_size + 32];
    snprintf(test, sizeof test, "%s%s.pondrel-write-test", folder, ends_with_sep(folder) ? "" : "/");
    int taken = 0;
    FILE *f = file_create_new(test, &taken);
    if (!f && taken && file_kind(test) != FILE_KIND_FOLDER && remove(test) == 0)
        f = file_create_new(test, nullptr);
    if (!f)
        return false;
    fclose(f);
    remove(test);
    return true;
}

bool choose_folder(void)
{
    if (ss.folder[0])
        return true;
    // One byte is kept for the separator that the chosen folder gets.
    char candidate[screenshot_folder_size - 1];
    bool fits;
    if (ss.screenshot_dir[0]) {
        resolve_user_path(ss.screenshot_dir, candidate, sizeof candidate);
        fits = std::strlen(candidate) < sizeof candidate - 1; // a full buffer may hold a cut path
    } else {
        fits = join(candidate, sizeof candidate, ss.program_folder, "screenshots");
    }
    if (!fits || !make_dirs(candidate) || !writable_folder(candidate)) {
        if (!join(candidate, sizeof candidate, ss.user_folder, "screenshots") || !make_dirs(candidate))
            return false;
    }
    join(ss.folder, sizeof ss.folder, candidate, ends_with_sep(candidate) ? "" : "/");
    printf("Screenshots go to %s\n", ss.folder);
    return true;
}

// The first name from `counter` on that names nothing yet; 0 when the counters ran out or a name is too long.
int free_name(char *out, const char *stamp, const char *suffix, int counter)
{
    for (; counter <= screenshot_counter_max; counter++) {
        if (screenshot_name(out, screenshot_name_size, ss.folder, ss.game, stamp, counter, suffix) != 0)
            return 0;
        // Anything by that name, also a file that cannot be read or a link to nowhere, takes it.
        if (!file_name_taken(out))
            return counter;
    }
    return 0;
}

// Writes the picture under the first free name. The file is created exclusively, so a name that came into
// being since it was checked moves the picture on to the next one instead of replacing that file.
void save(SDL_Surface *picture, const char *suffix)
{
    if (!choose_folder()) {
        show_message("Could not create a screenshot folder");
        return;
    }
    char stamp[64], path[screenshot_name_size];
    screenshot_stamp(stamp, sizeof stamp, ss.clock);
    SDL_Surface *bgr = SDL_ConvertSurfaceFormat(picture, SDL_PIXELFORMAT_BGR24, 0);
    SDL_Surface *out = bgr ? bgr : picture;
    int counter = 1;
    for (;;) {
        counter = free_name(path, stamp, suffix, counter);
        if (!counter) {
            screenshot_name(path, sizeof path, ss.folder, ss.game, stamp, 1, suffix);
            show_message("No free screenshot name left for %s", path);
            break;
        }
        int taken = 0;
        FILE *f = file_create_new(path, &taken);
        if (!f && taken) {
            counter++;
            continue;
        }
        SDL_RWops *rw = f ? SDL_RWFromFP(f, SDL_TRUE) : nullptr;
        if (f && !rw)
            fclose(f);
        if (!rw || SDL_SaveBMP_RW(out, rw, 1) != 0) {
            if (f)
                remove(path); // only what this call created, never an older file
            show_message("Could not save %s", path);
        } else {
            const char *name = path;
            for (const char *p = path; *p; p++)
                if (path_is_separator(*p))
                    name = p + 1;
            show_message("Saved %s", name);
        }
        break;
    }
    if (bgr)
        SDL_FreeSurface(bgr);
}

} // namespace

void screenshot_set_folders(const char *program_folder, const char *user_folder)
{
    SDL_strlcpy(ss.program_folder, program_folder ? program_folder : "", sizeof ss.program_folder);
    SDL_strlcpy(ss.user_folder, user_folder ? user_folder : "", sizeof ss.user_folder);
    ss.folder[0] = 0;
}

void screenshot_set_names(const char *screenshot_dir, const char *game)
{
    SDL_strlcpy(ss.screenshot_dir, screenshot_dir ? screenshot_dir : "", sizeof ss.screenshot_dir);
    SDL_strlcpy(ss.game, game ? game : "", sizeof ss.game);
}

void screenshot_set_clock(screenshot_clock_fn clock)
{
    ss.clock = clock ? clock : local_time;
}

const char *screenshot_folder(void)
{
    return ss.folder;
}

void screenshot_stamp(char *out, size_t size, screenshot_clock_fn clock)
{
    struct tm t;
    if (clock(&t) != 0 || strftime(out, size, "%Y-%m-%d %H.%M.%S", &t) == 0)
        out[0] = 0;
}

int screenshot_name(char *out, size_t size, const char *folder, const char *game, const char *stamp, int counter,
                    const char *suffix)
{
    char number[16] = "";
    if (counter > 1)
        snprintf(number, sizeof number, " %d", counter);
    // Without a time the parts close up: "game.bmp", not "game .bmp".
    const char *gap = game[0] && stamp[0] ? " " : "";
    const char *stem = game[0] || stamp[0] ? game : "screenshot";
    int n = snprintf(out, size, "%s%s%s%s%s%s.bmp", folder, stem, gap, stamp, number, suffix);
    return n >= 0 && (size_t)n < size ? 0 : -1;
}

int screenshot_path(char *out, const char *suffix)
{
    if (!choose_folder())
        return 0;
    char stamp[64];
    screenshot_stamp(stamp, sizeof stamp, ss.clock);
    return free_name(out, stamp, suffix, 1) ? 1 : -1;
}

int make_dirs(const char *path)
{
    char copy[screenshot_folder_size];
    if (!join(copy, sizeof copy, path, ""))
        return 0; // a cut path would make some other folder
    size_t n = std::strlen(copy);
    while (n > 1 && path_is_separator(copy[n - 1]))
        copy[--n] = 0;
    for (size_t i = 1; i < n; i++) {
        // A drive root such as C:\ is never created.
        if (!path_is_separator(copy[i]) || copy[i - 1] == ':')
            continue;
        char keep = copy[i];
        copy[i] = 0;
        if (!is_folder(copy))
            file_make_folder(copy);
        copy[i] = keep;
    }
    if (!is_folder(copy))
        file_make_folder(copy);
    return is_folder(copy) ? 1 : 0;
}

void screenshot_lcd(void)
{
    SDL_Surface *picture = SDL_CreateRGBSurfaceWithFormatFrom(lcd_pixels, lcd_width, lcd_height, 32, lcd_width * 4,
                                                              SDL_PIXELFORMAT_ARGB8888);
    if (!picture)
        return;
    save(picture, "");
    SDL_FreeSurface(picture);
}

void screenshot_window(SDL_Renderer *renderer)
{
    int w = 0, h = 0;
    if (SDL_GetRendererOutputSize(renderer, &w, &h) != 0)
        return;
    SDL_Surface *picture = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
    if (!picture)
        return;
    if (SDL_RenderReadPixels(renderer, nullptr, SDL_PIXELFORMAT_ARGB8888, picture->pixels, picture->pitch) == 0)
        save(picture, " (screen)");
    SDL_FreeSurface(picture);
}
