// Overlay drawing: UI scale, the built-in font, text box and toast geometry, and what each draws, pixel by
// pixel on the software renderer.
#include "desktop_canvas.h"
#include "frontend/overlay.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint32_t black = 0xFF000000u;
constexpr uint32_t white = 0xFFFFFFFFu;

// The packed 0xAABBGGRR text colour as the surface's 0xAARRGGBB.
uint32_t argb(uint32_t packed)
{
    return 0xFF000000u | (packed & 0xFF) << 16 | (packed & 0xFF00) | (packed >> 16 & 0xFF);
}

// Whether the glyph of c has its pixel (column, row) set, at scale n relative to the text origin.
bool glyph_pixel(unsigned char c, int col, int row)
{
    return font_glyph(c)[row] & (0x10 >> col);
}

// Checks every pixel of the rectangle (x, y, 6n x len, 8n) against the text's glyphs.
void expect_text(const canvas &cv, int x, int y, int n, const char *text, uint32_t ink, uint32_t paper)
{
    int len = (int)std::strlen(text);
    for (int py = 0; py < 8 * n; py++) {
        for (int px = 0; px < 6 * n * len; px++) {
            int ch = px / (6 * n), col = px % (6 * n) / n, row = py / n;
            bool set = col < 5 && glyph_pixel((unsigned char)text[ch], col, row);
            ASSERT_EQ(cv.at(x + px, y + py), set ? ink : paper) << "text '" << text << "' at " << px << "," << py;
        }
    }
}

TEST(OverlayScale, GrowsWithTheShorterSideInStepsOf220)
{
    struct {
        int w, h, n;
    } cases[] = {
        {1920, 1080, 4}, {439, 1000, 1},  {3000, 2000, 6}, {440, 440, 2}, {659, 900, 2}, {660, 660, 3},
        {1319, 1400, 5}, {1320, 1320, 6}, {200, 160, 1},   {0, 0, 1},     {-50, 800, 1},
    };
    for (auto c : cases) {
        EXPECT_EQ(ui_scale(c.w, c.h), c.n) << c.w << "x" << c.h;
        EXPECT_EQ(logo_size(c.w, c.h), 32 * c.n) << c.w << "x" << c.h;
    }
}

TEST(OverlayFont, TextWidthAndGlyphTable)
{
    EXPECT_EQ(text_width("ab", 2), 22);
    EXPECT_EQ(text_width("", 3), 0);
    EXPECT_EQ(text_width("x", 1), 5);
    EXPECT_EQ(text_width("hello world", 4), 4 * (66 - 1));

    // Codes outside the printable range share the "?" glyph; every glyph keeps to five columns, and only
    // the descenders reach row 7.
    const uint8_t *question = font_glyph('?');
    for (unsigned c : {0x00u, 0x1Fu, 0x7Fu, 0x80u, 0xC3u, 0xFFu})
        EXPECT_EQ(font_glyph((unsigned char)c), question) << c;
    for (unsigned c = 0x20; c <= 0x7E; c++) {
        const uint8_t *g = font_glyph((unsigned char)c);
        for (int r = 0; r < 8; r++)
            EXPECT_EQ(g[r] & 0xE0, 0) << c;
        EXPECT_EQ(g[7] != 0, std::strchr("gjpqy", (int)c) != nullptr) << char(c);
    }
    const uint8_t A[8] = {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11, 0x00};
    const uint8_t g[8] = {0x00, 0x00, 0x0F, 0x11, 0x11, 0x0F, 0x01, 0x0E};
    const uint8_t tilde[8] = {0x00, 0x00, 0x08, 0x15, 0x02, 0x00, 0x00, 0x00};
    EXPECT_EQ(0, std::memcmp(font_glyph('A'), A, 8));
    EXPECT_EQ(0, std::memcmp(font_glyph('g'), g, 8));
    EXPECT_EQ(0, std::memcmp(font_glyph('~'), tilde, 8));
}

