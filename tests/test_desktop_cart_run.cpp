// The desktop program's game files end to end: a cartridge given on the command line is recorded in the
// recent list, and the extended RAM that the firmware changes is in console.nv after the run and restored
// from it at the next start. A timed run in a real window (under the X server the test script starts), SDL's
// dummy audio and a temporary HOME.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/scoped_env.h"
#include "support/pcconnect_cart.h"
#include "test_headless_firmware.h"

#ifdef PONDREL_DESKTOP_PATH

namespace {

// The file of that name anywhere under the folder, or empty.
std::string find_file(const std::string &folder, const std::string &name)
{
    std::error_code ec;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(folder, ec))
        if (entry.path().filename() == name)
            return entry.path().string();
    return "";
}

} // namespace

TEST(DesktopCartRun, ExtendedRamAndRecentListOutliveTheRun)
{
    const char *display = std::getenv("DISPLAY");
    if (!display || !display[0])
        GTEST_SKIP() << "no X server";
    testfs::scoped_dir dir("desktop-cart-run");
    const std::string bios = dir / "bios", home = dir / "home";
    std::filesystem::create_directories(bios);
    std::filesystem::create_directories(home);
    // The probe firmware counts its boots in the first byte of the extended RAM.
    ASSERT_TRUE(hlfw::write_firmware(bios, hlfw::probe_program()));
    std::vector<uint8_t> image(32 * 1024, 0xFF);
    pcconnect::write_header(image, "GAME");
    const std::string cart = dir / "Pin.Ball.bin";
    ASSERT_TRUE(testfs::write_file(cart, image));

    scoped_env env_home("HOME", home.c_str()), env_data("XDG_DATA_HOME", nullptr),
        env_audio("SDL_AUDIODRIVER", "dummy"), env_exit("PONDREL_EXIT_AFTER", "20"),
        env_shot("PONDREL_SCREENSHOT", nullptr), env_leaks("LSAN_OPTIONS", "detect_leaks=0");
    for (int boots = 1; boots <= 2; boots++) {
        SCOPED_TRACE(boots);
        const testfs::run_result r = testfs::run(PONDREL_DESKTOP_PATH, {"--bios", bios, "--autostart", "off", cart});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const std::string nv = find_file(home, "console.nv");
        ASSERT_FALSE(nv.empty());
        const std::vector<uint8_t> ram = testfs::read_file(nv);
        ASSERT_EQ(ram.size(), 8192u);
        EXPECT_EQ(ram[0], boots);
        EXPECT_EQ(testfs::read_text(find_file(home, "recent.txt")), cart + "\n");
    }
}

#endif
