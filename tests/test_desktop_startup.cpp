// The desktop program's decisions taken without a window: frame pacing and audio scaling, the window
// title and game name, the status message, firmware discovery, user paths and folders.
#include <gtest/gtest.h>

#include <climits>
#include <sys/stat.h>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "frontend/audio.h"
#include "frontend/cart.h"
#include "frontend/firmware.h"
#include "frontend/mainloop.h"
#include "frontend/overlay.h"
#include "frontend/settings.h"
#include "core/console.h"
#include "frontend/startup.h"
#include "frontend/status.h"
#include "support/files.h"
#include "support/scoped_env.h"

namespace {

// Makes the scratch folder the current folder for the scope of the object.
struct scoped_cwd {
    explicit scoped_cwd(const std::string &dir)
        : before(std::filesystem::current_path())
    {
        std::filesystem::current_path(dir);
    }
    ~scoped_cwd() { std::filesystem::current_path(before); }
    std::filesystem::path before;
};

} // namespace

TEST(DesktopPacing, TimerDeadlineRunsOneFramePerPeriodAndDropsAStall)
{
    // Ticks of 1 ms, a period of 10 ticks. Each row: the counter now, whether a frame is due, the deadline
    // afterwards.
    struct step {
        double now;
        int due;
        double deadline;
    };
    const step steps[] = {
        {5, 1, 10}, // the first deadline lies in the past: run, one period on
        {9, 0, 10}, // not yet
        {10, 1, 20}, // exactly at the deadline
        {60, 1, 30}, // three periods late: made up frame by frame
        {60, 1, 40},     {60, 1, 50}, {60, 1, 60}, {60, 1, 70}, // caught up
        {1070, 1, 1070}, // a one-second stall: one frame, then the deadline restarts from now
        {1071, 1, 1080}, // due at once from the new start, then paced again
        {1075, 0, 1080},
    };
    timer_pacing pacing{0, 1000};
    for (const step &s : steps) {
        EXPECT_EQ(timer_pacing_step(&pacing, s.now, 10), s.due) << "now " << s.now;
        EXPECT_DOUBLE_EQ(pacing.deadline, s.deadline) << "now " << s.now;
    }
    // Exactly four periods behind after the advance is still made up.
    pacing.deadline = 2000;
    EXPECT_EQ(timer_pacing_step(&pacing, 2050, 10), 1);
    EXPECT_DOUBLE_EQ(pacing.deadline, 2010);

    EXPECT_NEAR(timer_period(1e9, 59.732155, 1.0), 1e9 / 59.732155, 1e-3);
    EXPECT_NEAR(timer_period(1e9, 59.732155, 2.0), 1e9 / 59.732155 / 2, 1e-3);
    EXPECT_NEAR(timer_period(1e9, 60.0, 0.1), 1e9 / 6.0, 1e-3);
}

TEST(DesktopPacing, AudioQueueTargetAndVolume)
{
    // audio_latency in ms -> bytes queued before frames stop. Below 1 ms no frame would ever run (and a
    // negative figure gave no bound), so those count as 1 ms.
    const std::pair<int, uint32_t> targets[] = {
        {60, 5760}, {1, 96}, {0, 96}, {-5, 96}, {INT_MIN, 96}, {500, 48000}, {INT_MAX, UINT32_MAX},
    };
    for (const auto &[latency, bytes] : targets)
        EXPECT_EQ(audio_queue_target(latency), bytes) << latency;

    struct scaling {
        int volume;
        std::vector<int16_t> in, out;
    };
    const scaling cases[] = {
        {100, {-32768, -1, 0, 1, 32767}, {-32768, -1, 0, 1, 32767}}, // bit for bit
        {0, {20000, -20000, 5}, {0, 0, 0}},
        {-40, {20000, -20000}, {0, 0}},
        {300, {20000, -20000, 100}, {32767, -32768, 200}}, // as 200, then limited
        {200, {16384, -16385}, {32767, -32768}},
        {150, {-3, 3, 1000}, {-4, 4, 1500}}, // truncated toward zero
        {50, {3, -3, -32768}, {1, -1, -16384}},
        {80, {10000, -7}, {8000, -5}},
    };
    for (const scaling &c : cases) {
        std::vector<int16_t> samples = c.in;
        audio_scale_volume(samples.data(), samples.size(), c.volume);
        EXPECT_EQ(samples, c.out) << "volume " << c.volume;
    }
}

