// Screenshots: file names with an injected clock, the folder choice and its fall-back, folder creation, the
// BMP files read back pixel by pixel, and never replacing a file that is already there.
#include "desktop_canvas.h"
#include "frontend/firmware.h"
#include "frontend/present.h"
#include "frontend/screenshot.h"
#include "support/files.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <csignal>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The fields of a tm count from different bases: the year from 1900, so 124 is 2024, and the month
// from 0, so 4 is May. The stamp made from them is "2024-05-01 13.45.10", which the expected file
// names repeat. Returning 0 tells the caller that a time was obtained.
int at_may_day(struct tm *out)
{
    std::memset(out, 0, sizeof *out);
    out->tm_year = 124;
    out->tm_mon = 4;
    out->tm_mday = 1;
    out->tm_hour = 13;
    out->tm_min = 45;
    out->tm_sec = 10;
    return 0;
}
// Fails without touching the tm, so screenshot_stamp has to go by the return value; it then gives
// an empty stamp.
int no_clock(struct tm *)
{
    return -1;
}

using lines = std::vector<std::string>;

// With the error code passed in, a missing folder gives an empty list instead of an exception. The
// names are sorted because a directory yields them in no fixed order. A blank sorts before a dot,
// so a numbered "... 10 2.bmp" comes ahead of the plain "... 10.bmp" in the expected lists.
std::vector<std::string> names_in(const std::string &dir)
{
    std::vector<std::string> v;
    std::error_code ec;
    for (auto &e : fs::directory_iterator(dir, ec))
        v.push_back(e.path().filename().string());
    std::sort(v.begin(), v.end());
    return v;
}

// ok turns true only once the whole picture has been read. The header fields are filled before
// that and can hold values while ok is still false.
struct bmp {
    bool ok = false;
    uint32_t file_size = 0, offset = 0, header_size = 0, compression = 0;
    int32_t width = 0, height = 0;
    uint16_t planes = 0, bits = 0;
    std::vector<uint32_t> pixels; // 0xFFRRGGBB, top row first
};

// Reads four bytes, lowest first: C8 00 00 00 gives 200. The top byte is cast before its shift
// because a uint8_t is promoted to int, where a value of 128 or more moved up by 24 would reach
// the sign bit. The caller must make sure that at + 3 lies inside b.
uint32_t u32(const std::vector<uint8_t> &b, size_t at)
{
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | (uint32_t)b[at + 3] << 24;
}

bmp read_bmp(const std::string &path, size_t *size = nullptr)
{
    bmp r;
    std::vector<uint8_t> b = testfs::read_file(path);
    if (size)
        *size = b.size();
    // 54 bytes are the 14 of the file header and the 40 of the smallest info header expected here.
    // Passing this check makes the fixed offsets below valid, the highest being byte 33.
    if (b.size() < 54 || b[0] != 'B' || b[1] != 'M')
        return r;
    r.file_size = u32(b, 2);
    r.offset = u32(b, 10);
    r.header_size = u32(b, 14);
    r.width = (int32_t)u32(b, 18);
    r.height = (int32_t)u32(b, 22);
    r.planes = (uint16_t)(b[26] | b[27] << 8);
    r.bits = (uint16_t)(b[28] | b[29] << 8);
    r.compression = u32(b, 30);
    // A negative height would mean rows stored from the top, which the bottom-up reading below
    // does not handle, so such a file leaves ok false.
    if (r.bits != 24 || r.width <= 0 || r.height <= 0)
        return r;
    // Rows are padded to a multiple of four bytes. A width of 200 gives 600 and one of 700 gives
    // 2100, both without padding; a width of 5 would give 15 + 3 = 18, rounded down to 16.
    size_t stride = ((size_t)r.width * 3 + 3) & ~(size_t)3;
    // Once the file is known to hold height full rows after the offset, no row pointer in the loop
    // can leave b.
    if (r.offset + stride * r.height > b.size())
        return r;
    for (int y = 0; y < r.height; y++) {
        const uint8_t *row = b.data() + r.offset + stride * (r.height - 1 - y); // bottom-up
        // The file stores blue, green, red. Bytes 79 37 9E become 0xFF9E3779; the alpha byte is
        // added so that the result compares directly with lcd_pixels and the canvas.
        for (int x = 0; x < r.width; x++)
            r.pixels.push_back(0xFF000000u | row[x * 3 + 2] << 16 | row[x * 3 + 1] << 8 | row[x * 3]);
    }
    r.ok = true;
    return r;
}

