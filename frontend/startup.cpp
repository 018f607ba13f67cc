// Start-up and shut-down.
#include "frontend/startup.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/console.h"
#include "core/images.h"
#include "frontend/audio.h"
#include "frontend/bindings.h"
#include "frontend/cart.h"
#include "frontend/controllers.h"
#include "frontend/firmware.h"
#include "frontend/input.h"
#include "frontend/menu.h"
#include "frontend/menu_wiring.h"
#include "frontend/wizard.h"
#include "frontend/mainloop.h"
#include "frontend/overlay.h"
#include "frontend/pointer.h"
#include "frontend/present.h"
#include "frontend/screenshot.h"
#include "frontend/settings.h"
#include "frontend/slots.h"
#include "frontend/status.h"
#include "link/gateway.h"
#include "link/hof.h"
#include "link/modem.h"
#include "link/weblink.h"
#include "platform/file_read.h"
#include "platform/signals.h"

namespace {

// Filled by desktop_startup and handed on by desktop_run, which passes the window and timing
// values to the main loop and then destroys the three SDL objects. Being static, it starts zeroed,
// so the pointers are null until each object is made.
struct desktop_block {
    SDL_Window *window;
    SDL_Renderer *renderer;
    SDL_Texture *lcd_texture;
    // From PONDREL_EXIT_AFTER; 0 when the variable is unset or does not start with a number.
    int exit_after;
    double counter_frequency;
    // In performance-counter ticks, like the counter itself; counter_frequency is the ticks per
    // second.
    double first_deadline;
};

desktop_block desktop;

// 16,777,216 bytes. The limit also keeps the file's size within an int, which the SDL call that
// takes the data needs.
constexpr size_t controller_mappings_max = 16u << 20;

constexpr char firmware_missing_text[] =
    "Handheld firmware not found.\n\nPut console.zip, or internal.bin (4 KB) and external.bin (256 KB), in a "
    "folder called 'bios' next to the program, set bios = <folder or zip> in pondrel.ini, or pass --bios "
    "<folder or zip>.";

void create_window(void)
{
    // These stay 0 when SDL cannot tell the desktop mode, and window_scale then falls back on its
    // fixed scale.
    int desktop_w = 0, desktop_h = 0;
    SDL_DisplayMode mode;
    if (SDL_GetDesktopDisplayMode(0, &mode) == 0) {
        desktop_w = mode.w;
        desktop_h = mode.h;
    }
    int s = window_scale(settings.scale, desktop_w, desktop_h);
    // The setting stays as given; only the first window is kept within the desktop's usable area.
    SDL_Rect usable;
    // The usable area leaves out taskbars and docks, so it can be smaller than the mode above.
    // When SDL cannot report it, the scale from window_scale stands.
    if (SDL_GetDisplayUsableBounds(0, &usable) == 0) {
        const int fitting = window_scale_fitting(s, usable.w, usable.h);
        if (fitting != s)
            std::fprintf(stderr,
                         "Window scale %d does not fit the desktop's usable area (%d x %d); the window opens at "
                         "scale %d\n",
                         s, usable.w, usable.h, fitting);
        s = fitting;
    }
    Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
    if (settings.fullscreen)
        flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    desktop.window = SDL_CreateWindow("pondrel", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, lcd_width * s,
                                      lcd_height * s, flags);
    if (!desktop.window)
        fatal_error("Could not create window: %s", SDL_GetError());
    status_set_window(desktop.window);
}

void create_renderer(void)
{
    // SDL reads this hint while it creates a renderer, so it has to be set before the first
    // attempt.
    if (settings.renderer[0])
        SDL_SetHint(SDL_HINT_RENDER_DRIVER, settings.renderer);
    uint32_t sets[3];
    renderer_flag_sets(settings.vsync, sets);
    // From most to least wanted: the first set that yields a renderer wins, and the rest are not
    // tried.
    for (uint32_t flags : sets) {
        desktop.renderer = SDL_CreateRenderer(desktop.window, -1, flags);
        if (desktop.renderer)
            break;
    }
    // Reached only when a driver was named in the settings and all three flag sets failed with it.
    // Flags of 0 demand nothing, so a bad renderer setting need not stop the program.
    if (!desktop.renderer && settings.renderer[0]) {
        SDL_SetHint(SDL_HINT_RENDER_DRIVER, "");
        desktop.renderer = SDL_CreateRenderer(desktop.window, -1, 0);
    }
    if (!desktop.renderer)
        fatal_error("Could not create a renderer: %s", SDL_GetError());
    // Set once the renderer exists: making it may make the window anew, without the minimum.
    SDL_SetWindowMinimumSize(desktop.window, lcd_width, lcd_height);

    SDL_RendererInfo info;
    // Zeroed first, so that a failed query leaves a null name and no flags: the line then prints
    // without a name, and sharp_capable becomes 0.
    SDL_zero(info);
    SDL_GetRendererInfo(desktop.renderer, &info);
    std::printf("Renderer: %s%s%s\n", info.name ? info.name : "",
                (info.flags & SDL_RENDERER_ACCELERATED) ? " (accelerated)" : " (software)",
                (info.flags & SDL_RENDERER_PRESENTVSYNC) ? ", vsync" : "");
    // Asked of the renderer that was really made, because only the first flag set requests render
    // targets.
    const int sharp_capable = (info.flags & SDL_RENDERER_TARGETTEXTURE) != 0;

    // SDL 2 fixes a texture's filtering when the texture is created, so the hint must come before
    // SDL_CreateTexture.
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
    desktop.lcd_texture = SDL_CreateTexture(desktop.renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                            lcd_width, lcd_height);
    if (!desktop.lcd_texture)
        fatal_error("Could not create texture: %s", SDL_GetError());
    present_init(desktop.renderer, desktop.lcd_texture, sharp_capable);
    present_overlays overlays{};
    overlays.toast = status_toast;
    overlays.pointer = pointer_draw;
    overlays.menu = menu_render;
    overlays.wizard = wizard_render;
    present_set_overlays(overlays);

    // The logo is decoration: without it nothing is drawn in its place.
    SDL_Surface *logo = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint8_t *>(logo_pixels()), logo_side, logo_side,
                                                           32, logo_side * 4, SDL_PIXELFORMAT_RGBA32);
    if (logo) {
        SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
        SDL_Texture *texture = SDL_CreateTextureFromSurface(desktop.renderer, logo);
        if (texture)
            SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND);
        // May pass null when the texture could not be made.
        set_logo_texture(texture);
        // The surface only borrows the logo's pixels, so this frees the surface and leaves the
        // pixel data alone. The texture has its own copy by then.
        SDL_FreeSurface(logo);
    }
}

