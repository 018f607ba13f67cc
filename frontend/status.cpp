// Status message, window title and fatal errors.
#include "frontend/status.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frontend/cart.h"

namespace {

// Holds the latest message with its expiry tick, the title last set and the window for error boxes
// in one static block that starts out zeroed. Showing a message fills the buffer and moves the
// expiry and serial; the query functions compare ticks on demand, so no timer is needed. Titles
// are composed first, then passed through the update, which remembers them to skip repeats.
struct status_block {
    char message[status_message_size];
    uint32_t expires;
    char title[title_size];
    SDL_Window *window;
    uint32_t serial; // messages shown so far
};

status_block status;

} // namespace

void show_message(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::vsnprintf(status.message, sizeof status.message, format, args);
    va_end(args);
    status.expires = SDL_GetTicks() + status_message_ms;
    status.serial++;
    std::printf("%s\n", status.message);
}

uint32_t status_serial(void)
{
    return status.serial;
}

uint32_t status_expiry(void)
{
    return status.expires;
}

const char *status_text(void)
{
    return status.message;
}

// The expiry tick itself is already too late: a message shown at tick 1000 expires at 3500, so it
// is live at 3499 and gone at 3500. An empty message is not live at any tick.
int status_live(uint32_t now)
{
    return status.message[0] != 0 && now < status.expires;
}

const char *status_toast(void)
{
    return status_live(SDL_GetTicks()) ? status.message : nullptr;
}

void status_set_window(SDL_Window *window)
{
    status.window = window;
}

// Formats into its own buffer, so the status message stays as it was. The text goes to standard
// error first because the box blocks until it is closed, and SDL is shut down only after the box
// has used it.
void fatal_error(const char *format, ...)
{
    char text[fatal_text_size];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::fprintf(stderr, "%s\n", text);
    // Without a display the box cannot show; the text has gone to standard error all the same.
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "pondrel", text, status.window);
    SDL_Quit();
    std::exit(1);
}

// A live message takes the place of the pause mark and the peer text. Without one, a paused game G
// with peer text P gives "pondrel - G [paused] - P".
void title_compose(char *out, size_t size, const char *rom, const char *live_message, int user_pause,
                   const char *peer_text)
{
    // The title keeps its own, shorter copy of the game name.
    char game[200];
    game_name_of(rom, game, sizeof game);
    if (live_message) {
        std::snprintf(out, size, "pondrel - %s - %s", game, live_message);
        return;
    }
    std::snprintf(out, size, "pondrel - %s%s%s%s", rom[0] ? game : "Handheld (no cartridge)",
                  user_pause ? " [paused]" : "", peer_text ? " - " : "", peer_text ? peer_text : "");
}

// Without a window the title is still remembered and 1 returned; title_forget makes the next call
// set it again.
int title_update(SDL_Window *window, const char *title)
{
    if (std::strcmp(title, status.title) == 0)
        return 0;
    std::snprintf(status.title, sizeof status.title, "%s", title);
    if (window)
        SDL_SetWindowTitle(window, status.title);
    return 1;
}

// Composed titles begin with "pondrel", so none of them equals the empty string left here.
void title_forget(void)
{
    status.title[0] = 0;
}
