// The desktop program's settings: the key table read from settings lines and from the command line, the
// usage text, and the rewriting of the settings files in blocks.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "frontend/bindings.h"
#include "frontend/settings.h"
#include "frontend/settings_file.h"
#include "frontend/status.h"
#include "platform/file_replace.h"
#include "support/files.h"
#include "support/scoped_env.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

// One field of the record (or of the tables the keys write) as text, so that tables of cases can name it.
std::string field(const std::string &name)
{
    // Shared by the lambdas that capture it by reference. That holds because the map is built anew
    // on each call and the chosen lambda runs before the function returns.
    char buf[64];
    // The lambdas read the globals when called, so the result is the value at that moment. A new
    // field needs an entry here before a table of cases can name it.
    const std::map<std::string, std::function<std::string()>> fields = {
        {"rom", [] { return std::string(settings.rom); }},
        {"cart2", [] { return std::string(settings.cart2); }},
        {"bios", [] { return std::string(settings.bios); }},
        {"renderer", [] { return std::string(settings.renderer); }},
        {"modem", [] { return std::string(settings.modem); }},
        {"phonebook", [] { return std::string(settings.phonebook); }},
        {"screenshot_dir", [] { return std::string(settings.screenshot_dir); }},
        {"scale", [] { return std::to_string(settings.scale); }},
        {"fullscreen", [] { return std::to_string(settings.fullscreen); }},
        {"scale_mode", [] { return std::to_string(settings.scale_mode); }},
        {"palette", [] { return std::to_string(settings.palette); }},
        {"ghosting", [] { return std::to_string(settings.ghosting); }},
        {"grid", [] { return std::to_string(settings.grid); }},
        {"grid_alpha", [] { return std::to_string(settings.grid_alpha); }},
        {"vsync", [] { return std::to_string(settings.vsync); }},
        {"nvram", [] { return std::to_string(settings.nvram); }},
        {"noise", [] { return std::to_string(settings.noise); }},
        {"volume", [] { return std::to_string(settings.volume); }},
        {"audio_latency", [] { return std::to_string(settings.audio_latency); }},
        {"cpu_clock", [] { return std::to_string(settings.cpu_clock); }},
        {"pause_on_focus_loss", [] { return std::to_string(settings.pause_on_focus_loss); }},
        {"custom_palette_set", [] { return std::to_string(settings.custom_palette_set); }},
        {"autostart", [] { return std::to_string(settings.autostart); }},
        {"speed",
         [&] {
             // %g drops trailing zeros, so the expected texts are "4" and "0.1", not "4.000000".
             std::snprintf(buf, sizeof buf, "%g", settings.speed);
             return std::string(buf);
         }},
        {"pointer_hide",
         [&] {
             std::snprintf(buf, sizeof buf, "%g", settings.pointer_hide);
             return std::string(buf);
         }},
        {"pointer_speed",
         [&] {
             std::snprintf(buf, sizeof buf, "%g", settings.pointer_speed);
             return std::string(buf);
         }},
        {"custom_palette",
         [&] {
             // Each colour is padded to six digits, so a colour of 1 reads back as "000001".
             std::snprintf(buf, sizeof buf, "%06X,%06X,%06X,%06X,%06X", custom_palette[0], custom_palette[1],
                           custom_palette[2], custom_palette[3], custom_palette[4]);
             return std::string(buf);
         }},
        {"key_up",
         [&] {
             key_binding_text(CONTROL_UP, buf, sizeof buf);
             return std::string(buf);
         }},
        {"key_fastforward",
         [&] {
             key_binding_text(CONTROL_FASTFORWARD, buf, sizeof buf);
             return std::string(buf);
         }},
        {"pad_a",
         [&] {
             pad_binding_text(CONTROL_A, buf, sizeof buf);
             return std::string(buf);
         }},
        {"hotkey_save_state",
         [&] {
             hotkey_text(&hotkeys[HOTKEY_SAVE_STATE], buf, sizeof buf);
             return std::string(buf);
         }},
        {"hotkey_quit",
         [&] {
             hotkey_text(&hotkeys[HOTKEY_QUIT], buf, sizeof buf);
             return std::string(buf);
         }},
    };
    auto it = fields.find(name);
    if (it == fields.end()) {
        // A fatal assertion cannot be used in a function that returns a value. The failure is
        // recorded and "?" handed back, so the caller's comparison most likely fails too and the
        // test goes on.
        ADD_FAILURE() << "no field " << name;
        return "?";
    }
    return it->second();
}

// The bindings and the hotkeys are tables of their own beside the settings record, so each needs
// its own call; leaving one out would carry a binding from one case into the next.
void reset_all()
{
    settings_defaults();
    bindings_defaults();
    hotkeys_defaults();
}

struct output {
    std::string out, err;
};

// Settings, bindings and hotkeys are global, so each test begins from the defaults. The fault is
// disarmed in TearDown as well, because an assertion may end a test between arming it and
// disarming it.
struct Settings : ::testing::Test {
    testfs::scoped_dir dir{"desktop-settings"};
    void SetUp() override { reset_all(); }
    void TearDown() override { file_replace_inject_fault(FILE_FAULT_NONE); }

    // Reads `text` as a settings file; returns what it printed.
    output load(const std::string &text, const std::string &name = "pondrel.ini")
    {
        // Nothing is reset here: a load goes on top of the present values, as a second settings
        // file would. Tests that need a clean start call reset_all first. The file is overwritten
        // each time, unless another name is given.
        std::string path = dir / name;
        EXPECT_TRUE(testfs::write_text(path, text));
        CaptureStdout();
        CaptureStderr();
        settings_load_file(path.c_str());
        output o;
        o.out = GetCapturedStdout();
        o.err = GetCapturedStderr();
        return o;
    }
};

// Runs the command-line walk over "pondrel" and `args`.
struct command_result {
    // -1 means that the program goes on, 0 that help was printed, and 2 that an option was wrong.
    int status;
    std::string out, err;
};

// With apply at 0 the walk still finds help and bad options but stores nothing; with 1 it stores
// the values too.
command_result command_line(const std::vector<std::string> &args, int apply = 1)
{
    std::vector<std::string> copies = {"pondrel"};
    copies.insert(copies.end(), args.begin(), args.end());
    std::vector<char *> argv;
    // The pointers lead into the strings of copies, so copies must be complete before this loop: a
    // later insertion could move the strings. data() gives the writable text that a char * argv
    // needs.
    for (std::string &s : copies)
        argv.push_back(s.data());
    // An argv ends with a null pointer that argc does not count, which is why the count passed
    // below comes from copies.
    argv.push_back(nullptr);
    CaptureStdout();
    CaptureStderr();
    int status = settings_command_line(static_cast<int>(copies.size()), argv.data(), apply);
    command_result r;
    r.status = status;
    r.out = GetCapturedStdout();
    r.err = GetCapturedStderr();
    return r;
}

// ---- settings lines -------------------------------------------------------------------------------------