TEST(DesktopPacing, RenderOnlyWhenAFrameRanOrTheScreenChanged)
{
    redraw_tracker t{};
    screen_state s{};
    s.out_w = 800;
    s.out_h = 640;
    EXPECT_EQ(redraw_due(&t, s, 0), 1); // the first picture
    EXPECT_EQ(redraw_due(&t, s, 0), 0); // paused, nothing new: no picture, whatever vsync says
    EXPECT_EQ(redraw_due(&t, s, 1), 1); // a frame ran
    EXPECT_EQ(redraw_due(&t, s, 0), 0);
    t.asked = 1; // an event came in
    EXPECT_EQ(redraw_due(&t, s, 0), 1);
    EXPECT_EQ(redraw_due(&t, s, 0), 0);

    // Each part of the screen state brings one picture when it changes, then none while it stays.
    const auto change = [](screen_state &x, int what) {
        switch (what) {
        case 0: x.out_w = 1000; break; // a resize
        case 1: x.message_live = 1; break; // a toast appears ...
        case 2: x.message_live = 0; break; // ... and expires: one more picture clears it
        case 3: x.message_serial++; break; // a new message while one is live
        case 4: x.menu_selected = 3; break; // hover in the menu
        case 5: x.pointer_shown = 1; break;
        case 6: x.pointer_x = 12.5f; break; // the stick moves the drawn pointer
        case 7: x.wizard_step = 2; break;
        case 8: x.palette = 2; break;
        }
    };
    for (int what = 0; what < 9; what++) {
        change(s, what);
        EXPECT_EQ(redraw_due(&t, s, 0), 1) << what;
        EXPECT_EQ(redraw_due(&t, s, 0), 0) << what;
    }

    // Pointer motion alone draws nothing (what it changes is in the screen state); controller axes only
    // while a wizard captures them; every other event may change the screen.
    EXPECT_EQ(event_changes_screen(SDL_MOUSEMOTION, 0), 0);
    EXPECT_EQ(event_changes_screen(SDL_CONTROLLERAXISMOTION, 0), 0);
    EXPECT_EQ(event_changes_screen(SDL_JOYAXISMOTION, 1), 1);
    for (uint32_t type : {SDL_KEYDOWN, SDL_MOUSEBUTTONDOWN, SDL_MOUSEWHEEL, SDL_WINDOWEVENT, SDL_DROPFILE,
                          SDL_CONTROLLERBUTTONDOWN, SDL_CONTROLLERDEVICEADDED})
        EXPECT_EQ(event_changes_screen(type, 0), 1) << type;
}

TEST(DesktopPacing, WaitsForEventsUntilTheNextFrameIsDue)
{
    struct row {
        int running;
        double until_frame_ms;
        int controllers;
        int32_t until_toast_ms;
        int wait;
    };
    const row rows[] = {
        {0, -1, 0, -1, loop_wait_idle_ms}, // paused, menu, wizard: events, or a look every 100 ms
        {0, -1, 1, -1, loop_wait_max_ms}, // a controller's repeat and stick pointer want 16 ms steps
        {0, -1, 0, 40, 41}, // the toast expires in 40 ms: the picture that clears it follows
        {0, -1, 0, 0, 1},
        {1, 7.9, 0, -1, 7}, // the sound queue falls below its target in 7.9 ms
        {1, 0.4, 0, -1, 1}, // due within the millisecond: 1 ms as before
        {1, -1, 0, -1, 1}, // not known: 1 ms
        {1, 250.0, 0, -1, loop_wait_max_ms},
        {1, 1e300, 1, -1, loop_wait_max_ms},
        {1, 12.0, 0, 3, 4},
    };
    for (const row &r : rows)
        EXPECT_EQ(loop_wait_ms(r.running, r.until_frame_ms, r.controllers, r.until_toast_ms), r.wait)
            << r.running << " " << r.until_frame_ms << " " << r.controllers << " " << r.until_toast_ms;
}