TEST(OverlayFont, DrawsEveryGlyphExactlyAtEveryScale)
{
    // Every printable character, at every UI scale, over a ground it must leave alone between the dots.
    std::string all;
    for (int c = 0x20; c <= 0x7E; c++)
        all += char(c);
    canvas cv(6 * 6 * 48, 8 * 6 + 10);
    ASSERT_TRUE(cv.renderer) << SDL_GetError();
    for (int n = 1; n <= 6; n++) {
        for (size_t from = 0; from < all.size(); from += 48) {
            const std::string part = all.substr(from, 48);
            cv.clear(10, 20, 30);
            draw_text(cv.renderer, 2, 3, n, part.c_str(), colour_green);
            expect_text(cv, 2, 3, n, part.c_str(), argb(colour_green), 0xFF0A141Eu);
        }
    }
    // Cut by the left edge: the part inside is still exact.
    cv.clear(0, 0, 0);
    draw_text(cv.renderer, -9, 0, 3, "MW", colour_white);
    for (int y = 0; y < 24; y++)
        for (int x = 0; x < 24; x++) {
            const int px = x + 9, col = px % 18 / 3;
            const bool set = col < 5 && glyph_pixel("MW"[px / 18], col, y / 3);
            ASSERT_EQ(cv.at(x, y), set ? white : black) << x << "," << y;
        }
    cv.clear(10, 20, 30);
    draw_text(cv.renderer, 0, 0, 2, "", colour_white);
    for (int y = 0; y < cv.h(); y++)
        for (int x = 0; x < cv.w(); x++)
            ASSERT_EQ(cv.at(x, y), 0xFF0A141Eu);
}

TEST(OverlayFont, FoldsEachCharacterToAscii)
{
    struct {
        const char *text, *shown;
    } cases[] = {
        {"Caf\xC3\xA9", "Cafe"}, // one character, one letter: not two question marks
        {"Caf\xE9", "Cafe"}, // a Latin-1 byte reads as its character
        {"Pok\xC3\xA9mon \xE2\x80\x94 \xE2\x80\x9CJ\xC3\xBCrgen\xE2\x80\x9D", "Pokemon - \"Jurgen\""},
        {"\xF0\x9F\x98\x80 smile", "? smile"}, // no fold: one question mark for the whole character
        {"10 \xE2\x82\xAC\xE2\x80\xA6", "10 EUR..."},
        {"plain/ascii (c)", "plain/ascii (c)"},
    };
    canvas cv(400, 20);
    ASSERT_TRUE(cv.renderer);
    for (auto &c : cases) {
        char out[64];
        text_fold(c.text, out, sizeof out);
        EXPECT_STREQ(out, c.shown);
        EXPECT_EQ(text_width(c.text, 2), text_width(c.shown, 2)) << c.shown;
        cv.clear(0, 0, 0);
        draw_text(cv.renderer, 1, 1, 1, c.text, colour_white);
        expect_text(cv, 1, 1, 1, c.shown, white, black);
    }
    // The toast counts the characters it shows, not the bytes it was given: 131 accented letters (262
    // bytes) fit an 800-pixel toast whole.
    std::string accented;
    for (int i = 0; i < 131; i++)
        accented += "\xC3\xA9";
    EXPECT_EQ(std::string(toast_geometry(800, 400, accented.c_str()).text), std::string(131, 'e'));
}

TEST(OverlayTextBox, ShrinksItsScaleUntilTheBoxFits)
{
    std::string forty(40, 'M');
    const char *wide[] = {"Title", forty.c_str()};
    const char *three[] = {"Keyboard setup", "Press a key for UP", "Esc cancels"};
    struct {
        int w, h;
        const char *const *lines;
        int count;
        text_box_layout want;
    } cases[] = {
        // 700 x 700 is scale 3, but 717 + 48 exceeds 700; at scale 2 478 + 32 fits.
        {700, 700, wide, 2, {2, {(700 - 478) / 2 - 12, (700 - 40) / 2 - 12, 478 + 24, 40 + 18}, 330 - 12 + 12}},
        {800, 600, three, 3, {2, {(800 - 214) / 2 - 12, (600 - 60) / 2 - 12, 214 + 24, 60 + 18}, 258 + 12}},
        // Never below scale 1, even when the box is wider than the output.
        {300, 200, wide, 2, {1, {(300 - 239) / 2 - 6, (200 - 20) / 2 - 6, 239 + 12, 20 + 9}, 84 + 6}},
        {100, 100, wide, 2, {1, {(100 - 239) / 2 - 6, (100 - 20) / 2 - 6, 239 + 12, 20 + 9}, 34 + 6}},
    };
    for (auto &c : cases) {
        text_box_layout l = text_box_geometry(c.w, c.h, c.lines, c.count);
        EXPECT_EQ(l.n, c.want.n) << c.w;
        EXPECT_EQ(l.box.x, c.want.box.x) << c.w;
        EXPECT_EQ(l.box.y, c.want.box.y) << c.w;
        EXPECT_EQ(l.box.w, c.want.box.w) << c.w;
        EXPECT_EQ(l.box.h, c.want.box.h) << c.w;
        EXPECT_EQ(l.first_line_y, c.want.first_line_y) << c.w;
    }
}

