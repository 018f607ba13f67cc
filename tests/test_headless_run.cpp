// End-to-end tests of a headless run: scripted presses and taps, resets, periodic
// pictures, the save-state determinism test and the automatic cartridge start.
#include <gtest/gtest.h>

#include <filesystem>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/zip_writer.h"
#include "headless_fixture.h"

namespace {

const std::string &program = headless_program;
constexpr size_t RECORD = 9216;

struct HeadlessRun : HeadlessFixture {
    std::vector<uint8_t> dump_of(const std::vector<std::string> &args, int frames)
    {
        const std::string path = dir + "/dump.bin";
        std::vector<std::string> all = args;
        // --serial-raw: the probe's own 'A' and CR are logged, not echoed back by the modem, as in the reference.
        all.insert(all.end(), {"--frames", std::to_string(frames), "--memdump", path, "--serial-raw"});
        testfs::run_result r = run(all);
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<uint8_t> d = testfs::read_file(path);
        EXPECT_EQ(d.size(), RECORD * frames);
        return d;
    }
};

// Column k of the stylus matrix as the probe program recorded it: (P0, P1 bits 1-0).
std::pair<int, int> stylus_column(const std::vector<uint8_t> &dump, int frame, int k)
{
    const uint8_t *rec = dump.data() + RECORD * frame;
    return {rec[hlfw::RAM_STYLUS + 2 * k], rec[hlfw::RAM_STYLUS + 2 * k + 1] & 3};
}

// The lines that begin with one of the prefixes, in order.
std::vector<std::string> lines_starting(const std::string &text, std::initializer_list<const char *> prefixes)
{
    std::vector<std::string> out;
    for (const std::string &line : testfs::lines_of(text))
        for (const char *p : prefixes)
            if (line.rfind(p, 0) == 0) {
                out.push_back(line);
                break;
            }
    return out;
}

// The checksums of the one "state test: <word> (a b)" line; the line must print back the same
// through the program's format. Call through ASSERT_NO_FATAL_FAILURE.
void read_verdict(const std::string &out, const std::string &word, unsigned &a, unsigned &b)
{
    std::vector<std::string> verdict = lines_starting(out, {"state test:"});
    ASSERT_EQ(verdict.size(), 1u) << out;
    const std::string scan = "state test: " + word + " (%8x %8x)";
    ASSERT_EQ(std::sscanf(verdict[0].c_str(), scan.c_str(), &a, &b), 2) << verdict[0];
    const std::string print = "state test: " + word + " (%08x %08x)";
    char again[64];
    std::snprintf(again, sizeof again, print.c_str(), a, b);
    EXPECT_EQ(verdict[0], again);
}

} // namespace

// The probe program samples its inputs from frame 4 on (drawing its picture first).
TEST_F(HeadlessRun, PressesReachTheKeypadAndPersist)
{
    firmware(hlfw::probe_program());
    // Two entries for frame 5: the later one (B) wins; from frame 8 on, up, D and power.
    std::vector<uint8_t> d =
        dump_of({"--press", "5:80", "--press", "5:100", "--press", "8:c01", "--press", "10:0"}, 12);
    ASSERT_EQ(d.size(), 12 * RECORD);
    struct expect {
        int frame;
        int keys_low, bc, dp;
    };
    for (const expect &e : {expect{4, 0xFF, 3, 3}, expect{5, 0xFF, 2, 3}, expect{7, 0xFF, 2, 3}, expect{8, 0xFE, 3, 0},
                            expect{9, 0xFE, 3, 0}, expect{11, 0xFF, 3, 3}}) {
        const uint8_t *rec = d.data() + RECORD * e.frame;
        EXPECT_EQ(rec[hlfw::RAM_KEYS_LOW], e.keys_low) << "frame " << e.frame;
        EXPECT_EQ(rec[hlfw::RAM_KEYS_BC] & 3, e.bc) << "frame " << e.frame;
        EXPECT_EQ(rec[hlfw::RAM_KEYS_DP] & 3, e.dp) << "frame " << e.frame;
    }
    // Every button of the word reaches its line.
    const struct {
        unsigned mask;
        int keys_low, bc, dp;
    } buttons[] = {{0x001, 0xFE, 3, 3}, {0x002, 0xFD, 3, 3}, {0x004, 0xFB, 3, 3}, {0x008, 0xF7, 3, 3},
                   {0x010, 0xEF, 3, 3}, {0x020, 0xDF, 3, 3}, {0x040, 0xBF, 3, 3}, {0x080, 0x7F, 3, 3},
                   {0x100, 0xFF, 2, 3}, {0x200, 0xFF, 1, 3}, {0x400, 0xFF, 3, 1}, {0x800, 0xFF, 3, 2}};
    std::vector<std::string> args;
    for (int i = 0; i < 12; i++) {
        char v[32];
        std::snprintf(v, sizeof v, "%d:%x", 4 + i, buttons[i].mask);
        args.insert(args.end(), {"--press", v});
    }
    d = dump_of(args, 16);
    ASSERT_EQ(d.size(), 16 * RECORD);
    for (int i = 0; i < 12; i++) {
        const uint8_t *rec = d.data() + RECORD * (4 + i);
        EXPECT_EQ(rec[hlfw::RAM_KEYS_LOW], buttons[i].keys_low) << std::hex << buttons[i].mask;
        EXPECT_EQ(rec[hlfw::RAM_KEYS_BC] & 3, buttons[i].bc) << std::hex << buttons[i].mask;
        EXPECT_EQ(rec[hlfw::RAM_KEYS_DP] & 3, buttons[i].dp) << std::hex << buttons[i].mask;
    }
}

