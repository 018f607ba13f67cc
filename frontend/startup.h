// Start-up and shut-down of the desktop program: SDL, the folders, the settings, the window and renderer,
// the console with its firmware and cartridges, the serial peers and the sound, each in a fixed order.
// Main thread only.
#pragma once

#include <SDL.h>

#include <cstdint>

// Start-up, once the command line has been checked. Returns -1 when the main loop is to run, or the exit
// status the program ends with at once (1 when SDL cannot start, 0 after a quit from the firmware-missing
// screen; SDL has then been shut down). Fatal errors leave through fatal_error.
int desktop_startup(int argc, char **argv);
// Runs the main loop until the user quits, then shuts everything down in order; returns 0.
int desktop_run(void);

// The window size factor: the scale setting when it is 1 or more; else what fits 85 % of the desktop
// (at least 1), or 4 when the desktop size is not known (desktop_w or desktop_h 0 or less).
int window_scale(int scale_setting, int desktop_w, int desktop_h);
// The first window's size factor within the desktop's usable area (usable_w x usable_h): the factor as
// given when it fits (or the area is not known), else the largest whole factor that fits, at least 1.
int window_scale_fitting(int scale, int usable_w, int usable_h);
// The renderer flag sets tried in order for a vsync setting.
void renderer_flag_sets(int vsync, uint32_t out[3]);

// What start-up made, for the other parts of the program.
SDL_Window *desktop_window(void);
SDL_Renderer *desktop_renderer(void);