// The firmware from the places searched, else from the firmware-missing screen. 0 when the user quit there.
int load_firmware(void)
{
    // Resolved into a second buffer and copied back, since snprintf must not read and write the
    // same array. From here on the search and the messages use the resolved path.
    if (settings.bios[0]) {
        char resolved[folder_size];
        resolve_user_path(settings.bios, resolved, sizeof resolved);
        std::snprintf(settings.bios, sizeof settings.bios, "%s", resolved);
    }
    char first[firmware_path_size], second[firmware_path_size], message[512];
    const int found = firmware_find(first, second);
    // Firmware that was found but does not load reports its own reason and then goes on to the
    // missing-firmware steps below, without the list of places searched.
    if (found != FIRMWARE_NONE) {
        if (firmware_load(found, first, second, message, sizeof message) == 0)
            return 1;
        std::fprintf(stderr, "%s\n", message);
    }
    if (settings.bios[0])
        std::fprintf(stderr, "No handheld firmware at %s\n", settings.bios);
    if (found == FIRMWARE_NONE) {
        static char places[firmware_places_text_size];
        firmware_places_text(settings.bios, settings.rom, places, sizeof places);
        std::fputs(places, stderr);
    }
    // A timed run has nobody to answer the screen, so it ends with the message instead of waiting
    // there.
    if (std::getenv("PONDREL_EXIT_AFTER"))
        fatal_error("%s", firmware_missing_text);
    return firmware_missing_screen(desktop.renderer);
}