TEST_F(HeadlessRun, TapsReachTheStylusMatrix)
{
    firmware(hlfw::probe_program());
    // Frames 6-7 at (100, 37); frame 7 also (20, 150), given later, so it wins there;
    // frame 9 far outside the screen, clamped to (199, 0); a tap of no frames.
    std::vector<uint8_t> d =
        dump_of({"--tap", "6:100:37:2", "--tap", "7:20:150:1", "--tap", "9:500:-3:1", "--tap", "10:10:10:0"}, 11);
    ASSERT_EQ(d.size(), 11 * RECORD);
    for (int frame : {5, 8, 10})
        for (int k = 0; k < 13; k++)
            EXPECT_EQ(stylus_column(d, frame, k), std::make_pair(0xFF, 3)) << frame << " column " << k;
    // (100, 37): column 6, row 2.
    for (int k = 0; k < 13; k++)
        EXPECT_EQ(stylus_column(d, 6, k), k == 6 ? std::make_pair(0xFB, 3) : std::make_pair(0xFF, 3)) << k;
    // (20, 150): column 1, row 9 (P1 bit 1).
    for (int k = 0; k < 13; k++)
        EXPECT_EQ(stylus_column(d, 7, k), k == 1 ? std::make_pair(0xFF, 1) : std::make_pair(0xFF, 3)) << k;
    // (199, 0): column 12, row 0.
    for (int k = 0; k < 13; k++)
        EXPECT_EQ(stylus_column(d, 9, k), k == 12 ? std::make_pair(0xFE, 3) : std::make_pair(0xFF, 3)) << k;

    // The same script run in this process gives the same dump byte for byte.
    hlfw::ref_script script;
    script.frames = 11;
    script.taps = {{6, 100, 37, 2}, {7, 20, 150, 1}, {9, 500, -3, 1}, {10, 10, 10, 0}};
    EXPECT_TRUE(hlfw::reference_run(bios, script).dump == d);
}