TEST(OverlayTextBox, DrawsOutlineShadeAndCentredLinesInTheirColours)
{
    canvas cv(460, 460); // scale 2
    ASSERT_TRUE(cv.renderer);
    const char *lines[] = {"Title", "first", "second"};
    for (int highlight : {-1, 0, 2, 3}) {
        cv.clear(255, 255, 255);
        draw_text_box(cv.renderer, cv.w(), cv.h(), lines, 3, highlight);
        text_box_layout l = text_box_geometry(cv.w(), cv.h(), lines, 3);
        ASSERT_EQ(l.n, 2);
        const overlay_rect b = l.box;
        const uint32_t gold_outline = 0xFFFFD200u;
        for (int x = b.x; x < b.x + b.w; x++) {
            ASSERT_EQ(cv.at(x, b.y), gold_outline);
            ASSERT_EQ(cv.at(x, b.y + b.h - 1), gold_outline);
        }
        for (int y = b.y; y < b.y + b.h; y++) {
            ASSERT_EQ(cv.at(b.x, y), gold_outline);
            ASSERT_EQ(cv.at(b.x + b.w - 1, y), gold_outline);
        }
        // Outside untouched; inside white shaded by black at alpha 215 leaves about 40.
        EXPECT_EQ(cv.at(b.x - 1, b.y - 1), white);
        EXPECT_EQ(cv.at(b.x + b.w, b.y + b.h), white);
        uint32_t shade = cv.at(b.x + 1, b.y + 1);
        EXPECT_NEAR((int)(shade & 0xFF), 40, 1);
        EXPECT_EQ(shade & 0xFF, shade >> 16 & 0xFF);
        for (int i = 0; i < 3; i++) {
            uint32_t ink = argb(i == highlight ? colour_green : i == 0 ? colour_gold : colour_light_grey);
            int x = (cv.w() - text_width(lines[i], l.n)) / 2;
            expect_text(cv, x, l.first_line_y + 10 * l.n * i, l.n, lines[i], ink, shade);
        }
    }
    // The blend mode is off again afterwards: an opaque fill with alpha 0 replaces the pixel.
    SDL_SetRenderDrawColor(cv.renderer, 1, 2, 3, 0);
    SDL_Rect r{0, 0, 1, 1};
    SDL_RenderFillRect(cv.renderer, &r);
    EXPECT_EQ(cv.at(0, 0), 0xFF010203u);
}

TEST(OverlayToast, CutsLongTextsWithTwoDots)
{
    std::string two_hundred(200, 'x');
    for (int i = 0; i < 200; i++)
        two_hundred[i] = char('a' + i % 26);
    std::string long_one(300, 'q');
    struct {
        int w, h;
        std::string text, shown;
    } cases[] = {
        // 800 x 400 (scale 1) holds 131 characters: 129 of the message and two dots.
        {800, 400, two_hundred, two_hundred.substr(0, 129) + ".."},
        {800, 400, two_hundred.substr(0, 131), two_hundred.substr(0, 131)},
        {800, 400, two_hundred.substr(0, 132), two_hundred.substr(0, 129) + ".."},
        // Fewer than five characters of room: the text is left whole.
        {40, 400, "Saved", "Saved"},
        {2000, 400, long_one, long_one.substr(0, 255)}, // room for 331, but the buffer holds 255
        {1000, 1000, "", ""},
    };
    for (auto &c : cases) {
        toast_layout l = toast_geometry(c.w, c.h, c.text.c_str());
        int n = ui_scale(c.w, c.h);
        EXPECT_EQ(l.n, n);
        EXPECT_EQ(std::string(l.text), c.shown) << c.w;
        EXPECT_EQ(l.box.x, 4 * n);
        EXPECT_EQ(l.box.y, c.h - 15 * n);
        EXPECT_EQ(l.box.w, text_width(c.shown.c_str(), n) + 8 * n);
        EXPECT_EQ(l.box.h, 11 * n);
        EXPECT_EQ(l.text_x, 8 * n);
        EXPECT_EQ(l.text_y, c.h - 13 * n);
    }
}

