// LCD presentation: palette and ghosting arithmetic, layout per scale mode, the grid, and whole renders on
// the software renderer (scale modes, the sharp mode's target and its fall-back, the grid, overlays).
#include "desktop_canvas.h"
#include "frontend/menu.h"
#include "frontend/overlay.h"
#include "frontend/present.h"
#include "frontend/settings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

namespace {

uint8_t shades[lcd_pixel_count];
const uint8_t *test_shades()
{
    return shades;
}

void set_view(int palette, int ghosting, int scale_mode, int grid = 0, int grid_alpha = 60)
{
    present_set_view(present_view{palette, ghosting, scale_mode, grid, grid_alpha});
}

// A picture with every shade in every row and column neighbourhood: shade (x + 2y) mod 5.
void fill_pattern()
{
    for (int y = 0; y < lcd_height; y++)
        for (int x = 0; x < lcd_width; x++)
            shades[y * lcd_width + x] = (uint8_t)((x + 2 * y) % 5);
}

struct present_fixture : ::testing::Test {
    void SetUp() override
    {
        settings_defaults();
        present_shades = test_shades;
        present_set_overlays(present_overlays{});
        window_capture_pending = 0;
        fill_pattern();
        set_view(0, 0, SCALE_INTEGER);
    }
    void TearDown() override
    {
        settings_defaults();
        present_shutdown();
        present_shades = console_shades_default;
        present_make_target = default_target;
    }
    // Renders into a w x h canvas with its own LCD texture, as start-up sets them up.
    struct screen {
        canvas cv;
        SDL_Texture *lcd = nullptr;
        screen(int w, int h, int sharp_capable = 1)
            : cv(w, h)
        {
            SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
            lcd = SDL_CreateTexture(cv.renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, lcd_width,
                                    lcd_height);
            present_init(cv.renderer, lcd, sharp_capable);
        }
        ~screen()
        {
            present_shutdown();
            SDL_DestroyTexture(lcd);
        }
    };
    static inline const uint8_t *(*console_shades_default)(void) = present_shades;
    static inline SDL_Texture *(*default_target)(SDL_Renderer *, int, int) = present_make_target;
};

TEST(PresentPalette, ColoursOfEveryPaletteAndShade)
{
    struct {
        int palette, shade;
        uint32_t colour;
    } cases[] = {
        {0, 0, 0x000000}, {0, 1, 0x404040},  {0, 2, 0x808080},   {0, 3, 0xB8B8B8}, {0, 4, 0xFFFFFF},
        {1, 0, 0x000000}, {1, 1, 0x0F4F2F},  {1, 2, 0x6F8F4F},   {1, 3, 0x8FCF8F}, {1, 4, 0xDFFF8F},
        {2, 0, 0x1A1F18}, {2, 1, 0x3C4536},  {2, 2, 0x667060},   {2, 3, 0x8E9886}, {2, 4, 0xB4BCA8},
        {3, 0, 0x000000}, {3, 2, 0x808080},  {3, 4, 0xFFFFFF}, // custom starts as grey
        {0, 5, 0xFFFFFF}, {1, 9, 0xDFFF8F},  {2, 255, 0xB4BCA8}, // above 4: the blank LCD's colour
        {7, 1, 0x404040}, {-1, 3, 0xB8B8B8}, // no such palette: grey
    };
    settings_defaults();
    for (auto c : cases)
        EXPECT_EQ(palette_colour(c.palette, c.shade), c.colour) << c.palette << "/" << c.shade;

    // The custom palette is the one the palette_custom setting sets.
    ASSERT_EQ(setting_apply("palette_custom", "123456,0xABCDEF,1,2,FF000000"), 1);
    const uint32_t want[5] = {0x123456, 0xABCDEF, 0x1, 0x2, 0x0};
    for (int s = 0; s < 5; s++)
        EXPECT_EQ(palette_colour(3, s), want[s]);
    EXPECT_EQ(palette_colour(3, 6), 0u);
    settings_defaults();
}

TEST(PresentGhosting, FadesByThePercentKeptPerPicture)
{
    std::vector<float> ghost(lcd_pixel_count * 3);
    std::vector<uint32_t> out(lcd_pixel_count);
    std::vector<uint8_t> picture(lcd_pixel_count);
    struct {
        int palette, ghosting;
        uint8_t from, to;
        std::vector<uint32_t> seen; // one red channel per picture after the change
    } cases[] = {
        {0, 45, 4, 0, {115, 52, 23}}, {0, 45, 0, 4, {140, 203, 232}}, {0, 90, 4, 0, {230, 207, 186}},
        {0, 1, 4, 0, {3, 0, 0}},      {1, 45, 0, 4, {123, 178, 203}}, // green's lightest red is 0xDF
        {0, 45, 9, 0, {115, 52, 23}}, // a shade above 4 fades like 4
    };
    for (auto &c : cases) {
        std::memset(picture.data(), c.from, picture.size());
        ghost_fill(picture.data(), c.palette, ghost.data());
        std::memset(picture.data(), c.to, picture.size());
        for (uint32_t red : c.seen) {
            compose_picture(picture.data(), c.palette, c.ghosting, ghost.data(), out.data());
            EXPECT_EQ(out[123] >> 16 & 0xFF, red) << c.palette << " " << c.ghosting;
            EXPECT_EQ(out[123] >> 24, 0xFFu);
            EXPECT_EQ(out[0], out[lcd_pixel_count - 1]);
        }
    }

    // Below 1 the picture is exactly the palette's and the accumulator is neither read nor written.
    for (int ghosting : {0, -3}) {
        std::fill(ghost.begin(), ghost.end(), 77.0f);
        for (int i = 0; i < lcd_pixel_count; i++)
            picture[i] = (uint8_t)(i % 7);
        compose_picture(picture.data(), 2, ghosting, ghost.data(), out.data());
        for (int i = 0; i < lcd_pixel_count; i++)
            ASSERT_EQ(out[i], 0xFF000000u | palette_colour(2, i % 7));
        for (float f : ghost)
            ASSERT_EQ(f, 77.0f);
    }
}

TEST(PresentLayout, RectanglesPerScaleModeAndWindowSize)
{
    struct {
        int mode, w, h;
        SDL_Rect want;
    } cases[] = {
        {SCALE_INTEGER, 1000, 700, {100, 30, 800, 640}},
        {SCALE_FIT, 1000, 700, {62, 0, 875, 700}},
        {SCALE_SHARP, 1000, 700, {62, 0, 875, 700}},
        {SCALE_STRETCH, 1000, 700, {0, 0, 1000, 700}},
        {7, 1000, 700, {0, 0, 1000, 700}}, // unknown: stretch
        {-1, 300, 200, {0, 0, 300, 200}},
        {SCALE_INTEGER, 600, 480, {0, 0, 600, 480}},
        {SCALE_INTEGER, 100, 100, {-50, -30, 200, 160}}, // never below 1x: centred and cut
        {SCALE_FIT, 100, 100, {0, 10, 100, 80}},
        {SCALE_FIT, 1920, 1080, {285, 0, 1350, 1080}},
        {SCALE_FIT, 333, 999, {0, 366, 333, 266}}, // 266.4 rounds down
        {SCALE_FIT, 203, 999, {0, 418, 203, 162}}, // 162.4
        {SCALE_FIT, 205, 999, {0, 417, 205, 164}}, // 164.0
    };
    for (auto c : cases) {
        SDL_Rect r = lcd_layout(c.mode, c.w, c.h);
        EXPECT_EQ(r.x, c.want.x) << c.mode << " " << c.w << "x" << c.h;
        EXPECT_EQ(r.y, c.want.y) << c.mode << " " << c.w << "x" << c.h;
        EXPECT_EQ(r.w, c.want.w) << c.mode << " " << c.w << "x" << c.h;
        EXPECT_EQ(r.h, c.want.h) << c.mode << " " << c.w << "x" << c.h;
    }

    struct {
        int w, h, k;
    } sharp[] = {{1000, 700, 5}, {600, 480, 3}, {2500, 2000, 10}, {5000, 5000, 10},
                 {100, 80, 1},   {601, 480, 3}, {601, 481, 4}};
    for (auto c : sharp)
        EXPECT_EQ(sharp_factor_for(c.w, c.h), c.k) << c.w << "x" << c.h;
}

TEST(PresentGrid, LinesBetweenPixelsFromThreeOutputPixelsOn)
{
    static grid_line lines[grid_line_max];
    EXPECT_EQ(grid_lines(SDL_Rect{0, 0, 599, 479}, 1, lines), 0);
    EXPECT_EQ(grid_lines(SDL_Rect{0, 0, 600, 480}, 0, lines), 0);

    struct {
        SDL_Rect picture;
        int first_x, last_x, first_y, last_y;
    } cases[] = {
        {{0, 0, 600, 480}, 3, 597, 3, 477},
        {{62, 0, 875, 700}, 62 + 4, 62 + 870, 4, 695}, // 4.375 per pixel, truncated per line
        {{100, 30, 800, 640}, 104, 896, 34, 666},
    };
    for (auto c : cases) {
        ASSERT_EQ(grid_lines(c.picture, 1, lines), 199 + 159);
        const SDL_Rect p = c.picture;
        EXPECT_EQ(lines[0].x1, c.first_x);
        EXPECT_EQ(lines[198].x1, c.last_x);
        EXPECT_EQ(lines[199].y1, c.first_y);
        EXPECT_EQ(lines[357].y1, c.last_y);
        for (int i = 0; i < 199; i++) {
            EXPECT_EQ(lines[i].x1, lines[i].x2);
            EXPECT_EQ(lines[i].y1, p.y);
            EXPECT_EQ(lines[i].y2, p.y + p.h - 1);
            EXPECT_GT(lines[i].x1, p.x); // never on the outer edges
            EXPECT_LT(lines[i].x1, p.x + p.w - 1);
        }
        for (int i = 199; i < 358; i++) {
            EXPECT_EQ(lines[i].y1, lines[i].y2);
            EXPECT_EQ(lines[i].x1, p.x);
            EXPECT_EQ(lines[i].x2, p.x + p.w - 1);
            EXPECT_GT(lines[i].y1, p.y);
            EXPECT_LT(lines[i].y1, p.y + p.h - 1);
        }
    }
    // 875 / 200 in single precision times 40 is 175 exactly, not 174.99...
    grid_lines(SDL_Rect{0, 0, 875, 700}, 1, lines);
    EXPECT_EQ(lines[39].x1, 175);

    struct {
        int in, out;
    } alpha[] = {{300, 255}, {-5, 0}, {60, 60}, {255, 255}, {0, 0}};
    for (auto a : alpha)
        EXPECT_EQ(grid_draw_alpha(a.in), a.out);
}

// The shade of the LCD pixel shown at output pixel (x, y) of an integer-scaled picture.
uint32_t expected_integer(const SDL_Rect &r, int n, int x, int y, int palette)
{
    if (x < r.x || y < r.y || x >= r.x + r.w || y >= r.y + r.h)
        return 0xFF000000u;
    return 0xFF000000u | palette_colour(palette, shades[(y - r.y) / n * lcd_width + (x - r.x) / n]);
}

TEST_F(present_fixture, IntegerModeShowsEveryPixelScaledWithBlackBorders)
{
    screen s(1000, 700);
    ASSERT_TRUE(s.cv.renderer && s.lcd);
    for (int palette : {0, 1, 2}) {
        set_view(palette, 0, SCALE_INTEGER);
        render_frame(1);
        EXPECT_EQ(lcd_rect.x, 100);
        EXPECT_EQ(lcd_rect.y, 30);
        EXPECT_EQ(lcd_rect.w, 800);
        EXPECT_EQ(lcd_rect.h, 640);
        for (int i = 0; i < lcd_pixel_count; i++)
            ASSERT_EQ(lcd_pixels[i], 0xFF000000u | palette_colour(palette, shades[i]));
        for (int y = 0; y < 700; y++)
            for (int x = 0; x < 1000; x++)
                ASSERT_EQ(s.cv.at(x, y), expected_integer(lcd_rect, 4, x, y, palette)) << x << "," << y;
    }
}

TEST_F(present_fixture, WithoutUploadTheOldPictureStaysAndTheAccumulatorRests)
{
    screen s(400, 320);
    set_view(0, 45, SCALE_STRETCH);
    std::memset(shades, 4, sizeof shades);
    ghost_reset();
    render_frame(1);
    EXPECT_EQ(s.cv.at(10, 10), 0xFFFFFFFFu);
    std::memset(shades, 0, sizeof shades);
    render_frame(0); // no console frame ran: nothing fades, nothing is uploaded
    render_frame(0);
    EXPECT_EQ(s.cv.at(10, 10), 0xFFFFFFFFu);
    EXPECT_EQ(lcd_pixels[0], 0xFFFFFFFFu);
    render_frame(1);
    EXPECT_EQ(s.cv.at(10, 10), 0xFF737373u); // 115: one step
    EXPECT_EQ(lcd_pixels[0], 0xFF737373u);
}

TEST_F(present_fixture, GhostResetStartsFromThePictureShown)
{
    screen s(200, 160);
    std::memset(shades, 4, sizeof shades);
    set_view(1, 0, SCALE_INTEGER);
    render_frame(1); // ghosting off: the accumulator is never written
    settings.ghosting = 45; // as the ghosting hotkey does: the setting, then the reset
    ghost_reset();
    render_frame(1);
    EXPECT_EQ(lcd_pixels[500], 0xFFDFFF8Fu); // no fade in from the zeroed accumulator
    settings.palette = 0;
    render_frame(1); // a palette change without a reset would fade from green
    EXPECT_NE(lcd_pixels[500], 0xFFFFFFFFu);
    settings.palette = 2;
    ghost_reset();
    render_frame(1);
    EXPECT_EQ(lcd_pixels[500], 0xFFB4BCA8u);
}

TEST_F(present_fixture, TheMenuPreviewsPaletteAndGhostingOnTheStillPicture)
{
    screen s(400, 320); // integer mode, factor 2, the picture fills the canvas
    set_view(0, 45, SCALE_INTEGER);
    // A picture with afterglow: white, then the pattern for two frames.
    std::memset(shades, 4, sizeof shades);
    ghost_reset();
    render_frame(1);
    fill_pattern();
    render_frame(1);
    render_frame(1);
    const auto shows = [&](int palette) {
        for (int y = 0; y < 320; y += 3)
            for (int x = 0; x < 400; x += 3)
                if (s.cv.at(x, y) != (0xFF000000u | palette_colour(palette, shades[y / 2 * lcd_width + x / 2])))
                    return false;
        return true;
    };
    ASSERT_FALSE(shows(0)) << "the afterglow is on screen";

    // The menu is open, so no frame runs. Its palette item redraws the still picture at once in the new
    // colours, the ghosting refilled from them.
    menu_environment = menu_env{};
    menu_environment.ghost_reset = ghost_reset;
    menu_open = 1;
    menu_page = MENU_PAGE_DISPLAY;
    menu_build();
    menu_selected = 0;
    ASSERT_EQ(menu_items[0].id, ITEM_PALETTE);
    menu_activate(+1);
    EXPECT_EQ(settings.palette, PALETTE_GREEN);
    render_frame(0);
    EXPECT_TRUE(shows(PALETTE_GREEN));
    // The ghosting item likewise; the next picture without a change shows the same.
    render_frame(1);
    std::memset(shades, 0, sizeof shades);
    render_frame(1); // a fade starts
    menu_selected = 2;
    ASSERT_EQ(menu_items[2].id, ITEM_GHOSTING);
    menu_activate(+1);
    EXPECT_EQ(settings.ghosting, 65);
    EXPECT_EQ(present_refresh_pending(), 1);
    render_frame(0);
    EXPECT_EQ(present_refresh_pending(), 0);
    EXPECT_TRUE(shows(PALETTE_GREEN));
    render_frame(0);
    EXPECT_TRUE(shows(PALETTE_GREEN));
    menu_open = 0;
    menu_changed = 0;
    menu_environment = menu_env{};
}

int targets_made;
SDL_Texture *counting_target(SDL_Renderer *r, int w, int h)
{
    targets_made++;
    return SDL_CreateTexture(r, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET, w, h);
}
SDL_Texture *no_target(SDL_Renderer *, int, int)
{
    targets_made++;
    return nullptr;
}
SDL_Texture *not_a_target(SDL_Renderer *r, int w, int h)
{
    targets_made++;
    return SDL_CreateTexture(r, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, h);
}

std::vector<uint32_t> pixels_of(const canvas &cv)
{
    std::vector<uint32_t> v;
    for (int y = 0; y < cv.h(); y++)
        for (int x = 0; x < cv.w(); x++)
            v.push_back(cv.at(x, y));
    return v;
}

TEST_F(present_fixture, SharpModeEnlargesToTheNextIntegerThenFiltersDown)
{
    targets_made = 0;
    present_make_target = counting_target;
    {
        // At exactly 3x the target is the picture itself: pixel for pixel the integer mode's.
        screen s(600, 480);
        set_view(0, 0, SCALE_SHARP);
        render_frame(1);
        render_frame(0);
        EXPECT_EQ(targets_made, 1);
        for (int y = 0; y < 480; y += 7)
            for (int x = 0; x < 600; x += 3)
                ASSERT_EQ(s.cv.at(x, y), expected_integer(lcd_rect, 3, x, y, 0));
    }
    {
        screen fit(1000, 700);
        set_view(0, 0, SCALE_FIT);
        render_frame(1);
        std::vector<uint32_t> fitted = pixels_of(fit.cv);
        std::set<uint32_t> palette_only(fitted.begin(), fitted.end());
        EXPECT_LE(palette_only.size(), 5u); // nearest neighbour: only palette colours and the black border
    }
    {
        screen s(1000, 700);
        set_view(0, 0, SCALE_SHARP);
        targets_made = 0;
        render_frame(1);
        EXPECT_EQ(targets_made, 1); // 1000 x 800 for k = 5
        std::vector<uint32_t> sharp = pixels_of(s.cv);
        std::set<uint32_t> colours(sharp.begin(), sharp.end());
        EXPECT_GT(colours.size(), 5u); // the linear reduction mixes neighbours at the pixel edges
        EXPECT_EQ(s.cv.at(61, 350), 0xFF000000u);
        EXPECT_EQ(s.cv.at(62 + 875, 350), 0xFF000000u);
        EXPECT_TRUE(present_sharp_capable());
    }
    {
        screen s(1000, 700);
        set_view(0, 0, SCALE_SHARP);
        targets_made = 0;
        render_frame(1);
        render_frame(1);
        EXPECT_EQ(targets_made, 1); // kept while the factor stays
    }
}

TEST_F(present_fixture, SharpModeFallsBackToFitForTheRestOfTheRun)
{
    canvas reference(1000, 700);
    {
        screen fit(1000, 700);
        set_view(0, 0, SCALE_FIT);
        render_frame(1);
        std::memcpy(reference.surface->pixels, fit.cv.surface->pixels, (size_t)fit.cv.surface->pitch * 700);
    }
    for (auto make : {no_target, not_a_target}) {
        present_make_target = make;
        targets_made = 0;
        screen s(1000, 700);
        set_view(0, 0, SCALE_SHARP);
        render_frame(1);
        EXPECT_FALSE(present_sharp_capable());
        EXPECT_EQ(pixels_of(s.cv), pixels_of(reference));
        render_frame(1);
        EXPECT_EQ(targets_made, 1); // never tried again
        EXPECT_EQ(pixels_of(s.cv), pixels_of(reference));
    }
    // A renderer without render targets draws the fit picture without trying.
    present_make_target = counting_target;
    targets_made = 0;
    screen s(1000, 700, 0);
    set_view(0, 0, SCALE_SHARP);
    render_frame(1);
    EXPECT_EQ(targets_made, 0);
    EXPECT_EQ(pixels_of(s.cv), pixels_of(reference));
}

TEST_F(present_fixture, GridDarkensTheLinesBetweenPixelsOnlyFromThreeFold)
{
    std::memset(shades, 4, sizeof shades);
    struct {
        int w, h, mode, alpha;
        bool drawn;
        uint32_t line;
    } cases[] = {
        {600, 480, SCALE_INTEGER, 255, true, 0xFF000000u},
        {600, 480, SCALE_INTEGER, 300, true, 0xFF000000u},
        {600, 480, SCALE_INTEGER, 0, true, 0xFFFFFFFFu},
        {600, 480, SCALE_INTEGER, -5, true, 0xFFFFFFFFu},
        {599, 480, SCALE_FIT, 255, false, 0},
        {800, 480, SCALE_INTEGER, 255, true, 0xFF000000u},
    };
    for (auto c : cases) {
        screen s(c.w, c.h);
        set_view(0, 0, c.mode, 1, c.alpha);
        render_frame(1);
        static grid_line lines[grid_line_max];
        int count = grid_lines(lcd_rect, 1, lines);
        ASSERT_EQ(count > 0, c.drawn) << c.w;
        std::vector<bool> on(c.w * c.h);
        for (int i = 0; i < count; i++)
            for (int y = lines[i].y1; y <= lines[i].y2; y++)
                for (int x = lines[i].x1; x <= lines[i].x2; x++)
                    on[y * c.w + x] = true;
        for (int y = lcd_rect.y; y < lcd_rect.y + lcd_rect.h; y++)
            for (int x = lcd_rect.x; x < lcd_rect.x + lcd_rect.w; x++)
                ASSERT_EQ(s.cv.at(x, y), on[y * c.w + x] ? c.line : 0xFFFFFFFFu) << c.w << " " << x << "," << y;
    }
    // Half opacity blends the line with the picture.
    screen s(600, 480);
    set_view(0, 0, SCALE_INTEGER, 1, 128);
    render_frame(1);
    EXPECT_NEAR((int)(s.cv.at(3, 100) & 0xFF), 127, 1);
    EXPECT_EQ(s.cv.at(4, 100), 0xFFFFFFFFu);
}

int wizard_calls, menu_calls, pointer_calls;
bool wizard_up, menu_up;
const char *toast_text;
void paint(SDL_Renderer *r, int w, int h, uint8_t red, uint8_t green)
{
    SDL_SetRenderDrawColor(r, red, green, 0, 255);
    SDL_Rect all{0, 0, w, h / 2}; // the top half: the toast at the bottom stays visible
    SDL_RenderFillRect(r, &all);
}
int test_wizard(SDL_Renderer *r, int w, int h)
{
    wizard_calls++;
    if (wizard_up)
        paint(r, w, h, 255, 0);
    return wizard_up;
}
int test_menu(SDL_Renderer *r, int w, int h)
{
    menu_calls++;
    if (menu_up)
        paint(r, w, h, 0, 255);
    return menu_up;
}
const char *test_toast()
{
    return toast_text;
}
void test_pointer(SDL_Renderer *r, int, int)
{
    pointer_calls++;
    draw_pointer(r, 5, 5, 1, 0, 0);
}

TEST_F(present_fixture, AtMostOneOverlayThenTheToastThenThePointer)
{
    present_set_overlays(present_overlays{test_wizard, test_menu, test_toast, test_pointer});
    std::memset(shades, 4, sizeof shades);
    struct {
        bool wizard, menu;
        const char *toast;
        uint32_t top, toast_box;
        int menu_calls;
    } cases[] = {
        {false, false, nullptr, 0xFFFFFFFFu, 0xFFFFFFFFu, 1}, {false, false, "", 0xFFFFFFFFu, 0xFFFFFFFFu, 1},
        {false, false, "Saved", 0xFFFFFFFFu, 0, 1},           {false, true, "Saved", 0xFF00FF00u, 0, 1},
        {true, true, "Saved", 0xFFFF0000u, 0xFFFFFFFFu, 0}, // no menu and no toast over a wizard
    };
    for (auto c : cases) {
        screen s(400, 320);
        set_view(0, 0, SCALE_STRETCH);
        wizard_up = c.wizard;
        menu_up = c.menu;
        toast_text = c.toast;
        wizard_calls = menu_calls = pointer_calls = 0;
        render_frame(1);
        EXPECT_EQ(wizard_calls, 1);
        EXPECT_EQ(menu_calls, c.menu_calls);
        EXPECT_EQ(pointer_calls, 1);
        EXPECT_EQ(s.cv.at(200, 100), c.top);
        EXPECT_EQ(s.cv.at(5, 5), 0xFF000000u); // the pointer's tip, over everything
        uint32_t box = s.cv.at(5, 320 - 14); // inside the toast box, left of the text
        if (c.toast_box)
            EXPECT_EQ(box, c.toast_box);
        else
            EXPECT_NEAR((int)(box & 0xFF), 65, 1); // white under black at alpha 190
    }
}

} // namespace