TEST_F(HeadlessRun, ResetRestartsTheConsoleBeforeItsFrame)
{
    firmware(hlfw::probe_program());
    const std::string dump = dir + "/dump.bin";
    testfs::run_result r = run({"--frames", "14", "--reset", "10", "--memdump", dump, "--menu-scan", "--serial-raw"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(lines_starting(r.out, {"reset"}), std::vector<std::string>{"reset f=10"});
    std::vector<uint8_t> d = testfs::read_file(dump);
    ASSERT_EQ(d.size(), 14 * RECORD);
    // The boot counter in extended RAM survives the reset and counts the second boot;
    // the LCDC count in internal RAM starts over.
    EXPECT_EQ(d[RECORD * 9 + 1024], 1);
    EXPECT_EQ(d[RECORD * 10 + 1024], 2);
    EXPECT_EQ(d[RECORD * 9 + hlfw::RAM_FRAMES], 9);
    EXPECT_EQ(d[RECORD * 10 + hlfw::RAM_FRAMES], 0);
    EXPECT_EQ(d[RECORD * 13 + hlfw::RAM_FRAMES], 3);

    hlfw::ref_script script;
    script.frames = 14;
    script.reset = 10;
    EXPECT_TRUE(hlfw::reference_run(bios, script).dump == d);

    // Reset frame 0 and one never reached: only the lines of the frames that run.
    r = run({"--frames", "3", "--reset", "0", "--menu-scan"});
    EXPECT_EQ(lines_starting(r.out, {"reset"}), std::vector<std::string>{"reset f=0"});
    r = run({"--frames", "3", "--reset", "3", "--menu-scan"});
    EXPECT_TRUE(lines_starting(r.out, {"reset"}).empty());
}

TEST_F(HeadlessRun, ShotsEveryNthFrame)
{
    firmware(hlfw::probe_program());
    const std::string shots = dir + "/shots";
    std::filesystem::create_directories(shots);
    testfs::run_result r = run({"--frames", "10", "--shots", shots, "4", "--ppm", dir + "/last.ppm"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(shots))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"f00004.ppm", "f00008.ppm"}));
    for (const std::string &n : names)
        EXPECT_EQ(testfs::read_file(shots + "/" + n).size(), 96015u);

    // N of 0 writes none; a missing folder is reported for each picture, the run goes on and ends with status 1.
    std::filesystem::remove_all(shots);
    std::filesystem::create_directories(shots);
    r = run({"--frames", "6", "--shots", shots, "0"});
    EXPECT_TRUE(std::filesystem::is_empty(shots));
    r = run({"--frames", "6", "--shots", dir + "/missing", "3"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot write " + dir + "/missing/f00003.ppm\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("cannot write " + dir + "/missing/f00006.ppm\n"), std::string::npos) << r.err;
}

TEST_F(HeadlessRun, StateTestPassesOnABusyProgram)
{
    firmware(hlfw::busy_program());
    testfs::run_result r = run({"--frames", "90", "--state-test", "--stats", "--serial-raw"});
    EXPECT_EQ(r.status, 0) << r.err;
    unsigned a = 0, b = 1;
    ASSERT_NO_FATAL_FAILURE(read_verdict(r.out, "PASS", a, b));
    EXPECT_EQ(a, b);
    // The checksum is the picture's CRC-32 XOR the extended RAM's, 120 frames after the run.
    hlfw::ref_script script;
    script.frames = 90 + 120;
    hlfw::ref_result ref = hlfw::reference_run(bios, script);
    ASSERT_TRUE(ref.loaded);
    EXPECT_EQ(a,
              crc32_compute(ref.shades.data(), ref.shades.size()) ^ crc32_compute(ref.nvram.data(), ref.nvram.size()));
    // The verdict comes before the closing line, after the host line.
    EXPECT_LT(r.out.find("host:"), r.out.find("state test:"));
    EXPECT_LT(r.out.find("state test:"), r.out.find("ran 90 frames"));
    // The busy program keeps every source of interrupts at work.
    std::vector<std::string> irq = lines_starting(r.out, {"irq "});
    std::vector<std::string> names;
    for (const std::string &l : irq) {
        char name[8];
        unsigned taken = 0, dropped = 1;
        ASSERT_EQ(std::sscanf(l.c_str(), "irq %7s taken %u dropped %u", name, &taken, &dropped), 3) << l;
        names.push_back(name);
        EXPECT_GT(taken, 0u) << l;
        EXPECT_EQ(dropped, 0u) << l;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"DMA", "TIM0", "LCDC", "TIM1", "CK"})) << r.out;
    std::vector<std::string> t1 = lines_starting(r.out, {"timer1 "});
    ASSERT_EQ(t1.size(), 1u);
    unsigned matches = 0, taken = 1;
    ASSERT_EQ(std::sscanf(t1[0].c_str(), "timer1 matches %u, interrupts taken %u", &matches, &taken), 2);
    EXPECT_GT(matches, 0u);
    // A handler that is always ready takes every match.
    EXPECT_EQ(t1[0], "timer1 matches " + std::to_string(matches) + ", interrupts taken " + std::to_string(matches) +
                         " (0.0% lost)");

    // With no frames run the test still runs, on the state right after start-up.
    r = run({"--frames", "0", "--state-test"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines_starting(r.out, {"state test: PASS "}).size(), 1u) << r.out;
    EXPECT_NE(r.out.find("ran 0 frames"), std::string::npos);
}

