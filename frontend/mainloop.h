// The desktop program's main loop: events, the serial peer, input, frames paced by the queued audio or
// by the performance counter, rendering when needed, and the window title. Main thread only.
#pragma once

#include <SDL.h>

#include <cstdint>

// --- Decisions ------------------------------------------------------------------------------------------

constexpr int frames_per_audio_iteration = 4;
constexpr int frames_per_fast_forward = 6;
constexpr int timer_stall_periods = 4;

// Timer pacing without an audio device, in performance-counter ticks.
struct timer_pacing {
    double deadline;
    double frequency;
};
// Ticks of one frame at the console's refresh rate and the speed factor.
double timer_period(double frequency, double refresh_rate, double speed);
// 1 when a frame is due at `now`; the deadline then moves one period on, or to now when it has fallen
// more than four periods behind (a stall is not made up).
int timer_pacing_step(timer_pacing *pacing, double now, double period);

// Whether an iteration renders: when a frame ran, when vsync is off (nothing else waits for the display),
// or while an overlay is shown or was shown at the previous decision (one more picture clears it).
int render_needed(int frame_ran, int vsync, int overlay_now, int overlay_before);

// --- The loop -------------------------------------------------------------------------------------------

// Console frames run since the program started, never reset.
extern int frames_run;

// What start-up hands the loop.
struct loop_setup {
    SDL_Window *window;
    int exit_after;           // PONDREL_EXIT_AFTER, 0 = off
    double counter_frequency; // performance-counter ticks per second
    double first_deadline;
};

// Runs until a quit event, the quit request or the exit-after count; returns when shut-down is due.
void mainloop_run(const loop_setup &setup);

// The serial transmit callback: the console's bytes to the chosen peer.
void serial_out_route(uint8_t byte, void *user);

// Set by the menu's Quit item; the loop ends at the start of the next iteration.
extern int quit_request;
