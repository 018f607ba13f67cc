// Pointer and stylus: window positions to LCD pixels over the scale modes' layouts and window sizes, the
// right-stick pointer's speed and limits, when the system cursor shows, and the mouse events on a window
// of the dummy video driver (stylus presses and drags, warp echoes, the menu's share of the mouse).
#include "desktop_sdl.h"
#include "frontend/bindings.h"
#include "frontend/input.h"
#include "frontend/pointer.h"
#include "frontend/present.h"
#include "frontend/settings.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

TEST(pointer_map_table, ScaleModesAndWindowSizes)
{
    const struct {
        int mode, w, h, out_w, out_h; // window size and renderer output size
        float px, py;
        int on, x, y;
    } cases[] = {
        // The LCD filling a 400 x 320 window.
        {SCALE_STRETCH, 400, 320, 400, 320, 399.9f, 319.9f, 1, 199, 159},
        {SCALE_STRETCH, 400, 320, 400, 320, 400.0f, 100.0f, 0, 199, 50},
        {SCALE_STRETCH, 400, 320, 400, 320, 0.0f, 0.0f, 1, 0, 0},
        {SCALE_STRETCH, 400, 320, 400, 320, -1.0f, -1.0f, 0, 0, 0},
        // Integer: 600 x 480 at (200, 10) in 1000 x 500.
        {SCALE_INTEGER, 1000, 500, 1000, 500, 200.0f, 10.0f, 1, 0, 0},
        {SCALE_INTEGER, 1000, 500, 1000, 500, 799.5f, 489.9f, 1, 199, 159},
        {SCALE_INTEGER, 1000, 500, 1000, 500, 199.0f, 250.0f, 0, 0, 80},
        {SCALE_INTEGER, 1000, 500, 1000, 500, 500.0f, 5.0f, 0, 100, 0},
        // Fit: 625 x 500 at (187, 0).
        {SCALE_FIT, 1000, 500, 1000, 500, 187.0f, 0.0f, 1, 0, 0},
        {SCALE_FIT, 1000, 500, 1000, 500, 186.0f, 250.0f, 0, 0, 80},
        {SCALE_FIT, 1000, 500, 1000, 500, 811.0f, 499.0f, 1, 199, 159},
        {SCALE_FIT, 1000, 500, 1000, 500, 812.0f, 100.0f, 0, 199, 32},
        {SCALE_STRETCH, 1000, 500, 1000, 500, 500.0f, 250.0f, 1, 100, 80},
        // A tall window: integer 200 x 160 at (66, 308); sharp 333 x 266 at (0, 255).
        {SCALE_INTEGER, 333, 777, 333, 777, 66.0f, 308.0f, 1, 0, 0},
        {SCALE_INTEGER, 333, 777, 333, 777, 265.0f, 467.0f, 1, 199, 159},
        {SCALE_INTEGER, 333, 777, 333, 777, 266.0f, 467.0f, 0, 199, 159},
        {SCALE_SHARP, 333, 777, 333, 777, 332.0f, 520.0f, 1, 199, 159},
        {SCALE_SHARP, 333, 777, 333, 777, 100.0f, 254.0f, 0, 60, 0},
        // High DPI: the output is twice the window, so the position doubles before it meets the picture.
        {SCALE_STRETCH, 400, 320, 800, 640, 399.9f, 319.9f, 1, 199, 159},
        {SCALE_STRETCH, 400, 320, 800, 640, 200.0f, 160.0f, 1, 100, 80},
        {SCALE_INTEGER, 500, 250, 1000, 500, 100.5f, 5.9f, 1, 0, 0},
        {SCALE_INTEGER, 500, 250, 1000, 500, 99.9f, 5.0f, 0, 0, 0},
        // No window size.
        {SCALE_STRETCH, 0, 320, 400, 320, 10.0f, 10.0f, 0, 0, 0},
    };
    for (const auto &c : cases) {
        SDL_Rect rect = lcd_layout(c.mode, c.out_w, c.out_h);
        int x = -1, y = -1;
        int on = pointer_map(c.px, c.py, c.w, c.h, c.out_w, c.out_h, rect, &x, &y);
        std::string what = std::string(scale_mode_names[c.mode]) + " " + std::to_string(c.w) + "x" +
                           std::to_string(c.h) + " at " + std::to_string(c.px) + "," + std::to_string(c.py);
        EXPECT_EQ(on, c.on) << what;
        EXPECT_EQ(x, c.x) << what;
        EXPECT_EQ(y, c.y) << what;
    }
    int x = -1, y = -1;
    EXPECT_EQ(pointer_map(10, 10, 400, 320, 400, 320, SDL_Rect{0, 0, 0, 160}, &x, &y), 0);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
}

