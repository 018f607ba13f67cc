// What the desktop program tells the user: the status message (toast, title and standard output),
// the window title of each main-loop iteration, and the fatal error that ends the program.
// Main thread only.
#pragma once

#include <SDL.h>

#include <cstddef>
#include <cstdint>

constexpr size_t status_message_size = 256; // at most 255 characters
constexpr size_t title_size = 600; // at most 599 characters
constexpr size_t fatal_text_size = 2048; // at most 2047 characters
constexpr uint32_t status_message_ms = 2500;

// Formats a message, shows it for 2.5 s from now (replacing a live one) and prints it with a newline on
// standard output.
void show_message(const char *format, ...) __attribute__((format(printf, 1, 2)));
// The last message's text (it never clears, it only expires) and whether it is live at the tick `now`.
const char *status_text(void);
int status_live(uint32_t now);
// Counts the messages shown, so that a new one is told from the last even when its text is the same.
uint32_t status_serial(void);
// The tick at which the last message stops being live.
uint32_t status_expiry(void);
// The live message at the current tick, or nullptr: what the toast shows.
const char *status_toast(void);

// Prints the text with a newline on standard error, shows it in an error box titled "pondrel" (over the
// window when one is set) until it is closed, shuts SDL down and exits with status 1.
[[noreturn]] void fatal_error(const char *format, ...) __attribute__((format(printf, 1, 2)));
// The window the error box belongs to; none before the window exists.
void status_set_window(SDL_Window *window);

// The window title of one iteration, from the rom setting, the live message (or nullptr), the user pause
// and the serial peer's status text (or nullptr).
void title_compose(char *out, size_t size, const char *rom, const char *live_message, int user_pause,
                   const char *peer_text);
// Sets the title on the window only when it differs from the one set last; 1 when it was set.
int title_update(SDL_Window *window, const char *title);
// Forgets the remembered title, so the next update sets it whatever it is.
void title_forget(void);
