// End-to-end tests of pondrel-headless: command line, firmware loading, and the output
// files and lines, run on synthetic firmware.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "headless/headless.h"
#include "support/files.h"
#include "support/zip_writer.h"
#include "headless_fixture.h"

namespace {

const std::string &program = headless_program;

using HeadlessTest = HeadlessFixture;

// Reads four bytes, lowest first. The top byte is made unsigned before the shift, because a value
// of 0x80 or more would otherwise reach the sign bit of an int. There is no bounds check, so the
// caller makes sure that at + 3 lies inside the vector.
uint32_t le32(const std::vector<uint8_t> &b, size_t at)
{
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// The two bytes are combined as an int, hence the cast back. As with le32, the caller answers for
// the range.
uint16_t le16(const std::vector<uint8_t> &b, size_t at)
{
    return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

using testfs::lines_of;

// Keeps the order of the output, so tests can count matches or take the first one. A line shorter
// than the prefix compares unequal and is left out.
std::vector<std::string> lines_starting(const std::string &text, const std::string &prefix)
{
    std::vector<std::string> out;
    for (const std::string &l : lines_of(text))
        if (l.compare(0, prefix.size(), prefix) == 0)
            out.push_back(l);
    return out;
}

// A host line, read back and printed again with the program's format, is the same line.
bool is_host_line(const std::string &line, double *emulated = nullptr)
{
    double host, emu, factor;
    // sscanf reports 3 as soon as the last number is read, whether or not "x real time" follows.
    // The comparison with the reprinted line is what checks the ending, the spacing and the number
    // of decimals.
    if (std::sscanf(line.c_str(), "host: %lf s CPU time for %lf s emulated = %lfx real time", &host, &emu, &factor) !=
        3)
        return false;
    char again[256];
    std::snprintf(again, sizeof again, "host: %.2f s CPU time for %.2f s emulated = %.0fx real time", host, emu,
                  factor);
    // Stored before the comparison, so the value is set even when the function then returns false.
    if (emulated)
        *emulated = emu;
    return line == again;
}

// One row of the --stats table, with the fields in the order of its columns.
struct stats_row {
    double t, fps, game_fps, busy, dma, pcm, tim0, tim1;
    unsigned clk;
};

// Tells table rows from other output: the heading and the summary lines fail to give nine numbers.
// The row is then printed again and compared, so wrong column widths or decimals are rejected as
// well. On false, r may be partly or wholly overwritten and should not be used.
bool parse_stats_row(const std::string &line, stats_row *r)
{
    if (std::sscanf(line.c_str(), "%lf %lf %lf %lf %lf %lf %lf %lf %u", &r->t, &r->fps, &r->game_fps, &r->busy, &r->dma,
                    &r->pcm, &r->tim0, &r->tim1, &r->clk) != 9)
        return false;
    char again[256];
    std::snprintf(again, sizeof again, "%6.1f %8.2f %9.2f %9.1f %6.1f %14.1f %7.1f %7.1f %4u", r->t, r->fps,
                  r->game_fps, r->busy, r->dma, r->pcm, r->tim0, r->tim1, r->clk);
    return line == again;
}

// The header is 3 + 8 + 4 = 15 bytes long. With three bytes for each of the 200 x 160 pixels, a
// whole picture file has 96015 bytes, the size the picture tests expect.
std::string expected_ppm_header()
{
    return "P6\n200 160\n255\n";
}

} // namespace

// ---- command line

TEST_F(HeadlessTest, UnknownOptionsAndMissingValuesEndWithStatusTwo)
{
    // Each entry pairs the arguments with the word the message must name. An option short of its
    // values is reported just like an unknown one; --shots needs two, so one is not enough. Valid
    // options in front do not matter: with --ppm and --stats accepted, the complaint is about the
    // final --cart. Names must match exactly, without abbreviations, other case or an equals sign.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--frames"}, "--frames"},
        {{"stray.bin"}, "stray.bin"},
        {{"--shots", "somewhere"}, "--shots"},
        {{"--shots"}, "--shots"},
        {{"--Frames", "3"}, "--Frames"},
        {{"--frames=3"}, "--frames=3"},
        {{"--fram", "3"}, "--fram"},
        {{"-h"}, "-h"},
        {{"--ppm", "a.ppm", "--stats", "--cart"}, "--cart"},
        {{"--frames", "2", "--hof-test"}, "--hof-test"},
    };
    for (const auto &c : cases) {
        // No firmware is needed: the command line is read before anything loads.
        testfs::run_result r = testfs::run(program, c.first);
        EXPECT_EQ(r.status, 2) << c.second;
        EXPECT_EQ(r.err, "unknown option " + c.second + "\n");
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(HeadlessTest, ValueIsTakenEvenWhenItLooksLikeAnOption)
{
    firmware(hlfw::dark_program());
    // "--stats" is the value of --ppm here, so it names the picture file.
    testfs::run_result r = testfs::run(program, {"--bios", bios, "--frames", "1", "--ppm", dir + "/--stats"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(testfs::exists(dir + "/--stats"));
    // The table heading contains "t(s)", so its absence shows that statistics were not switched on
    // too.
    EXPECT_EQ(r.out.find("t(s)"), std::string::npos);
}

TEST_F(HeadlessTest, ScriptTablesHoldTheirLimitAndNoMore)
{
    struct limit {
        const char *option;
        int max;
        const char *value;
    };
    // The two exit codes tell the stages apart: 1 means the command line was accepted and the
    // firmware was missing, 2 means the command line itself was refused. So 1024 taps must end
    // with 1, and the 1025th with 2.
    for (const limit &l :
         {limit{"--tap", 1024, "1:2:3:4"}, limit{"--press", 1024, "1:80"}, limit{"--serial-send", 256, "900:41"}}) {
        std::vector<std::string> args = {"--bios", dir + "/missing", "--frames", "0"};
        for (int i = 0; i < l.max; i++) {
            args.push_back(l.option);
            args.push_back(l.value);
        }
        // Full table: the firmware is looked for (and missing), status 1.
        testfs::run_result full = testfs::run(program, args);
        EXPECT_EQ(full.status, 1) << l.option << full.err;
        // The same argument list grows by one more pair, so the extra entry is the only difference
        // between the two runs. A full table is reported with the unknown-option message.
        args.push_back(l.option);
        args.push_back(l.value);
        testfs::run_result over = testfs::run(program, args);
        EXPECT_EQ(over.status, 2) << l.option;
        EXPECT_EQ(over.err, std::string("unknown option ") + l.option + "\n");
    }
}

// A value of the wrong shape is dropped without ending the run, unlike a missing value, which
// gives status 2. The tap lacks its fourth number, one press has no colon, the other has no frame
// number, and the serial text has no colon either.
TEST_F(HeadlessTest, MalformedScriptValuesAreIgnored)
{
    firmware(hlfw::probe_program());
    const std::string dump = dir + "/dump";
    // The probe program samples its inputs from frame 4 on (drawing its picture first).
    testfs::run_result r = run({"--frames", "7", "--tap", "5:100:37", "--press", "5", "--press", "zz:80",
                                "--serial-send", "4142", "--memdump", dump});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<uint8_t> d = testfs::read_file(dump);
    // The dump has one record of 9216 bytes for each frame: 1024 bytes, then the 8192 bytes of
    // extended RAM. Record n starts at n * 9216.
    ASSERT_EQ(d.size(), 7u * 9216);
    // Frames 4 to 6 surround frame 5, which both the tap and the first press name, so an input
    // that slipped through would show up here.
    for (int frame = 4; frame < 7; frame++) {
        const uint8_t *rec = d.data() + frame * 9216;
        EXPECT_EQ(rec[hlfw::RAM_KEYS_LOW], 0xFF);
        EXPECT_EQ(rec[hlfw::RAM_STYLUS + 12], 0xFF); // column 6: no tap
    }
    EXPECT_EQ(r.err.find("RX"), std::string::npos);
}

TEST_F(HeadlessTest, DefaultRunUsesTheBiosFolderAndSixHundredFrames)
{
    firmware(hlfw::dark_program());
    // The default firmware folder is relative to the working directory, so the test moves there
    // for this run. The directory belongs to the whole test process and is put back before the
    // first check, so that a failed assertion cannot leave later tests in the wrong place.
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    testfs::run_result r = testfs::run(program, {});
    std::filesystem::current_path(before);
    EXPECT_EQ(r.status, 0) << r.err;
    // Only the host line and the closing line, and the firmware note on standard error.
    size_t nl = r.out.find('\n');
    ASSERT_NE(nl, std::string::npos);
    double emulated = 0;
    EXPECT_TRUE(is_host_line(r.out.substr(0, nl), &emulated)) << r.out;
    // 600 frames / 59.732 Hz = 10.0449 s, which the line's two decimals show as 10.04.
    EXPECT_DOUBLE_EQ(emulated, 10.04);
    EXPECT_EQ(r.out.substr(nl + 1), "ran 600 frames, CPU 4.9152 MHz, refresh 59.732 Hz\n");
    unsigned a = 0, b = 0;
    // The checksums depend on the generated firmware, so they are read from the note and printed
    // into the expected text. The comparison still covers the whole of standard error, including
    // the zero padding to eight digits.
    ASSERT_EQ(std::sscanf(r.err.c_str(), "note: BIOS CRCs %8x/%8x", &a, &b), 2) << r.err;
    char note[128];
    std::snprintf(note, sizeof note, "note: BIOS CRCs %08x/%08x do not match known dumps\n", a, b);
    EXPECT_EQ(r.err, note);
}

TEST_F(HeadlessTest, FirmwareAndCartridgeFailuresEndWithStatusOne)
{
    testfs::run_result r = testfs::run(program, {"--bios", dir + "/none"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Cannot open " + dir + "/none/internal.bin\n");
    EXPECT_EQ(r.out, "");

    // One byte short of the required 4096, to test the exact size and not just a rough one. The
    // message names internal.bin.
    std::vector<uint8_t> short_internal(4095, 0xFF);
    testfs::write_file(bios + "/internal.bin", short_internal);
    testfs::write_file(bios + "/external.bin", {1, 2, 3});
    r = testfs::run(program, {"--bios", bios});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, bios + "/internal.bin should be 4096 bytes (got 4095)\n");

    firmware(hlfw::dark_program());
    r = run({"--cart", dir + "/nocart.bin"});
    EXPECT_EQ(r.status, 1);
    // Searched for instead of compared whole, because the checksum note also goes to standard
    // error once the firmware has loaded.
    EXPECT_NE(r.err.find("Cannot open " + dir + "/nocart.bin\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");

    // 2 x 1024 x 1024 + 1 bytes, the smallest size above the 2 MB limit.
    std::vector<uint8_t> huge(2097153, 0);
    testfs::write_file(dir + "/huge.bin", huge);
    r = run({"--cart", dir + "/huge.bin"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Unsupported cartridge size (2097153 bytes; max 2 MB)\n"), std::string::npos) << r.err;

    testfs::write_file(dir + "/game.bin", std::vector<uint8_t>(32768, 0x5A));
    // An ordinary 32 KB image passes, so the refusals around it come from the files and not from
    // the option.
    r = run({"--cart", dir + "/game.bin", "--frames", "2"});
    EXPECT_EQ(r.status, 0) << r.err;

    // A FIFO is no image, and the program does not wait on one.
    ASSERT_EQ(mkfifo((dir + "/pipe.bin").c_str(), 0644), 0);
    // Nothing ever opens the other end of this FIFO, so a plain blocking open for reading would
    // hang.
    r = testfs::run(program, {"--bios", bios, "--cart", dir + "/pipe.bin"}, "", 60);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Cannot open " + dir + "/pipe.bin\n"), std::string::npos) << r.err;

    // A folder name too long for the firmware paths is refused, not cut short.
    r = testfs::run(program, {"--bios", std::string(1100, 'x'), "--frames", "0"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("too long"), std::string::npos) << r.err;
}

TEST_F(HeadlessTest, ZipFirmwareOnlyForLowerOrUpperZipEndings)
{
    std::vector<uint8_t> internal = hlfw::dark_program();
    ASSERT_EQ(internal.size(), 4096u);
    testzip::archive zip = testzip::build({{"internal.bin", internal, 8}, {"external.bin", {9, 9, 9}, 0}});
    // Both spellings of the ending must load the same archive.
    for (const char *name : {"fw.zip", "FW.ZIP"}) {
        testfs::write_file(dir + "/" + name, zip.bytes);
        testfs::run_result r = testfs::run(program, {"--bios", dir + "/" + name, "--frames", "3"});
        EXPECT_EQ(r.status, 0) << name << r.err;
        EXPECT_NE(r.out.find("ran 3 frames"), std::string::npos);
    }
    // Other endings name a folder.
    testfs::write_file(dir + "/fw.Zip", zip.bytes);
    // The bytes are those of the archive that just loaded, so it is the name alone that decides.
    // The path is then used as a folder, and internal.bin is looked for below it.
    testfs::run_result r = testfs::run(program, {"--bios", dir + "/fw.Zip"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Cannot open " + dir + "/fw.Zip/internal.bin\n");
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    // The ending with nothing in front of it counts as a folder too. The name is given without a
    // path, which is why the working directory is changed around the run.
    r = testfs::run(program, {"--bios", ".zip"});
    std::filesystem::current_path(before);
    EXPECT_EQ(r.err, "Cannot open .zip/internal.bin\n");
}

TEST_F(HeadlessTest, CpuClockAndRefreshValues)
{
    firmware(hlfw::dark_program());
    // Each entry pairs the options with a piece of the closing line. 5.5296 is taken as MHz and
    // 5529600 as Hz, with the same result. Values outside the range are pulled to its ends: 0.5
    // gives 1 MHz, and 999.9 and infinity give 20 MHz. Zero, negative numbers, NaN and "sdk" leave
    // the clock as it was, which the last entry shows: a 0 after "alt" does not bring back 4.9152.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--cpu-clock", "5.5296"}, "CPU 5.5296 MHz, refresh 59.732 Hz"},
        {{"--cpu-clock", "5529600"}, "CPU 5.5296 MHz, refresh 59.732 Hz"},
        {{"--cpu-clock", "alt"}, "CPU 5.5296 MHz, refresh 59.732 Hz"},
        {{"--cpu-clock", "0"}, "CPU 4.9152 MHz"},
        {{"--cpu-clock", "sdk"}, "CPU 4.9152 MHz"},
        {{"--cpu-clock", "-3"}, "CPU 4.9152 MHz"},
        {{"--cpu-clock", "nan"}, "CPU 4.9152 MHz"},
        {{"--cpu-clock", "0.5"}, "CPU 1.0000 MHz"},
        {{"--cpu-clock", "999.9"}, "CPU 20.0000 MHz"},
        {{"--cpu-clock", "1e30"}, "CPU 20.0000 MHz"},
        {{"--cpu-clock", "inf"}, "CPU 20.0000 MHz"},
        {{"--refresh", "30"}, "refresh 30.000 Hz"},
        {{"--refresh", "-5"}, "refresh 59.732 Hz"},
        {{"--refresh", "nan"}, "refresh 59.732 Hz"},
        {{"--refresh", "1e-300"}, "refresh 0.010 Hz"},
        {{"--refresh", "1e300"}, "CPU 4.9152 MHz"},
        {{"--cpu-clock", "alt", "--cpu-clock", "0"}, "CPU 5.5296 MHz"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = c.first;
        // The closing line is printed even when nothing is emulated, so the settings can be
        // checked without spending time on frames.
        args.insert(args.end(), {"--frames", "0"});
        testfs::run_result r = run(args);
        EXPECT_EQ(r.status, 0) << c.first[1] << r.err;
        EXPECT_NE(r.out.find(c.second), std::string::npos) << c.first[1] << ": " << r.out;
        EXPECT_NE(r.out.find("ran 0 frames"), std::string::npos);
    }
    // Applied as met: still in force when a later argument is refused.
    testfs::run_result r = testfs::run(program, {"--cpu-clock", "1e30", "--bogus"});
    EXPECT_EQ(r.status, 2);
}

TEST_F(HeadlessTest, HallOfFameTestRunsAtOnceAndIgnoresTheRest)
{
    const std::string prefix = dir + "/hof_";
    // The second round finds whatever the first one left under the same prefix and must give the
    // same answer. The arguments behind the prefix would end with status 2 if they were read: one
    // is unknown, the other lacks its value.
    for (int round = 0; round < 2; round++) {
        testfs::run_result r = testfs::run(program, {"--hof-test", prefix, "--bogus", "--frames"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "hall of fame test: PASS (2 0 1)\n");
    }
    // With no folder to write to, all three results are -1 and the exit status is 1.
    testfs::run_result r = testfs::run(program, {"--hof-test", dir + "/no/such/folder/"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "hall of fame test: FAIL (-1 -1 -1)\n");
}

// ---- output files

TEST_F(HeadlessTest, PpmOfAKnownPicture)
{
    firmware(hlfw::probe_program());
    const std::string ppm = dir + "/last.ppm";
    // Drawing the picture takes the program a few frames.
    testfs::run_result r = run({"--frames", "10", "--ppm", ppm});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<uint8_t> file = testfs::read_file(ppm);
    ASSERT_EQ(file.size(), 96015u);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 15), expected_ppm_header());
    // LCC 0x80: pixel values 0-3 are shades 4, 3, 2, 0, shown as FF, B8, 80, 00.
    const uint8_t gray_of_value[4] = {0xFF, 0xB8, 0x80, 0x00};
    int wrong = 0;
    for (int y = 0; y < 160; y++)
        for (int x = 0; x < 200; x++) {
            // Display memory runs down the columns: 160 pixels at four to a byte make 40 bytes for
            // each x. The picture file runs along the rows, so the two need different index
            // formulas. For x = 1, y = 5, the byte is 40 + 1 = 41.
            const uint8_t byte = hlfw::probe_vram_byte(40 * x + y / 4);
            // Two bits for each pixel, with the topmost pixel in the highest bits. For y = 5, y %
            // 4 is 1 and the shift is 4.
            const uint8_t v = (byte >> (6 - 2 * (y % 4))) & 3;
            // For x = 1, y = 5 this is 15 + 3 * 1001 = 3018, the first of three equal colour
            // bytes.
            const size_t at = 15 + 3 * static_cast<size_t>(y * 200 + x);
            if (file[at] != gray_of_value[v] || file[at + 1] != gray_of_value[v] || file[at + 2] != gray_of_value[v])
                wrong++;
        }
    // Mismatches are counted and checked once, so a wrong picture gives one failure instead of up
    // to 32,000.
    EXPECT_EQ(wrong, 0);
}

TEST_F(HeadlessTest, PpmOfADarkDisplayIsWhite)
{
    firmware(hlfw::dark_program());
    // With 0 frames nothing has run, yet the picture must still be written, and at full size.
    for (const char *frames : {"0", "5"}) {
        const std::string ppm = dir + "/dark" + frames + ".ppm";
        testfs::run_result r = run({"--frames", frames, "--ppm", ppm});
        EXPECT_EQ(r.status, 0);
        const std::string header = expected_ppm_header();
        std::vector<uint8_t> expected(header.begin(), header.end());
        // resize fills only the bytes it adds, so the header stays and the 96,000 pixel bytes
        // after it become white.
        expected.resize(96015, 0xFF);
        EXPECT_EQ(testfs::read_file(ppm), expected) << frames;
    }
}

TEST_F(HeadlessTest, PpmThatCannotBeWrittenIsReportedAndTheRunGoesOn)
{
    firmware(hlfw::dark_program());
    const std::string ppm = dir + "/no/such/folder/x.ppm";
    testfs::run_result r = run({"--frames", "1", "--ppm", ppm});
    // The failure shows in the exit status although the run reaches its closing line.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot write " + ppm + "\n"), std::string::npos);
    EXPECT_NE(r.out.find("ran 1 frames"), std::string::npos);
}

// Every output that cannot be written, or is cut short, is reported; the run goes on, never waits on a FIFO,
// and ends with status 1.
TEST_F(HeadlessTest, OutputsThatCannotBeWrittenEndWithStatusOne)
{
    firmware(hlfw::probe_program());
    ASSERT_TRUE(testfs::write_text(dir + "/plain", "a file where a folder is expected"));
    ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0644), 0);
    // A link at the name is not written through.
    ASSERT_TRUE(testfs::write_text(dir + "/victim", "keep"));
    ASSERT_EQ(symlink((dir + "/victim").c_str(), (dir + "/link").c_str()), 0);
    // Each place fails in its own way: a missing folder, a path that leads through a plain file, a
    // FIFO nobody reads, a Linux device on which every write reports a full disk, a folder where a
    // file should go, and a symbolic link.
    const std::string places[] = {dir + "/no/such/folder/out", dir + "/plain/out", dir + "/fifo", "/dev/full",
                                  dir + "/bios", dir + "/link"};
    for (const char *option : {"--ppm", "--wav", "--memdump", "--shots", "--nvram"}) {
        for (const std::string &place : places) {
            const bool shots = std::string(option) == "--shots";
            const bool nvram = std::string(option) == "--nvram";
            // The extended-RAM file is read before the run: only a missing one gets as far as the save. A folder
            // is a fine place for pictures.
            if ((nvram && place != places[0]) || (shots && (place == dir + "/bios" || place == dir + "/link")))
                continue;
            SCOPED_TRACE(std::string(option) + " " + place);
            // The option and its place go last because --shots takes a second value, which is
            // appended below. Two frames are enough for every output to be tried.
            std::vector<std::string> args = {"--frames", "2", "--serial-raw", option, place};
            if (shots)
                args.push_back("1");
            testfs::run_result r = run(args);
            EXPECT_EQ(r.status, 1) << r.err;
            // For --shots the place is a folder, so the message names the first picture in it,
            // with the frame number padded to five digits.
            EXPECT_NE(r.err.find("cannot write " + place + (shots ? "/f00001.ppm" : "")), std::string::npos) << r.err;
            EXPECT_NE(r.out.find("ran 2 frames"), std::string::npos);
        }
    }
    EXPECT_FALSE(testfs::exists(dir + "/plain/out"));
    // The link's target keeps its text, so none of the options that were given the link wrote
    // through it.
    EXPECT_EQ(testfs::read_text(dir + "/victim"), "keep");
}

TEST_F(HeadlessTest, ExtendedRamFileThatCannotBeReadRefusesTheRun)
{
    firmware(hlfw::probe_program());
    ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0644), 0);
    // All three places exist but cannot be loaded. That differs from a missing file, which just
    // means a fresh start: here the run ends before its first frame, so there is no closing line.
    for (const std::string &place : {dir + "/bios", dir + "/fifo", std::string("/dev/full")}) {
        SCOPED_TRACE(place);
        testfs::run_result r = run({"--frames", "2", "--nvram", place});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("cannot read " + place + "\n"), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("ran "), std::string::npos);
    }
    // The FIFO must still be one afterwards. A save that put a regular file in its place would
    // show up here.
    struct stat st;
    ASSERT_EQ(stat((dir + "/fifo").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(HeadlessTest, ExtendedRamFileSurvivesAFullDisk)
{
    firmware(hlfw::probe_program());
    const std::string nv = dir + "/game.nv";
    // The probe program counts its boots in the first byte of extended RAM. The 3 would be a 4 in
    // a successful save, so a file still equal to this one proves that the old contents were kept.
    std::vector<uint8_t> good(8192, 0x5A);
    good[0] = 3;
    ASSERT_TRUE(testfs::write_file(nv, good));
    // A file-size limit of a couple of kilobytes makes every longer write fail as a full disk would. The program
    // itself ignores the signal that would otherwise end it there: the write fails and is reported.
    std::string command = "ulimit -f 2 && exec \"$0\" \"$@\"";
    // With sh -c, the first argument after the command becomes $0, here the program, and the
    // others become "$@". The limit outlives exec, and since the program replaces the shell, the
    // status is the program's own.
    testfs::run_result r =
        testfs::run("/bin/sh", {"-c", command, headless_program, "--bios", bios, "--frames", "2", "--nvram", nv});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("cannot write " + nv), std::string::npos) << r.err;
    // Compared inside EXPECT_TRUE so that a failure does not print both 8 KB vectors.
    EXPECT_TRUE(testfs::read_file(nv) == good);
    // The failed save must not leave its temporary file behind.
    EXPECT_FALSE(testfs::exists(nv + ".tmp"));
    // Without the limit the same run saves the new contents.
    r = run({"--frames", "2", "--nvram", nv});
    EXPECT_EQ(r.status, 0) << r.err;
    // 3 + 1 = 4: the file was still good enough to load, and only the limit had stopped the save.
    EXPECT_EQ(testfs::read_file(nv)[0], 4);
}

// The sizes in a WAV header are 32 bits wide, so recording has to stop before they wrap. 36 + 2 *
// 2147483629 = 4294967294 still fits, while one more sample would make exactly 2^32.
TEST(HeadlessWav, SizesStopAtTheFormatsLimit)
{
    EXPECT_EQ(WAV_MAX_SAMPLES, 2147483629u); // 36 + 2 x samples still fits 32 bits
    EXPECT_EQ(wav_samples_that_fit(0, 8192), 8192u);
    // Only 100 samples are left below the limit, so the block of 8192 is cut to that.
    EXPECT_EQ(wav_samples_that_fit(WAV_MAX_SAMPLES - 100, 8192), 100u);
    EXPECT_EQ(wav_samples_that_fit(WAV_MAX_SAMPLES, 1), 0u);
    // A count already past the limit must give 0. A bare unsigned subtraction would wrap round to
    // a huge number.
    EXPECT_EQ(wav_samples_that_fit(0xFFFFFFFFu, 1), 0u);
}

TEST_F(HeadlessTest, WavOfNoFramesIsAnEmptyHeader)
{
    firmware(hlfw::probe_program());
    const std::string wav = dir + "/none.wav";
    testfs::run_result r = run({"--frames", "0", "--wav", wav});
    EXPECT_EQ(r.status, 0);
    std::vector<uint8_t> w = testfs::read_file(wav);
    // The header takes 12 bytes for RIFF and WAVE, 24 for the format chunk and 8 for the start of
    // the data chunk.
    ASSERT_EQ(w.size(), 44u);
    EXPECT_EQ(std::string(w.begin(), w.begin() + 4), "RIFF");
    // The RIFF size leaves out its own first 8 bytes, so an empty recording has 44 - 8 = 36.
    EXPECT_EQ(le32(w, 4), 36u);
    EXPECT_EQ(std::string(w.begin() + 8, w.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(le32(w, 16), 16u);
    // Format 1 is plain PCM, followed by the channel count. The fields after it must agree with
    // each other: one channel of 16 bits is 2 bytes a sample, and 48000 * 2 gives 96000 bytes a
    // second.
    EXPECT_EQ(le16(w, 20), 1);
    EXPECT_EQ(le16(w, 22), 1);
    EXPECT_EQ(le32(w, 24), 48000u);
    EXPECT_EQ(le32(w, 28), 96000u);
    EXPECT_EQ(le16(w, 32), 2);
    EXPECT_EQ(le16(w, 34), 16);
    EXPECT_EQ(std::string(w.begin() + 36, w.begin() + 40), "data");
    EXPECT_EQ(le32(w, 40), 0u);
    EXPECT_EQ(r.out.substr(r.out.find("ran ")), "ran 0 frames, CPU 4.9152 MHz, refresh 59.732 Hz\n");
}

TEST_F(HeadlessTest, WavHoldsEverySampleOfTheRun)
{
    firmware(hlfw::probe_program());
    const std::string wav = dir + "/run.wav";
    const int frames = 40;
    testfs::run_result r = run({"--frames", std::to_string(frames), "--wav", wav, "--serial-raw"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<uint8_t> w = testfs::read_file(wav);
    ASSERT_GE(w.size(), 44u);
    const uint32_t data = le32(w, 40);
    // The sizes in the header must match the finished file, so they have to count everything that
    // was recorded.
    EXPECT_EQ(w.size(), 44u + data);
    EXPECT_EQ(le32(w, 4), 36u + data);
    // 48,000 samples a second, at 49 to 60 frames a second (the program's LCC write
    // switches the frame budget from the reset's 59.73 Hz to the LCD timing's 49.05 Hz).
    EXPECT_GT(data / 2, frames * 48000u / 60);
    // For 40 frames the two bounds are 32,000 and 39,183 samples. They catch a wrong rate without
    // needing the exact count, which the reference run below supplies.
    EXPECT_LT(data / 2, frames * 48000u / 49);

    hlfw::ref_script script;
    script.frames = frames;
    hlfw::ref_result ref = hlfw::reference_run(bios, script);
    ASSERT_TRUE(ref.loaded);
    // An assertion and not an expectation, because the copy below takes its length from the file
    // and its room from the reference. Unequal sizes would write past the end of the vector.
    ASSERT_EQ(data, 2 * ref.samples.size());
    std::vector<int16_t> got(ref.samples.size());
    // The bytes are copied as they are, which gives the right samples on a little-endian machine,
    // the byte order of WAV.
    std::memcpy(got.data(), w.data() + 44, data);
    EXPECT_EQ(got, ref.samples);
    // The DAC sawtooth is heard: loud samples of both signs.
    int16_t lo = 0, hi = 0;
    // Both extremes start at 0, so a silent recording would leave them there and fail the two
    // checks below.
    for (int16_t s : got) {
        lo = std::min(lo, s);
        hi = std::max(hi, s);
    }
    EXPECT_GT(hi, 3000);
    EXPECT_LT(lo, -3000);
}

TEST_F(HeadlessTest, WavHoldsEverySampleOfASlowRefresh)
{
    // At 2 Hz a frame brings about 24,000 samples, three times the frame loop's buffer.
    firmware(hlfw::probe_program());
    const std::string wav = dir + "/slow.wav";
    const int frames = 3;
    testfs::run_result r = run({"--frames", std::to_string(frames), "--refresh", "2", "--wav", wav, "--serial-raw"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<uint8_t> w = testfs::read_file(wav);
    ASSERT_GE(w.size(), 44u);
    const uint32_t samples = le32(w, 40) / 2;
    EXPECT_EQ(w.size(), 44u + 2 * samples);
    // 48000 / 2 = 24,000 samples a frame, with a margin of 1000 either way. Losing what does not
    // fit the buffer at once would leave far fewer than the 69,000 needed here.
    EXPECT_GT(samples, frames * 23000u);
    EXPECT_LT(samples, frames * 25000u);
}

TEST_F(HeadlessTest, MemoryDumpHoldsRegistersAndExtendedRamOfEveryFrame)
{
    firmware(hlfw::probe_program());
    const std::string dump = dir + "/mem.bin";
    const int frames = 12;
    testfs::run_result r = run({"--frames", std::to_string(frames), "--memdump", dump, "--serial-raw"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<uint8_t> d = testfs::read_file(dump);
    // 12 records of 9216 bytes. The size is settled first because the loop below indexes into the
    // vector without checks.
    ASSERT_EQ(d.size(), static_cast<size_t>(frames) * 9216);

    hlfw::ref_script script;
    script.frames = frames;
    hlfw::ref_result ref = hlfw::reference_run(bios, script);
    // The whole dump is compared with the reference, and the checks after it name single bytes so
    // that a failure is easier to place.
    EXPECT_TRUE(d == ref.dump);
    for (int k = 0; k < frames; k++) {
        const uint8_t *rec = d.data() + 9216 * k;
        // Offset 1024 is the first byte of extended RAM. The program boots once, before the first
        // record, so the count is already 1 there and stays 1.
        EXPECT_EQ(rec[1024], 1) << "boot count in extended RAM, frame " << k;
        // The LCDC interrupt of frame k's end is taken in frame k + 1.
        EXPECT_EQ(rec[hlfw::RAM_FRAMES], k) << k;
    }
    // The last record starts at 9216 * 11, and by then the program has written its display
    // setting.
    EXPECT_EQ(d[9216 * (frames - 1) + hlfw::LCC], 0x80);

    // No frames: an empty dump file.
    r = run({"--frames", "0", "--memdump", dump});
    // The same path held twelve records a moment ago, so a size of 0 shows that the old dump was
    // cleared and not left in place.
    EXPECT_EQ(testfs::read_file(dump).size(), 0u);
    EXPECT_TRUE(testfs::exists(dump));
}

TEST_F(HeadlessTest, ExtendedRamFileIsLoadedAndSaved)
{
    firmware(hlfw::probe_program());
    const std::string nv = dir + "/game.nv";
    // Missing: created after the run, with the first boot counted.
    testfs::run_result r = run({"--frames", "2", "--nvram", nv});
    EXPECT_EQ(r.status, 0);
    std::vector<uint8_t> saved = testfs::read_file(nv);
    // The file has the full 8 KB of extended RAM, whatever part of it the program used.
    ASSERT_EQ(saved.size(), 8192u);
    EXPECT_EQ(saved[0], 1);
    // Loaded before the run: the count goes on.
    saved[0] = 41;
    // The last byte is a marker the program leaves alone. Finding it again shows that the far end
    // of the file is loaded and saved, not just the counter at the start.
    saved[8191] = 0x77;
    testfs::write_file(nv, saved);
    r = run({"--frames", "2", "--nvram", nv});
    saved = testfs::read_file(nv);
    ASSERT_EQ(saved.size(), 8192u);
    EXPECT_EQ(saved[0], 42);
    EXPECT_EQ(saved[8191], 0x77);
    // A short file fills only the start; a longer one gives its first 8 KB.
    testfs::write_file(nv, {9, 8, 7});
    // The 9 becomes 10 through the boot count, 8 and 7 come through unchanged, and the byte after
    // them is 0. The save brings the file to its full size.
    r = run({"--frames", "1", "--nvram", nv});
    saved = testfs::read_file(nv);
    ASSERT_EQ(saved.size(), 8192u);
    EXPECT_EQ(saved[0], 10);
    EXPECT_EQ(saved[1], 8);
    EXPECT_EQ(saved[2], 7);
    EXPECT_EQ(saved[3], 0);
    // 9000 bytes are more than extended RAM holds. The first byte goes from 0x33 to 0x34 with the
    // boot count, and the save leaves 8192 bytes, without the surplus.
    std::vector<uint8_t> big(9000, 0x33);
    testfs::write_file(nv, big);
    r = run({"--frames", "1", "--nvram", nv});
    saved = testfs::read_file(nv);
    ASSERT_EQ(saved.size(), 8192u);
    EXPECT_EQ(saved[0], 0x34);
    EXPECT_EQ(saved[8191], 0x33);
    // An extended-RAM file in a missing folder: read as missing, and the save at the end fails.
    r = run({"--frames", "1", "--nvram", dir + "/no/such/x.nv"});
    // The missing file does not stop the run from starting. The status comes from the save at the
    // end, as the message shows.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot write " + dir + "/no/such/x.nv"), std::string::npos);
}

// ---- lines

TEST_F(HeadlessTest, StatisticsRowsAndSummary)
{
    // A program that never touches the LCD timing keeps the reset's 59.73 Hz: 600 frames
    // are 10.05 emulated seconds, so ten rows, one per second.
    firmware(hlfw::dark_program());
    testfs::run_result r = run({"--frames", "600", "--stats"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string header = "  t(s) frames/s  game-fps  cpu-busy%  dma/s  pcm-samples/s  tim0/s  tim1/s  clk\n";
    ASSERT_EQ(r.out.substr(0, header.size()), header);
    std::vector<stats_row> rows;
    // All output lines are tried, and parse_stats_row lets through only the table rows.
    for (const std::string &l : lines_of(r.out)) {
        stats_row row;
        if (parse_stats_row(l, &row))
            rows.push_back(row);
    }
    ASSERT_EQ(rows.size(), 10u) << r.out;
    for (size_t i = 0; i < rows.size(); i++) {
        // Row 0 belongs to the end of the first second, hence 1.0 + i. Rows come at frame ends, so
        // the time can be off by a fraction of a frame or more, which the tolerance allows for.
        EXPECT_NEAR(rows[i].t, 1.0 + i, 0.05);
        EXPECT_NEAR(rows[i].fps, 59.73, 0.6);
        EXPECT_EQ(rows[i].game_fps, 0.0);
        EXPECT_EQ(rows[i].busy, 100.0); // it never halts
        // Rates are not negative, so a sum of 0 means that all four are 0.
        EXPECT_EQ(rows[i].dma + rows[i].pcm + rows[i].tim0 + rows[i].tim1, 0.0);
        EXPECT_EQ(rows[i].clk, 0u);
    }
    // No interrupt was taken, so there are no interrupt lines.
    EXPECT_TRUE(lines_starting(r.out, "irq ").empty()) << r.out;
    // The heading says "tim1/s", so the first "timer1" is the start of the summary. From there on
    // exactly three lines may follow.
    std::vector<std::string> tail = lines_of(r.out.substr(r.out.find("timer1")));
    ASSERT_EQ(tail.size(), 3u) << r.out;
    // With no matches at all, the lost share still has to print as 0.0% and not as the result of a
    // division by zero.
    EXPECT_EQ(tail[0], "timer1 matches 0, interrupts taken 0 (0.0% lost)");
    EXPECT_TRUE(is_host_line(tail[1])) << tail[1];
    EXPECT_EQ(tail[2], "ran 600 frames, CPU 4.9152 MHz, refresh 59.732 Hz");

    // The probe program: DAC samples counted, its LCDC interrupts listed, and the rate
    // of its LCD timing (49.05 Hz) from its first write to LCC on.
    firmware(hlfw::probe_program());
    // 150 frames at about 49 Hz last a little over three seconds, which gives three rows.
    r = run({"--frames", "150", "--stats"});
    // The rows of the first run have to go, or they would be counted again below.
    rows.clear();
    for (const std::string &l : lines_of(r.out)) {
        stats_row row;
        if (parse_stats_row(l, &row))
            rows.push_back(row);
    }
    ASSERT_EQ(rows.size(), 3u) << r.out;
    // The last row is used because the first one also covers the frames before the program
    // switched the timing.
    EXPECT_NEAR(rows[2].fps, 49.05, 0.1);
    EXPECT_GT(rows[2].pcm, 1000.0);
    std::vector<std::string> irq = lines_starting(r.out, "irq ");
    ASSERT_EQ(irq.size(), 1u) << r.out;
    // %7s stores at most seven characters and the terminator, which just fits. The count of
    // dropped interrupts starts at 1, so a value that was never read could not pass for the
    // expected 0.
    char name[8];
    unsigned taken = 0, dropped = 1;
    ASSERT_EQ(std::sscanf(irq[0].c_str(), "irq %7s taken %u dropped %u", name, &taken, &dropped), 3);
    EXPECT_EQ(irq[0].substr(0, 16), "irq LCDC  taken ");
    // The interrupt of a frame's end is taken in the frame after it, so the last of the 150 frames
    // has none counted yet.
    EXPECT_EQ(taken, 149u);
    EXPECT_EQ(dropped, 0u);
    char expected[64];
    // The name is padded to five characters, which is why two spaces follow LCDC. Printing the
    // whole line again also checks the width of both counts.
    std::snprintf(expected, sizeof expected, "irq %-5s taken %8u dropped %8u", "LCDC", 149u, 0u);
    EXPECT_EQ(irq[0], expected);

    // Without --stats: only the host line and the closing line.
    r = run({"--frames", "150"});
    std::vector<std::string> out = lines_of(r.out);
    ASSERT_EQ(out.size(), 2u) << r.out;
    EXPECT_TRUE(is_host_line(out[0]));
    EXPECT_EQ(out[1].substr(0, 15), "ran 150 frames,");
}

TEST_F(HeadlessTest, SerialTransmitLogAndSerialStatusLine)
{
    firmware(hlfw::probe_program());
    testfs::run_result r = run({"--frames", "10", "--serial-raw"});
    EXPECT_EQ(r.status, 0);
    // A log line gives the frame, the byte in hex and its character. A byte that cannot be
    // printed, such as the carriage return 0D, is shown as a dot.
    EXPECT_NE(r.err.find("TX f=7 41 A\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("TX f=8 0D .\n"), std::string::npos) << r.err;
    // The count rules out further bytes that the two searches above would not notice.
    EXPECT_EQ(lines_starting(r.err, "TX ").size(), 2u);
    EXPECT_EQ(r.err.find("[serial]"), std::string::npos);

    // Without --serial-raw the bytes go to the modem, not to the log.
    r = run({"--frames", "10"});
    EXPECT_EQ(r.err.find("TX "), std::string::npos);

    setenv("PONDREL_MODEM_LOG", "", 1);
    r = run({"--frames", "3"});
    // The variable is set in the test process and inherited by the program it starts. It is
    // removed straight after the run, so later tests do not get the modem log as well.
    unsetenv("PONDREL_MODEM_LOG");
    EXPECT_NE(r.err.find("[serial] URTC=18 baud=9600\n"), std::string::npos) << r.err;
}

TEST_F(HeadlessTest, SerialSendFeedsTheReceiver)
{
    firmware(hlfw::probe_program());
    const std::string dump = dir + "/mem.bin";
    // Each value is a frame number and hex digits, and characters that are not hex digits are
    // skipped. "41 42 4" gives two bytes, as the odd digit at the end is dropped, and "43zz44"
    // gives two as well. "6:" is valid but empty and logs 0 bytes, while a value without a colon
    // is ignored.
    testfs::run_result r = run({"--frames", "9", "--memdump", dump, "--serial-raw", "--serial-send", "5:41 42 4",
                                "--serial-send", "6:43zz44", "--serial-send", "6:", "--serial-send", "nocolon"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("RX f=5 2 bytes\n"), std::string::npos) << r.err;
    // Two entries for the same frame are sent in the order of the command line, with nothing
    // logged between them.
    EXPECT_NE(r.err.find("RX f=6 2 bytes\nRX f=6 0 bytes\n"), std::string::npos) << r.err;
    EXPECT_EQ(lines_starting(r.err, "RX ").size(), 3u);
    std::vector<uint8_t> d = testfs::read_file(dump);
    ASSERT_EQ(d.size(), 9u * 9216);
    // Records count from 0, so this is frame 4, the last one before the first send. The receive
    // buffer must still be empty there.
    const uint8_t *before = d.data() + 4 * 9216;
    // Frame 8 is the last of the nine and leaves the program time to take in the bytes sent in
    // frames 5 and 6.
    const uint8_t *last = d.data() + 8 * 9216;
    EXPECT_EQ(before[hlfw::RAM_RX], 0);
    EXPECT_EQ(last[hlfw::RAM_RX], 0x41);
    EXPECT_EQ(last[hlfw::RAM_RX + 1], 0x42);
    EXPECT_EQ(last[hlfw::RAM_RX + 2], 0x43);
    EXPECT_EQ(last[hlfw::RAM_RX + 3], 0x44);
    // Nothing follows the four bytes, so neither the lone digit 4 nor the empty entry put a byte
    // of its own into the buffer.
    EXPECT_EQ(last[hlfw::RAM_RX + 4], 0);
}