TEST(pointer_stick, SpeedFollowsThePictureAndTheDeflectionSquared)
{
    const SDL_Rect rect{200, 10, 600, 480}; // integer mode in 1000 x 500
    // Full deflection at speed 1 crosses the picture's width in 1.1 s, whatever the window size.
    pointer_position p{200.0f, 100.0f};
    for (int i = 0; i < 10; i++)
        pointer_stick_move(&p, 1.0f, 0.0f, 0.05, 1.0, 1000, 500, 1000, 500, rect, 0);
    EXPECT_NEAR(p.x, 200.0 + 600.0 / 1.1 * 0.5, 1e-3);
    EXPECT_EQ(p.y, 100.0f);
    // Half deflection: a quarter of the speed; left and up are negative.
    p = {500.0f, 200.0f};
    pointer_stick_move(&p, -0.5f, 0.5f, 0.05, 2.0, 1000, 500, 1000, 500, rect, 0);
    EXPECT_NEAR(p.x, 500.0 - 0.25 * 600.0 / 1.1 * 2.0 * 0.05, 1e-3);
    EXPECT_NEAR(p.y, 200.0 + 0.25 * 600.0 / 1.1 * 2.0 * 0.05, 1e-3);
    // The pointer stays on the picture, or on the window for the menu and the wizards.
    p = {790.0f, 480.0f};
    pointer_stick_move(&p, 1.0f, 1.0f, 0.05, 5.0, 1000, 500, 1000, 500, rect, 0);
    EXPECT_EQ(p.x, 799.0f);
    EXPECT_EQ(p.y, 489.0f);
    p = {990.0f, 495.0f};
    pointer_stick_move(&p, 1.0f, 1.0f, 0.05, 5.0, 1000, 500, 1000, 500, rect, 1);
    EXPECT_EQ(p.x, 999.0f);
    EXPECT_EQ(p.y, 499.0f);
    // No position yet: the first movement starts from the picture's centre (output pixels halved here).
    p = {-1.0f, -1.0f};
    pointer_stick_move(&p, 0.0f, 0.1f, 0.0, 1.0, 500, 250, 1000, 500, rect, 0);
    EXPECT_EQ(p.x, 250.0f);
    EXPECT_EQ(p.y, 125.0f);
    // Without a picture the window's width sets the speed and the window the limits.
    p = {10.0f, 10.0f};
    pointer_stick_move(&p, 1.0f, 0.0f, 0.05, 1.0, 1100, 500, 1100, 500, SDL_Rect{0, 0, 0, 0}, 0);
    EXPECT_NEAR(p.x, 60.0, 1e-3);
}

TEST(pointer_cursor, WhenTheSystemCursorShows)
{
    const struct {
        int stick, fullscreen, menu, stylus;
        double hide;
        uint32_t now, moved;
        int shown;
    } cases[] = {
        {0, 0, 0, 0, 3.0, 100000, 0, 1}, // a window always shows it
        {0, 1, 0, 0, 3.0, 12999, 10000, 1}, // fullscreen: shown for 3 s after the last movement
        {0, 1, 0, 0, 3.0, 13000, 10000, 0},   {0, 1, 0, 0, 0.0, 100000, 0, 1}, // pointer_hide 0: never hidden
        {0, 1, 1, 0, 3.0, 100000, 0, 1}, // the menu or a wizard
        {0, 1, 0, 1, 3.0, 100000, 0, 1}, // the mouse stylus held
        {0, 1, 0, 0, 3.0, 5, 0xFFFFFF00u, 1}, // the tick counter wraps
        {1, 0, 1, 1, 0.0, 0, 0, 0}, // the stick moved it last: hidden
    };
    for (const auto &c : cases)
        EXPECT_EQ(cursor_visible(c.stick, c.fullscreen, c.menu, c.stylus, c.hide, c.now, c.moved), c.shown)
            << c.stick << c.fullscreen << c.menu << c.stylus << " " << c.hide << " " << c.now - c.moved;
}