struct shot_fixture : ::testing::Test {
    testfs::scoped_dir dir{"screenshot"};
    std::string program, user;
    void SetUp() override
    {
        // The trailing slash matters: file and folder names are appended to these strings as they
        // are.
        program = dir / "prog/";
        user = dir / "user/";
        fs::create_directories(program);
        fs::create_directories(user);
        // Setting the folders also drops a choice made earlier: the next screenshot looks for a
        // folder again and prints "Screenshots go to". Tests that need a second choice repeat this
        // call.
        screenshot_set_folders(program.c_str(), user.c_str());
        user_folders_set(program.c_str(), user.c_str());
        screenshot_set_names("", "Pin.Ball");
        screenshot_set_clock(at_may_day);
        // The product wraps at 32 bits and the shift leaves 24 of them for the colour: pixel 0 is
        // 0xFF000000, pixel 1 is 0xFF9E3779. Neighbours differ widely, so swapped channels, rows
        // or columns would show in the comparison.
        for (int i = 0; i < lcd_pixel_count; i++)
            lcd_pixels[i] = 0xFF000000u | (uint32_t)(i * 2654435761u >> 8);
    }
    // The clock and the folders are held outside the fixture; left alone, they would point the
    // next test at this one's directories and time.
    void TearDown() override
    {
        screenshot_set_clock(nullptr);
        screenshot_set_folders("", "");
        user_folders_set("", "");
    }
    // Takes an LCD screenshot and returns the lines it printed: the folder choice and the status message.
    static lines take()
    {
        ::testing::internal::CaptureStdout();
        screenshot_lcd();
        fflush(stdout);
        return testfs::lines_of(::testing::internal::GetCapturedStdout());
    }
};

TEST(ScreenshotNames, StampCounterSuffixAndTheNameWithoutATime)
{
    char stamp[64];
    screenshot_stamp(stamp, sizeof stamp, at_may_day);
    EXPECT_STREQ(stamp, "2024-05-01 13.45.10");
    // A failed clock has to overwrite the stamp left in the buffer by the call before.
    screenshot_stamp(stamp, sizeof stamp, no_clock);
    EXPECT_STREQ(stamp, "");

    // Each name is folder, game, stamp, counter, suffix and ".bmp". Blanks go only between parts
    // that are present, a counter of 1 is not written, and "screenshot" steps in when game and
    // stamp are both empty.
    struct {
        const char *folder, *game, *stamp;
        int counter;
        const char *suffix, *want;
    } cases[] = {
        {"shots/", "Pin.Ball", "2024-05-01 13.45.10", 1, "", "shots/Pin.Ball 2024-05-01 13.45.10.bmp"},
        {"shots/", "Pin.Ball", "2024-05-01 13.45.10", 2, "", "shots/Pin.Ball 2024-05-01 13.45.10 2.bmp"},
        {"s\\", "Pin.Ball", "2024-05-01 13.45.10", 1, " (screen)", "s\\Pin.Ball 2024-05-01 13.45.10 (screen).bmp"},
        {"", "console", "2024-05-01 13.45.10", 99, " (screen)", "console 2024-05-01 13.45.10 99 (screen).bmp"},
        {"", "console", "2024-05-01 13.45.10", 100, "", "console 2024-05-01 13.45.10 100.bmp"},
        // Without a time: no blank where it would have been.
        {"d/", "Pin.Ball", "", 1, "", "d/Pin.Ball.bmp"},
        {"d/", "Pin.Ball", "", 3, " (screen)", "d/Pin.Ball 3 (screen).bmp"},
        {"d/", "", "2024-05-01 13.45.10", 1, "", "d/2024-05-01 13.45.10.bmp"},
        {"d/", "", "", 1, "", "d/screenshot.bmp"},
        {"d/", "", "", 2, " (screen)", "d/screenshot 2 (screen).bmp"},
    };
    for (auto c : cases) {
        char out[screenshot_name_size];
        ASSERT_EQ(screenshot_name(out, sizeof out, c.folder, c.game, c.stamp, c.counter, c.suffix), 0);
        EXPECT_STREQ(out, c.want);
    }
    // The whole name takes 7 + 8 + 1 + 19 + 4 = 39 characters and a terminator. With 20 bytes the
    // call must fail rather than return a shortened name, which could belong to another file.
    char small[20];
    EXPECT_EQ(screenshot_name(small, sizeof small, "folder/", "Pin.Ball", "2024-05-01 13.45.10", 1, ""), -1);
}

