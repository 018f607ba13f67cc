// Input end to end: the desktop program in a real window (under the X server the test script starts), with
// key presses and a mouse click sent by xdotool. A synthetic firmware latches every keypad and stylus
// reading into extended RAM and shows them in its picture; the LCD screenshot taken by the F12 hotkey must
// equal the picture of the same firmware run here with those buttons and that stylus touch.
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/console.h"
#include "core/images.h"
#include "frontend/present.h"
#include "support/files.h"
#include "support/scoped_env.h"
#include "desktop_lcd_bmp.h"
#include "support/pcconnect_cart.h"
#include "test_headless_firmware.h"

namespace {

const std::string program = PONDREL_DESKTOP_PATH;

// The readings: keypad column 8 (P0, P1), no column (P0), and the 13 stylus columns (P0, P1 each). Each is
// active low and ANDed into its byte from boot on, so a byte keeps every line ever seen low.
constexpr int latch_count = 3 + 26;
constexpr int latch_ram = 0xE000; // extended RAM
constexpr int latch_vram = 0xA000; // shown: byte i at video RAM offset i x 41
constexpr int latch_spacing = 41;

std::vector<uint8_t> latch_program()
{
    using namespace sm85;
    using namespace hlfw;
    Asm a(0x1000);
    begin(a);
    a.mov_r_i(0, 0xFF);
    for (int i = 0; i < latch_count; i++)
        a.mov_pp_r(at_abs(latch_ram + i), 0);
    a.mov_R_i(LCC, 0x80);
    a.label("main");
    int slot = 0;
    // Stores r0 ANDed into latch `slot`, in extended RAM and in the picture.
    auto latch = [&](int reg) {
        a.mov_r_R(0, reg);
        a.and_r_pp(0, at_abs(latch_ram + slot));
        a.mov_pp_r(at_abs(latch_ram + slot), 0);
        a.mov_pp_r(at_abs(latch_vram + slot * latch_spacing), 0);
        slot++;
    };
    a.mov_sfr_i(P2, 0x7F);
    a.mov_sfr_i(P1, 0xFF);
    latch(P0);
    latch(P1);
    a.mov_sfr_i(P2, 0xFF);
    a.mov_sfr_i(P1, 0xFF);
    latch(P0);
    for (int k = 0; k < 13; k++) {
        select_stylus_column(a, k);
        latch(P0);
        latch(P1);
    }
    a.jmp("main");
    return finish_image(a);
}

// The picture of the firmware after some frames with these buttons and stylus, in the grey palette.
std::vector<uint32_t> reference_picture(const std::string &bios, int buttons, int x, int y, int touching,
                                        std::vector<uint8_t> *latches)
{
    char message[512];
    console_init();
    EXPECT_EQ(
        bios_load_files((bios + "/internal.bin").c_str(), (bios + "/external.bin").c_str(), message, sizeof message), 0)
        << message;
    console_reset();
    for (int i = 0; i < 10; i++) {
        console_set_buttons(i < 3 ? 0 : buttons);
        console_set_stylus(x, y, i < 3 ? 0 : touching);
        console_run_frame();
    }
    std::vector<uint32_t> picture(lcd_pixel_count);
    const uint8_t *shades = console_frame_buffer();
    for (int i = 0; i < lcd_pixel_count; i++)
        picture[i] = 0xFF000000u | palette_colour(0, shades[i]);
    latches->assign(console_nvram(), console_nvram() + latch_count);
    console_unload_roms();
    return picture;
}

TEST(DesktopInputRun, KeysAndAClickReachTheKeypadAndTheStylus)
{
    const char *display = std::getenv("DISPLAY");
    if (!display || !display[0])
        GTEST_SKIP() << "no DISPLAY: the test script runs this under its own X server";
    if (std::system("command -v xdotool >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "xdotool is not installed";

    testfs::scoped_dir scratch("desktop-input-run");
    const std::string dir = scratch.path, bios = dir + "/bios", home = dir + "/home", shots = dir + "/shots";
    std::filesystem::create_directories(bios);
    std::filesystem::create_directories(home);
    ASSERT_TRUE(hlfw::write_firmware(bios, latch_program()));
    // The cartridge's file name makes the window title this run's own.
    const std::string name = "inputprobe-" + std::to_string(getpid());
    std::vector<uint8_t> cart(32 * 1024, 0xFF);
    pcconnect::write_header(cart, "PROBE");
    const std::string cart_path = dir + "/" + name + ".bin";
    ASSERT_TRUE(testfs::write_file(cart_path, cart));

    // The window is 400 x 320 with the LCD filling it, so the click at (100, 200) touches pixel (50, 100).
    std::vector<uint8_t> want_latches;
    const std::vector<uint32_t> want =
        reference_picture(bios, CONSOLE_BUTTON_A | CONSOLE_BUTTON_DOWN, 50, 100, 1, &want_latches);

    scoped_env env_home("HOME", home.c_str()), env_data("XDG_DATA_HOME", nullptr),
        env_audio("SDL_AUDIODRIVER", "dummy"), env_exit("PONDREL_EXIT_AFTER", "3600"),
        env_shot("PONDREL_SCREENSHOT", nullptr), env_leaks("LSAN_OPTIONS", "detect_leaks=0");

    // The window is moved to the screen's corner and raised, away from other tests' centred windows; keys go
    // to the focused window. Z (A) and Down stay held, and the left button stays down on the LCD, while F12
    // takes the LCD screenshot; F1, bound to quit, ends the run.
    // The window is searched for once a second: a search walks every window, and one that another test's
    // window closing under it fails with an X error is tried again.
    const std::string script =
        "w=; for i in $(seq 60); do w=$(xdotool search --name '" + name +
        "' 2>/dev/null | head -n 1); [ -n \"$w\" ] && break; sleep 1; done; [ -n \"$w\" ] || exit 1; "
        "xdotool windowmove \"$w\" 0 0; sleep 0.5; "
        "xdotool windowraise \"$w\" windowfocus --sync \"$w\" mousemove --window \"$w\" 100 200; sleep 0.3; "
        "xdotool windowfocus --sync \"$w\" keydown z Down mousedown 1; sleep 1; "
        "xdotool windowfocus --sync \"$w\" key F12; sleep 1; "
        "xdotool keyup z Down mouseup 1 windowfocus --sync \"$w\" key F1";
    const std::string script_path = dir + "/drive.sh";
    ASSERT_TRUE(testfs::write_text(script_path, script));
    int script_status = -1;
    std::thread driver([&] { script_status = std::system(("sh " + script_path).c_str()); });
    const testfs::run_result r = testfs::run(program, {"--bios", bios, "--screenshot-dir", shots, "--scale", "2",
                                                       "--scale-mode", "integer", "--ghosting", "0", "--palette",
                                                       "grey", "--autostart", "0", "--hotkey-quit", "F1", cart_path});
    driver.join();
    ASSERT_EQ(script_status, 0) << "the xdotool steps failed";
    ASSERT_EQ(r.status, 0) << r.out << r.err;

    std::vector<std::string> bmps;
    if (std::filesystem::is_directory(shots))
        for (const auto &e : std::filesystem::directory_iterator(shots))
            bmps.push_back(e.path().string());
    ASSERT_EQ(bmps.size(), 1u) << r.out;
    const std::vector<uint32_t> got = read_lcd_bmp(bmps[0]);
    ASSERT_EQ(got.size(), want.size());
    int differ = 0;
    for (size_t i = 0; i < got.size(); i++)
        differ += got[i] != want[i];
    EXPECT_EQ(differ, 0) << "pixels of the LCD screenshot that differ from the reference";

    // The reference itself shows the keys and the touch: A and Down low in the first byte, B and C not; the
    // touch in stylus column 3, row 6.
    ASSERT_EQ(want_latches.size(), static_cast<size_t>(latch_count));
    EXPECT_EQ(want_latches[0], static_cast<uint8_t>(~(CONSOLE_BUTTON_A | CONSOLE_BUTTON_DOWN)));
    EXPECT_EQ(want_latches[1] & 3, 3);
    EXPECT_EQ(want_latches[3 + 2 * 3], static_cast<uint8_t>(~(1 << 6)));
}

} // namespace
