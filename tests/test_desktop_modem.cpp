// The desktop program with the modem as its serial peer, end to end under SDL's dummy video and audio drivers
// (no display needed): a terminal firmware dials through the console's UART, and hosts on 127.0.0.1 answer.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "support/files.h"
#include "support/loopback_server.h"
#include "support/scoped_env.h"
#include "support/terminal_fw.h"
#include "test_headless_firmware.h"

namespace {

const std::string program = PONDREL_DESKTOP_PATH;

struct DesktopModem : ::testing::Test {
    testfs::scoped_dir scratch{std::string("desktop-modem-") +
                               ::testing::UnitTest::GetInstance()->current_test_info()->name()};
    std::string bios = scratch / "bios";
    std::string home = scratch / "home";
    scoped_env env_home{"HOME", home.c_str()}, env_data{"XDG_DATA_HOME", nullptr},
        env_video{"SDL_VIDEODRIVER", "dummy"}, env_audio{"SDL_AUDIODRIVER", "dummy"},
        env_exit{"PONDREL_EXIT_AFTER", nullptr};

    void SetUp() override
    {
        std::filesystem::create_directories(bios);
        std::filesystem::create_directories(home);
    }
};

TEST_F(DesktopModem, SigtermEndsTheProgramWhileAHostFloods)
{
    // The host sends nothing but telnet IAC NOP pairs, as fast as the line takes them; the window must still
    // serve its events, SDL's quit on SIGTERM among them.
    std::atomic<uint64_t> sent{0};
    loopback::server host(loopback::flood(std::string("\xff\xf1", 2), &sent));
    ASSERT_TRUE(host.ok());
    ASSERT_TRUE(hlfw::write_firmware(bios, terminal_fw::program({terminal_fw::send("ATD\r")})));
    testfs::background_run child(program, {"--bios", bios, "--modem", "127.0.0.1:" + std::to_string(host.port())});
    ASSERT_TRUE(child.started());
    for (int i = 0; i < 6000 && sent.load() < 4 * 1024 * 1024; i++)
        usleep(10 * 1000);
    ASSERT_GE(sent.load(), 4u * 1024 * 1024) << "the flood did not get going";
    ::kill(child.pid(), SIGTERM);
    testfs::run_result r;
    ASSERT_TRUE(child.wait(20, &r)) << "SIGTERM did not end the program";
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(DesktopModem, TypedFileAddressesReadOnlyTheUserFolder)
{
    // The console program reads a page of the per-user folder and tries a file of the user's; what it
    // received lands in console.nv at exit.
    const std::string user = home + "/.local/share/pondrel/pondrel/", secret = home + "/secret.txt";
    std::filesystem::create_directories(user);
    ASSERT_TRUE(testfs::write_text(user + "notes.txt", "NOTES INSIDE\n"));
    ASSERT_TRUE(testfs::write_text(secret, "TOP SECRET KEY\n"));
    using terminal_fw::send;
    using terminal_fw::wait_for;
    ASSERT_TRUE(hlfw::write_firmware(
        bios, terminal_fw::program({send("ATE0\r"), wait_for('K'), send("ATDT\r"), wait_for('>'),
                                    send("G file://" + secret + "\r"), wait_for('>'),
                                    send("G file://" + user + "notes.txt\r"), wait_for('>')})));
    scoped_env exit_after("PONDREL_EXIT_AFTER", "360");
    const testfs::run_result r = testfs::run(program, {"--bios", bios});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string got = terminal_fw::conversation(testfs::read_file(user + "console.nv"));
    EXPECT_NE(got.find("NOTES INSIDE"), std::string::npos) << got;
    EXPECT_NE(got.find("Error: file refused (outside\r\nthe data folder):\r\n"), std::string::npos) << got;
    EXPECT_EQ(got.find("TOP SECRET"), std::string::npos) << got;
}

} // namespace