TEST_F(Settings, SettingsLinesSetClampAndParseEachKey)
{
    struct line_case {
        const char *text; // one or more lines
        const char *field;
        const char *expected;
    };
    // Numbers are read from the front of the text and the rest is dropped: "1.5x" is 1.5, while
    // "fast" is 0 and then clamped to 0.1. A scale too large for an int stops at 2147483647. For
    // the clock, 5.5296 is taken as MHz and becomes 5529600, 3000000 is taken as Hz, and zero,
    // negative or unreadable values give the default of 4915200.
    const line_case cases[] = {
        // booleans: an empty value is true; 0, off, no, false in any case are false
        {"grid =\n", "grid", "1"},
        {"grid = on\ngrid = off\n", "grid", "0"},
        {"grid = NO\n", "grid", "0"},
        {"grid = 1\ngrid = 0\n", "grid", "0"},
        {"grid = 2\n", "grid", "1"},
        {"vsync = False\n", "vsync", "0"},
        {"vsync = yes\n", "vsync", "1"},
        {"noise = OFF\n", "noise", "0"},
        {"autostart = no\n", "autostart", "0"},
        {"pause-on-focus-loss = true\n", "pause_on_focus_loss", "1"},
        {"pause_on_focus_loss = on\n", "pause_on_focus_loss", "1"},
        {"fullscreen = on\n", "fullscreen", "1"},
        {"nvram = off\n", "nvram", "0"},
        {"no_nvram = 1\n", "nvram", "0"},
        {"no-nvram = off\n", "nvram", "1"},
        // numbers: clamped where the key says so, stored as they are otherwise
        {"ghosting = 120\n", "ghosting", "90"},
        {"ghosting = -5\n", "ghosting", "0"},
        {"ghosting = 45%\n", "ghosting", "45"},
        {"ghosting = abc\n", "ghosting", "0"},
        {"speed = 0\n", "speed", "0.1"},
        {"speed = 9\n", "speed", "4"},
        {"speed = 1.5x\n", "speed", "1.5"},
        {"speed = fast\n", "speed", "0.1"},
        {"pointer_speed = 10\n", "pointer_speed", "5"},
        {"pointer-speed = 0.1\n", "pointer_speed", "0.2"},
        {"pointer_hide = -1\n", "pointer_hide", "0"},
        {"pointer-hide = 2.5\n", "pointer_hide", "2.5"},
        {"volume = 150\n", "volume", "150"},
        {"volume = -7\n", "volume", "-7"},
        {"grid_alpha = 999\n", "grid_alpha", "999"},
        {"grid-alpha = -3\n", "grid_alpha", "-3"},
        {"audio-latency = 120\n", "audio_latency", "120"},
        {"audio_latency = 20ms\n", "audio_latency", "20"},
        {"scale = 3\n", "scale", "3"},
        {"scale = -2\n", "scale", "-2"},
        {"scale = x\n", "scale", "0"},
        {"scale = 99999999999\n", "scale", "2147483647"},
        // the CPU clock's words, MHz and Hz
        {"cpu_clock = ALT\n", "cpu_clock", "5529600"},
        {"cpu-clock = 5.5296\n", "cpu_clock", "5529600"},
        {"cpu_clock = 4.9152\n", "cpu_clock", "4915200"},
        {"cpu_clock = 5\n", "cpu_clock", "5000000"},
        {"cpu_clock = 3000000\n", "cpu_clock", "3000000"},
        {"cpu_clock = 0\n", "cpu_clock", "4915200"},
        {"cpu_clock = abc\n", "cpu_clock", "4915200"},
        {"cpu_clock = alt\ncpu_clock = Default\n", "cpu_clock", "4915200"},
        {"cpu_clock = -3\n", "cpu_clock", "4915200"},
        // enumerations: any case; an unknown word keeps the field
        {"scale_mode = Fit\n", "scale_mode", "2"},
        {"scale-mode = STRETCH\n", "scale_mode", "3"},
        {"scale_mode = sharp\nscale_mode = huge\n", "scale_mode", "1"},
        {"palette = LCD\n", "palette", "2"},
        {"palette = custom\n", "palette", "3"},
        {"palette = green\npalette = purple\n", "palette", "1"},
        // texts: cut to their fields; comments only after white space
        {"modem = host # primary\n", "modem", "host"},
        {"modem = host#primary\n", "modem", "host#primary"},
        {"modem = 50 ; loud\n", "modem", "50"},
        {"modem = a\t;b\n", "modem", "a"},
        {"modem = # nothing\n", "modem", ""},
        {"modem =#x\n", "modem", "#x"},
        {"modem = a = b\n", "modem", "a = b"},
        {"modem =\n", "modem", ""},
        {"renderer = opengl\n", "renderer", "opengl"},
        {"rom = /games/a b.bin\n", "rom", "/games/a b.bin"},
        {"cart2=second.zip\n", "cart2", "second.zip"},
        {"bios = C:\\Firmware\n", "bios", "C:\\Firmware"},
        {"screenshot-dir = shots\n", "screenshot_dir", "shots"},
        {"screenshot_dir = pics\n", "screenshot_dir", "pics"},
        // the line's own form: blanks anywhere, CR LF, sections, the last of several lines wins
        {"  \t ghosting\t =   30   \n", "ghosting", "30"},
        {"ghosting = 30\r\n", "ghosting", "30"},
        {"[display]\nghosting = 10\n[sound]\n", "ghosting", "10"},
        {"ghosting = 10\n# ghosting = 20\n; ghosting = 30\nghosting 40\n", "ghosting", "10"},
        {"ghosting = 10\nghosting = 20\n", "ghosting", "20"},
        {"ghosting = 10", "ghosting", "10"},
    };
    for (const line_case &c : cases) {
        // Without a reset a value left by the case before could satisfy this one, as several cases
        // in a row expect the same result.
        reset_all();
        output o = load(c.text);
        EXPECT_EQ(field(c.field), c.expected) << c.text;
        // Values that are clamped, cut or not understood pass without a message; none of these
        // lines may print one.
        EXPECT_EQ(o.err, "") << c.text;
    }
}

TEST_F(Settings, TextValuesAreCutToTheirFields)
{
    // Of 100 characters 63 are kept, and of 300 characters 255.
    std::string line = "renderer = " + std::string(100, 'r') + "\nmodem = " + std::string(300, 'm') + "\n";
    load(line);
    EXPECT_EQ(field("renderer"), std::string(63, 'r'));
    EXPECT_EQ(field("modem"), std::string(255, 'm'));
}

// A cartridge path is never cut (the shorter path would name another file, and share its save states): a longer
// one is refused with a message naming the setting, from a settings file and from the command line alike.
TEST_F(Settings, CartridgePathsLongerThanTheirFieldsAreRefused)
{
    // The two lengths sit on either side of the limit: 1023 characters are stored whole, 1024 are
    // refused.
    const std::string longest(1023, 'x'), longer(1024, 'y');
    output o = load("rom = " + longest + "\ncart2 = " + longest + "\n");
    EXPECT_EQ(field("rom"), longest);
    EXPECT_EQ(field("cart2"), longest);
    EXPECT_EQ(o.err, "");

    o = load("rom = " + longer + "\ncart2 = " + longer + "\nvolume = 33\n");
    // A refused path leaves the earlier one in place instead of clearing it, and the lines after
    // it are still read, as volume shows.
    EXPECT_EQ(field("rom"), longest);
    EXPECT_EQ(field("cart2"), longest);
    EXPECT_EQ(field("volume"), "33");
    EXPECT_EQ(o.err, "rom: longer than 1023 characters, not used\ncart2: longer than 1023 characters, not used\n");

    command_result r = command_line({longer});
    // A path that is too long is not a usage error: the status stays -1 and the program goes on
    // with the cartridge it had.
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(field("rom"), longest);
    EXPECT_EQ(r.err, "rom: longer than 1023 characters, not used\n");
    r = command_line({"--rom=" + longer, "--cart2", longer});
    EXPECT_EQ(field("rom"), longest);
    EXPECT_EQ(r.err, "rom: longer than 1023 characters, not used\ncart2: longer than 1023 characters, not used\n");
}

// Lines are read with a cap: a file without line ends cannot fill the memory. A longer line is skipped and the
// skipping reported once; only the first unknown keys are named (without their control bytes), then counted.
TEST_F(Settings, LinesHaveACapAndUnknownKeysAreNamedAFewTimes)
{
    std::string path = dir / "pondrel.ini";
    // The grid line is 7 + 70000 characters, above the cap of 65536, so grid keeps its default.
    // The unknown key holds escape sequences that would act on a terminal if printed raw; the
    // message has to show them as \x1B and the like, and bytes above ASCII in the same way.
    std::string text = "volume = 40\n" + std::string("grid = ") + std::string(70000, 'x') + "\n" +
                       "\x1b]0;owned\x07\x1b[2J\xc3\xa9 = 1\n";
    // Together with the key above these make seven unknown settings. Five are named and the other
    // two only counted.
    for (int i = 0; i < 6; i++)
        text += "unknown" + std::to_string(i) + " = 1\n";
    // The run of semicolons would be a comment, yet it is over the cap and counts as the second
    // skipped line. The last line must apply even though no line feed follows it.
    text += "ghosting = 20\n" + std::string(200000, ';') + "\nscale = 3"; // the last line without its line feed
    output o = load(text);
    EXPECT_EQ(field("volume"), "40");
    EXPECT_EQ(field("grid"), "0");
    EXPECT_EQ(field("ghosting"), "20");
    EXPECT_EQ(field("scale"), "3");
    // The messages about unknown keys come in file order, and the two totals follow after the last
    // line has been read.
    EXPECT_EQ(o.err, path + ": unknown setting '\\x1B]0;owned\\x07\\x1B[2J\\xC3\\xA9'\n" + path +
                         ": unknown setting 'unknown0'\n" + path + ": unknown setting 'unknown1'\n" + path +
                         ": unknown setting 'unknown2'\n" + path + ": unknown setting 'unknown3'\n" + path +
                         ": 2 more unknown settings\n" + path + ": 2 lines longer than 65536 characters skipped\n");
}