// --- Events on a window ---------------------------------------------------------------------------------------

std::vector<std::string> menu_log;
int menu_up, wizard_up;

struct pointer_events : dummy_sdl {
    dummy_window *win = nullptr;
    void SetUp() override
    {
        dummy_sdl::SetUp();
        settings_defaults();
        bindings_defaults();
        pointer_reset();
        menu_log.clear();
        menu_up = wizard_up = 0;
        win = new dummy_window(400, 320);
        ASSERT_NE(win->renderer, nullptr) << SDL_GetError();
        input_set_window(win->window, win->renderer);
        lcd_rect = SDL_Rect{100, 80, 200, 160}; // the LCD at 1:1 in the middle
        input_environment = input_env{};
        input_environment.menu_is_open = [] { return menu_up; };
        input_environment.wizard_running = [] { return wizard_up; };
        input_environment.menu_show = [] { menu_log.push_back("open"); };
        input_environment.menu_mouse = [](const SDL_Event *e, int w, int h, int ow, int oh) {
            menu_log.push_back("mouse " + std::to_string(e->type) + " " + std::to_string(w) + "x" + std::to_string(h) +
                               " " + std::to_string(ow) + "x" + std::to_string(oh));
        };
        input_environment.menu_item_at = [](int, int, int x, int y) { return x >= 200 && y >= 100 ? 4 : -1; };
        input_environment.menu_select = [](int item) { menu_log.push_back("select " + std::to_string(item)); };
        input_environment.menu_activate_selected = [] { menu_log.push_back("activate"); };
    }
    void TearDown() override
    {
        input_environment = input_env{};
        input_set_window(nullptr, nullptr);
        delete win;
        pointer_reset();
        lcd_rect = SDL_Rect{};
        settings_defaults();
    }
    static void motion(int x, int y)
    {
        SDL_Event e{};
        e.type = SDL_MOUSEMOTION;
        e.motion.x = x;
        e.motion.y = y;
        input_event(&e);
    }
    static void button(Uint32 type, Uint8 which, int x, int y)
    {
        SDL_Event e{};
        e.type = type;
        e.button.button = which;
        e.button.x = x;
        e.button.y = y;
        input_event(&e);
    }
    static std::vector<int> stylus(int pad = 0)
    {
        int x = -1, y = -1;
        int down = pointer_stylus(pad, &x, &y);
        return {down, x, y};
    }
};

TEST_F(pointer_events, LeftButtonTouchesOnlyOnTheLcdAndDragsToTheEdge)
{
    button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 99, 100); // beside the LCD
    EXPECT_EQ(mouse_stylus, 0);
    EXPECT_EQ(stylus(), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(stylus(1), (std::vector<int>{0, 0, 0})); // the pad stylus beside the LCD neither
    button(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT, 99, 100);

    button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 150, 90);
    EXPECT_EQ(mouse_stylus, 1);
    EXPECT_EQ(stylus(), (std::vector<int>{1, 50, 10}));
    motion(390, 300); // dragged off the LCD: still touching, at the nearest edge pixel
    EXPECT_EQ(stylus(), (std::vector<int>{1, 199, 159}));
    button(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT, 390, 300);
    EXPECT_EQ(stylus(), (std::vector<int>{0, 0, 0}));

    motion(120, 100); // the pad stylus touches where the pointer is
    EXPECT_EQ(stylus(1), (std::vector<int>{1, 20, 20}));
    // The middle button moves the pointer but does not touch.
    button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_MIDDLE, 130, 110);
    EXPECT_EQ(pointer_pos.x, 130.0f);
    EXPECT_EQ(mouse_stylus, 0);
}

