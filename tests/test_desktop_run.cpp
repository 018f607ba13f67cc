// The desktop program end to end: a real window (under the X server the test script starts), SDL's dummy
// audio, a temporary HOME per run, synthetic firmware and cartridge. Runs that need no window (the fatal
// missing-firmware path) run without DISPLAY, so that no message box can wait for a click.
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/wait.h>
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

struct DesktopRun : ::testing::Test {
    std::optional<testfs::scoped_dir> scratch;
    std::string dir, bios, home, shots;
    std::optional<scoped_env> env_home, env_data, env_audio, env_exit, env_shot, env_leaks;

    void SetUp() override
    {
        const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
        scratch.emplace(std::string("desktop-") + info->name());
        dir = scratch->path;
        bios = dir + "/bios";
        home = dir + "/home";
        shots = dir + "/shots";
        std::filesystem::create_directories(bios);
        std::filesystem::create_directories(home);
        env_home.emplace("HOME", home.c_str());
        env_data.emplace("XDG_DATA_HOME", nullptr);
        env_audio.emplace("SDL_AUDIODRIVER", "dummy");
        env_exit.emplace("PONDREL_EXIT_AFTER", nullptr);
        env_shot.emplace("PONDREL_SCREENSHOT", nullptr);
    }

    // Whether a window can open; the test then skips with a message.
    bool display_ready()
    {
        const char *display = std::getenv("DISPLAY");
        if (!display || !display[0])
            return false;
        // Under X the system's D-Bus library keeps blocks for the life of the process, which the sanitizer
        // build's leak check would count against the program; the window runs go without that check.
        env_leaks.emplace("LSAN_OPTIONS", "detect_leaks=0");
        return true;
    }

    // The probe firmware (a fixed picture) and a 32 KB cartridge called "Puzzle.demo.bin".
    std::string firmware_and_cartridge()
    {
        EXPECT_TRUE(hlfw::write_firmware(bios, hlfw::probe_program()));
        std::vector<uint8_t> cart(32 * 1024, 0xFF);
        pcconnect::write_header(cart, "PUZZLE");
        const std::string path = dir + "/Puzzle.demo.bin";
        EXPECT_TRUE(testfs::write_file(path, cart));
        return path;
    }

    // The picture the probe firmware shows after `frames` frames, in the grey palette.
    std::vector<uint32_t> expected_picture(const std::string &cart, int frames)
    {
        char message[512];
        console_init();
        EXPECT_EQ(bios_load_files((bios + "/internal.bin").c_str(), (bios + "/external.bin").c_str(), message,
                                  sizeof message),
                  0);
        EXPECT_EQ(cart_load_file(0, cart.c_str(), message, sizeof message), 0);
        console_reset();
        for (int i = 0; i < frames; i++)
            console_run_frame();
        std::vector<uint32_t> picture(lcd_pixel_count);
        const uint8_t *shades = console_frame_buffer();
        for (int i = 0; i < lcd_pixel_count; i++)
            picture[i] = 0xFF000000u | palette_colour(0, shades[i]);
        console_unload_roms();
        return picture;
    }