TEST(ScreenshotFolders, MakeDirsCreatesEveryMissingParent)
{
    testfs::scoped_dir dir("make-dirs");
    testfs::write_text(dir / "file", "x");
    // The cases run in order in one directory: "a/b" counts as already there because the first
    // case made it on the way to "a/b/c".
    struct {
        std::string path;
        int want;
        std::string folder; // made, when the result is 1
    } cases[] = {
        {dir / "a/b/c", 1, dir / "a/b/c"},
        {dir / "x/y//", 1, dir / "x/y"},
        {dir / "a/b", 1, dir / "a/b"}, // already there
        {dir.path, 1, dir.path},
        {dir / "file", 0, ""}, // a file where the folder should be
        {dir / "file/sub", 0, ""}, //
        {dir / std::string(1300, 'n'), 0, ""}, // too long to copy whole: nothing made
    };
    for (auto &c : cases) {
        EXPECT_EQ(make_dirs(c.path.c_str()), c.want) << c.path;
        if (c.want) {
            EXPECT_TRUE(fs::is_directory(c.folder));
        }
    }
    // The listing catches what the return values cannot: no folder with a shortened run of "n" was
    // made, and "file" was not replaced.
    EXPECT_EQ(names_in(dir.path), (std::vector<std::string>{"a", "file", "x"}));
}

TEST_F(shot_fixture, LcdShotIsA24BitPictureOfTheShownColoursNamedByTheSecond)
{
    const std::string folder = program + "screenshots/";
    EXPECT_EQ(take(), (lines{"Screenshots go to " + folder, "Saved Pin.Ball 2024-05-01 13.45.10.bmp"}));
    EXPECT_STREQ(screenshot_folder(), folder.c_str());
    size_t size = 0;
    bmp b = read_bmp(folder + "Pin.Ball 2024-05-01 13.45.10.bmp", &size);
    ASSERT_TRUE(b.ok);
    EXPECT_EQ(b.file_size, size);
    EXPECT_EQ(b.width, 200);
    EXPECT_EQ(b.height, 160); // positive: bottom-up rows
    EXPECT_EQ(b.planes, 1);
    EXPECT_EQ(b.bits, 24);
    EXPECT_EQ(b.compression, 0u);
    EXPECT_GE(b.header_size, 40u);
    // 200 pixels of three bytes are 600, which needs no padding, so the file is the offset plus
    // 160 rows and nothing after them.
    EXPECT_EQ(size, b.offset + 600u * 160u);
    // This has to stop the test on a mismatch, since the loop below indexes b.pixels by the LCD's
    // count.
    ASSERT_EQ(b.pixels.size(), (size_t)lcd_pixel_count);
    for (int i = 0; i < lcd_pixel_count; i++)
        ASSERT_EQ(b.pixels[i], lcd_pixels[i]) << i;

    // Within the same second the next one is numbered; the folder is chosen once.
    EXPECT_EQ(take(), lines{"Saved Pin.Ball 2024-05-01 13.45.10 2.bmp"});
    // Counters belong to a name, not to the second: with another game the plain name is free
    // again, so no number is added.
    screenshot_set_names("", "console");
    take();
    EXPECT_EQ(names_in(folder),
              (std::vector<std::string>{"Pin.Ball 2024-05-01 13.45.10 2.bmp", "Pin.Ball 2024-05-01 13.45.10.bmp",
                                        "console 2024-05-01 13.45.10.bmp"}));
    EXPECT_EQ(names_in(program), std::vector<std::string>{"screenshots"}); // no write-test file left
}