TEST_F(HeadlessRun, BytesSentDuringTheStateTestCarryTheLastFrameIndex)
{
    // The probe sends 'A' and CR at its 7th and 8th LCDC interrupt: after a run of 7
    // frames that happens in the test's frames, once before and once after the restore.
    firmware(hlfw::probe_program());
    testfs::run_result r = run({"--frames", "7", "--serial-raw", "--state-test"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines_starting(r.err, {"TX "}),
              (std::vector<std::string>{"TX f=6 41 A", "TX f=6 0D .", "TX f=6 41 A", "TX f=6 0D ."}));
    EXPECT_EQ(lines_starting(r.out, {"state test: PASS "}).size(), 1u) << r.out;
}

TEST_F(HeadlessRun, StateTestFailsWhenTheReplayDiffers)
{
    // 200 bytes fed before frame 1 take about 12 frames at 9,600 bit/s. The receive queue
    // is not part of a save state: after a run of 2 frames most bytes still wait there,
    // reach extended RAM during the test's first 120 frames and are gone for the replay.
    firmware(hlfw::receiver_program());
    std::string hex;
    for (int i = 1; i <= 200; i++) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02X", i);
        hex += pair;
    }
    const std::string nv = dir + "/rx.nv";
    testfs::run_result r = run({"--frames", "2", "--serial-send", "1:" + hex, "--nvram", nv, "--state-test"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    unsigned a = 0, b = 0;
    ASSERT_NO_FATAL_FAILURE(read_verdict(r.out, "FAIL", a, b));
    EXPECT_NE(a, b);
    // A failed test ends the program at once: no closing line.
    EXPECT_EQ(lines_starting(r.out, {"host: "}).size(), 1u) << r.out;
    EXPECT_TRUE(lines_starting(r.out, {"ran "}).empty()) << r.out;
    // The extended RAM saved before the test holds only what arrived during the run.
    std::vector<uint8_t> saved = testfs::read_file(nv);
    ASSERT_EQ(saved.size(), 8192u);
    EXPECT_EQ(saved[0], 1);
    EXPECT_EQ(saved[199], 0);

    // The same bytes all received within the run: the replay matches.
    r = run({"--frames", "20", "--serial-send", "1:" + hex, "--nvram", nv, "--state-test"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines_starting(r.out, {"state test: PASS "}).size(), 1u) << r.out;
    EXPECT_EQ(lines_starting(r.out, {"ran 20 frames"}).size(), 1u) << r.out;
    saved = testfs::read_file(nv);
    ASSERT_EQ(saved.size(), 8192u);
    EXPECT_EQ(saved[199], 200);
}

TEST_F(HeadlessRun, PictureAndExtendedRamFileAreTakenBeforeTheStateTest)
{
    firmware(hlfw::busy_program());
    const std::string ppm_a = dir + "/a.ppm", ppm_b = dir + "/b.ppm";
    testfs::run_result r = run({"--frames", "30", "--ppm", ppm_a});
    EXPECT_EQ(r.status, 0);
    r = run({"--frames", "30", "--ppm", ppm_b, "--state-test"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(testfs::read_file(ppm_a) == testfs::read_file(ppm_b));
}

TEST_F(HeadlessRun, AutostartTapsTheMenuOnceItHasSettled)
{
    firmware(hlfw::menu_program());
    const std::string dump = dir + "/dump.bin";
    testfs::run_result r = run({"--frames", "30", "--autostart", "--menu-scan", "--memdump", dump});
    EXPECT_EQ(r.status, 0) << r.err;
    // Frame 0 sees the blank screen of the reset; the menu drawn in frame 0 is seen from
    // frame 1; three matches (1-3), eight frames of waiting (4-11), eight of tapping.
    std::vector<std::string> expected = {"menu off f=0", "menu on f=1"};
    for (int f = 12; f < 20; f++) {
        // Each frame prints its tap before the menu report of the same frame.
        expected.push_back("autostart tap f=" + std::to_string(f));
        if (f == 13)
            expected.push_back("menu off f=13");
    }
    EXPECT_EQ(lines_starting(r.out, {"menu", "autostart", "reset"}), expected) << r.out;
    std::vector<uint8_t> d = testfs::read_file(dump);
    ASSERT_EQ(d.size(), 30 * RECORD);
    EXPECT_EQ(d[RECORD * 11 + hlfw::RAM_MENU_TAPPED], 0);
    EXPECT_EQ(d[RECORD * 12 + hlfw::RAM_MENU_TAPPED], 12);

    // Not armed: the menu is reported but never tapped.
    r = run({"--frames", "30", "--menu-scan"});
    EXPECT_EQ(lines_starting(r.out, {"menu", "autostart", "reset"}),
              (std::vector<std::string>{"menu off f=0", "menu on f=1"}));
}

TEST_F(HeadlessRun, AutostartIsArmedAgainAtTheReset)
{
    firmware(hlfw::menu_program());
    testfs::run_result r = run({"--frames", "40", "--autostart", "--menu-scan", "--reset", "2"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Frame 2 starts over from the blank screen of the reset: matches 3-5, waits 6-13,
    // taps 14-21.
    std::vector<std::string> got = lines_starting(r.out, {"menu", "autostart", "reset"});
    std::vector<std::string> expected = {"menu off f=0", "menu on f=1", "reset f=2", "menu off f=2", "menu on f=3"};
    for (int f = 14; f < 22; f++) {
        // Each frame prints its tap before the menu report of the same frame.
        expected.push_back("autostart tap f=" + std::to_string(f));
        if (f == 15)
            expected.push_back("menu off f=15");
    }
    EXPECT_EQ(got, expected) << r.out;

    // Reset at frame 0 with the automatic start: armed twice before frame 0, one start.
    r = run({"--frames", "30", "--autostart", "--menu-scan", "--reset", "0"});
    got = lines_starting(r.out, {"menu", "autostart", "reset"});
    ASSERT_GE(got.size(), 3u);
    EXPECT_EQ(got[0], "reset f=0");
    EXPECT_EQ(got[1], "menu off f=0");
    EXPECT_EQ(lines_starting(r.out, {"autostart tap"}).size(), 8u);
}

TEST_F(HeadlessRun, CartridgeReachesSlotZero)
{
    firmware(hlfw::cart_program());
    std::vector<uint8_t> game(512 * 1024, 0x11);
    game[0x40000] = 0xA5;
    testfs::write_file(dir + "/game.bin", game);
    std::vector<uint8_t> d = dump_of({"--cart", dir + "/game.bin"}, 2);
    ASSERT_EQ(d.size(), 2 * RECORD);
    EXPECT_EQ(d[RECORD + hlfw::RAM_CART], 0xA5);

    game[0x40000] = 0x5A;
    testzip::archive zip = testzip::build({{"notes.txt", {1, 2, 3}, 0}, {"game.tgc", game, 8}});
    testfs::write_file(dir + "/game.zip", zip.bytes);
    d = dump_of({"--cart", dir + "/game.zip"}, 2);
    ASSERT_EQ(d.size(), 2 * RECORD);
    EXPECT_EQ(d[RECORD + hlfw::RAM_CART], 0x5A);

    // Without a cartridge the window keeps the firmware bank it had.
    d = dump_of({}, 2);
    ASSERT_EQ(d.size(), 2 * RECORD);
    EXPECT_NE(d[RECORD + hlfw::RAM_CART], 0x5A);
}

TEST_F(HeadlessRun, TimerModeIsAppliedAtOnce)
{
    // Timer 0 of the busy program ticks every 1,024 cycles in mode 0 and every 512 in
    // mode 1, matching every 4th tick: 1,200 or 2,400 interrupts a second.
    firmware(hlfw::busy_program());
    for (const auto &[mode, rate] : {std::pair<const char *, double>{"0", 1200.0}, {"1", 2400.0}, {"7", 1200.0}}) {
        testfs::run_result r = run({"--timer-mode", mode, "--frames", "120", "--stats"});
        EXPECT_EQ(r.status, 0);
        std::vector<std::string> rows = lines_starting(r.out, {"   2.0 "});
        ASSERT_EQ(rows.size(), 1u) << r.out;
        double v[8];
        unsigned clk;
        ASSERT_EQ(std::sscanf(rows[0].c_str(), "%lf %lf %lf %lf %lf %lf %lf %lf %u", &v[0], &v[1], &v[2], &v[3], &v[4],
                              &v[5], &v[6], &v[7], &clk),
                  9);
        EXPECT_NEAR(v[6], rate, rate * 0.01) << "mode " << mode;
        EXPECT_EQ(clk, 2u); // the clock timer ticks once a second
    }
}

TEST_F(HeadlessRun, RealtimeIsAFlag)
{
    // --realtime takes no value: the next argument is an option of its own. At 200 Hz
    // each frame's pause is 5 ms.
    firmware(hlfw::dark_program());
    testfs::run_result r = run({"--refresh", "200", "--realtime", "--frames", "3"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines_starting(r.out, {"ran "}),
              std::vector<std::string>{"ran 3 frames, CPU 4.9152 MHz, refresh 200.000 Hz"});
}

TEST_F(HeadlessRun, SerialPeerOptionsAreAccepted)
{
    // The modem and the Web Link options are read; a run with them goes through.
    firmware(hlfw::dark_program());
    testfs::run_result r =
        run({"--modem", "builtin", "--phonebook", "555=example:23", "--weblink", dir + "/hof_", "--frames", "3"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("ran 3 frames"), std::string::npos);
}
