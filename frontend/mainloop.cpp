// The main loop and its pacing.
#include "frontend/mainloop.h"

#include <cstdlib>

#include "core/autostart.h"
#include "core/console.h"
#include "frontend/audio.h"
#include "frontend/cart.h"
#include "frontend/controllers.h"
#include "frontend/input.h"
#include "frontend/menu.h"
#include "frontend/menu_wiring.h"
#include "frontend/overlay.h"
#include "frontend/pointer.h"
#include "frontend/present.h"
#include "frontend/screenshot.h"
#include "frontend/settings.h"
#include "frontend/slots.h"
#include "frontend/status.h"
#include "frontend/wizard.h"
#include "link/modem.h"
#include "link/serial_peer.h"
#include "link/weblink.h"

int frames_run;
int quit_request;
int weblink_mode;
int user_pause;
int focus_pause;

namespace {

struct loop_block {
    int running;
    redraw_tracker redraw;
    double until_frame_ms; // when no frame ran: how long until the next one is due (-1: not known)
    uint32_t last_tick; // SDL_GetTicks of the previous iteration, 0 before the first
    int16_t samples[audio_buffer_samples];
};

loop_block loop;

// The frames of one iteration under the pacing in force; 1 when at least one ran.
int run_paced_frames(timer_pacing *pacing, int fast_forward)
{
    if (fast_forward) {
        for (int i = 0; i < frames_per_fast_forward; i++) {
            run_frame_with_stylus();
            (void)audio_read_samples(loop.samples, audio_buffer_samples);
            frames_run++;
        }
        audio_clear();
        pacing->deadline = static_cast<double>(SDL_GetPerformanceCounter());
        return 1;
    }
    if (audio_device_id()) {
        const uint32_t target = audio_queue_target(settings.audio_latency);
        const uint32_t queued = audio_queued_bytes();
        if (queued >= target) {
            // The device plays 96 bytes (48 samples) a millisecond.
            loop.until_frame_ms = (queued - target) / 96.0;
            return 0;
        }
        for (int i = 0; i < frames_per_audio_iteration; i++) {
            run_frame_with_stylus();
            const size_t n = audio_read_samples(loop.samples, audio_buffer_samples);
            audio_queue_samples(loop.samples, n, settings.volume);
            frames_run++;
            if (audio_queued_bytes() >= target)
                break;
        }
        return 1;
    }
    const double now = static_cast<double>(SDL_GetPerformanceCounter());
    const double period = timer_period(pacing->frequency, console_refresh_rate(), settings.speed);
    if (!timer_pacing_step(pacing, now, period)) {
        loop.until_frame_ms = (pacing->deadline - now) * 1000.0 / pacing->frequency;
        return 0;
    }
    run_frame_with_stylus();
    (void)audio_read_samples(loop.samples, audio_buffer_samples);
    frames_run++;
    return 1;
}

screen_state screen_sample(uint32_t now, int menu_or_wizard)
{
    screen_state s{};
    int window_w, window_h;
    input_window_sizes(&window_w, &window_h, &s.out_w, &s.out_h);
    s.palette = settings.palette;
    s.ghosting = settings.ghosting;
    s.scale_mode = settings.scale_mode;
    s.grid = settings.grid;
    s.grid_alpha = settings.grid_alpha;
    s.menu_open = menu_open;
    if (menu_open) {
        s.menu_page = menu_page;
        s.menu_selected = menu_selected;
        s.menu_top = menu_top;
        s.menu_items = menu_item_count;
    }
    s.wizard_mode = wizard.mode;
    s.wizard_step = wizard.step;
    s.message_serial = status_serial();
    s.message_live = status_live(now);
    s.pointer_shown =
        pointer_shown(stick_pointer, menu_or_wizard, pad_stylus, settings.pointer_hide, now, pointer_moved_at);
    if (s.pointer_shown) {
        s.pointer_x = pointer_pos.x;
        s.pointer_y = pointer_pos.y;
        s.pad_stylus = pad_stylus;
    }
    return s;
}

void update_title(SDL_Window *window)
{
    const char *live = status_live(SDL_GetTicks()) ? status_text() : nullptr;
    const char *peer = weblink_mode ? weblink_status_text() : modem_status_text();
    char title[title_size];
    title_compose(title, sizeof title, settings.rom, live, user_pause, peer);
    title_update(window, title);
}

} // namespace