TEST_F(shot_fixture, FolderFromTheSettingOrTheUsersFolderWhenTheProgramsIsBlocked)
{
    // The default folder cannot be made: a file is in its place.
    testfs::write_text(program + "screenshots", "not a folder");
    take();
    EXPECT_STREQ(screenshot_folder(), (user + "screenshots/").c_str());
    EXPECT_EQ(names_in(user + "screenshots"), std::vector<std::string>{"Pin.Ball 2024-05-01 13.45.10.bmp"});
    EXPECT_EQ(testfs::read_text(program + "screenshots"), "not a folder");

    // A folder that is there but cannot take the test file (here a folder has its name) is passed over too.
    fs::create_directories(program + "ro/.pondrel-write-test");
    screenshot_set_folders(program.c_str(), user.c_str());
    screenshot_set_names("ro", "Pin.Ball");
    EXPECT_EQ(take()[0], "Screenshots go to " + user + "screenshots/");
    EXPECT_EQ(names_in(program + "ro"), lines{".pondrel-write-test"});
    // The second picture carries a 2 because the first one, taken before the folders were set
    // again, still lies in the user's folder.
    EXPECT_EQ(names_in(user + "screenshots"),
              (lines{"Pin.Ball 2024-05-01 13.45.10 2.bmp", "Pin.Ball 2024-05-01 13.45.10.bmp"}));

    // A setting with "~" and missing parents: all made.
    const char *old_home = getenv("HOME");
    // The text is copied because setenv may invalidate what getenv returned. Afterwards old_home
    // serves only to tell whether HOME was set, so that an unset variable is removed again instead
    // of being left empty.
    std::string home = old_home ? old_home : "";
    setenv("HOME", dir.path.c_str(), 1);
    screenshot_set_folders(program.c_str(), user.c_str());
    screenshot_set_names("~/deep/er/shots", "Pin.Ball");
    EXPECT_EQ(take()[0], "Screenshots go to " + dir.path + "/deep/er/shots/");
    EXPECT_TRUE(fs::exists(dir / "deep/er/shots/Pin.Ball 2024-05-01 13.45.10.bmp"));

    // A relative setting that names nothing here is taken from the program folder when it is there.
    fs::create_directories(program + "mine");
    screenshot_set_folders(program.c_str(), user.c_str());
    screenshot_set_names("mine", "Pin.Ball");
    take();
    EXPECT_TRUE(fs::exists(program + "mine/Pin.Ball 2024-05-01 13.45.10.bmp"));
    if (old_home)
        setenv("HOME", home.c_str(), 1);
    else
        unsetenv("HOME");
}

TEST_F(shot_fixture, NoFolderAnywhereWritesNothingAndTriesAgainNextTime)
{
    testfs::write_text(program + "screenshots", "x");
    testfs::write_text(user + "screenshots", "x");
    EXPECT_EQ(take(), lines{"Could not create a screenshot folder"});
    EXPECT_STREQ(screenshot_folder(), "");
    char path[screenshot_name_size];
    // screenshot_path has three outcomes: 1 with a path filled in, 0 when there is no folder, and
    // -1 when each name of that second is taken.
    EXPECT_EQ(screenshot_path(path, ""), 0);

    // A failed search is not remembered. With one obstacle gone the next screenshot succeeds,
    // without the folders being set again.
    fs::remove(user + "screenshots");
    EXPECT_EQ(take(), (lines{"Screenshots go to " + user + "screenshots/", "Saved Pin.Ball 2024-05-01 13.45.10.bmp"}));
}

