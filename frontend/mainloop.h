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

// What the window shows besides the LCD picture, sampled once per iteration: its size, the display
// settings, the menu and wizard positions, the status message and the drawn pointer.
struct screen_state {
    int out_w, out_h;
    int palette, ghosting, scale_mode, grid, grid_alpha;
    int menu_open, menu_page, menu_selected, menu_top, menu_items;
    int wizard_mode, wizard_step;
    uint32_t message_serial;
    int message_live;
    int pointer_shown;
    float pointer_x, pointer_y;
    int pad_stylus;
    bool operator==(const screen_state &) const = default;
};

// Renders follow the work: a picture is drawn when a frame ran, when something asked for one (an event
// that can change the screen, the picture's colours changed), or when the screen state differs from the one
// the last picture showed (a toast appearing or expiring, the pointer moving, a resize).
struct redraw_tracker {
    screen_state shown; // what the last picture showed
    int asked;
    int drawn_once;
};
// 1 when this iteration renders; the tracker then takes `now` as shown and forgets the request.
int redraw_due(redraw_tracker *tracker, const screen_state &now, int frame_ran);

// Events that can change what is on screen: all but pointer motion (the drawn pointer and the menu's hover
// are in the screen state) and, unless a wizard captures them, controller axis motion.
int event_changes_screen(uint32_t type, int wizard_running);

// How long an iteration that ran no frame waits for events before the next one. While frames run: until the
// next one is due (until_frame_ms, from the queued sound or the frame deadline), at least 1 ms, at most
// loop_wait_max_ms. Otherwise (paused, menu, wizard) at most loop_wait_max_ms while a controller is open
// (its menu repeat and stick pointer need the steps), else loop_wait_idle_ms. In every case no longer
// than until the live toast expires (until_toast_ms, -1 without one), so the picture that clears it follows.
constexpr int loop_wait_max_ms = 16;
constexpr int loop_wait_idle_ms = 100;
int loop_wait_ms(int frames_running, double until_frame_ms, int controllers_open, int32_t until_toast_ms);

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