    // Starts the program in the background with its output going to two files; its process id.
    pid_t start(const std::vector<std::string> &args, const std::string &out, const std::string &err)
    {
        std::vector<std::string> copies = {program};
        copies.insert(copies.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (std::string &a : copies)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const pid_t pid = fork();
        if (pid == 0) {
            const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(o, 1);
            dup2(e, 2);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        return pid;
    }

    // The BMP files in the screenshot folder: the LCD picture and the window as displayed.
    std::vector<std::string> screenshots()
    {
        std::vector<std::string> names;
        if (std::filesystem::is_directory(shots))
            for (const auto &e : std::filesystem::directory_iterator(shots))
                names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

} // namespace

TEST_F(DesktopRun, TimedRunSavesTheLcdPictureAndTheWindow)
{
    if (!display_ready())
        GTEST_SKIP() << "no DISPLAY: the test script runs these under its own X server";
    const std::string cart = firmware_and_cartridge();
    const std::vector<uint32_t> expected = expected_picture(cart, 60);
    ASSERT_NE(std::count(expected.begin(), expected.end(), expected[0]), lcd_pixel_count) << "a blank picture";
    scoped_env exit_after("PONDREL_EXIT_AFTER", "60"), shot("PONDREL_SCREENSHOT", "1");
    // With the dummy device the queued sound paces the frames; with no device, the performance counter.
    for (const char *driver : {"dummy", "no-such-driver"}) {
        SCOPED_TRACE(driver);
        std::filesystem::remove_all(shots);
        scoped_env audio("SDL_AUDIODRIVER", driver);
        const testfs::run_result r =
            testfs::run(program, {"--bios", bios, "--screenshot-dir", shots, "--ghosting", "0", "--scale", "2", cart});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("CPU clock: 4.9152 MHz\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("Saves go to " + home + "/.local/share/pondrel/pondrel/\n"), std::string::npos) << r.out;
        EXPECT_EQ(r.err.find("No audio (") != std::string::npos, std::string(driver) != "dummy") << r.err;

        // "Puzzle.demo <time>.bmp" and "Puzzle.demo <time> (screen).bmp".
        std::vector<std::string> lcd, screen;
        for (const std::string &name : screenshots()) {
            EXPECT_EQ(name.rfind("Puzzle.demo ", 0), 0u) << name;
            (name.find(" (screen).bmp") != std::string::npos ? screen : lcd).push_back(name);
        }
        ASSERT_EQ(lcd.size(), 1u);
        EXPECT_EQ(screen.size(), 1u);
        const std::vector<uint32_t> got = read_lcd_bmp(shots + "/" + lcd[0]);
        ASSERT_EQ(got.size(), expected.size());
        int differ = 0;
        for (size_t i = 0; i < got.size(); i++)
            differ += got[i] != expected[i];
        EXPECT_EQ(differ, 0) << "pixels of the LCD screenshot that differ";
    }
}

TEST_F(DesktopRun, TitleNamesTheGameAndSigtermQuits)
{
    if (!display_ready())
        GTEST_SKIP() << "no DISPLAY: the test script runs these under its own X server";
    const std::string cart = firmware_and_cartridge();
    const std::string out = dir + "/out", err = dir + "/err";
    const pid_t pid = start({"--bios", bios, cart}, out, err);
    ASSERT_GE(pid, 0);
    // First the start-up message shows in the title, then it expires and the game's name stays.
    // Only this program's window: other tests may show the same game at the same time. xdotool gives up
    // when another program's window goes away under it, and the title can change between its search and its
    // read of the name, so it is asked again until the name it reads is the game's alone.
    const std::string search = "xdotool search --all --pid " + std::to_string(pid) +
                               " --name '^pondrel - Puzzle\\.demo$' getwindowname 2>/dev/null";
    const std::string wanted = "pondrel - Puzzle.demo";
    std::string found;
    for (int i = 0; i < 600 && found != wanted; i++) {
        found = testfs::shell_text(search);
        if (found != wanted)
            usleep(100 * 1000);
    }
    kill(pid, SIGTERM);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    EXPECT_EQ(found, wanted) << testfs::read_text(out) << testfs::read_text(err);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by a signal";
    EXPECT_EQ(WEXITSTATUS(status), 0) << testfs::read_text(err);
    EXPECT_NE(testfs::read_text(out).find("(or right-click) for the menu\n"), std::string::npos);
}

TEST_F(DesktopRun, MissingFirmwareIsFatalInATimedRun)
{
    // No display: the message box cannot be shown, and the text still goes to standard error.
    scoped_env display("DISPLAY", nullptr), wayland("WAYLAND_DISPLAY", nullptr), video("SDL_VIDEODRIVER", "dummy");
    scoped_env exit_after("PONDREL_EXIT_AFTER", "10");
    const std::string fatal =
        "Handheld firmware not found.\n\nPut console.zip, or internal.bin (4 KB) and external.bin (256 KB), in a "
        "folder called 'bios' next to the program, set bios = <folder or zip> in pondrel.ini, or pass --bios "
        "<folder or zip>.\n";
    // First the places searched, in order.
    const std::string program_folder = program.substr(0, program.rfind('/') + 1);
    const std::string heading =
        "No handheld firmware found. Looked for internal.bin and external.bin, or console.zip, in:\n";
    const std::string places = "  " + program_folder + "bios\n  " + home + "/.local/share/pondrel/pondrel/bios\n" +
                               "  bios\n  " + program_folder + ".\n  .\n";
    testfs::run_result r = testfs::run(program, {});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, heading + places + fatal);

    // A firmware setting that names nothing is reported first and searched first; a firmware that does not
    // load, with its reason.
    r = testfs::run(program, {"--bios", dir + "/none"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "No handheld firmware at " + dir + "/none\n" + heading + "  " + dir + "/none\n" + places + fatal);

    ASSERT_TRUE(testfs::write_text(bios + "/internal.bin", "short"));
    ASSERT_TRUE(testfs::write_text(bios + "/external.bin", "x"));
    r = testfs::run(program, {"--bios", bios});
    EXPECT_EQ(r.status, 1);
    ASSERT_EQ(testfs::lines_of(r.err).size(), 5u) << r.err;
    EXPECT_EQ(testfs::lines_of(r.err)[1], "No handheld firmware at " + bios);
}

TEST_F(DesktopRun, CartridgeThatFailsEndsTheStartButASecondSlotDoesNot)
{
    scoped_env display("DISPLAY", nullptr), wayland("WAYLAND_DISPLAY", nullptr), video("SDL_VIDEODRIVER", "dummy");
    scoped_env exit_after("PONDREL_EXIT_AFTER", "3");
    const std::string cart = firmware_and_cartridge();
    testfs::run_result r = testfs::run(program, {"--bios", bios, "--cart2", dir + "/missing.bin", cart});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("missing.bin"), std::string::npos) << r.err;
    // The firmware's CRCs as information: this build knows no good dumps to compare them with.
    const size_t info = r.out.find("\nFirmware CRCs ");
    ASSERT_NE(info, std::string::npos) << r.out;
    unsigned internal_crc = 0, external_crc = 0;
    char rest[64] = "";
    EXPECT_EQ(
        std::sscanf(r.out.c_str() + info, "\nFirmware CRCs %8x, %8x %63[^\n]", &internal_crc, &external_crc, rest), 3);
    EXPECT_STREQ(rest, "(no reference dumps known to this build)");
    EXPECT_EQ(r.err.find("firmware CRCs"), std::string::npos) << r.err;

    r = testfs::run(program, {"--bios", bios, dir + "/missing.bin"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("missing.bin"), std::string::npos) << r.err;
}

// Without a display SDL falls back on a driver that shows nothing: the program says so and ends, unless a driver
// was asked for by name or the run is a timed one.
TEST_F(DesktopRun, WithoutADisplayTheProgramEndsAtOnce)
{
    scoped_env display("DISPLAY", nullptr), wayland("WAYLAND_DISPLAY", nullptr), video("SDL_VIDEODRIVER", nullptr);
    const std::string cart = firmware_and_cartridge();
    // Bounded: without the check the program would run unseen for ever.
    testfs::run_result r = testfs::run(program, {"--bios", bios, cart}, "", 60);
    EXPECT_EQ(r.status, 1) << r.err;
    // (The system's display libraries may say something of their own before.)
    const std::vector<std::string> lines = testfs::lines_of(r.err);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("No display available (", 0), 0u) << r.err;
    EXPECT_EQ(lines.back().back(), ')') << r.err;

    // Asked for by name, the same driver runs (here a timed run all the same, so that it ends).
    scoped_env named("SDL_VIDEODRIVER", "dummy"), exit_after("PONDREL_EXIT_AFTER", "3");
    r = testfs::run(program, {"--bios", bios, cart}, "", 60);
    EXPECT_EQ(r.status, 0) << r.err;
}

// Under a file-size limit the console memory's save at quit fails instead of ending the program by a signal: the
// failure is told on standard error and the exit status is 1.
TEST_F(DesktopRun, AConsoleMemoryThatCannotBeSavedAtQuitEndsWithStatusOne)
{
    scoped_env display("DISPLAY", nullptr), wayland("WAYLAND_DISPLAY", nullptr), video("SDL_VIDEODRIVER", "dummy");
    scoped_env exit_after("PONDREL_EXIT_AFTER", "30");
    const std::string cart = firmware_and_cartridge();
    // The probe firmware counts its boots in the console's memory, so there is a change to save.
    const std::string saves = home + "/.local/share/pondrel/pondrel/";
    testfs::run_result r = testfs::run(
        "/bin/sh", {"-c", "ulimit -f 6 && exec \"$0\" \"$@\"", program, "--bios", bios, cart}, "", 120);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("Could not write " + saves + "console.nv.tmp\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Console memory not saved to " + saves + "console.nv\n"), std::string::npos) << r.err;
    EXPECT_FALSE(testfs::exists(saves + "console.nv"));
    EXPECT_FALSE(testfs::exists(saves + "console.nv.tmp"));

    // Without the limit the same run saves it and ends with 0.
    r = testfs::run(program, {"--bios", bios, cart}, "", 120);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(testfs::read_file(saves + "console.nv").size(), 8192u);
}

TEST_F(DesktopRun, FirstWindowFitsTheDesktopAndKeepsItsMinimumSize)
{
    if (!display_ready())
        GTEST_SKIP() << "no DISPLAY: the test script runs these under its own X server";
    if (std::system("command -v xprop >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "xprop is not installed";
    const std::string cart = firmware_and_cartridge();
    const std::string out = dir + "/out", err = dir + "/err";
    const pid_t pid = start({"--bios", bios, "--scale", "50", "--renderer", "software", cart}, out, err);
    ASSERT_GE(pid, 0);
    // The window shows before its start-up is over: the cartridge's name in the title marks the end.
    std::string window;
    for (int i = 0; i < 600 && window.empty(); i++) {
        window = testfs::shell_text("xdotool search --all --onlyvisible --pid " + std::to_string(pid) +
                                    " --name '^pondrel - Puzzle' 2>/dev/null | head -n 1");
        if (window.empty())
            usleep(100 * 1000);
    }
    const std::string hints = window.empty() ? "" : testfs::shell_text("xprop -id " + window + " WM_NORMAL_HINTS");
    const std::string geometry =
        window.empty() ? "" : testfs::shell_text("xdotool getwindowgeometry " + window + " | grep Geometry");
    kill(pid, SIGTERM);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ASSERT_FALSE(window.empty()) << testfs::read_text(err);
    EXPECT_NE(hints.find("minimum size: 200 by 160"), std::string::npos) << hints;

    // A 10,000 x 8,000 window was asked for: the setting stays, the window takes the largest whole factor
    // of the usable area, and standard error says so.
    const std::string said = testfs::read_text(err);
    const size_t at = said.find("Window scale 50 ");
    ASSERT_NE(at, std::string::npos) << said;
    int area_w = 0, area_h = 0, s = 0;
    ASSERT_EQ(std::sscanf(said.c_str() + at,
                          "Window scale 50 does not fit the desktop's usable area (%d x %d); the window opens at "
                          "scale %d\n",
                          &area_w, &area_h, &s),
              3)
        << said;
    EXPECT_EQ(s, std::max(1, std::min(area_w / 200, area_h / 160)));
    EXPECT_NE(geometry.find(std::to_string(200 * s) + "x" + std::to_string(160 * s)), std::string::npos) << geometry;
}