void check_firmware_identity(void)
{
    uint32_t internal_crc = 0, external_crc = 0;
    (void)bios_crc_check(&internal_crc, &external_crc);
    char line[160];
    // A match prints nothing. An unknown firmware is only a note on standard output, while the
    // remaining outcomes go to standard error; none of them stops the start.
    const int identity = firmware_identity_text(internal_crc, external_crc, bios_known_internal_crc,
                                                bios_known_external_crc, line, sizeof line);
    if (identity != FIRMWARE_IDENTITY_MATCH)
        std::fputs(line, identity == FIRMWARE_IDENTITY_UNKNOWN ? stdout : stderr);
}

// A Hall of Fame file that could not be written, shown as the other failed saves are.
void report_in_window(const char *text)
{
    // The text goes through "%s" because it may hold a path, and a percent sign in it must not be
    // taken as a format.
    show_message("%s", text);
}

void start_peers(void)
{
    hof_set_report(report_in_window);
    (void)modem_init(settings.modem, settings.phonebook);
    (void)weblink_init(user_folder());
    char txt[HOF_PATH_SIZE];
    // When the paths do not fit, the gateway is simply not given a Hall of Fame file and the start
    // goes on.
    if (hof_paths(user_folder(), nullptr, txt, nullptr, sizeof txt) == 0)
        gateway_set_hof_file(txt);
    // Typed "file://" addresses read only the program's own files.
    gateway_set_local_folder(user_folder());
    console_set_serial_tx(serial_out_route, nullptr);
}

// What the hotkeys, the fixed keys and the mouse reach in the rest of the program.
void connect_input(void)
{
    input_environment.toggle_pause = mainloop_toggle_pause;
    input_environment.stop = mainloop_stop;
}

void print_hotkeys(void)
{
    char menu[64];
    hotkey_text(&hotkeys[HOTKEY_EMULATOR_MENU], menu, 48);
    // A failure the start just showed (an unreadable console.nv) is not replaced by the hint.
    if (hotkeys[HOTKEY_EMULATOR_MENU].scancode != 0 && !status_live(SDL_GetTicks()))
        show_message("Press %s (or right-click) for the menu", menu);
    std::printf("Saves go to %s\n", user_folder());
    // Four separate buffers, because one printf below uses all four texts at once.
    char keyboard[64], controller[64], shot[64], screen[64];
    hotkey_text(&hotkeys[HOTKEY_KEYBOARD_SETUP], keyboard, sizeof keyboard);
    hotkey_text(&hotkeys[HOTKEY_CONTROLLER_SETUP], controller, sizeof controller);
    hotkey_text(&hotkeys[HOTKEY_SCREENSHOT], shot, sizeof shot);
    hotkey_text(&hotkeys[HOTKEY_SCREENSHOT_SCREEN], screen, sizeof screen);
    std::printf("Keyboard setup: %s, controller setup: %s, screenshot: %s (as displayed: %s)\n", keyboard, controller,
                shot, screen);
}

// The controller mappings file, read whole (within reason) without ever waiting on it.
void load_controller_mappings(void)
{
    char mappings[folder_size + 32];
    std::snprintf(mappings, sizeof mappings, "%sgamecontrollerdb.txt", program_folder());
    uint8_t *data = nullptr;
    size_t size = 0;
    // A mappings file that is absent, too large or unreadable is skipped without a message, as it
    // is optional.
    if (file_read_start(mappings, controller_mappings_max, &data, &size, nullptr, nullptr) != 0)
        return;
    // The final 1 makes SDL close the stream, but a constant-memory stream does not own its bytes,
    // so data is still freed here, after SDL has parsed it.
    const int added = SDL_GameControllerAddMappingsFromRW(SDL_RWFromConstMem(data, static_cast<int>(size)), 1);
    std::free(data);
    if (added > 0)
        std::printf("Added %d controller mappings from %s\n", added, mappings);
}