TEST(OverlayToast, DrawsAShadedBoxWithWhiteText)
{
    const int h = 440; // scale 2: box (8, h - 30, 58 + 16, 22), text at (16, h - 26)
    canvas cv(500, h);
    ASSERT_TRUE(cv.renderer);
    cv.clear(200, 100, 50);
    draw_toast(cv.renderer, cv.w(), h, "Saved");
    const uint32_t paper = cv.at(9, h - 29);
    EXPECT_NEAR((int)(paper >> 16 & 0xFF), 200 * 65 / 255, 1);
    EXPECT_NEAR((int)(paper >> 8 & 0xFF), 100 * 65 / 255, 1);
    EXPECT_NEAR((int)(paper & 0xFF), 50 * 65 / 255, 1);
    expect_text(cv, 16, h - 26, 2, "Saved", white, paper);
    const uint32_t ground = 0xFFC86432u;
    EXPECT_EQ(cv.at(7, h - 30), ground);
    EXPECT_EQ(cv.at(8, h - 30), paper);
    EXPECT_EQ(cv.at(8 + 74, h - 30), ground);
    EXPECT_EQ(cv.at(8 + 73, h - 30), paper);
    EXPECT_EQ(cv.at(8, h - 31), ground);
    EXPECT_EQ(cv.at(8, h - 8), ground);
    EXPECT_EQ(cv.at(8, h - 9), paper);
}

TEST(OverlayLogo, RoundEmblemOnATransparentGroundDrawnWhereAsked)
{
    const uint8_t *p = logo_pixels();
    auto alpha = [&](int x, int y) { return p[(y * logo_side + x) * 4 + 3]; };
    EXPECT_EQ(alpha(0, 0), 0);
    EXPECT_EQ(alpha(31, 31), 0);
    EXPECT_EQ(alpha(16, 16), 255);
    const uint8_t *rim = p + (16 * logo_side + 1) * 4;
    EXPECT_EQ(rim[3], 255);
    EXPECT_EQ(rim[0] | rim[1] | rim[2], 0);

    canvas cv(100, 100);
    ASSERT_TRUE(cv.renderer);
    cv.clear(0, 0, 255);
    set_logo_texture(nullptr);
    draw_logo(cv.renderer, 0, 0, 64); // no texture: nothing
    EXPECT_EQ(cv.at(32, 32), 0xFF0000FFu);

    SDL_Surface *s = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint8_t *>(p), logo_side, logo_side, 32,
                                                        logo_side * 4, SDL_PIXELFORMAT_RGBA32);
    ASSERT_TRUE(s);
    SDL_Texture *t = SDL_CreateTextureFromSurface(cv.renderer, s);
    SDL_FreeSurface(s);
    ASSERT_TRUE(t);
    SDL_SetTextureBlendMode(t, SDL_BLENDMODE_BLEND);
    set_logo_texture(t);
    draw_logo(cv.renderer, 10, 20, 64);
    for (int y = 0; y < 64; y++) {
        for (int x = 0; x < 64; x++) {
            const uint8_t *src = p + ((y / 2) * logo_side + x / 2) * 4;
            uint32_t want = src[3] ? 0xFF000000u | src[0] << 16 | src[1] << 8 | src[2] : 0xFF0000FFu;
            ASSERT_EQ(cv.at(10 + x, 20 + y), want) << x << "," << y;
        }
    }
    EXPECT_EQ(cv.at(9, 52), 0xFF0000FFu);
    set_logo_texture(nullptr);
    SDL_DestroyTexture(t);
}