TEST(DesktopStatus, TitleAndGameName)
{
    struct row {
        const char *rom;
        const char *live;
        int paused;
        const char *peer;
        const char *title;
    };
    const row rows[] = {
        {"", nullptr, 0, nullptr, "pondrel - Handheld (no cartridge)"},
        {"", "Reset", 0, nullptr, "pondrel - console - Reset"},
        {"C:\\games\\Puzzle.demo.bin", nullptr, 0, nullptr, "pondrel - Puzzle.demo"},
        {"/roms/Pin.Ball.bin", nullptr, 1, "Dialling", "pondrel - Pin.Ball [paused] - Dialling"},
        {"/roms/Pin.Ball.bin", nullptr, 1, nullptr, "pondrel - Pin.Ball [paused]"},
        {"/roms/game", nullptr, 0, "Online", "pondrel - game - Online"},
        // A live message replaces the pause mark and the peer's text.
        {"/roms/game.zip", "Saved state 3", 1, "Online", "pondrel - game - Saved state 3"},
    };
    for (const row &r : rows) {
        char title[title_size];
        title_compose(title, sizeof title, r.rom, r.live, r.paused, r.peer);
        EXPECT_STREQ(title, r.title) << r.rom;
    }
    // A long message is cut to the title's 599 characters.
    const std::string message(700, 'm');
    char title[title_size];
    title_compose(title, sizeof title, "/g.bin", message.c_str(), 0, nullptr);
    EXPECT_EQ(std::string(title), ("pondrel - g - " + message).substr(0, 599));

    const std::pair<const char *, const char *> names[] = {
        {"", "console"},          {"C:\\games\\Puzzle.demo.bin", "Puzzle.demo"},
        {"/roms/noext", "noext"}, {"/roms/.hidden", ""},
        {"dir.v2/game", "game"},  {"plain.bin", "plain"},
        {"a\\b/c.d.e", "c.d"},
    };
    for (const auto &[rom, name] : names) {
        char out[game_name_size];
        game_name_of(rom, out, sizeof out);
        EXPECT_STREQ(out, name) << rom;
    }
}

TEST(DesktopStatus, TitleIsSetOnlyWhenItChanges)
{
    title_forget();
    EXPECT_EQ(title_update(nullptr, "pondrel - a"), 1);
    EXPECT_EQ(title_update(nullptr, "pondrel - a"), 0);
    EXPECT_EQ(title_update(nullptr, "pondrel - b"), 1);
    title_forget();
    EXPECT_EQ(title_update(nullptr, "pondrel - b"), 1);
}

TEST(DesktopStatus, MessageReplacesTheLiveOneAndExpires)
{
    testing::internal::CaptureStdout();
    show_message("first %d", 1);
    const uint32_t t = SDL_GetTicks();
    show_message("%s", std::string(300, 'x').c_str());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "first 1\n" + std::string(255, 'x') + "\n");
    EXPECT_EQ(std::string(status_text()), std::string(255, 'x'));
    EXPECT_TRUE(status_live(t));
    EXPECT_TRUE(status_live(t + status_message_ms - 1));
    EXPECT_FALSE(status_live(t + status_message_ms + 1000));
}