double timer_period(double frequency, double refresh_rate, double speed)
{
    return frequency / (refresh_rate * speed);
}

int timer_pacing_step(timer_pacing *pacing, double now, double period)
{
    if (now < pacing->deadline)
        return 0;
    pacing->deadline += period;
    if (now - pacing->deadline > timer_stall_periods * period)
        pacing->deadline = now;
    return 1;
}

int redraw_due(redraw_tracker *tracker, const screen_state &now, int frame_ran)
{
    if (!frame_ran && !tracker->asked && tracker->drawn_once && now == tracker->shown)
        return 0;
    tracker->shown = now;
    tracker->asked = 0;
    tracker->drawn_once = 1;
    return 1;
}

int event_changes_screen(uint32_t type, int wizard_running)
{
    switch (type) {
    case SDL_MOUSEMOTION: return 0;
    case SDL_JOYAXISMOTION:
    case SDL_CONTROLLERAXISMOTION: return wizard_running;
    default: return 1;
    }
}

int loop_wait_ms(int frames_running, double until_frame_ms, int controllers_open, int32_t until_toast_ms)
{
    int wait = controllers_open ? loop_wait_max_ms : loop_wait_idle_ms;
    if (frames_running) {
        wait = loop_wait_max_ms;
        if (until_frame_ms < wait)
            wait = until_frame_ms < 1 ? 1 : static_cast<int>(until_frame_ms);
    }
    if (until_toast_ms >= 0 && until_toast_ms + 1 < wait)
        wait = until_toast_ms + 1;
    return wait;
}

int nvram_save_due(uint32_t now, uint32_t *next)
{
    if (static_cast<int32_t>(now - *next) < 0)
        return 0;
    *next = now + nvram_save_interval_ms;
    return 1;
}

int auto_press_buttons(int buttons, int frames, int *auto_press)
{
    const int f = *auto_press;
    if (f < 0)
        return buttons;
    buttons &= ~0x100;
    if (frames >= f)
        buttons |= 0x080;
    if (frames >= f + 7)
        *auto_press = -1;
    return buttons;
}

void serial_out_route(uint8_t byte, void *)
{
    if (weblink_mode)
        weblink_tx_byte(byte, nullptr);
    else
        modem_tx_byte(byte, nullptr);
}

void run_frame_with_stylus(void)
{
    int x = 0, y = 0;
    if (autostart_step(console_frame_buffer(), &x, &y))
        console_set_stylus(x, y, 1);
    else if (pointer_stylus(pad_stylus, &x, &y))
        console_set_stylus(x, y, 1);
    else
        console_set_stylus(0, 0, 0);
    console_run_frame();
}

void mainloop_stop(void)
{
    loop.running = 0;
}

int mainloop_toggle_pause(void)
{
    user_pause = !user_pause;
    return user_pause;
}

void mainloop_dispatch(const SDL_Event &event)
{
    if (event_changes_screen(event.type, wizard.mode != WIZARD_NONE))
        loop.redraw.asked = 1;
    switch (event.type) {
    case SDL_QUIT: loop.running = 0; break;
    case SDL_WINDOWEVENT:
        if (!settings.pause_on_focus_loss)
            break;
        if (event.window.event == SDL_WINDOWEVENT_FOCUS_LOST)
            focus_pause = 1;
        else if (event.window.event == SDL_WINDOWEVENT_FOCUS_GAINED)
            focus_pause = 0;
        break;
    case SDL_KEYDOWN:
        // A running wizard takes the key, else the open menu, else the hotkeys and fixed keys.
        if (!menu_take_key(&event.key))
            input_key_down(&event.key);
        break;
    case SDL_MOUSEMOTION:
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
    case SDL_MOUSEWHEEL:
        // The pointer and stylus, the menu's mouse handling and the right-button menu.
        input_event(&event);
        break;
    case SDL_JOYAXISMOTION:
    case SDL_JOYHATMOTION:
    case SDL_JOYBUTTONDOWN:
    case SDL_CONTROLLERAXISMOTION:
    case SDL_CONTROLLERBUTTONDOWN:
        // Captured only while the controller wizard runs.
        menu_take_pad_event(&event);
        break;
    case SDL_JOYDEVICEADDED:
    case SDL_JOYDEVICEREMOVED:
    case SDL_CONTROLLERDEVICEADDED:
    case SDL_CONTROLLERDEVICEREMOVED: input_event(&event); break;
    case SDL_DROPFILE:
        // Opens the cartridge, also while the menu or a wizard is up.
        (void)cart_open(event.drop.file);
        SDL_free(event.drop.file);
        break;
    default: break;
    }
}