TEST_F(Settings, LongLinesAreReadWholeNotInPieces)
{
    // A phone book as long as its field, on one line far longer than any line buffer, is one value; a longer
    // one is cut to the field, and the lines after it still apply.
    std::string book;
    // Entries carry the length reached so far, such as "5551100=host0.example:23," for the first,
    // so a lost or repeated piece would change the text. The loop passes 2047 characters, and the
    // resize cuts to that length exactly.
    while (book.size() < 2047)
        book +=
            "5551" + std::to_string(100 + book.size() % 900) + "=host" + std::to_string(book.size()) + ".example:23,";
    book.resize(2047);
    output o = load("phonebook = " + book + "\nvolume = 33\n");
    EXPECT_EQ(field("phonebook"), book);
    EXPECT_EQ(field("volume"), "33");
    EXPECT_EQ(o.err, "");

    reset_all();
    // Unlike the cartridge paths, a phone book that is too long is shortened without a message.
    o = load("phonebook = " + book + "tail-beyond-the-field\nghosting = 12\n");
    EXPECT_EQ(field("phonebook"), book);
    EXPECT_EQ(field("ghosting"), "12");
    EXPECT_EQ(o.err, "");
}

TEST_F(Settings, CustomPaletteNeedsAllFiveColoursAndDoesNotSelectIt)
{
    // The list takes an optional 0x, blanks around the commas and either case. 1FFFFFF has a bit
    // too many and keeps its low 24 bits, FFFFFF. The flag says that a custom palette exists,
    // while palette stays 0 until it is chosen.
    load("palette_custom = 0x102030, 405060,0x708090,A0B0C0,1FFFFFF\n");
    EXPECT_EQ(field("custom_palette"), "102030,405060,708090,A0B0C0,FFFFFF");
    EXPECT_EQ(field("custom_palette_set"), "1");
    EXPECT_EQ(field("palette"), "0");

    reset_all();
    // A short list is dropped as a whole: the five default greys stay, not three new colours mixed
    // with two old ones, and the flag stays 0.
    load("palette-custom = 111111,222222,333333\n");
    EXPECT_EQ(field("custom_palette"), "000000,404040,808080,B8B8B8,FFFFFF");
    EXPECT_EQ(field("custom_palette_set"), "0");
}

TEST_F(Settings, BindingKeysReachTheBindingTablesAndHotkeys)
{
    // "fast-forward" reaches the control called fastforward, and control names match in any case.
    // "none" inside a list is skipped, so "w, none , Up" gives W and Up. Modifiers may have blanks
    // around the plus.
    output o = load("key-fast-forward = Space\n"
                    "key_UP = w, none , Up\n"
                    "pad_a = none,joy1\n"
                    "hotkey-save-state = ctrl+ shift+F1\n"
                    "HOTKEY_QUIT = Alt+Q\n" // keys are case-sensitive: the prefix is not "hotkey_"
                    "hotkey_Quit = Alt+Q\n"); // but hotkey names are not
    EXPECT_EQ(field("key_fastforward"), "Space");
    EXPECT_EQ(field("key_up"), "W,Up");
    EXPECT_EQ(field("pad_a"), "joy1");
    EXPECT_EQ(field("hotkey_save_state"), "Ctrl+Shift+F1");
    EXPECT_EQ(field("hotkey_quit"), "Alt+Q");
    std::string path = dir / "pondrel.ini";
    EXPECT_EQ(o.err, path + ": unknown setting 'HOTKEY_QUIT'\n");
}

TEST_F(Settings, UnknownKeysAreReportedAndTheRestIsRead)
{
    std::string path = dir / "pondrel.ini";
    output o = load("Scale_Mode = fit\n"
                    "hotkey_jump = F1\n"
                    "key_jump = Up\n"
                    "pad-jump = a\n"
                    "hotkey_quit = Ctrl+NoSuchKey\n"
                    "no equals sign here\n"
                    "volume = 40\n");
    // A known hotkey with a key that does not exist gets a message of its own, without the file's
    // path, and remains unbound. The line without an equals sign passes in silence.
    EXPECT_EQ(o.err, path + ": unknown setting 'Scale_Mode'\n" + path + ": unknown setting 'hotkey_jump'\n" + path +
                         ": unknown setting 'key_jump'\n" + path + ": unknown setting 'pad-jump'\n" +
                         "unknown key 'Ctrl+NoSuchKey' for hotkey_quit\n");
    EXPECT_EQ(o.out, "Loaded settings from " + path + "\n");
    EXPECT_EQ(field("scale_mode"), "0");
    EXPECT_EQ(field("volume"), "40");
    EXPECT_EQ(field("hotkey_quit"), "none");
}

TEST_F(Settings, MissingOrUnreadableFilesAreSkippedInSilence)
{
    std::string blocker = dir / "blocker";
    ASSERT_TRUE(testfs::write_text(blocker, "a regular file where a folder belongs\n"));
    ASSERT_EQ(mkdir((dir / "folder.ini").c_str(), 0755), 0);
    // Three ways to have no file: the name is missing, its parent is a regular file, or the name
    // is a folder. The last differs from the others because a folder can be opened for reading on
    // some systems and fails only when it is read.
    for (const std::string &path : {dir / "missing.ini", blocker + "/pondrel.ini", dir / "folder.ini"}) {
        CaptureStdout();
        CaptureStderr();
        settings_load_file(path.c_str());
        EXPECT_EQ(GetCapturedStdout(), "") << path;
        EXPECT_EQ(GetCapturedStderr(), "") << path;
    }
}

TEST_F(Settings, TheUserFileOverridesTheProgramFileAndTheCommandLineBoth)
{
    ASSERT_EQ(mkdir((dir / "program").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir / "user").c_str(), 0755), 0);
    std::string program = dir / "program/", user = dir / "user/";
    ASSERT_TRUE(testfs::write_text(program + "pondrel.ini", "volume = 10\nghosting = 20\ngrid = on\n"));
    ASSERT_TRUE(testfs::write_text(user + "pondrel.ini", "volume = 30\nghosting = 40\n"));
    CaptureStdout();
    // The program's file is read first and the user's second, so a key in both ends with the
    // user's value: volume goes from 10 to 30. A key that only the program's file has, here grid,
    // keeps that value.
    settings_load_files(program.c_str(), user.c_str());
    EXPECT_EQ(GetCapturedStdout(),
              "Loaded settings from " + program + "pondrel.ini\nLoaded settings from " + user + "pondrel.ini\n");
    EXPECT_EQ(std::string(settings_program_file()), program + "pondrel.ini");
    EXPECT_EQ(std::string(settings_user_file()), user + "pondrel.ini");
    EXPECT_EQ(field("volume"), "30");
    EXPECT_EQ(field("grid"), "1");
    // The command line is applied after both files, so 50 replaces the 40 of the user's file, and
    // volume, which is not named, stays at 30.
    command_result r = command_line({"--ghosting", "50"});
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(field("ghosting"), "50");
    EXPECT_EQ(field("volume"), "30");

    // A folder that could not be obtained is empty: the file name then stands alone. A folder blocked by a
    // regular file has no settings file.
    std::string blocker = dir / "blocker";
    ASSERT_TRUE(testfs::write_text(blocker, "x"));
    reset_all();
    CaptureStdout();
    // A null folder is accepted and treated like an empty one.
    settings_load_files(nullptr, (blocker + "/").c_str());
    std::string out = GetCapturedStdout();
    EXPECT_EQ(std::string(settings_program_file()), "pondrel.ini");
    // Only the blocked path is looked for: the bare "pondrel.ini" is relative, and whether such a
    // file exists depends on the directory the tests are run from.
    EXPECT_EQ(out.find(blocker), std::string::npos);
}

// ---- command line ---------------------------------------------------------------------------------------