TEST(OverlayPointer, ShownOnlyWhileTheStickDrivesItAndItIsFreshOrNeeded)
{
    struct {
        int stick, menu, pad;
        double hide;
        uint32_t now, moved;
        int want;
    } cases[] = {
        {0, 1, 1, 0.0, 100, 0, 0}, // the mouse moved last: never drawn
        {1, 0, 0, 3.0, 2999, 0, 1}, // moved 2.999 s ago
        {1, 0, 0, 3.0, 3000, 0, 0}, // hidden from 3 s on
        {1, 1, 0, 3.0, 90000, 0, 1}, // menu or wizard up
        {1, 0, 1, 3.0, 90000, 0, 1}, // pad stylus in effect
        {1, 0, 0, 0.0, 90000, 0, 1}, // hiding off
        {1, 0, 0, -1.0, 90000, 0, 1}, // negative counts as off
        {1, 0, 0, 2.5, 5, 0xFFFFF000u, 0}, // across the tick counter's wrap: 4,101 ms ago
        {1, 0, 0, 5.0, 5, 0xFFFFF000u, 1}, {1, 0, 0, 0.0015, 1, 0, 0}, // the limit is truncated to 1 ms
    };
    for (auto &c : cases)
        EXPECT_EQ(pointer_shown(c.stick, c.menu, c.pad, c.hide, c.now, c.moved), c.want)
            << c.hide << " " << c.now << " " << c.moved;

    struct {
        float px, py;
        int ww, wh, ow, oh, x, y;
    } pos[] = {
        {100.7f, 50.2f, 800, 600, 800, 600, 100, 50},
        {100.7f, 50.2f, 800, 600, 1600, 1200, 201, 100}, // high-DPI output twice the window
        {10.0f, 10.0f, 0, -1, 1600, 1200, 10, 10},
    };
    for (auto &c : pos) {
        int x = -1, y = -1;
        pointer_output_pos(c.px, c.py, c.ww, c.wh, c.ow, c.oh, &x, &y);
        EXPECT_EQ(x, c.x);
        EXPECT_EQ(y, c.y);
    }
}

TEST(OverlayPointer, ArrowCellsAndCrosshairRectangles)
{
    const char *arrow[11] = {"X", "XX", "X.X", "X..X", "X...X", "X....X", "X.....X", "X..XXXX", "X.X", "XX", "X"};
    const uint32_t ground = 0xFF204060u;
    canvas cv(60, 60);
    ASSERT_TRUE(cv.renderer);
    cv.clear(0x20, 0x40, 0x60);
    draw_pointer(cv.renderer, 5, 7, 2, 0, 0);
    for (int y = 0; y < 30; y++) {
        for (int x = 0; x < 20; x++) {
            int r = y / 2, k = x / 2;
            uint32_t want = ground;
            if (r < 11 && k < (int)std::strlen(arrow[r]))
                want = arrow[r][k] == 'X' ? black : white;
            ASSERT_EQ(cv.at(5 + x, 7 + y), want) << x << "," << y;
        }
    }

    struct {
        int n, pad;
        uint32_t ink;
    } kinds[] = {{1, 0, white}, {2, 0, white}, {3, 1, 0xFFFF5050u}, {4, 1, 0xFFFF5050u}};
    for (auto k : kinds) {
        cv.clear(0x20, 0x40, 0x60);
        const int X = 30, Y = 30, n = k.n, t = n >= 2 ? n / 2 : 1;
        draw_pointer(cv.renderer, X, Y, n, 1, k.pad);
        auto inside = [](int x, int y, int rx, int ry, int rw, int rh) {
            return x >= rx && x < rx + rw && y >= ry && y < ry + rh;
        };
        for (int y = 0; y < 60; y++) {
            for (int x = 0; x < 60; x++) {
                uint32_t want = ground;
                if (inside(x, y, X - 5 * n - t, Y - t - 1, 10 * n + 2 * t + 1, 2 * t + 3) ||
                    inside(x, y, X - t - 1, Y - 5 * n - t, 2 * t + 3, 10 * n + 2 * t + 1))
                    want = black;
                if (inside(x, y, X - 5 * n, Y - t, 10 * n + 1, 2 * t + 1) ||
                    inside(x, y, X - t, Y - 5 * n, 2 * t + 1, 10 * n + 1))
                    want = k.ink;
                ASSERT_EQ(cv.at(x, y), want) << "n " << n << " at " << x << "," << y;
            }
        }
    }
}

} // namespace
