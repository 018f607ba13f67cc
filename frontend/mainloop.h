// The desktop program's main loop: events, the serial peer, input, frames paced by the queued audio or
// by the performance counter, rendering when needed, and the window title. Main thread only.
//
// Where the other parts of the program join an iteration:
//   mainloop_dispatch        one call per event type (keys, mouse, controllers, drops)
//   mainloop_run, step by step: menu navigation, the 30 s extended-RAM save, the peer tick, the input
//                            summary (input_update), then frames through run_frame_with_stylus
#pragma once

#include <SDL.h>

#include <cstdint>

// --- Decisions ------------------------------------------------------------------------------------------

constexpr int frames_per_audio_iteration = 4;
constexpr int frames_per_fast_forward = 6;
constexpr int timer_stall_periods = 4;
constexpr uint32_t nvram_save_interval_ms = 30000;
constexpr int audio_buffer_samples = 16384;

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

// 1 when the periodic extended-RAM save is due at `now` (the tick difference taken as signed 32 bits, so
// it survives the tick counter wrapping); *next then moves 30 s past now.
int nvram_save_due(uint32_t now, uint32_t *next);

// The 12-bit button word of an iteration after the auto-press: while auto_press_frame F >= 0, B is off and
// A is held once frames >= F. *auto_press becomes -1 once frames >= F + 7 (so A is held in every iteration
// that starts with frames from F to F + 7).
int auto_press_buttons(int buttons, int frames, int *auto_press);

// --- The loop -------------------------------------------------------------------------------------------

// Console frames run since the program started, never reset.
extern int frames_run;
// Set by the menu's Quit item; the loop ends at the start of the next iteration.
extern int quit_request;
// The Web Link plays the serial port's far end (set by every cartridge open); else the modem.
extern int weblink_mode;
// Toggled by the pause hotkey and the Pause key; shown in the title.
extern int user_pause;
// On while the window has lost the focus and pause_on_focus_loss is set.
extern int focus_pause;
// Toggles the user pause (the pause hotkey and the Pause key); the new state.
int mainloop_toggle_pause(void);

// What start-up hands the loop.
struct loop_setup {
    SDL_Window *window;
    int exit_after; // PONDREL_EXIT_AFTER, 0 = off
    double counter_frequency; // performance-counter ticks per second
    double first_deadline;
};

// Runs until a quit event, the quit request or the exit-after count; returns when shut-down is due.
void mainloop_run(const loop_setup &setup);
// Ends the loop at the end of this iteration (a quit event, the quit hotkey).
void mainloop_stop(void);
// One event, as the loop dispatches it.
void mainloop_dispatch(const SDL_Event &event);

// Sets the stylus for the coming frame (the automatic start, else the pad or the mouse over the LCD) and
// runs one console frame.
void run_frame_with_stylus(void);

// The serial transmit callback: the console's bytes to the chosen peer.
void serial_out_route(uint8_t byte, void *user);