TEST_F(Settings, CommandLineAppliesTheSameTable)
{
    // rom is checked in each case because it shows how the arguments were divided: a word wrongly
    // taken as a flag's value would be missing there, and a value wrongly left over would turn up
    // as the cartridge.
    struct cl_case {
        std::vector<std::string> args;
        const char *field;
        const char *expected;
        const char *rom; // the cartridge path afterwards
    };
    // "--grid game.bin" and "--grid off" differ only in the second word, which is taken as a value
    // when it reads as a boolean. "--no-nvram off" negates twice and leaves nvram on. In "--scale
    // --fullscreen" the second word is the value, read as the number 0, so fullscreen stays off.
    const cl_case cases[] = {
        {{"--volume=70"}, "volume", "70", ""},
        {{"--volume", "70"}, "volume", "70", ""},
        {{"--fullscreen"}, "fullscreen", "1", ""},
        {{"--fullscreen", "--fullscreen=off"}, "fullscreen", "0", ""},
        {{"--nvram=off"}, "nvram", "0", ""},
        {{"--no-nvram"}, "nvram", "0", ""},
        {{"--pause-on-focus-loss", "game.bin"}, "pause_on_focus_loss", "1", "game.bin"},
        {{"--grid", "game.bin"}, "grid", "1", "game.bin"},
        // a bare "off" (or "on") after a value-less flag is the flag's value, not a cartridge path
        {{"--grid", "off"}, "grid", "0", ""},
        {{"--fullscreen", "OFF", "game.bin"}, "fullscreen", "0", "game.bin"},
        {{"--nvram", "off"}, "nvram", "0", ""},
        {{"--no-nvram", "off"}, "nvram", "1", ""},
        {{"--grid", "on"}, "grid", "1", ""},
        // any other option takes the next argument, whatever it looks like
        {{"--scale", "--fullscreen"}, "scale", "0", ""},
        {{"--scale", "--fullscreen"}, "fullscreen", "0", ""},
        {{"--no_nvram", "game.bin"}, "nvram", "0", ""},
        {{"--pause_on_focus_loss", "0"}, "pause_on_focus_loss", "0", ""},
        {{"--modem", "-x"}, "modem", "-x", ""},
        // cartridge paths: anything not beginning with "--"; the last one wins
        {{"first.bin", "second.zip"}, "rom", "second.zip", "second.zip"},
        {{"-x"}, "rom", "-x", "-x"},
        {{"--rom=a.bin", "b.bin"}, "rom", "b.bin", "b.bin"},
        // values after "=" may hold "=" or be empty; hyphen forms and words
        {{"--modem=a=b:23"}, "modem", "a=b:23", ""},
        {{"--modem="}, "modem", "", ""},
        {{"--cpu-clock", "alt"}, "cpu_clock", "5529600", ""},
        {{"--cpu_clock=5"}, "cpu_clock", "5000000", ""},
        {{"--scale-mode", "fit"}, "scale_mode", "2", ""},
        {{"--palette-custom=1,2,3,4,5"}, "custom_palette", "000001,000002,000003,000004,000005", ""},
        {{"--key-up=W"}, "key_up", "W", ""},
        {{"--pad-a", "none"}, "pad_a", "", ""},
        {{"--hotkey-quit", "Ctrl+Q"}, "hotkey_quit", "Ctrl+Q", ""},
        {{"--speed", "9"}, "speed", "4", ""},
        {{"--grid="}, "grid", "1", ""},
    };
    for (const cl_case &c : cases) {
        reset_all();
        std::string shown;
        // Joins the arguments for the failure messages, since a case has no name of its own.
        for (const std::string &a : c.args)
            shown += a + " ";
        command_result r = command_line(c.args);
        EXPECT_EQ(r.status, -1) << shown << r.err;
        EXPECT_EQ(field(c.field), c.expected) << shown;
        EXPECT_EQ(field("rom"), c.rom) << shown;
        EXPECT_EQ(r.out + r.err, "") << shown;
    }
}

TEST_F(Settings, CommandLineErrorsAndHelpEndTheProgram)
{
    struct error_case {
        std::vector<std::string> args;
        int status;
        std::string out, err;
    };
    // Taken once from the function itself, so the cases compare what is printed with the current
    // text and need no change when an option is added.
    const std::string usage = usage_text();
    // The walk goes from left to right and ends at the first help or error: "-h --bogus" prints
    // the usage, "--bogus=1 --help" the error. A lone "--bogus" is said to need a value because
    // that is found out before the name is looked up. Long names are cut to 127 characters in the
    // message, and only the bare "--help" asks for help.
    const error_case cases[] = {
        {{"--help"}, 0, usage, ""},
        {{"-h", "--bogus"}, 0, usage, ""},
        {{"--volume=5", "game.bin", "--help"}, 0, usage, ""},
        {{"--bogus"}, 2, "", "option --bogus needs a value\n"},
        {{"--volume"}, 2, "", "option --volume needs a value\n"},
        {{"--bogus=1"}, 2, "", "unknown option --bogus\n"},
        {{"--bogus", "1"}, 2, "", "unknown option --bogus\n"},
        {{"--bogus=1", "--help"}, 2, "", "unknown option --bogus\n"},
        {{"--Scale_Mode=fit"}, 2, "", "unknown option --Scale_Mode\n"},
        {{"--hotkey-jump=F1"}, 2, "", "unknown option --hotkey-jump\n"},
        {{"--key_jump", "Up"}, 2, "", "unknown option --key_jump\n"},
        {{"--" + std::string(200, 'k') + "=1"}, 2, "", "unknown option --" + std::string(127, 'k') + "\n"},
        {{"--help=1"}, 2, "", "unknown option --help\n"},
    };
    // Both passes must give the same status and text, so that whichever runs first can end the
    // program.
    for (int apply = 0; apply <= 1; apply++) {
        for (const error_case &c : cases) {
            reset_all();
            command_result r = command_line(c.args, apply);
            EXPECT_EQ(r.status, c.status) << c.args[0];
            EXPECT_EQ(r.out, c.out) << c.args[0];
            EXPECT_EQ(r.err, c.err) << c.args[0];
        }
    }
}

TEST_F(Settings, TheEarlyPassChangesNothing)
{
    // The walk still has to divide the arguments as the later pass does, yet the hotkey value
    // "Nonsense" draws no message, because values are not parsed when apply is 0. The checks below
    // expect the defaults, volume 80 among them.
    command_result r = command_line({"--volume=5", "--grid", "off", "game.bin", "--hotkey-quit", "Nonsense"}, 0);
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_EQ(field("volume"), "80");
    EXPECT_EQ(field("rom"), "");
    EXPECT_EQ(field("hotkey_quit"), "none");
}

TEST_F(Settings, UsageTextKeepsItsColumns)
{
    std::vector<std::string> lines = testfs::lines_of(usage_text());
    // The fixed indexes below depend on this count. Adding an option moves the lines after it, so
    // the count, the loop's bounds and the single indexes have to change together.
    ASSERT_EQ(lines.size(), 38u);
    EXPECT_EQ(lines[0], "pondrel 1.1.0 - handheld console emulator");
    EXPECT_EQ(lines[2], "usage: pondrel [options] [game.bin | game.zip]");
    EXPECT_EQ(lines[30], "All options can also go in pondrel.ini next to the program as key=value lines.");
    EXPECT_EQ(lines[37], "      Esc, right click or Back+Start on a controller = emulator menu");
    EXPECT_EQ(std::string(usage_text()).back(), '\n');
    for (size_t i = 4; i <= 28; i++) {
        const std::string &l = lines[i];
        // Searching backwards from position 0 can match only at the start, which makes rfind a
        // test for a prefix.
        if (l.rfind("  --", 0) == 0) {
            // An option shorter than its column is padded to it; a longer one runs on.
            if (l.substr(2, 22).find("  ") != std::string::npos) {
                // Two blanks in a row within columns 2 to 23 mean that the option was padded. Its
                // description must then begin at column 24, with a blank at 23.
                EXPECT_TRUE(l.size() > 24 && l[23] == ' ' && l[24] != ' ') << l;
            }
        } else {
            // Continuation lines are indented by exactly 24 blanks: the first check demands at
            // least that many, the next one that there are no more.
            EXPECT_EQ(l.rfind(std::string(24, ' '), 0), 0u) << l; // a continuation line
            EXPECT_NE(l[24], ' ') << l;
        }
    }
    EXPECT_NE(std::string(usage_text()).find("  --phonebook N=H:P,... map dialled numbers to hosts, e.g. 5551234="),
              std::string::npos);
}