TEST(DesktopFirmware, FindSearchesThePlacesInOrder)
{
    testfs::scoped_dir root("firmware-find");
    const std::string r = root.path;
    const std::string prog = r + "/prog/", user = r + "/user/", cwd = r + "/cwd";

    // Each case builds a fresh tree under the root: files to create (relative to the root), then the bios
    // and rom settings (a leading "@" stands for the root), the result and the expected first path.
    struct row {
        std::vector<std::string> files;
        std::string bios, rom;
        int found;
        std::string first, second;
    };
    const std::vector<row> rows = {
        // An existing zip setting wins at once, whatever case its ending has.
        {{"fw/console.ZIP", "prog/bios/internal.bin", "prog/bios/external.bin"},
         "@/fw/console.ZIP",
         "",
         2,
         "@/fw/console.ZIP",
         ""},
        {{"prog/bios/internal.bin", "prog/bios/external.bin"},
         "",
         "",
         1,
         "@/prog/bios/internal.bin",
         "@/prog/bios/external.bin"},
        // Only console.zip next to the cartridge.
        {{"roms/console.zip"}, "", "@/roms/x.bin", 2, "@/roms/console.zip", ""},
        // internal.bin alone falls through to the same folder's console.zip...
        {{"fw/internal.bin", "fw/console.zip", "user/bios/internal.bin", "user/bios/external.bin"},
         "@/fw",
         "",
         2,
         "@/fw/console.zip",
         ""},
        // ...and without one to the next place.
        {{"fw/internal.bin", "user/bios/internal.bin", "user/bios/external.bin"},
         "@/fw",
         "",
         1,
         "@/user/bios/internal.bin",
         "@/user/bios/external.bin"},
        // Both the pair and the zip: the pair.
        {{"fw/internal.bin", "fw/external.bin", "fw/console.zip"},
         "@/fw",
         "",
         1,
         "@/fw/internal.bin",
         "@/fw/external.bin"},
        // A zip setting that does not open is tried as a folder and fails; the search goes on.
        {{"cwd/bios/internal.bin", "cwd/bios/external.bin"},
         "@/gone.zip",
         "",
         1,
         "bios/internal.bin",
         "bios/external.bin"},
        // The program folder itself, then the current folder.
        {{"prog/internal.bin", "prog/external.bin", "cwd/internal.bin", "cwd/external.bin"},
         "",
         "",
         1,
         "@/prog/./internal.bin",
         "@/prog/./external.bin"},
        {{"cwd/console.zip"}, "", "", 2, "./console.zip", ""},
        // The per-user bios folder comes before the current folder's.
        {{"cwd/bios/console.zip", "user/bios/console.zip"}, "", "", 2, "@/user/bios/console.zip", ""},
        // A folder called internal.bin is not a firmware file.
        {{"prog/bios/internal.bin/x", "prog/bios/external.bin"}, "", "", 0, "", ""},
        // Nothing anywhere; a cartridge without a folder part adds no place.
        {{}, "", "x.bin", 0, "", ""},
        // FIFOs (marked "|fifo") are no firmware files, and the search never waits on one.
        {{"fw/internal.bin|fifo", "fw/external.bin|fifo", "fw/console.zip|fifo", "user/bios/console.zip"},
         "@/fw",
         "",
         2,
         "@/user/bios/console.zip",
         ""},
        {{"fw/console.zip|fifo", "prog/bios/internal.bin", "prog/bios/external.bin"},
         "@/fw/console.zip",
         "",
         1,
         "@/prog/bios/internal.bin",
         "@/prog/bios/external.bin"},
    };
    const auto at = [&](const std::string &s) { return !s.empty() && s[0] == '@' ? r + s.substr(1) : s; };
    for (size_t i = 0; i < rows.size(); i++) {
        const row &c = rows[i];
        for (const char *sub : {"prog", "user", "cwd", "fw", "roms"})
            std::filesystem::remove_all(r + "/" + sub);
        std::filesystem::create_directories(prog);
        std::filesystem::create_directories(user);
        std::filesystem::create_directories(cwd);
        for (const std::string &f : c.files) {
            const size_t bar = f.find('|');
            const std::string path = r + "/" + f.substr(0, bar);
            std::filesystem::create_directories(std::filesystem::path(path).parent_path());
            if (bar != std::string::npos) {
                ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
            } else {
                ASSERT_TRUE(testfs::write_text(path, "x"));
            }
        }
        user_folders_set(prog.c_str(), user.c_str());
        scoped_cwd in(cwd);
        char first[firmware_path_size], second[firmware_path_size];
        testfs::time_limit limit(20);
        const int found = firmware_find_from(at(c.bios).c_str(), at(c.rom).c_str(), first, second);
        EXPECT_EQ(found, c.found) << "case " << i;
        if (c.found) {
            EXPECT_EQ(std::string(first), at(c.first)) << "case " << i;
        }
        if (c.found == 1) {
            EXPECT_EQ(std::string(second), at(c.second)) << "case " << i;
        }
    }
}