// SDL falls back on a driver that draws nowhere when there is no display (over ssh, say): the program would run
// unseen and never end. Unless a driver was asked for by name, or the run is a timed one (tests), it ends. The
// reason is what the first real driver says when asked.
bool display_missing(void)
{
    const char *driver = SDL_GetCurrentVideoDriver();
    if (!driver || (std::strcmp(driver, "offscreen") != 0 && std::strcmp(driver, "dummy") != 0))
        return false;
    const char *asked = std::getenv("SDL_VIDEODRIVER");
    if ((asked && asked[0]) || std::getenv("PONDREL_EXIT_AFTER"))
        return false;
    char reason[256];
    // Written before the probe below, as the reason to give when the probe yields no error text.
    std::snprintf(reason, sizeof reason, "SDL chose its %s video driver", driver);
    const char *first = SDL_GetNumVideoDrivers() > 0 ? SDL_GetVideoDriver(0) : nullptr;
    if (first && std::strcmp(first, driver) != 0) {
        // The probe shuts down the running video system and may leave another driver started, so
        // after a true result the caller must quit SDL and not open a window.
        SDL_VideoQuit();
        SDL_ClearError();
        if (SDL_VideoInit(first) != 0 && SDL_GetError()[0])
            std::snprintf(reason, sizeof reason, "%s", SDL_GetError());
    }
    std::fprintf(stderr, "No display available (%s)\n", reason);
    return true;
}

} // namespace

// A setting of 1 or more is taken as it is. Anything lower means automatic: the largest whole
// scale whose picture fits in 85 % of the desktop both ways.
int window_scale(int scale_setting, int desktop_w, int desktop_h)
{
    if (scale_setting >= 1)
        return scale_setting;
    // Desktop size unknown, so there is nothing to measure against.
    if (desktop_w <= 0 || desktop_h <= 0)
        return 4;
    // A 1920 x 1080 desktop leaves 1632 x 918 here. The divisions below round down, and the
    // smaller of the two quotients fits both directions.
    const int w = static_cast<int>(desktop_w * 0.85);
    const int h = static_cast<int>(desktop_h * 0.85);
    const int s = w / lcd_width < h / lcd_height ? w / lcd_width : h / lcd_height;
    // A desktop too small for even one whole picture still gets scale 1, never 0.
    return s < 1 ? 1 : s;
}

// Only ever lowers a scale that is at least 1. With room for 4, a scale of 6 becomes 4 and a scale
// of 3 stays 3; with room for less than one picture the result is 1. An unknown area changes
// nothing.
int window_scale_fitting(int scale, int usable_w, int usable_h)
{
    if (usable_w <= 0 || usable_h <= 0)
        return scale;
    const int fit_w = usable_w / lcd_width, fit_h = usable_h / lcd_height;
    const int fit = fit_w < fit_h ? fit_w : fit_h;
    if (scale <= fit)
        return scale;
    return fit < 1 ? 1 : fit;
}

// Each set asks for less than the one before: first render targets are given up, then acceleration
// together with vsync. With vsync 0 the sync bit is absent from all three.
void renderer_flag_sets(int vsync, uint32_t out[3])
{
    const uint32_t sync = vsync ? SDL_RENDERER_PRESENTVSYNC : 0;
    out[0] = SDL_RENDERER_ACCELERATED | sync | SDL_RENDERER_TARGETTEXTURE;
    out[1] = SDL_RENDERER_ACCELERATED | sync;
    out[2] = SDL_RENDERER_SOFTWARE;
}

SDL_Window *desktop_window(void)
{
    return desktop.window;
}

SDL_Renderer *desktop_renderer(void)
{
    return desktop.renderer;
}