#ifdef PONDREL_DESKTOP_PATH
// Passes over the entries "." and "..", which a folder lists even when it holds nothing. A folder
// that cannot be opened also counts as empty, so the caller must know that it exists.
bool folder_is_empty(const std::string &path)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(path.c_str())) {
        while (dirent *e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.push_back(e->d_name);
        closedir(d);
    }
    return names.empty();
}

TEST_F(Settings, TheExampleFileNextToTheProgramReadsBackAsTheDefaults)
{
    const std::string program = PONDREL_DESKTOP_PATH;
    // Keeps the path up to and including its last slash. Without a slash rfind gives npos, which
    // becomes 0 when 1 is added, and the example is then looked for in the current directory.
    const std::string example = program.substr(0, program.rfind('/') + 1) + "pondrel.ini.example";
    const std::string text = testfs::read_text(example);
    ASSERT_FALSE(text.empty()) << "the build puts " << example << " next to the program";

    // Every key is there once, each setting under its comment line; the custom palette only as an example,
    // since setting it would make the custom palette selectable.
    std::vector<std::string> keys = {"bios",          "cart2",
                                     "rom",           "scale",
                                     "fullscreen",    "scale_mode",
                                     "palette",       "ghosting",
                                     "grid",          "grid_alpha",
                                     "renderer",      "vsync",
                                     "speed",         "cpu_clock",
                                     "modem",         "phonebook",
                                     "nvram",         "no_nvram",
                                     "noise",         "volume",
                                     "audio_latency", "pause_on_focus_loss",
                                     "autostart",     "pointer_hide",
                                     "pointer_speed", "screenshot_dir"};
    // The stylus gets a pad line but no key line in the example, so only its key name is left out
    // here.
    for (int c = 0; c < CONTROL_COUNT; c++) {
        if (c != CONTROL_STYLUS)
            keys.push_back(std::string("key_") + control_names[c]);
        keys.push_back(std::string("pad_") + control_names[c]);
    }
    for (int h = 0; h < HOTKEY_COUNT; h++)
        keys.push_back(std::string("hotkey_") + hotkey_names[h]);
    for (const std::string &key : keys) {
        // The line feed before the key and the " =" after it pin down a whole name: "grid" does
        // not match "grid_alpha", nor a name inside a comment. The second search starts one
        // character further on and must find nothing.
        const size_t at = text.find("\n" + key + " =");
        ASSERT_NE(at, std::string::npos) << key;
        EXPECT_EQ(text.find("\n" + key + " =", at + 1), std::string::npos) << key;
    }
    EXPECT_NE(text.find("\n# palette_custom = 000000,404040,808080,b8b8b8,ffffff\n"), std::string::npos);
    EXPECT_NE(
        text.find("# percent of the previous picture kept, an afterglow like a slow LCD's (0-90)\nghosting = 0\n"),
        std::string::npos);

    // Read over a record in which every setting, binding and hotkey differs from its default, it gives
    // back exactly the defaults, without a complaint.
    std::map<std::string, std::string> defaults;
    const char *names[] = {"rom",
                           "cart2",
                           "bios",
                           "renderer",
                           "modem",
                           "phonebook",
                           "screenshot_dir",
                           "scale",
                           "fullscreen",
                           "scale_mode",
                           "palette",
                           "ghosting",
                           "grid",
                           "grid_alpha",
                           "vsync",
                           "nvram",
                           "noise",
                           "volume",
                           "audio_latency",
                           "cpu_clock",
                           "pause_on_focus_loss",
                           "custom_palette_set",
                           "autostart",
                           "speed",
                           "pointer_hide",
                           "pointer_speed",
                           "custom_palette"};
    // Recorded before anything is changed; the texts are compared again after the example has been
    // read.
    for (const char *name : names)
        defaults[name] = field(name);
    // Bindings and hotkeys are kept as whole tables, because field() can show only a few of them.
    const bindings_block default_bindings = bindings;
    hotkey default_hotkeys[HOTKEY_COUNT];
    std::memcpy(default_hotkeys, hotkeys, sizeof hotkeys);

    load("bios = x\ncart2 = x\nrom = x\nscale = 3\nfullscreen = on\nscale_mode = fit\npalette = lcd\n"
         "ghosting = 20\ngrid = on\ngrid_alpha = 9\nrenderer = software\nvsync = off\nspeed = 2\ncpu_clock = alt\n"
         "modem = h:1\nphonebook = 1=h:2\nnvram = off\nnoise = off\nvolume = 5\naudio_latency = 7\n"
         "pause_on_focus_loss = on\nautostart = off\npointer_hide = 9\npointer_speed = 2\nscreenshot_dir = s\n");
    // Emptying the bindings and giving the hotkeys one common value makes sure that the example
    // file itself has to bring the defaults back.
    std::memset(&bindings, 0, sizeof bindings);
    for (hotkey &h : hotkeys)
        h = hotkey{4, HOTKEY_MOD_ALT};
    for (const char *name : names) {
        // The example holds the custom palette only as a comment, so reading it could not undo a
        // change. The two fields were therefore left at their defaults above and are exempt from
        // having to differ.
        if (std::string(name) != "custom_palette_set" && std::string(name) != "custom_palette") {
            // A field that still has its default would make the check after the read pass without
            // proving anything, so a setting forgotten in the load above stops the test here.
            ASSERT_NE(field(name), defaults[name]) << name;
        }
    }

    CaptureStdout();
    CaptureStderr();
    settings_load_file(example.c_str());
    // Ends the capture and drops the "Loaded settings from" line; only complaints matter here.
    GetCapturedStdout();
    EXPECT_EQ(GetCapturedStderr(), "");
    for (const char *name : names)
        EXPECT_EQ(field(name), defaults[name]) << name;
    EXPECT_EQ(std::memcmp(&bindings, &default_bindings, sizeof bindings), 0);
    EXPECT_EQ(std::memcmp(hotkeys, default_hotkeys, sizeof hotkeys), 0);

    // The build's file is what the table gives now.
    const std::string written = dir / "example.ini";
    std::FILE *f = std::fopen(written.c_str(), "w");
    ASSERT_TRUE(f);
    EXPECT_EQ(settings_write_example(f), 0);
    // Closing writes out the buffered text, which has to be on disk before the file is read back.
    std::fclose(f);
    // Compares byte for byte, so a change to the table shows up here until the example next to the
    // program has been generated again.
    EXPECT_EQ(testfs::read_text(written), text);
}