TEST(DesktopFirmware, IdentityTextsAndThePlacesSearched)
{
    // While the good dumps' CRCs are unknown (0), the CRCs are information, not a mismatch; the warning
    // keeps its exact wording for when they are known.
    struct row {
        uint32_t internal, external, known_internal, known_external;
        int kind;
        const char *text;
    };
    const row rows[] = {
        {0x1a2b3c4d, 0x5e6f7081, 0, 0, FIRMWARE_IDENTITY_UNKNOWN,
         "Firmware CRCs 1a2b3c4d, 5e6f7081 (no reference dumps known to this build)\n"},
        {0x1a2b3c4d, 0x5e6f7081, 0x1a2b3c4d, 0, FIRMWARE_IDENTITY_UNKNOWN,
         "Firmware CRCs 1a2b3c4d, 5e6f7081 (no reference dumps known to this build)\n"},
        {0x1a2b3c4d, 0x5e6f7081, 0x0badf00d, 0x00c0ffee, FIRMWARE_IDENTITY_MISMATCH,
         "Warning: firmware CRCs (1a2b3c4d, 5e6f7081) differ from the known good dumps (0badf00d, 00c0ffee)\n"},
        {0x1a2b3c4d, 0x5e6f7081, 0x1a2b3c4d, 0x00c0ffee, FIRMWARE_IDENTITY_MISMATCH,
         "Warning: firmware CRCs (1a2b3c4d, 5e6f7081) differ from the known good dumps (1a2b3c4d, 00c0ffee)\n"},
        {0x1a2b3c4d, 0x5e6f7081, 0x1a2b3c4d, 0x5e6f7081, FIRMWARE_IDENTITY_MATCH, ""},
    };
    for (const row &r : rows) {
        char text[160];
        EXPECT_EQ(firmware_identity_text(r.internal, r.external, r.known_internal, r.known_external, text, sizeof text),
                  r.kind);
        EXPECT_STREQ(text, r.text);
    }

    // The places searched, in the order firmware_find_from tries them.
    user_folders_set("/opt/pondrel/", "/home/u/.local/share/pondrel/pondrel/");
    const std::string tail = "  /opt/pondrel/bios\n  /home/u/.local/share/pondrel/pondrel/bios\n  bios\n"
                             "  /opt/pondrel/.\n  .\n";
    const std::string heading =
        "No handheld firmware found. Looked for internal.bin and external.bin, or console.zip, in:\n";
    struct places {
        const char *bios, *rom;
        std::string text;
    };
    const places cases[] = {
        {"", "", heading + tail},
        {"/fw", "/roms/x.bin", heading + "  /fw\n" + tail + "  /roms\n"},
        {"", "x.bin", heading + tail}, // a cartridge without a folder adds no place
        {"", "/x.bin", heading + tail + "  /\n"}, // at the root: the root
    };
    for (const places &c : cases) {
        static char text[firmware_places_text_size];
        firmware_places_text(c.bios, c.rom, text, sizeof text);
        EXPECT_EQ(std::string(text), c.text) << c.bios << " " << c.rom;
    }
    user_folders_set("", "");
}

TEST(DesktopFirmware, DroppedPathStandsForItsFolder)
{
    const std::pair<const char *, const char *> rows[] = {
        {"/roms/gc/internal.bin", "/roms/gc"},
        {"D:\\roms\\gc\\External.BIN", "D:\\roms\\gc"},
        {"internal.bin", "internal.bin"}, // nothing before it: tried unchanged
        {"/internal.bin", "/"}, // the root, not an empty path
        {"\\EXTERNAL.bin", "\\"},
        {"/roms/console.zip", "/roms/console.zip"},
        {"/roms/gc", "/roms/gc"},
        {"/roms/xinternal.bin", "/roms/xinternal.bin"},
        {"/roms/internal.bin.bak", "/roms/internal.bin.bak"},
    };
    for (const auto &[dropped, location] : rows) {
        char out[1100];
        firmware_drop_location(dropped, out, sizeof out);
        EXPECT_STREQ(out, location) << dropped;
    }
}