// Returns -1 when everything is ready for desktop_run, otherwise the exit status: 1 when SDL or
// the display is unavailable, 0 when the user quit at the firmware screen.
int desktop_startup(int argc, char **argv)
{
    // Unbuffered, so each line appears at once, and in order with standard error, even when the
    // output goes to a file or pipe.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    // A file-size limit makes a save fail with its message instead of ending the program (and losing the
    // session's extended RAM); the loaders only open regular files and never wait on a FIFO.
    signals_ignore_file_size_limit();
    images_set_file_opener(file_open_regular);
    // Defaults come first, then the settings files, then the command line, so that each later
    // source can override the earlier ones.
    settings_defaults();
    bindings_defaults();
    hotkeys_defaults();

    // The hints are set before SDL_Init and the joystick start, since SDL reads several of them
    // only while it starts up.
    SDL_SetHint("SDL_WINDOWS_DPI_AWARENESS", "permonitorv2");
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    SDL_SetHint("SDL_JOYSTICK_RAWINPUT", "1");
    SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
        std::fprintf(stderr, "SDL_Init failed: %s\n", SDL_GetError());
        return 1;
    }
    if (display_missing()) {
        SDL_Quit();
        return 1;
    }
    // Unlike video, sound and controllers are optional: a failure is reported and the program
    // carries on.
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
        std::fprintf(stderr, "Audio unavailable: %s\n", SDL_GetError());
    if (SDL_InitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER) != 0)
        std::fprintf(stderr, "Controllers unavailable: %s\n", SDL_GetError());
    set_device_message_hook(show_message);

    // Must precede settings_load_files, which is given the per-user folder.
    user_folders_init();
    settings_load_files(program_folder(), user_folder());
    parse_command_line(argc, argv);

    load_controller_mappings();

    // The window comes before the renderer made for it, and both come before load_firmware, whose
    // missing-firmware screen draws with the renderer.
    create_window();
    create_renderer();
    input_set_window(desktop.window, desktop.renderer);
    cart_set_window(desktop.window);
    connect_input();
    menu_wiring_install();
    pointer_start(SDL_GetTicks());
    if (std::getenv("PONDREL_VPAD"))
        (void)vpad_attach();

    console_init();
    if (!load_firmware()) {
        SDL_Quit();
        return 0;
    }
    check_firmware_identity();
    // A second cartridge that fails to load only prints its message, whereas a failing cart_open
    // further down ends the program.
    if (settings.cart2[0]) {
        char message[512];
        if (cart_load_file(1, settings.cart2, message, sizeof message) != 0)
            std::fprintf(stderr, "%s\n", message);
    }
    start_peers();
    console_set_cpu_clock(static_cast<uint32_t>(settings.cpu_clock));
    std::printf("CPU clock: %.4f MHz\n", console_cpu_clock() / 1000000.0);
    console_set_noise_enabled(settings.noise);
    // The rate is divided by the speed: at speed 2 the console makes 24,000 samples per emulated
    // second, which is 48,000 per real second when it runs twice as fast.
    console_set_audio_rate(48000.0 / settings.speed);
    (void)audio_open();

    recent_load();
    screenshot_set_folders(program_folder(), user_folder());
    // Null stands for no cartridge given. The game name for screenshots is asked for only after
    // this call, once the cartridge is settled.
    if (cart_open(settings.rom[0] ? settings.rom : nullptr) != 0)
        fatal_error("%s", status_text());
    char game[game_name_size];
    game_name(game);
    screenshot_set_names(settings.screenshot_dir, game);
    print_hotkeys();

    // Taken after all the loading, so the time spent starting up does not count as frames already
    // late.
    desktop.first_deadline = static_cast<double>(SDL_GetPerformanceCounter());
    desktop.counter_frequency = static_cast<double>(SDL_GetPerformanceFrequency());
    const char *exit_after = std::getenv("PONDREL_EXIT_AFTER");
    desktop.exit_after = exit_after ? std::atoi(exit_after) : 0;
    title_forget();
    user_pause = 0;
    focus_pause = 0;
    return -1;
}

int desktop_run(void)
{
    loop_setup setup{};
    setup.window = desktop.window;
    setup.exit_after = desktop.exit_after;
    setup.counter_frequency = desktop.counter_frequency;
    setup.first_deadline = desktop.first_deadline;
    mainloop_run(setup);

    // Saved once the loop has ended and before console_unload_roms. nvram_unsaved below reports on
    // this last attempt, so it has to be asked afterwards.
    nvram_file_sync(1);
    // Changes to the console's memory that could not be saved end the program with status 1, so that a script
    // or a user looking at the exit status sees them lost.
    char nvram_path[nvram_path_size];
    nvram_file_path(nvram_path, sizeof nvram_path);
    const int unsaved = nvram_unsaved();
    if (unsaved)
        std::fprintf(stderr, "Console memory not saved to %s\n", nvram_path);
    modem_shutdown();
    audio_close();
    console_unload_roms();
    // What was made from the renderer is released before it, then the renderer before its window,
    // and SDL itself last.
    present_shutdown();
    overlay_release(desktop.renderer);
    SDL_DestroyTexture(desktop.lcd_texture);
    SDL_DestroyRenderer(desktop.renderer);
    SDL_DestroyWindow(desktop.window);
    SDL_Quit();
    return unsaved ? 1 : 0;
}