TEST_F(Settings, TheProgramPrintsItsUsageWithoutADisplayOrSettings)
{
    // No display (SDL's video could not start), a fresh home (any per-user folder would appear in it): the
    // usage still comes out alone, and nothing was read or created.
    std::string home = dir / "home";
    ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
    scoped_env no_display("DISPLAY", nullptr), no_wayland("WAYLAND_DISPLAY", nullptr);
    scoped_env fresh_home("HOME", home.c_str()), fresh_data("XDG_DATA_HOME", home.c_str());
    for (const char *arg : {"--help", "-h"}) {
        // The help stands between a valid option and a wrong one: the first must leave no trace,
        // and the second is not reached because the walk ends at the help.
        testfs::run_result r = testfs::run(PONDREL_DESKTOP_PATH, {"--volume=5", arg, "--bogus"});
        EXPECT_EQ(r.status, 0) << arg;
        EXPECT_EQ(r.out, usage_text()) << arg;
        EXPECT_EQ(r.err, "") << arg;
    }
    testfs::run_result r = testfs::run(PONDREL_DESKTOP_PATH, {"--bogus=1", "--help"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "unknown option --bogus\n");
    // A settings or data folder created before the arguments were looked at would have appeared
    // here.
    EXPECT_TRUE(folder_is_empty(home));
}
#endif

// ---- rewriting the settings files -----------------------------------------------------------------------

TEST_F(Settings, RewritingKeepsEveryOtherLineByteForByte)
{
    std::string path = dir / "pondrel.ini";
    // The lines to be removed come in several spellings: indented with a hyphen and a tab, without
    // blanks around the equals sign, and with CR LF. Among them stand lookalikes that must stay:
    // commented settings, "gridlines", "palette" without an equals sign, and a header with a note
    // added to it.
    const std::string before = "# my settings\r\n"
                               "\n"
                               "palette = lcd\n"
                               "grid_alpha = 90\n"
                               "palette_custom = 1,2,3,4,5\n"
                               "  scale-mode\t= fit\n"
                               "; palette = green\n"
                               "#grid = on\n"
                               "gridlines = 3\n"
                               "palette\n"
                               "grid=on\n"
                               "volume = 50\r\n"
                               "# Set with the in-emulator menu (Esc)\n"
                               "# Set with the in-emulator menu (Esc) - my own note\n"
                               "# Set with the in-emulator keyboard setup (F10)\r\n"
                               "[section]\n"
                               "pause-on-focus-loss = on\n"
                               "modem = host";
    ASSERT_TRUE(testfs::write_text(path, before));
    // Only these three fields are changed. The other lines of the expected block show the
    // defaults, since a saved block lists each menu setting whether it was changed or not.
    settings.palette = PALETTE_GREEN;
    settings.ghosting = 45;
    settings.volume = 70;
    char block[SETTINGS_BLOCK_MAX];
    ASSERT_GT(settings_menu_block(block, sizeof block), 0);
    ASSERT_EQ(ini_rewrite(path.c_str(), is_menu_setting_key, block), 0);
    // The first line keeps its CR LF, so line ends are not unified. A header is recognised by its
    // full text, with either line end, which is why the one carrying a note survives.
    const std::string kept = "# my settings\r\n"
                             "\n"
                             "grid_alpha = 90\n"
                             "palette_custom = 1,2,3,4,5\n"
                             "; palette = green\n"
                             "#grid = on\n"
                             "gridlines = 3\n"
                             "palette\n"
                             "# Set with the in-emulator menu (Esc) - my own note\n"
                             "[section]\n"
                             "modem = host\n"; // the open last line is ended before the block
    const std::string menu = "# Set with the in-emulator menu (Esc)\n"
                             "palette = green\n"
                             "scale_mode = integer\n"
                             "ghosting = 45\n"
                             "grid = off\n"
                             "fullscreen = off\n"
                             "volume = 70\n"
                             "autostart = on\n"
                             "pause_on_focus_loss = off\n";
    EXPECT_EQ(testfs::read_text(path), kept + menu);
    EXPECT_FALSE(testfs::exists(path + ".tmp"));

    // Saving again leaves one block, at the end; the values read back as saved.
    settings.grid = 1;
    settings.fullscreen = 1;
    settings.autostart = 0;
    settings.pause_on_focus_loss = 1;
    settings.scale_mode = SCALE_STRETCH;
    settings.palette = PALETTE_CUSTOM;
    ASSERT_GT(settings_menu_block(block, sizeof block), 0);
    ASSERT_EQ(ini_rewrite(path.c_str(), is_menu_setting_key, block), 0);
    // The same kept text as after the first save: the old block went together with its header, so
    // repeated saves do not make the file grow.
    EXPECT_EQ(testfs::read_text(path), kept + block);
    // Puts the fields back to their defaults first, so that the values checked below can only come
    // from the file.
    reset_all();
    load(testfs::read_text(path));
    EXPECT_EQ(field("palette"), "3");
    EXPECT_EQ(field("scale_mode"), "3");
    EXPECT_EQ(field("grid"), "1");
    EXPECT_EQ(field("fullscreen"), "1");
    EXPECT_EQ(field("autostart"), "0");
    EXPECT_EQ(field("pause_on_focus_loss"), "1");
    EXPECT_EQ(field("ghosting"), "45");
    EXPECT_EQ(field("volume"), "70");
    EXPECT_EQ(field("grid_alpha"), "90");
}

TEST_F(Settings, EachFilterOwnsItsKeysOnly)
{
    std::string path = dir / "pondrel.ini";
    // "key_jump" names no control, but the expected texts show that the key filter takes it all
    // the same: it goes by the prefix "key_" or "key-". "keyboard" has neither and stays.
    const std::string lines = "key_up = W\n"
                              "key-down = S\n"
                              "key_jump = J\n"
                              ";key_up = Q\n"
                              "#key_up = Q\n"
                              "pad_a = joy1\n"
                              "pad-fast-forward = a\n"
                              "keyboard = 1\n"
                              "   bios=/old/firmware\n"
                              "bios\n"
                              "biosx = 1\n"
                              "# Set with the in-emulator controller setup (Shift+F10)\n"
                              "volume = 5\n";
    struct filter_case {
        settings_key_filter filter;
        const char *block;
        std::string expected;
    };
    // A null block only removes lines. The controller setup header disappears in all three cases,
    // also when the filter is for keys or for bios, because header lines are dropped whichever
    // filter is given.
    const filter_case cases[] = {
        {is_key_binding_key, nullptr,
         ";key_up = Q\n#key_up = Q\npad_a = joy1\npad-fast-forward = a\nkeyboard = 1\n   bios=/old/firmware\n"
         "bios\nbiosx = 1\nvolume = 5\n"},
        {is_pad_binding_key, nullptr,
         "key_up = W\nkey-down = S\nkey_jump = J\n;key_up = Q\n#key_up = Q\nkeyboard = 1\n   bios=/old/firmware\n"
         "bios\nbiosx = 1\nvolume = 5\n"},
        {is_bios_key, "bios = /new\n",
         "key_up = W\nkey-down = S\nkey_jump = J\n;key_up = Q\n#key_up = Q\npad_a = joy1\npad-fast-forward = a\n"
         "keyboard = 1\nbios\nbiosx = 1\nvolume = 5\nbios = /new\n"},
    };
    for (const filter_case &c : cases) {
        // Written afresh for each case, as the rewrite before it has changed the file.
        ASSERT_TRUE(testfs::write_text(path, lines));
        ASSERT_EQ(ini_rewrite(path.c_str(), c.filter, c.block), 0);
        EXPECT_EQ(testfs::read_text(path), c.expected);
    }
    for (const char *key : {"palette", "scale_mode", "scale-mode", "ghosting", "grid", "fullscreen", "volume",
                            "autostart", "pause_on_focus_loss", "pause-on-focus-loss"})
        EXPECT_TRUE(is_menu_setting_key(key)) << key;
    // The menu does not write these keys, so taking one of them would delete a line set by hand
    // with nothing to replace it. "Palette" shows that the match depends on case, as it does when
    // the file is read.
    for (const char *key : {"grid_alpha", "palette_custom", "Palette", "vsync", "speed"})
        EXPECT_FALSE(is_menu_setting_key(key)) << key;

    // A missing file with nothing to add stays missing.
    std::string missing = dir / "missing.ini";
    EXPECT_EQ(ini_rewrite(missing.c_str(), is_bios_key, nullptr), 0);
    EXPECT_FALSE(testfs::exists(missing));
}

TEST_F(Settings, SavedValuesReadBackWhole)
{
    // Values that a plain "key = value" line would lose at its ends or cut at a comment.
    const std::string values[] = {
        "/games/firmware #1",
        "/games/a ;b",
        " leading",
        "trailing ",
        "\ttabbed\t",
        "\"quoted\"",
        "\"",
        "#start",
        ";start",
        "plain/path",
        "host#1",
        "a = b",
        "",
    };
    std::string path = dir / "pondrel.ini";
    // Each value makes the full trip: formatted as a block, exchanged for an old line, read back,
    // compared. Those with blanks at the ends or a comment sign after a blank need quoting to
    // survive, and so do those that begin with a quote themselves, or the reader would strip it.
    for (const std::string &v : values) {
        char block[2048];
        ASSERT_GT(settings_bios_block(v.c_str(), block, sizeof block), 0) << v;
        ASSERT_TRUE(testfs::write_text(path, "bios = old\n"));
        ASSERT_EQ(ini_rewrite(path.c_str(), is_bios_key, block), 0);
        // Clears the value of the round before, so a line that failed to load could not pass
        // unnoticed.
        settings_defaults();
        output o = load(testfs::read_text(path));
        EXPECT_EQ(field("bios"), v) << testfs::read_text(path);
        EXPECT_EQ(o.err, "");
    }
    char line[64];
    // A line feed would split the value into two lines and a carriage return at the end would be
    // taken for part of the line end. Quoting cannot save either, so the formatter refuses them.
    EXPECT_EQ(settings_format_line("bios", "two\nlines", line, sizeof line), -1);
    EXPECT_EQ(settings_format_line("bios", "cr\r", line, sizeof line), -1);
    // 100 characters do not fit into the 64 bytes of line. The result is an error and not a
    // shortened setting.
    EXPECT_EQ(settings_format_line("bios", std::string(100, 'x').c_str(), line, sizeof line), -1);

    // A phone book as long as its field goes through a line of its own and back.
    std::string book(2047, '7');
    // Puts " #" into the text every 40 characters, from 10 up to 2010. Unquoted, the value would
    // end at the first of them, after ten characters.
    for (size_t i = 10; i < book.size(); i += 40)
        book[i] = ' ', book[i + 1] = '#';
    std::vector<char> big(4096);
    ASSERT_GT(settings_format_line("phonebook", book.c_str(), big.data(), big.size()), 0);
    load(big.data());
    EXPECT_EQ(field("phonebook"), book);
}

TEST_F(Settings, BindingBlocksReadBackToTheSameBindings)
{
    char block[SETTINGS_BLOCK_MAX];
    ASSERT_GT(settings_keys_block(settings_header_defaults, block, sizeof block), 0);
    // The stylus has no key by default and gets no line, while an ordinary control without a key
    // would be written as "none".
    EXPECT_EQ(std::string(block), "# Set with the in-emulator menu (defaults)\n"
                                  "key_up = Up,Keypad 8\n"
                                  "key_down = Down,Keypad 2\n"
                                  "key_left = Left,Keypad 4\n"
                                  "key_right = Right,Keypad 6\n"
                                  "key_a = Z\n"
                                  "key_b = X\n"
                                  "key_c = C\n"
                                  "key_d = V\n"
                                  "key_menu = M,Backspace\n"
                                  "key_pause = Return,Keypad Enter\n"
                                  "key_sound = S\n"
                                  "key_power = P\n"
                                  "key_fastforward = Tab\n");
    ASSERT_GT(settings_pads_block(settings_header_controller, block, sizeof block), 0);
    std::vector<std::string> pads = testfs::lines_of(block);
    // One header and 14 controls: the 13 of the keyboard block and the stylus.
    ASSERT_EQ(pads.size(), 15u);
    EXPECT_EQ(pads[0], "# Set with the in-emulator controller setup (Shift+F10)");
    EXPECT_EQ(pads[1], "pad_up = dpup,-lefty,joyhat0up,joyaxis1-");
    EXPECT_EQ(pads[12], "pad_power = none");
    EXPECT_EQ(pads[13], "pad_stylus = rightshoulder,righttrigger,joy5");
    EXPECT_EQ(pads[14], "pad_fastforward = lefttrigger");

    // Changed bindings survive a save and a read, also keys whose names hold ",", ";" or " #".
    SDL_Scancode hash = SDL_GetScancodeFromName("Keypad #");
    ASSERT_NE(hash, SDL_SCANCODE_UNKNOWN);
    // Assigning replaces the whole list of the control: Up and Keypad 8 are gone, and the saved
    // line further down holds the new key alone.
    key_binding_assign(CONTROL_UP, hash);
    key_binding_clear(CONTROL_POWER);
    key_binding_parse("b", "Keypad #,X"); // takes the key from nothing: parsing does not steal
    key_binding_assign(CONTROL_D, SDL_SCANCODE_COMMA);
    // Written straight into the table, both slots of the control at once, to get two keys whose
    // names or signs could be mistaken for the list's comma or a comment.
    bindings.key_bindings[CONTROL_C][0] = SDL_SCANCODE_KP_COMMA;
    bindings.key_bindings[CONTROL_C][1] = SDL_SCANCODE_SEMICOLON;
    pad_binding_assign(CONTROL_A, "joyhat1left");
    pad_binding_clear(CONTROL_MENU);
    key_binding_parse("stylus", "U"); // by hand only: the keyboard setup never asks for it
    // The copy covers the bindings of all controls, so the comparison at the end also notices a
    // change in one that this test never touched.
    std::vector<uint8_t> saved(bindings_size());
    bindings_backup(saved.data());

    std::string path = dir / "pondrel.ini";
    ASSERT_TRUE(testfs::write_text(path, "# mine\nkey_up = Q\n"));
    ASSERT_GT(settings_keys_block(settings_header_keyboard, block, sizeof block), 0);
    ASSERT_EQ(ini_rewrite(path.c_str(), is_key_binding_key, block), 0);
    ASSERT_GT(settings_pads_block(settings_header_controller, block, sizeof block), 0);
    // The second save goes into the same file with its own filter, so the key lines written just
    // before must come through unchanged.
    ASSERT_EQ(ini_rewrite(path.c_str(), is_pad_binding_key, block), 0);
    std::string text = testfs::read_text(path);
    // The hand-written comment stays in front and the old "key_up = Q" is gone. The name with " #"
    // is quoted, while the plain list after it is not.
    EXPECT_EQ(text.rfind("# mine\nkey_up = \"Keypad #\"\nkey_down = Down,Keypad 2\n", 0), 0u) << text;
    // The controller save dropped the keyboard header, as a rewrite removes such header lines
    // along with its own keys. The key lines themselves stay.
    EXPECT_EQ(text.find("# Set with the in-emulator keyboard"), std::string::npos);
    // A cleared control has to be written as "none": with no line at all it would get its default
    // key back at the next start.
    EXPECT_NE(text.find("key_power = none\n"), std::string::npos) << text;
    EXPECT_NE(text.find("key_stylus = U\n"), std::string::npos) << text;
    // Going back to the defaults first means that each changed binding has to come out of the
    // file.
    bindings_defaults();
    output o = load(text);
    EXPECT_EQ(o.err, "");
    std::vector<uint8_t> loaded(bindings_size());
    bindings_backup(loaded.data());
    EXPECT_EQ(loaded, saved);
}

struct SaveBlock : Settings {
    std::string program, user, program_file, user_file;
    char message[8192] = {};
    void SetUp() override
    {
        // This SetUp hides the one of the base class, so it has to call it for the defaults to be
        // set.
        Settings::SetUp();
        program = dir / "program/";
        user = dir / "user/";
        ASSERT_EQ(mkdir(program.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(user.c_str(), 0755), 0);
        program_file = program + "pondrel.ini";
        user_file = user + "pondrel.ini";
    }
    // The two paths are read at each call, so a test can point program_file or user_file somewhere
    // else and save again. The outcome's text is left in message.
    int save(const char *block, settings_key_filter filter = is_bios_key)
    {
        return settings_save_block_to(program_file.c_str(), user_file.c_str(), filter, block, message, sizeof message);
    }
};

TEST_F(SaveBlock, AnExistingProgramFileIsTheTargetAndTheUserFileLosesTheKeys)
{
    ASSERT_TRUE(testfs::write_text(program_file, "volume = 10\n"));
    ASSERT_TRUE(testfs::write_text(user_file, "# Set with the in-emulator menu (Esc)\nbios = /user\nvolume = 20\n"));
    EXPECT_EQ(save("bios = /dropped\n"), 0);
    EXPECT_EQ(std::string(message), "Saved to " + program_file);
    // The old line is not changed in place: the block goes to the end, after the lines that are
    // kept.
    EXPECT_EQ(testfs::read_text(program_file), "volume = 10\nbios = /dropped\n");
    // The user's file is read last, so a "bios" line left in it would override the value just
    // saved. Its header goes too, and the volume line, which the filter does not own, stays.
    EXPECT_EQ(testfs::read_text(user_file), "volume = 20\n");

    // Through the remembered paths, as the program calls it.
    CaptureStdout();
    // Loading records the two file names, which settings_save_block then uses because it is given
    // no paths.
    settings_load_files(program.c_str(), user.c_str());
    GetCapturedStdout();
    EXPECT_EQ(settings_save_block(is_bios_key, "bios = /again\n", message, sizeof message), 0);
    EXPECT_EQ(testfs::read_text(program_file), "volume = 10\nbios = /again\n");

    // The form that shows the outcome as the status message.
    CaptureStdout();
    settings_save_block(is_bios_key, "bios = /shown\n");
    // The status message is printed as well as kept, so the test can check it in both places.
    EXPECT_EQ(GetCapturedStdout(), "Saved to " + program_file + "\n");
    EXPECT_EQ(std::string(status_text()), "Saved to " + program_file);
    EXPECT_EQ(testfs::read_text(program_file), "volume = 10\nbios = /shown\n");
}

// The rewriter takes a line for a key exactly when the reader does: the same blanks around the key. A per-user line
// that only the reader saw would survive the save and override the saved value at the next start.
TEST_F(SaveBlock, TheRewriterStripsEveryLineTheReaderTakesForTheKey)
{
    // Vertical tab, form feed and carriage return are white space to the reader, before the key
    // and between the key and the equals sign.
    const std::string lines[] = {"\vvolume = 5", "\fvolume = 5", "\r volume = 5", "volume\v= 5", "volume\f=5"};
    for (const std::string &line : lines) {
        // Prints the line with its control characters escaped, since they would be invisible in a
        // failure message.
        SCOPED_TRACE(testing::PrintToString(line));
        ASSERT_TRUE(testfs::write_text(program_file, "volume = 10\n"));
        ASSERT_TRUE(testfs::write_text(user_file, "# mine\n" + line + "\n"));
        EXPECT_EQ(save("volume = 70\n", is_menu_setting_key), 0) << message;
        EXPECT_EQ(testfs::read_text(user_file), "# mine\n");
        reset_all();
        CaptureStdout();
        settings_load_files(program.c_str(), user.c_str());
        GetCapturedStdout();
        // A leftover line would give 5 here, because the user's file is read after the program's.
        EXPECT_EQ(field("volume"), "70");
    }
}

// A rewrite keeps the file's mode; a settings file that is a link is rewritten where the link leads, and stays a
// link.
TEST_F(SaveBlock, RewritesKeepTheModeAndALinkedFileStaysWhereItIs)
{
    ASSERT_TRUE(testfs::write_text(program_file, "volume = 10\n"));
    // An unusual mode is needed: a file replaced by a newly created one would otherwise get the
    // default mode, and 0644 could not be told from that.
    ASSERT_EQ(chmod(program_file.c_str(), 0600), 0);
    EXPECT_EQ(save("bios = /a\n"), 0);
    struct stat st;
    ASSERT_EQ(stat(program_file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // With the program's file gone the next save goes to the user's file, which is the one that
    // becomes a link.
    ASSERT_EQ(unlink(program_file.c_str()), 0);

    const std::string kept = dir / "dotfiles/pondrel.ini";
    ASSERT_EQ(mkdir((dir / "dotfiles").c_str(), 0755), 0);
    ASSERT_TRUE(testfs::write_text(kept, "volume = 20\nbios = /old\n"));
    ASSERT_EQ(chmod(kept.c_str(), 0640), 0);
    // The target is relative to the folder the link is in, so it leads from user/ to dotfiles/ and
    // would fail if it were resolved against the current directory.
    ASSERT_EQ(symlink("../dotfiles/pondrel.ini", user_file.c_str()), 0);
    EXPECT_EQ(save("bios = /b\n"), 0) << message;
    // lstat looks at the link itself, while the stat further down follows it to the file. A rename
    // onto the link's own name would have left a regular file here.
    ASSERT_EQ(lstat(user_file.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(testfs::read_text(kept), "volume = 20\nbios = /b\n");
    ASSERT_EQ(stat(kept.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // The temporary file may have been beside the link or beside its target, so both places are
    // checked.
    EXPECT_FALSE(testfs::exists(user_file + ".tmp"));
    EXPECT_FALSE(testfs::exists(kept + ".tmp"));
}

TEST_F(SaveBlock, WithoutAProgramFileTheUserFileIsTheTarget)
{
    ASSERT_TRUE(testfs::write_text(user_file, "bios = /user\nvolume = 20\n"));
    EXPECT_EQ(save("bios = /dropped\n"), 0);
    EXPECT_EQ(std::string(message), "Saved to " + user_file);
    EXPECT_EQ(testfs::read_text(user_file), "volume = 20\nbios = /dropped\n");
    // The save does not create a program file that was not there; the presence of that file is
    // what decides the target.
    EXPECT_FALSE(testfs::exists(program_file));

    // Neither file: the per-user file is created holding the block alone.
    ASSERT_EQ(unlink(user_file.c_str()), 0);
    EXPECT_EQ(save("bios = /fresh\n"), 0);
    EXPECT_EQ(testfs::read_text(user_file), "bios = /fresh\n");
    EXPECT_FALSE(testfs::exists(program_file));
}

TEST_F(SaveBlock, APathBlockedByARegularFileIsNotWritten)
{
    // The program folder is a regular file: there is no program file to write, so the user file is the target.
    std::string blocked_program = dir / "blocked";
    ASSERT_TRUE(testfs::write_text(blocked_program, "not a folder"));
    program_file = blocked_program + "/pondrel.ini";
    EXPECT_EQ(save("bios = /a\n"), 0);
    EXPECT_EQ(std::string(message), "Saved to " + user_file);
    EXPECT_EQ(testfs::read_text(user_file), "bios = /a\n");

    // The user folder blocked too: nothing can be written, and the other file is left alone.
    user_file = blocked_program + "/user.ini";
    // With both paths blocked the save reports failure and names the user's file, the last one it
    // could have used.
    EXPECT_EQ(save("bios = /b\n"), -1);
    EXPECT_EQ(std::string(message), "Could not write " + user_file);
    EXPECT_EQ(testfs::read_text(blocked_program), "not a folder");
}

TEST_F(SaveBlock, ATargetThatCannotBeReplacedLeavesBothFilesAlone)
{
    // A folder standing at the temporary file's name keeps the program file from being replaced.
    ASSERT_TRUE(testfs::write_text(program_file, "bios = /program\n"));
    ASSERT_TRUE(testfs::write_text(user_file, "bios = /user\n"));
    ASSERT_EQ(mkdir((program_file + ".tmp").c_str(), 0755), 0);
    // An empty folder could simply be removed to make room; with a file inside it, it stays in the
    // way.
    ASSERT_TRUE(testfs::write_text(program_file + ".tmp/keep", "x"));
    EXPECT_EQ(save("bios = /dropped\n"), -1);
    EXPECT_EQ(std::string(message), "Could not write " + program_file);
    EXPECT_EQ(testfs::read_text(program_file), "bios = /program\n");
    // The user's file loses its key only after the target has been written. In the other order
    // this failure would have deleted the user's setting without saving the new one.
    EXPECT_EQ(testfs::read_text(user_file), "bios = /user\n");
}

TEST_F(SaveBlock, AReplacementInterruptedAtAnyStepLeavesTheOldFileWhole)
{
    const std::string old_program = "# hand-written\nbios = /program\nvolume = 10\n";
    const std::string old_user = "bios = /user\n";
    // One fault for each step of a replacement: opening the temporary file, writing it, syncing it
    // and renaming it over the old one. Up to the rename the old file is untouched, which is what
    // the checks below rely on.
    const file_replace_fault faults[] = {FILE_FAULT_OPEN, FILE_FAULT_WRITE, FILE_FAULT_SYNC, FILE_FAULT_RENAME};
    for (file_replace_fault fault : faults) {
        ASSERT_TRUE(testfs::write_text(program_file, old_program));
        ASSERT_TRUE(testfs::write_text(user_file, old_user));
        file_replace_inject_fault(fault);
        EXPECT_EQ(save("bios = /dropped\n"), -1) << fault;
        // Disarmed right after the call, so that the fault meets only the save under test.
        file_replace_inject_fault(FILE_FAULT_NONE);
        EXPECT_EQ(std::string(message), "Could not write " + program_file) << fault;
        EXPECT_EQ(testfs::read_text(program_file), old_program) << fault;
        EXPECT_EQ(testfs::read_text(user_file), old_user) << fault;
        // A leftover temporary file would be clutter beside the settings, so a failed replacement
        // has to remove what it had begun.
        EXPECT_FALSE(testfs::exists(program_file + ".tmp")) << fault;

        // A per-user file that did not exist yet is not created half-way either.
        ASSERT_EQ(unlink(program_file.c_str()), 0);
        // With both files gone the save turns to the user's file and has to create it, which fails
        // at the same step.
        ASSERT_EQ(unlink(user_file.c_str()), 0);
        file_replace_inject_fault(fault);
        EXPECT_EQ(save("bios = /dropped\n"), -1) << fault;
        file_replace_inject_fault(FILE_FAULT_NONE);
        EXPECT_FALSE(testfs::exists(user_file)) << fault;
        EXPECT_FALSE(testfs::exists(user_file + ".tmp")) << fault;
    }
    // After all the faults an ordinary save has to work, which shows that no fault stayed armed
    // and nothing was left in the way.
    ASSERT_TRUE(testfs::write_text(program_file, old_program));
    EXPECT_EQ(save("bios = /dropped\n"), 0);
    EXPECT_EQ(testfs::read_text(program_file), "# hand-written\nvolume = 10\nbios = /dropped\n");
}

} // namespace