TEST(DesktopFirmware, UserPathsAndFolders)
{
    testfs::scoped_dir root("user-paths");
    const std::string r = root.path;
    std::filesystem::create_directories(r + "/prog/shots");
    std::filesystem::create_directories(r + "/cwd/here");
    std::filesystem::create_directories(r + "/prog/here");
    ASSERT_TRUE(testfs::write_text(r + "/prog/notes.txt", "x"));
    user_folders_set((r + "/prog/").c_str(), (r + "/user/").c_str());
    scoped_cwd in(r + "/cwd");

    struct row {
        const char *home, *profile, *path;
        std::string resolved;
    };
    const std::vector<row> rows = {
        {"/h", nullptr, "~", "/h"},
        {"/h", "C:\\Users\\player", "~/roms", "/h/roms"},
        {nullptr, "C:\\Users\\player", "~", "C:\\Users\\player"},
        {nullptr, "C:\\Users\\player", "~\\x", "C:\\Users\\player\\x"},
        {nullptr, nullptr, "~/x", "/x"},
        {"/h", nullptr, "~name", "~name"}, // not the home folder: a relative name
        {"/h", nullptr, "/abs/none", "/abs/none"}, // absolute, even when missing
        {"/h", nullptr, "D:\\x", "D:\\x"},
        {"/h", nullptr, "shots", r + "/prog/shots"}, // only the program folder has it
        {"/h", nullptr, "notes.txt", r + "/prog/notes.txt"},
        {"/h", nullptr, "here", "here"}, // the current folder has it too
        {"/h", nullptr, "missing", "missing"},
    };
    for (const row &c : rows) {
        scoped_env home("HOME", c.home), profile("USERPROFILE", c.profile);
        char out[1024];
        resolve_user_path(c.path, out, sizeof out);
        EXPECT_EQ(std::string(out), c.resolved) << c.path;
    }

    // The per-user folder follows XDG_DATA_HOME, else HOME, and is made by SDL; the program folder is the
    // test program's own.
    {
        scoped_env home("HOME", (r + "/home").c_str()), data("XDG_DATA_HOME", (r + "/data").c_str());
        user_folders_init();
        EXPECT_EQ(std::string(user_folder()), r + "/data/pondrel/pondrel/");
        EXPECT_TRUE(std::filesystem::is_directory(r + "/data/pondrel/pondrel"));
        const std::string self = std::filesystem::read_symlink("/proc/self/exe").parent_path().string() + "/";
        EXPECT_EQ(std::string(program_folder()), self);
    }
    {
        std::filesystem::create_directories(r + "/home");
        scoped_env home("HOME", (r + "/home").c_str()), data("XDG_DATA_HOME", nullptr);
        user_folders_init();
        EXPECT_EQ(std::string(user_folder()), r + "/home/.local/share/pondrel/pondrel/");
    }
}

TEST(DesktopFirmware, DropLoadsTheFirmwareAndRemembersWhereItCameFrom)
{
    testfs::scoped_dir root("firmware-drop");
    const std::string r = root.path;
    for (const char *sub : {"prog", "user", "cwd", "empty", "fw", "zips"})
        std::filesystem::create_directories(r + "/" + sub);
    std::vector<uint8_t> internal(4096, 0x00), external(1024, 0x11);
    ASSERT_TRUE(testfs::write_file(r + "/fw/internal.bin", internal));
    ASSERT_TRUE(testfs::write_file(r + "/fw/external.bin", external));
    ASSERT_TRUE(testfs::write_text(r + "/zips/console.zip", "not a zip archive"));
    user_folders_set((r + "/prog/").c_str(), (r + "/user/").c_str());
    scoped_cwd in(r + "/cwd");
    settings_defaults();
    settings_load_files((r + "/prog/").c_str(), (r + "/user/").c_str());
    console_init();

    struct row {
        std::string dropped;
        int loaded;
        const char *status;
        std::string bios;
    };
    const row rows[] = {
        {r + "/empty", 0, "NO FIRMWARE FOUND THERE", ""},
        {r + "/zips/console.zip", 0, "THAT FIRMWARE COULD NOT BE LOADED", ""},
        {r + "/zips", 0, "THAT FIRMWARE COULD NOT BE LOADED", ""},
        {r + "/fw/INTERNAL.BIN", 1, "", r + "/fw"},
    };
    for (const row &c : rows) {
        char status[firmware_status_size];
        testing::internal::CaptureStdout();
        EXPECT_EQ(firmware_drop(c.dropped.c_str(), status), c.loaded) << c.dropped;
        testing::internal::GetCapturedStdout();
        EXPECT_STREQ(status, c.status) << c.dropped;
        EXPECT_EQ(std::string(settings.bios), c.bios) << c.dropped;
    }
    // The program folder has no settings file to update: the per-user one names the firmware.
    EXPECT_EQ(testfs::read_text(r + "/user/pondrel.ini"), "bios = " + r + "/fw\n");
    EXPECT_FALSE(testfs::exists(r + "/prog/pondrel.ini"));
    console_unload_roms();
}