TEST_F(pointer_events, TheWarpEchoKeepsTheStickPointer)
{
    motion(150, 150);
    pad_state pad{};
    pad.stick_x = 1.0f;
    pointer_stick_step(&pad, 0.05, 1000);
    EXPECT_EQ(stick_pointer, 1);
    EXPECT_EQ(pointer_moved_at, 1000u);
    float x = pointer_pos.x;
    EXPECT_NEAR(x, 150.0 + 200.0 / 1.1 * 0.05, 1e-3);
    motion(static_cast<int>(x) + 1, 150); // the warp's own motion event, within a pixel
    EXPECT_EQ(stick_pointer, 1);
    EXPECT_EQ(pointer_pos.x, x);
    motion(static_cast<int>(x) + 1, 150); // the echo was taken once: now it is a real movement
    EXPECT_EQ(stick_pointer, 0);
    EXPECT_EQ(pointer_pos.x, static_cast<float>(static_cast<int>(x) + 1));
}

TEST_F(pointer_events, TheMenuAndTheWizardsTakeTheMouse)
{
    button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT, 10, 10);
    EXPECT_EQ(menu_log, (std::vector<std::string>{"open"}));

    menu_log.clear();
    menu_up = 1;
    button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 150, 100);
    EXPECT_EQ(mouse_stylus, 0);
    motion(20, 30);
    SDL_Event wheel{};
    wheel.type = SDL_MOUSEWHEEL;
    input_event(&wheel);
    const std::string sizes = " 400x320 400x320";
    EXPECT_EQ(menu_log, (std::vector<std::string>{"mouse " + std::to_string(SDL_MOUSEBUTTONDOWN) + sizes,
                                                  "mouse " + std::to_string(SDL_MOUSEMOTION) + sizes,
                                                  "mouse " + std::to_string(SDL_MOUSEWHEEL) + sizes}));

    menu_log.clear();
    menu_up = 0;
    wizard_up = 1;
    button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT, 10, 10);
    button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 150, 100);
    EXPECT_TRUE(menu_log.empty());
    EXPECT_EQ(mouse_stylus, 0);
}

TEST_F(pointer_events, PadStylusClicksTheItemUnderThePointerOnce)
{
    menu_up = 1;
    motion(250, 150);
    pad_state pad{};
    pad.stylus = 1;
    pointer_pad_click(&pad);
    pointer_pad_click(&pad); // still held: no second click
    EXPECT_EQ(menu_log.back(), "activate");
    EXPECT_EQ(std::count(menu_log.begin(), menu_log.end(), "activate"), 1);
    pad.stylus = 0;
    pointer_pad_click(&pad);
    motion(10, 10); // over no item
    menu_log.clear();
    pad.stylus = 1;
    pointer_pad_click(&pad);
    EXPECT_EQ(std::count(menu_log.begin(), menu_log.end(), "activate"), 0);

    // The stick hovers items while the menu is open, and may then leave the LCD picture.
    menu_log.clear();
    pad = pad_state{};
    pad.stick_x = 1.0f;
    pad.stick_y = 1.0f;
    for (int i = 0; i < 100; i++)
        pointer_stick_step(&pad, 0.05, 2000);
    EXPECT_EQ(pointer_pos.x, 399.0f);
    EXPECT_EQ(pointer_pos.y, 319.0f);
    EXPECT_EQ(menu_log.back(), "select 4");
}

TEST_F(pointer_events, InputsInEffectAreZeroWhileTheMenuIsOpen)
{
    uint8_t keys[SDL_NUM_SCANCODES] = {};
    static uint8_t *held;
    held = keys;
    auto saved = input_keyboard_state;
    input_keyboard_state = [](int *n) -> const uint8_t * {
        *n = SDL_NUM_SCANCODES;
        return held;
    };
    keys[SDL_SCANCODE_Z] = 1;
    keys[SDL_SCANCODE_TAB] = 1;
    input_summary s{};
    input_update(0.0, 0, &s);
    EXPECT_EQ(s.buttons, 0x080);
    EXPECT_EQ(s.fast_forward, 1);
    menu_up = 1;
    input_update(0.0, 0, &s);
    EXPECT_EQ(s.pad.buttons, 0x080);
    EXPECT_EQ(s.buttons, 0);
    EXPECT_EQ(s.fast_forward, 0);
    input_keyboard_state = saved;
}

} // namespace
