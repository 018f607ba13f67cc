// Screenshots: the LCD picture (200 x 160, colours as shown) and the window as displayed, saved as BMP files
// in one screenshot folder chosen at the first screenshot of the run. A screenshot never replaces a file.
#pragma once

#include <SDL.h>

#include <cstddef>
#include <ctime>

constexpr int screenshot_folder_size = 1200;
constexpr int screenshot_name_size = 1800;
// Numbered names of one second go on past 99 (" 2" to this); beyond it nothing is written.
constexpr int screenshot_counter_max = 9999;

// Start-up: the program folder and the per-user folder (each with its trailing separator, or empty). Also
// forgets the folder chosen so far.
void screenshot_set_folders(const char *program_folder, const char *user_folder);
// The screenshot_dir setting (empty: the default folder) and the game name the next screenshots use.
void screenshot_set_names(const char *screenshot_dir, const char *game);

// The local time for the file names: 0 with *out filled, or -1 when it is not available.
using screenshot_clock_fn = int (*)(struct tm *out);
void screenshot_set_clock(screenshot_clock_fn clock); // nullptr: the system's local time

// The LCD screenshot of lcd_pixels, at once.
void screenshot_lcd(void);
// The window screenshot from what the renderer has drawn so far (render_frame calls it).
void screenshot_window(SDL_Renderer *renderer);

// --- Names and folders ------------------------------------------------------------------------------------

// "%Y-%m-%d %H.%M.%S" of the clock's local time, or empty when the clock fails.
void screenshot_stamp(char *out, size_t size, screenshot_clock_fn clock);
// folder + game + " " + stamp + counter (empty for 1, else " N") + suffix + ".bmp". Without a stamp the
// blank before it goes too; with neither game nor stamp the name starts with "screenshot". -1 when the
// name does not fit.
int screenshot_name(char *out, size_t size, const char *folder, const char *game, const char *stamp, int counter,
                    const char *suffix);
// 1 with the first free name in `out` (screenshot_name_size bytes), 0 when no folder could be made, -1 when
// every numbered name of that second is taken.
int screenshot_path(char *out, const char *suffix);
// The folder chosen by the first screenshot ("" until then), ending with a separator.
const char *screenshot_folder(void);
// 1 when the path is an existing folder afterwards, creating missing parents on the way.
int make_dirs(const char *path);