TEST(DesktopFirmware, MissingScreenTakesADropOrQuits)
{
    scoped_env video("SDL_VIDEODRIVER", "dummy");
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    SDL_Window *window = SDL_CreateWindow("pondrel", 0, 0, 400, 320, 0);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    SDL_Renderer *renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
    ASSERT_NE(renderer, nullptr) << SDL_GetError();

    testfs::scoped_dir root("firmware-screen");
    const std::string r = root.path;
    std::filesystem::create_directories(r + "/user");
    std::filesystem::create_directories(r + "/fw");
    ASSERT_TRUE(testfs::write_file(r + "/fw/internal.bin", std::vector<uint8_t>(4096, 0)));
    ASSERT_TRUE(testfs::write_file(r + "/fw/external.bin", std::vector<uint8_t>(1024, 0)));
    user_folders_set((r + "/prog/").c_str(), (r + "/user/").c_str());
    scoped_cwd in(r + "/user");
    settings_defaults();
    settings_load_files((r + "/prog/").c_str(), (r + "/user/").c_str());
    console_init();

    const auto push_drop = [](const std::string &path) {
        SDL_Event e{};
        e.type = SDL_DROPFILE;
        e.drop.file = SDL_strdup(path.c_str());
        SDL_PushEvent(&e);
    };
    // Escape quits without writing anything, even with a drop waiting behind it.
    SDL_Event escape{};
    escape.type = SDL_KEYDOWN;
    escape.key.keysym.sym = SDLK_ESCAPE;
    SDL_PushEvent(&escape);
    EXPECT_EQ(firmware_missing_screen(renderer), 0);
    EXPECT_FALSE(testfs::exists(r + "/user/pondrel.ini"));
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);

    // A drop that finds nothing keeps the screen up; the next one loads and is remembered.
    push_drop(r + "/user");
    push_drop(r + "/fw/external.bin");
    testing::internal::CaptureStdout();
    EXPECT_EQ(firmware_missing_screen(renderer), 1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::string(settings.bios), r + "/fw");
    EXPECT_EQ(testfs::read_text(r + "/user/pondrel.ini"), "bios = " + r + "/fw\n");

    console_unload_roms();
    overlay_release(renderer);
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
    SDL_Quit();
}

TEST(DesktopPacing, PeriodicSaveAutoPressAndWindowSize)
{
    // The 30 s save: due when the tick reaches the deadline, also across the tick counter's wrap.
    struct save_row {
        uint32_t now, next;
        int due;
        uint32_t next_after;
    };
    const save_row saves[] = {
        {999, 1000, 0, 1000},
        {1000, 1000, 1, 31000},
        {5000, 1000, 1, 35000},
        {0xFFFFFFF0u, 0x10, 0, 0x10}, // just before the wrap: not yet
        {0x20, 0xFFFFFFF0u, 1, 0x20 + 30000}, // just after it: due
    };
    for (const save_row &r : saves) {
        uint32_t next = r.next;
        EXPECT_EQ(nvram_save_due(r.now, &next), r.due) << r.now;
        EXPECT_EQ(next, r.next_after) << r.now;
    }

    // The auto-press armed at frame 10: B off from the start, A held from frame 10 through 17.
    int auto_press = 10;
    EXPECT_EQ(auto_press_buttons(0x101, 9, &auto_press), 0x001);
    for (int f = 10; f < 17; f++)
        EXPECT_EQ(auto_press_buttons(0x100, f, &auto_press), 0x080) << f;
    EXPECT_EQ(auto_press_buttons(0x001, 17, &auto_press), 0x081);
    EXPECT_EQ(auto_press, -1);
    EXPECT_EQ(auto_press_buttons(0x100, 18, &auto_press), 0x100);

    // The window size factor: the setting, else what fits 85 % of the desktop, else 4.
    const int sizes[][4] = {
        {3, 1280, 720, 3}, {0, 0, 0, 4}, {0, 1280, 720, 3}, {-2, 1920, 1080, 5}, {0, 400, 300, 1}, {0, 2560, 1600, 8},
    };
    for (const auto &s : sizes)
        EXPECT_EQ(window_scale(s[0], s[1], s[2]), s[3]) << s[0] << " " << s[1] << "x" << s[2];

    // The first window within the desktop's usable area: the largest whole factor that fits, at least 1;
    // a factor that fits, or an area not known, stays as given.
    const int fitting[][4] = {
        {50, 1280, 1024, 6}, {6, 1280, 1024, 6}, {7, 1280, 1024, 6}, {4, 1920, 1040, 4}, {10, 1920, 1040, 6},
        {3, 1280, 470, 2},   {5, 150, 100, 1},   {50, 0, 0, 50},     {2, -1, 900, 2},
    };
    for (const auto &f : fitting)
        EXPECT_EQ(window_scale_fitting(f[0], f[1], f[2]), f[3]) << f[0] << " " << f[1] << "x" << f[2];
}