TEST_F(shot_fixture, NeverReplacesAFileAndGoesPastTheNinetyNinthName)
{
    const std::string folder = program + "screenshots/";
    fs::create_directories(folder);
    const std::string base = folder + "Pin.Ball 2024-05-01 13.45.10";
    testfs::write_text(base + ".bmp", "keep 1");
    // Counters 2 to 99 are taken here and 100 by the link below, so the first free one is 101.
    for (int i = 2; i <= 99; i++)
        testfs::write_text(base + " " + std::to_string(i) + ".bmp", "keep");
    // A dangling link is a name that is taken, too: the picture must not go through it.
    ASSERT_EQ(symlink((dir / "elsewhere.bmp").c_str(), (base + " 100.bmp").c_str()), 0);
    EXPECT_EQ(take().back(), "Saved Pin.Ball 2024-05-01 13.45.10 101.bmp");
    EXPECT_FALSE(fs::exists(dir / "elsewhere.bmp"));
    EXPECT_EQ(testfs::read_text(base + ".bmp"), "keep 1");
    EXPECT_EQ(testfs::read_text(base + " 99.bmp"), "keep");
    EXPECT_TRUE(read_bmp(base + " 101.bmp").ok);

    // Every name of that second taken: a message, and nothing written.
    for (int i = 102; i <= screenshot_counter_max; i++)
        testfs::write_text(base + " " + std::to_string(i) + ".bmp", "");
    size_t before = names_in(folder).size();
    EXPECT_EQ(take(), lines{"No free screenshot name left for " + base + ".bmp"});
    EXPECT_EQ(names_in(folder).size(), before);
    char path[screenshot_name_size];
    EXPECT_EQ(screenshot_path(path, ""), -1);
    // The suffix is part of the name, so window shots have their own series and find the plain
    // name free even when the LCD series is used up.
    EXPECT_EQ(screenshot_path(path, " (screen)"), 1);
    EXPECT_EQ(std::string(path), base + " (screen).bmp");
}

TEST_F(shot_fixture, WithoutAClockTheNamesStaySound)
{
    screenshot_set_clock(no_clock);
    EXPECT_EQ(take().back(), "Saved Pin.Ball.bmp");
    EXPECT_EQ(take(), lines{"Saved Pin.Ball 2.bmp"});
    EXPECT_TRUE(read_bmp(program + "screenshots/Pin.Ball.bmp").ok);
}

TEST_F(shot_fixture, AFolderThatWentAwayGivesCouldNotSave)
{
    // The first picture fixes the folder choice. The later failure therefore names that folder and
    // does not move on to the user's.
    take();
    const std::string folder = program + "screenshots";
    fs::remove_all(folder);
    testfs::write_text(folder, "x"); // the chosen folder is now a file
    EXPECT_EQ(take(), lines{"Could not save " + folder + "/Pin.Ball 2024-05-01 13.45.10.bmp"});
    EXPECT_EQ(testfs::read_text(folder), "x");
}

// The write-test file is made afresh: a link planted at its name is not written through, a FIFO there does not
// make the program wait, and neither is left behind.
TEST_F(shot_fixture, TheWriteTestNeitherFollowsALinkNorWaitsOnAFifo)
{
    const std::string folder = program + "screenshots/", test = folder + ".pondrel-write-test";
    fs::create_directories(folder);
    testfs::write_text(dir / "victim", "keep");
    ASSERT_EQ(symlink((dir / "victim").c_str(), test.c_str()), 0);
    EXPECT_EQ(take()[0], "Screenshots go to " + folder);
    EXPECT_EQ(testfs::read_text(dir / "victim"), "keep");

    // Drops the choice, so that the write test runs once more, now against the FIFO.
    screenshot_set_folders(program.c_str(), user.c_str());
    ASSERT_EQ(mkfifo(test.c_str(), 0644), 0);
    {
        // Opening a FIFO for writing alone waits until a reader comes; the limit is there for a
        // call that would otherwise never return.
        testfs::time_limit limit(20);
        EXPECT_EQ(take()[0], "Screenshots go to " + folder);
    }
    EXPECT_EQ(names_in(folder), (lines{"Pin.Ball 2024-05-01 13.45.10 2.bmp", "Pin.Ball 2024-05-01 13.45.10.bmp"}));
}

