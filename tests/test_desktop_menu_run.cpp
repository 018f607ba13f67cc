// The menu end to end: the program in a real window under the X server the test script starts, driven with
// xdotool: the menu key opens the menu, a display setting changes, and a cartridge opens through the file
// browser; then the settings file holds the menu block and the recent list the cartridge.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "support/files.h"
#include "support/pcconnect_cart.h"
#include "test_headless_firmware.h"

namespace {

// Asks again until the command prints something (at most about 60 s).
[[maybe_unused]] std::string wait_for(const std::string &command)
{
    std::string found;
    for (int i = 0; i < 600 && found.empty(); i++) {
        found = testfs::shell_text(command);
        if (found.empty())
            usleep(100 * 1000);
    }
    return found;
}

[[maybe_unused]] void set_env(const char *name, const char *value)
{
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

TEST(DesktopMenuRun, MenuKeyChangesASettingAndOpensACartridge)
{
#ifndef PONDREL_DESKTOP_PATH
    GTEST_SKIP() << "the desktop program is not built";
#else
    const char *display = std::getenv("DISPLAY");
    if (!display || !display[0])
        GTEST_SKIP() << "no DISPLAY: the test script runs this under its own X server";
    testfs::scoped_dir dir("desktop-menu-run");
    const std::string bios = dir / "bios", home = dir / "home", games = dir / "home/games";
    std::filesystem::create_directories(bios);
    std::filesystem::create_directories(games);
    ASSERT_TRUE(hlfw::write_firmware(bios, hlfw::probe_program()));
    std::vector<uint8_t> cart(32 * 1024, 0xFF);
    pcconnect::write_header(cart, "PUZZLE");
    const std::string cart_path = games + "/Puzzle.demo.bin";
    ASSERT_TRUE(testfs::write_file(cart_path, cart));
    testfs::write_text(games + "/notes.txt", "not a cartridge");

    const std::string out = dir / "out", err = dir / "err";
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        set_env("HOME", home.c_str());
        set_env("XDG_DATA_HOME", nullptr);
        set_env("SDL_AUDIODRIVER", "dummy");
        set_env("PONDREL_EXIT_AFTER", nullptr);
        set_env("LSAN_OPTIONS", "detect_leaks=0");
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(o, 1);
        dup2(e, 2);
        execl(PONDREL_DESKTOP_PATH, PONDREL_DESKTOP_PATH, "--bios", bios.c_str(), "--autostart", "off",
              static_cast<char *>(nullptr));
        _exit(127);
    }
    const std::string window =
        wait_for("xdotool search --all --pid " + std::to_string(pid) + " --name '^pondrel' 2>/dev/null | head -1");
    // Keys go out once the window is mapped, or after ten seconds at the most: before it is mapped the focus
    // cannot move to it, and keys sent then are lost.
    for (int i = 0; i < 100 && !window.empty(); i++) {
        if (!testfs::shell_text("xdotool search --all --onlyvisible --pid " + std::to_string(pid) +
                                " --name '^pondrel' 2>/dev/null")
                 .empty())
            break;
        usleep(100 * 1000);
    }
    auto keys = [&](const std::string &names) {
        testfs::shell_text("xdotool windowfocus --sync " + window + " 2>/dev/null; xdotool key --delay 60 " + names);
    };
    const std::string settings = home + "/.local/share/pondrel/pondrel/pondrel.ini";
    const std::string recent = home + "/.local/share/pondrel/pondrel/recent.txt";
    if (!window.empty()) {
        // Menu key, then "Display..." (the ninth item), Palette one step on, back to the main page.
        // Each page is given time to open: a loaded machine may run the program slowly.
        keys("Escape");
        usleep(300 * 1000);
        keys("Down Down Down Down Down Down Down Down Return");
        usleep(300 * 1000);
        keys("Return Escape");
        usleep(300 * 1000);
        // "Load Game..." starts in the home folder with "games" selected; in it, the cartridge is selected.
        keys("Home Down Return");
        usleep(300 * 1000);
        keys("Return");
        usleep(300 * 1000);
        keys("Return");
        // The cartridge's name in the title shows that it opened.
        wait_for("xdotool search --all --pid " + std::to_string(pid) +
                 " --name '^pondrel - Puzzle\\.demo$' getwindowname 2>/dev/null");
    }
    kill(pid, SIGTERM);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ASSERT_FALSE(window.empty()) << testfs::read_text(out) << testfs::read_text(err);
    const std::string text = testfs::read_text(settings);
    EXPECT_NE(text.find("# Set with the in-emulator menu (Esc)\npalette = green\n"), std::string::npos)
        << text << testfs::read_text(out);
    EXPECT_EQ(testfs::lines_of(testfs::read_text(recent)), std::vector<std::string>{cart_path})
        << testfs::read_text(out);
    EXPECT_NE(testfs::read_text(out).find("Saved to " + settings + "\n"), std::string::npos);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << testfs::read_text(err);
#endif
}

} // namespace