void mainloop_run(const loop_setup &setup)
{
    timer_pacing pacing{setup.first_deadline, setup.counter_frequency};
    const bool screenshot_at_exit = std::getenv("PONDREL_SCREENSHOT") != nullptr;
    loop.redraw = redraw_tracker{};
    int quit = 0;
    int wait_ms = 0;
    do {
        // 1. Events. After an iteration that ran no frame the loop first waits for one, at most wait_ms.
        loop.running = 1;
        SDL_Event event;
        if (wait_ms > 0 && SDL_WaitEventTimeout(&event, wait_ms))
            mainloop_dispatch(event);
        while (SDL_PollEvent(&event))
            mainloop_dispatch(event);

        // 2. Controller navigation of the menu, or Back+Start to open it.
        if (menu_controller_step(SDL_GetTicks()))
            loop.redraw.asked = 1;

        // 3. The quit request ends the loop after this iteration.
        quit = quit_request;

        // 4. The extended RAM is saved every 30 s when it changed.
        uint32_t now = SDL_GetTicks();
        if (nvram_save_due(now, &nvram_next_save))
            nvram_file_sync(1);

        // 5. The serial peer: the Web Link on emulated time, the modem on wall-clock time.
        if (weblink_mode)
            peer_tick(PEER_WEBLINK, peer_emulated_ms(static_cast<uint64_t>(frames_run), console_refresh_rate()));
        else
            peer_tick(PEER_MODEM, now);

        // 6. Time step of the pointer.
        now = SDL_GetTicks();
        const double dt_limit = 0.05;
        double dt = loop.last_tick ? static_cast<uint32_t>(now - loop.last_tick) / 1000.0 : 0.0;
        if (dt > dt_limit)
            dt = dt_limit;
        loop.last_tick = now;

        // 7-12. The virtual controller, the devices, the stick pointer, the pad-stylus menu click, the
        // inputs in effect and the system cursor.
        input_summary input{};
        input_update(dt, now, &input);
        const int menu_or_wizard = menu_or_wizard_up();
        menu_hold_step(&input, &mouse_stylus);
        pad_stylus = input.pad_stylus;

        // 13. Console buttons, with the auto-press of the automatic start, which keeps the stylus up.
        if (auto_press_frame >= 0) {
            pad_stylus = 0;
            mouse_stylus = 0;
        }
        const int buttons = auto_press_buttons(input.buttons, frames_run, &auto_press_frame);
        console_set_buttons(buttons);

        // 15. Frames.
        int frame_ran = 0;
        const int frames_running = !user_pause && !focus_pause && !menu_or_wizard;
        loop.until_frame_ms = -1;
        if (frames_running)
            frame_ran = run_paced_frames(&pacing, input.fast_forward);

        // 16. Rendering when a frame ran or the screen changed; otherwise the next iteration waits.
        if (present_refresh_pending())
            loop.redraw.asked = 1;
        if (redraw_due(&loop.redraw, screen_sample(SDL_GetTicks(), menu_or_wizard_up()), frame_ran))
            render_frame(frame_ran);
        if (!frame_ran) {
            const uint32_t tick = SDL_GetTicks();
            const int32_t until_toast = status_live(tick) ? static_cast<int32_t>(status_expiry() - tick) : -1;
            wait_ms = loop_wait_ms(frames_running, loop.until_frame_ms, device_count() > 0, until_toast);
        } else {
            wait_ms = 0;
        }

        // 17. Window title.
        update_title(setup.window);

        // 18. Timed exit, with both screenshots when asked for.
        if (setup.exit_after != 0 && frames_run >= setup.exit_after) {
            if (screenshot_at_exit) {
                screenshot_lcd();
                window_capture_pending = 1;
                render_frame(0);
            }
            break;
        }
    } while (loop.running && !quit);
}