// A picture that does not fit on the disk (a file-size limit stands in for a full one) says so and leaves no
// partial file.
TEST_F(shot_fixture, APictureThatDoesNotFitSaysSoAndLeavesNothing)
{
    const std::string folder = program + "screenshots/";
    // A lowered hard limit cannot be raised again by an ordinary process, so the limit and the
    // signal setting stay in a child. The lambda's 0 or 1 comes back as status.
    const int status = testfs::in_child([&] {
        signal(SIGXFSZ, SIG_IGN); // as the program does at its start
        // 4096 bytes let the file be opened and begun, while the picture needs more than 96000.
        // The failure thus comes in the middle of writing, when there is a partial file to remove.
        struct rlimit limit = {4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        lines out = take();
        return out.back() == "Could not save " + folder + "Pin.Ball 2024-05-01 13.45.10.bmp" ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(names_in(folder), lines{});
}

const char *live_toast()
{
    return "Saved";
}
// Covers the whole window, so a picture taken with the menu in it would differ from the plain one
// at practically every pixel.
int red_menu(SDL_Renderer *r, int w, int h)
{
    SDL_SetRenderDrawColor(r, 255, 0, 0, 255);
    SDL_Rect all{0, 0, w, h};
    SDL_RenderFillRect(r, &all);
    return 1;
}
void drawn_pointer(SDL_Renderer *r, int, int)
{
    SDL_SetRenderDrawColor(r, 0, 255, 0, 255);
    SDL_Rect dot{150, 150, 20, 20};
    SDL_RenderFillRect(r, &dot);
}

uint8_t shades[lcd_pixel_count];
const uint8_t *test_shades()
{
    return shades;
}

TEST_F(shot_fixture, WindowShotIsTheWindowAsDrawnWithoutOverlaysAtItsSize)
{
    for (int i = 0; i < lcd_pixel_count; i++)
        shades[i] = (uint8_t)(i % 5);
    // present_shades is a global function pointer; the old one is kept here and put back at the
    // end for later tests.
    const uint8_t *(*console_shades)(void) = present_shades;
    present_shades = test_shades;
    canvas cv(700, 500);
    ASSERT_TRUE(cv.renderer);
    SDL_Texture *lcd =
        SDL_CreateTexture(cv.renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, lcd_width, lcd_height);
    present_init(cv.renderer, lcd, 1);
    present_set_view(present_view{2, 0, SCALE_INTEGER, 1, 255});
    present_set_overlays(present_overlays{nullptr, red_menu, live_toast, drawn_pointer});

    // The same picture without overlays, for comparison.
    render_frame(1);
    present_set_overlays(present_overlays{});
    render_frame(0);
    // Filled row by row from the top, the order in which read_bmp returns its pixels, so the two
    // vectors compare directly.
    std::vector<uint32_t> plain;
    for (int y = 0; y < 500; y++)
        for (int x = 0; x < 700; x++)
            plain.push_back(cv.at(x, y));

    present_set_overlays(present_overlays{nullptr, red_menu, live_toast, drawn_pointer});
    // The capture is only a request: the next render_frame takes the picture and sets the flag
    // back to 0.
    window_capture_pending = 1;
    ::testing::internal::CaptureStdout();
    render_frame(0);
    fflush(stdout);
    EXPECT_EQ(
        testfs::lines_of(::testing::internal::GetCapturedStdout()),
        (lines{"Screenshots go to " + program + "screenshots/", "Saved Pin.Ball 2024-05-01 13.45.10 (screen).bmp"}));
    EXPECT_EQ(window_capture_pending, 0);
    EXPECT_EQ(cv.at(5, 5), 0xFFFF0000u); // the menu is on screen...
    bmp b = read_bmp(program + "screenshots/Pin.Ball 2024-05-01 13.45.10 (screen).bmp");
    ASSERT_TRUE(b.ok);
    EXPECT_EQ(b.width, 700);
    EXPECT_EQ(b.height, 500);
    EXPECT_EQ(b.pixels, plain); // ...but not in the file

    // A failed capture still ends the request.
    testfs::write_text(dir / "blocked", "x");
    screenshot_set_folders((dir / "blocked/").c_str(), (dir / "blocked/").c_str());
    window_capture_pending = 1;
    ::testing::internal::CaptureStdout();
    render_frame(0);
    fflush(stdout);
    EXPECT_EQ(testfs::lines_of(::testing::internal::GetCapturedStdout()),
              lines{"Could not create a screenshot folder"});
    EXPECT_EQ(window_capture_pending, 0);

    // The presenter was given the texture, so it is shut down before the texture is destroyed.
    present_shutdown();
    settings_defaults();
    SDL_DestroyTexture(lcd);
    present_shades = console_shades;
    present_set_overlays(present_overlays{});
}

} // namespace
