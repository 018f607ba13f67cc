// The desktop program's game files: the extended-RAM file console.nv with its companions, the save-state
// slots (with the real core running synthetic firmware), the recent list and cartridge opening.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/autostart.h"
#include "core/console.h"
#include "frontend/cart.h"
#include "frontend/firmware.h"
#include "frontend/mainloop.h"
#include "frontend/screenshot.h"
#include "frontend/settings.h"
#include "frontend/slots.h"
#include "frontend/status.h"
#include "platform/file_replace.h"
#include "support/files.h"
#include "support/pcconnect_cart.h"
#include "test_headless_firmware.h"

namespace {

std::vector<uint8_t> pattern(size_t size, uint8_t seed)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; i++)
        bytes[i] = static_cast<uint8_t>(i * 13 + seed);
    return bytes;
}

std::vector<uint8_t> ram_now()
{
    return std::vector<uint8_t>(console_nvram(), console_nvram() + console_nvram_size());
}

void set_ram(const std::vector<uint8_t> &bytes)
{
    std::memcpy(console_nvram(), bytes.data(), CONSOLE_NVRAM_SIZE);
}

// A per-user folder of its own, default settings and fresh extended-RAM bookkeeping for each test.
struct DesktopFiles : ::testing::Test {
    testfs::scoped_dir dir{"desktop-cart"};
    std::string user = dir.path + "/";
    std::string nv = user + "console.nv";

    void SetUp() override
    {
        settings_defaults();
        user_folders_set("", user.c_str());
        nvram_forget();
        state_slot = 0;
        console_init();
    }
    void TearDown() override
    {
        file_replace_inject_fault(FILE_FAULT_NONE);
        console_unload_roms();
        user_folders_set("", "");
    }

    // The load cart_open does: cleared memory, the file read, saving allowed from then on.
    std::string load()
    {
        std::memset(console_nvram(), 0, CONSOLE_NVRAM_SIZE);
        testing::internal::CaptureStderr();
        nvram_file_sync(0);
        nvram_mark_loaded();
        return testing::internal::GetCapturedStderr();
    }
    std::string save()
    {
        testing::internal::CaptureStderr();
        nvram_file_sync(1);
        return testing::internal::GetCapturedStderr();
    }
};

} // namespace

// --- Extended-RAM file ----------------------------------------------------------------------------------

TEST_F(DesktopFiles, ExtendedRamFileLoadsOrIsSetAside)
{
    const std::vector<uint8_t> source = pattern(9000, 1), backup = pattern(8192, 2);
    const std::vector<uint8_t> good(source.begin(), source.begin() + 8192);
    enum { NONE = -1 };
    struct row {
        const char *what;
        int nv_size; // console.nv before: NONE, or that many bytes of `good`
        int bak_size; // console.nv.bak before: NONE, or that many bytes of `backup`
        bool old_bad; // a console.nv.bad from an earlier run is there
        int memory; // what the memory holds afterwards: 0 zeros, 1 good, 2 backup
        const char *bad_name; // where the damaged file went, or null
        bool restored; // the restore message
    };
    const row rows[] = {
        {"missing", NONE, NONE, false, 0, nullptr, false},
        {"missing, sound backup", NONE, 8192, false, 2, nullptr, true},
        {"exact", 8192, 8192, false, 1, nullptr, false},
        {"one short, sound backup", 8191, 8192, false, 2, "console.nv.bad", true},
        {"one long, no backup", 8193, NONE, false, 0, "console.nv.bad", false},
        {"one long, short backup", 8193, 100, false, 0, "console.nv.bad", false},
        {"damaged again, older bad kept", 10, 8192, true, 2, "console.nv.bad.1", true},
        {"empty file", 0, NONE, false, 0, "console.nv.bad", false},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        std::filesystem::remove_all(dir.path);
        std::filesystem::create_directories(dir.path);
        if (r.nv_size != NONE)
            testfs::write_file(nv, std::vector<uint8_t>(source.begin(), source.begin() + r.nv_size));
        if (r.bak_size != NONE)
            testfs::write_file(nv + ".bak", std::vector<uint8_t>(backup.begin(), backup.begin() + r.bak_size));
        if (r.old_bad)
            testfs::write_text(nv + ".bad", "older");
        set_ram(pattern(8192, 9)); // cart_open clears it first; the load must leave nothing of this behind
        std::string err = load();

        const std::vector<uint8_t> zeros(8192);
        EXPECT_EQ(ram_now(), r.memory == 0 ? zeros : r.memory == 1 ? good : backup);
        EXPECT_EQ(nvram_had_data(), r.memory != 0 ? 1 : 0);
        if (r.bad_name) {
            EXPECT_FALSE(testfs::exists(nv));
            EXPECT_EQ(testfs::read_file(user + r.bad_name).size(), static_cast<size_t>(r.nv_size));
            EXPECT_NE(err.find(nv + " is damaged (not 8192 bytes); kept as " + user + r.bad_name + "\n"),
                      std::string::npos)
                << err;
        } else {
            EXPECT_EQ(err.find("damaged"), std::string::npos) << err;
        }
        if (r.old_bad) {
            EXPECT_EQ(testfs::read_text(nv + ".bad"), "older");
        }
        EXPECT_EQ(err.find("Restored console memory from " + nv + ".bak\n") != std::string::npos, r.restored) << err;
        // A load only reads the backup.
        if (r.bak_size != NONE) {
            EXPECT_EQ(testfs::read_file(nv + ".bak").size(), static_cast<size_t>(r.bak_size));
        }
    }
}

TEST_F(DesktopFiles, AllZeroFileHoldsNoData)
{
    testfs::write_file(nv, std::vector<uint8_t>(8192));
    EXPECT_EQ(load(), "");
    EXPECT_EQ(nvram_had_data(), 0);
    // The file held nothing, so an all-zero memory that differs from the saved copy is saved normally.
    console_nvram()[5] = 1;
    EXPECT_EQ(save(), "");
    EXPECT_EQ(testfs::read_file(nv)[5], 1);
    console_nvram()[5] = 0;
    save();
    EXPECT_EQ(testfs::read_file(nv), std::vector<uint8_t>(8192));
}

TEST_F(DesktopFiles, SaveKeepsThePreviousFileAndSkipsWhatNeedsNoWrite)
{
    const std::vector<uint8_t> first = pattern(8192, 3);
    // Not loaded yet: nothing is written, whatever the memory holds.
    set_ram(first);
    save();
    EXPECT_FALSE(testfs::exists(nv));

    testfs::write_file(nv, first);
    load();
    ASSERT_EQ(nvram_had_data(), 1);
    struct stat before;
    ASSERT_EQ(stat(nv.c_str(), &before), 0);
    save(); // unchanged: the file is not touched
    struct stat after;
    ASSERT_EQ(stat(nv.c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);

    console_nvram()[100] ^= 0xFF;
    EXPECT_EQ(save(), "");
    EXPECT_EQ(testfs::read_file(nv), ram_now());
    EXPECT_EQ(testfs::read_file(nv + ".bak"), first);
    EXPECT_FALSE(testfs::exists(nv + ".tmp"));

    // A game that wipes the memory does not wipe a file that held data.
    const std::vector<uint8_t> kept = ram_now();
    std::memset(console_nvram(), 0, CONSOLE_NVRAM_SIZE);
    save();
    EXPECT_EQ(testfs::read_file(nv), kept);

    // With the setting off nothing is read or written.
    settings.nvram = 0;
    console_nvram()[0] = 0x77;
    save();
    EXPECT_EQ(testfs::read_file(nv), kept);
    load();
    EXPECT_EQ(ram_now(), std::vector<uint8_t>(8192));
}

TEST_F(DesktopFiles, FailedSaveLeavesTheFileAndIsRetried)
{
    const std::vector<uint8_t> old = pattern(8192, 4);
    testfs::write_file(nv, old);
    load();
    console_nvram()[0] ^= 1;
    struct fault {
        file_replace_fault step;
        std::string message;
    };
    // Every failure is told on standard error and in the window, and leaves the change to be saved at quit.
    const fault faults[] = {
        {FILE_FAULT_WRITE, "Could not write " + nv + ".tmp"},
        {FILE_FAULT_SYNC, "Could not write " + nv + ".tmp"},
        {FILE_FAULT_RENAME, "Could not replace " + nv},
        {FILE_FAULT_OPEN, "Could not save console memory: cannot write " + nv + " (injected fault)"},
    };
    for (const fault &f : faults) {
        SCOPED_TRACE(f.step);
        file_replace_inject_fault(f.step);
        show_message("%s", "");
        EXPECT_EQ(save(), f.message + "\n");
        EXPECT_EQ(status_text(), f.message);
        EXPECT_EQ(nvram_unsaved(), 1);
        EXPECT_EQ(testfs::read_file(nv), old);
        EXPECT_FALSE(testfs::exists(nv + ".tmp"));
    }
    file_replace_inject_fault(FILE_FAULT_NONE);
    EXPECT_EQ(save(), "");
    EXPECT_EQ(nvram_unsaved(), 0);
    EXPECT_EQ(testfs::read_file(nv), ram_now());
}

TEST_F(DesktopFiles, PlantedLinkAtTheTemporaryNameIsNotWrittenThrough)
{
    testfs::write_text(dir / "victim", "keep");
    ASSERT_EQ(symlink((dir / "victim").c_str(), (nv + ".tmp").c_str()), 0);
    load();
    console_nvram()[1] = 0x42;
    EXPECT_EQ(save(), "");
    EXPECT_EQ(testfs::read_text(dir / "victim"), "keep");
    EXPECT_EQ(testfs::read_file(nv), ram_now());
}

// Only a console.nv that does not exist is missing. One that is there but cannot be read (a folder, a FIFO, a file
// the user may not read) is left as it is: the reason shows, the memory starts blank and is never saved over it.
TEST_F(DesktopFiles, AFileThatCannotBeReadIsNeverTakenForAMissingOne)
{
    const std::vector<uint8_t> old = pattern(8192, 9);
    enum { FOLDER, FIFO, NO_PERMISSION };
    for (int kind : {FOLDER, FIFO, NO_PERMISSION}) {
        SCOPED_TRACE(kind);
        std::filesystem::remove_all(nv);
        if (kind == FOLDER) {
            ASSERT_EQ(mkdir(nv.c_str(), 0755), 0);
        } else if (kind == FIFO) {
            ASSERT_EQ(mkfifo(nv.c_str(), 0644), 0);
        }
        if (kind == NO_PERMISSION) {
            ASSERT_TRUE(testfs::write_file(nv, old));
            // Root reads any file; the case runs as an unprivileged user, who could still replace it here.
            ASSERT_EQ(chmod(nv.c_str(), geteuid() == 0 ? 0600 : 0), 0);
            ASSERT_EQ(chmod(dir.path.c_str(), 0777), 0);
        }
        // In a child (which may run as another user, and may not wait on the FIFO for long); the message also
        // goes to standard error, which the window's copy stands for here.
        const int status = testfs::in_child(
            [&] {
                if (!std::freopen("/dev/null", "w", stderr))
                    return 9;
                std::memset(console_nvram(), 0, CONSOLE_NVRAM_SIZE);
                nvram_file_sync(0);
                nvram_mark_loaded();
                const std::string shown = status_text();
                if (shown.rfind("Could not read " + nv + " (", 0) != 0 || ram_now() != std::vector<uint8_t>(8192))
                    return 1;
                console_nvram()[0] = 0x55;
                nvram_file_sync(1);
                return status_text() == shown && nvram_unsaved() == 1 ? 0 : 2;
            },
            kind == NO_PERMISSION);
        EXPECT_EQ(status, 0);
        struct stat st;
        ASSERT_EQ(lstat(nv.c_str(), &st), 0);
        EXPECT_EQ(S_ISDIR(st.st_mode), kind == FOLDER);
        EXPECT_EQ(S_ISFIFO(st.st_mode), kind == FIFO);
        EXPECT_EQ(kind != NO_PERMISSION || testfs::read_file(nv) == old, true);
        for (const char *companion : {".bad", ".bak", ".tmp"})
            EXPECT_FALSE(testfs::exists(nv + companion)) << companion;
    }
}

// Rewrites keep the mode the user gave the file.
TEST_F(DesktopFiles, SavesKeepTheFilesMode)
{
    testfs::write_file(nv, pattern(8192, 3));
    ASSERT_EQ(chmod(nv.c_str(), 0600), 0);
    load();
    console_nvram()[0] ^= 1;
    EXPECT_EQ(save(), "");
    struct stat st;
    ASSERT_EQ(stat(nv.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(testfs::read_file(nv), ram_now());

    const std::string slot = user + "console.st0";
    ASSERT_TRUE(testfs::write_text(slot, "old"));
    ASSERT_EQ(chmod(slot.c_str(), 0640), 0);
    state_save();
    ASSERT_EQ(stat(slot.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(testfs::read_file(slot).size(), savestate_size());
}

// --- Save-state slots -----------------------------------------------------------------------------------

namespace {

// The busy synthetic firmware loaded and reset, so that every part of the console changes each frame.
struct DesktopSlots : DesktopFiles {
    void SetUp() override
    {
        DesktopFiles::SetUp();
        ASSERT_TRUE(hlfw::write_firmware(dir.path, hlfw::busy_program()));
        char message[512];
        ASSERT_EQ(
            bios_load_files((dir / "internal.bin").c_str(), (dir / "external.bin").c_str(), message, sizeof message), 0)
            << message;
        console_set_audio_rate(48000.0);
        console_reset();
    }

    // Registers, extended RAM and picture of the next frames (the sound is drained: the resampler's phase
    // lies outside the console record).
    std::vector<uint8_t> run(int frames)
    {
        std::vector<uint8_t> trace;
        std::vector<int16_t> samples(8192);
        for (int f = 0; f < frames; f++) {
            console_run_frame();
            trace.insert(trace.end(), console_registers(), console_registers() + 1024);
            trace.insert(trace.end(), console_nvram(), console_nvram() + console_nvram_size());
            trace.insert(trace.end(), console_frame_buffer(), console_frame_buffer() + CONSOLE_SHADE_BUFFER_SIZE);
            audio_read_samples(samples.data(), samples.size());
        }
        return trace;
    }
    std::string slot_file(int slot) const { return user + "console.st" + std::to_string(slot); }
};

} // namespace

TEST_F(DesktopSlots, StateSavedInASlotReplaysIdentically)
{
    run(30);
    state_slot = 4;
    state_save();
    EXPECT_STREQ(status_text(), "Saved state 4");
    EXPECT_EQ(testfs::read_file(slot_file(4)).size(), savestate_size());
    EXPECT_FALSE(testfs::exists(slot_file(4) + ".tmp"));
    EXPECT_EQ(state_exists(4), 1);
    EXPECT_EQ(state_exists(5), 0);

    const std::vector<uint8_t> first = run(20);
    state_load();
    EXPECT_STREQ(status_text(), "Loaded state 4");
    const std::vector<uint8_t> again = run(20);
    EXPECT_TRUE(first == again);
}

TEST_F(DesktopSlots, LoadKeepsTheRunningHighScores)
{
    run(5);
    state_save();
    const std::vector<uint8_t> saved = ram_now();
    run(5);
    std::vector<uint8_t> running = ram_now();
    for (size_t i = 0; i < high_score_size; i++)
        running[high_score_offset + i] = static_cast<uint8_t>(0xA0 + i);
    running[0] ^= 0xFF;
    running[high_score_offset - 1] ^= 0xFF;
    running[high_score_offset + high_score_size] ^= 0xFF;
    set_ram(running);

    state_load();
    ASSERT_STREQ(status_text(), "Loaded state 0");
    std::vector<uint8_t> expect = saved;
    std::memcpy(&expect[high_score_offset], &running[high_score_offset], high_score_size);
    EXPECT_EQ(ram_now(), expect);
}

TEST_F(DesktopSlots, LoadRefusesShortOrForeignFilesAndLeavesTheConsole)
{
    run(5);
    state_slot = 2;
    state_save();
    const std::vector<uint8_t> image = testfs::read_file(slot_file(2));
    ASSERT_EQ(image.size(), 26072u);
    std::vector<uint8_t> foreign = image;
    foreign[0] = 'X';
    struct row {
        const char *what;
        std::vector<uint8_t> file; // empty: no file at all
        const char *message;
    };
    std::vector<uint8_t> longer = image;
    longer.push_back(0x55);
    const row rows[] = {
        {"one byte longer", longer, "Loaded state 2"},
        {"one byte short", std::vector<uint8_t>(image.begin(), image.end() - 1), "State 2 is incompatible"},
        {"not a state", foreign, "State 2 is incompatible"},
        {"missing", {}, "No state in slot 2"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        std::remove(slot_file(2).c_str());
        if (!r.file.empty())
            testfs::write_file(slot_file(2), r.file);
        run(3);
        std::vector<uint8_t> before(savestate_size());
        savestate_write(before.data(), before.size());
        state_load();
        EXPECT_STREQ(status_text(), r.message);
        std::vector<uint8_t> after(savestate_size());
        savestate_write(after.data(), after.size());
        EXPECT_TRUE(after == (std::strncmp(r.message, "Loaded", 6) == 0 ? image : before));
    }
}

TEST_F(DesktopSlots, FailedSaveKeepsTheOldSlotFile)
{
    run(2);
    state_slot = 7;
    state_save();
    const std::vector<uint8_t> old = testfs::read_file(slot_file(7));
    run(2);
    const file_replace_fault faults[] = {FILE_FAULT_OPEN, FILE_FAULT_WRITE, FILE_FAULT_SYNC, FILE_FAULT_RENAME};
    for (file_replace_fault fault : faults) {
        SCOPED_TRACE(fault);
        file_replace_inject_fault(fault);
        state_save();
        EXPECT_EQ(std::string(status_text()), "Could not write " + slot_file(7));
        EXPECT_EQ(testfs::read_file(slot_file(7)), old);
        EXPECT_FALSE(testfs::exists(slot_file(7) + ".tmp"));
    }
}

// FIFOs where the program reads never make it wait: a slot file, console.nv and its backup.
TEST_F(DesktopSlots, FifosAtTheFilesNamesNeverBlock)
{
    const std::string slot = slot_file(0);
    ASSERT_EQ(mkfifo(slot.c_str(), 0644), 0);
    ASSERT_EQ(mkfifo(nv.c_str(), 0644), 0);
    ASSERT_EQ(mkfifo((nv + ".bak").c_str(), 0644), 0);
    testfs::time_limit limit(20);
    EXPECT_EQ(state_exists(0), 0);
    state_load();
    EXPECT_EQ(std::string(status_text()), "No state in slot 0");
    state_save();
    EXPECT_EQ(std::string(status_text()), "Could not write " + slot);
    load();
    EXPECT_EQ(ram_now(), std::vector<uint8_t>(8192));
    std::remove(nv.c_str());
    load(); // the backup alone
    EXPECT_EQ(ram_now(), std::vector<uint8_t>(8192));
    struct stat st;
    ASSERT_EQ(stat(slot.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(DesktopSlots, SlotFilesBelongToTheGameName)
{
    state_slot = 0;
    state_save();
    EXPECT_TRUE(testfs::exists(user + "console.st0"));

    std::snprintf(settings.rom, sizeof settings.rom, "%s", "C:\\games\\Pin.Ball.bin");
    char path[slot_path_size];
    ASSERT_EQ(state_slot_path(0, path, sizeof path), 0);
    EXPECT_EQ(std::string(path), user + "Pin.Ball.st0");
    EXPECT_EQ(state_exists(0), 0); // the console's slot 0 is not this game's
    state_slot = 9;
    state_save();
    EXPECT_TRUE(testfs::exists(user + "Pin.Ball.st9"));

    // Two cartridge files of the same name share their slots.
    std::snprintf(settings.rom, sizeof settings.rom, "%s", "/other/place/Pin.Ball.zip");
    EXPECT_EQ(state_exists(9), 1);
}

// --- Recent list ----------------------------------------------------------------------------------------

TEST(DesktopRecent, InsertKeepsNewestFirstAndAtMostTen)
{
    char list[recent_max][recent_path_size] = {};
    auto names = [&](int count) {
        std::string out;
        for (int i = 0; i < count; i++)
            out += std::string(list[i]) + " ";
        return out;
    };
    int count = 0;
    for (const char *p : {"a", "b", "c"})
        count = recent_insert(list, count, p);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(names(count), "c b a ");
    count = recent_insert(list, count, "d");
    EXPECT_EQ(names(count), "d c b a ");
    for (const char *p : {"e", "f", "g", "h", "i", "j"})
        count = recent_insert(list, count, p);
    EXPECT_EQ(names(count), "j i h g f e d c b a ");
    // A known path, entry 4, moves to the front; the count stays.
    count = recent_insert(list, count, "f");
    EXPECT_EQ(names(count), "f j i h g e d c b a ");
    // A new path with ten entries drops the oldest.
    count = recent_insert(list, count, "k");
    EXPECT_EQ(count, 10);
    EXPECT_EQ(names(count), "k f j i h g e d c b ");
    // Case counts; an entry handed back in moves without being overwritten on the way.
    count = recent_insert(list, count, "K");
    count = recent_insert(list, count, list[5]);
    EXPECT_EQ(names(count), "h K k f j i g e d c ");
}

TEST(DesktopRecent, LoadKeepsWhatMayComeBackAndDropsWhatIsGone)
{
    testfs::scoped_dir dir("desktop-recent");
    user_folders_set("", (dir.path + "/").c_str());
    ASSERT_EQ(mkfifo((dir / "pipe.bin").c_str(), 0644), 0);
    // A game whose path is as long as an entry can be, and a line that begins with it but goes on: the line is
    // no entry at all, never the shorter path it would be cut to.
    std::string longest = dir.path;
    while (longest.size() < 1023 - 200)
        longest += "/" + std::string(std::min<size_t>(150, 1023 - 200 - longest.size()), 'd');
    std::filesystem::create_directories(longest);
    longest += "/" + std::string(1023 - longest.size() - 1, 'f');
    ASSERT_EQ(longest.size(), 1023u);
    ASSERT_TRUE(testfs::write_text(longest, "x"));

    std::string text = "\n" + dir / "gone.bin" + "\n" + // its folder is there: dropped
                       dir / "card/unmounted.bin" + "\n" + // its folder is away for now: kept
                       dir / "pipe.bin" + "\n" + // not a file one can read: dropped, without waiting
                       longest + "/more.bin\n";
    for (int i = 0; i < 12; i++) {
        std::string game = dir / ("g" + std::to_string(i) + ".bin");
        testfs::write_text(game, "x");
        text += game + (i == 2 ? "\r\n" : "\n");
    }
    testfs::write_text(dir / "recent.txt", text);
    {
        testfs::time_limit limit(20);
        recent_load();
    }
    ASSERT_EQ(recent_count, 10);
    EXPECT_EQ(std::string(recent_list[0]), dir / "card/unmounted.bin");
    for (int i = 1; i < 10; i++)
        EXPECT_EQ(std::string(recent_list[i]), dir / ("g" + std::to_string(i - 1) + ".bin"));

    // Nothing to read, or a FIFO where the list should be: an empty list, at once.
    std::remove((dir / "recent.txt").c_str());
    recent_load();
    EXPECT_EQ(recent_count, 0);
    ASSERT_EQ(mkfifo((dir / "recent.txt").c_str(), 0644), 0);
    {
        testfs::time_limit limit(20);
        recent_load();
    }
    EXPECT_EQ(recent_count, 0);
    user_folders_set("", "");
}

// --- Cartridge open -------------------------------------------------------------------------------------

namespace {

// Synthetic firmware and cartridges; the per-user folder holds the extended-RAM file and recent.txt.
struct DesktopOpen : DesktopSlots {
    void SetUp() override
    {
        DesktopSlots::SetUp();
        recent_count = 0;
        frames_run = 0;
    }
    std::string cart(const std::string &name, const std::string &title = "GAME")
    {
        std::vector<uint8_t> image(32768, 0xFF);
        pcconnect::write_header(image, title);
        std::string path = dir / name;
        testfs::write_file(path, image);
        return path;
    }
    std::string recent_text() { return testfs::read_text(user + "recent.txt"); }
};

} // namespace

TEST_F(DesktopOpen, OpenLoadsRestoresAndRecords)
{
    const std::vector<uint8_t> saved = pattern(8192, 5);
    testfs::write_file(nv, saved);
    const std::string game = cart("Pin.Ball.bin");
    frames_run = 100;
    ASSERT_EQ(cart_open(game.c_str()), 0);
    EXPECT_STREQ(settings.rom, game.c_str());
    char name[game_name_size];
    game_name(name);
    EXPECT_STREQ(name, "Pin.Ball");
    EXPECT_EQ(ram_now(), saved);
    EXPECT_EQ(auto_press_frame, 103); // the file held data
    EXPECT_EQ(autostart_busy(), 1);
    EXPECT_EQ(weblink_mode, 0);
    EXPECT_EQ(recent_text(), game + "\n");

    // Changed memory is saved before the next open, then read back from the file.
    console_nvram()[7] ^= 0xFF;
    const std::vector<uint8_t> changed = ram_now();
    const std::string other = cart("other.bin");
    ASSERT_EQ(cart_open(other.c_str()), 0);
    EXPECT_EQ(testfs::read_file(nv), changed);
    EXPECT_EQ(testfs::read_file(nv + ".bak"), saved);
    EXPECT_EQ(ram_now(), changed);
    EXPECT_EQ(recent_text(), other + "\n" + game + "\n");
    EXPECT_EQ(recent_count, 2);
}

TEST_F(DesktopOpen, FailedOpenChangesNothingButSavesTheMemory)
{
    const std::string game = cart("game.bin");
    ASSERT_EQ(cart_open(game.c_str()), 0);
    auto_press_frame = 42;
    console_nvram()[0] = 0x11;
    const std::string missing = dir / "missing.bin";
    EXPECT_EQ(cart_open(missing.c_str()), -1);
    EXPECT_EQ(std::string(status_text()), "Cannot open " + missing);
    EXPECT_STREQ(settings.rom, game.c_str());
    EXPECT_EQ(auto_press_frame, 42);
    EXPECT_EQ(recent_text(), game + "\n");
    EXPECT_EQ(testfs::read_file(nv)[0], 0x11);
}

TEST_F(DesktopOpen, RestartReloadsButLeavesTheRecentList)
{
    const std::string game = cart("game.bin");
    ASSERT_EQ(cart_open(game.c_str()), 0);
    EXPECT_EQ(auto_press_frame, -1); // no file: nothing to press for
    testfs::write_text(user + "recent.txt", "untouched\n");
    console_nvram()[3] = 0x33;
    autostart_arm(0);
    ASSERT_EQ(cart_open(nullptr), 0);
    EXPECT_EQ(recent_text(), "untouched\n");
    EXPECT_EQ(console_nvram()[3], 0x33); // saved, then read back
    EXPECT_EQ(autostart_busy(), 1); // armed again

    // With the file switched off every open starts from a zeroed memory.
    settings.nvram = 0;
    ASSERT_EQ(cart_open(""), 0);
    EXPECT_EQ(ram_now(), std::vector<uint8_t>(8192));
    EXPECT_EQ(auto_press_frame, -1);
}

TEST_F(DesktopOpen, WebLinkCartridgeBecomesThePeer)
{
    const std::string link = cart("link.bin", "PCConnect");
    const std::string game = cart("game.bin");
    ASSERT_EQ(cart_open(link.c_str()), 0);
    EXPECT_EQ(weblink_mode, 1);
    ASSERT_EQ(cart_open(nullptr), 0);
    EXPECT_EQ(weblink_mode, 1);
    ASSERT_EQ(cart_open(game.c_str()), 0);
    EXPECT_EQ(weblink_mode, 0);
}

TEST_F(DesktopOpen, OpeningARecentEntryMovesItFirst)
{
    std::vector<std::string> games;
    for (int i = 0; i < 5; i++) {
        games.push_back(cart("g" + std::to_string(i) + ".bin"));
        ASSERT_EQ(cart_open(games.back().c_str()), 0);
    }
    recent_load();
    ASSERT_EQ(recent_count, 5);
    // The menu hands over the list's own entry.
    ASSERT_EQ(cart_open(recent_list[3]), 0);
    EXPECT_EQ(recent_text(), games[1] + "\n" + games[4] + "\n" + games[3] + "\n" + games[2] + "\n" + games[0] + "\n");
    EXPECT_STREQ(settings.rom, games[1].c_str());
}

// recent.txt is replaced whole: a link at its name is replaced, never written through, and a list that cannot be
// written says so.
TEST_F(DesktopOpen, TheRecentListIsReplacedWholeAndAFailureShows)
{
    const std::string list = user + "recent.txt", victim = dir / "victim";
    ASSERT_TRUE(testfs::write_text(victim, "keep me\n"));
    ASSERT_EQ(symlink(victim.c_str(), list.c_str()), 0);
    const std::string game = cart("g.bin");
    ASSERT_EQ(cart_open(game.c_str()), 0);
    EXPECT_EQ(testfs::read_text(victim), "keep me\n");
    struct stat st;
    ASSERT_EQ(lstat(list.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(recent_text(), game + "\n");

    // A folder in the way of the temporary file: the old list stays whole and the failure shows.
    ASSERT_EQ(mkdir((list + ".tmp").c_str(), 0755), 0);
    ASSERT_TRUE(testfs::write_text(list + ".tmp/keep", "x"));
    const std::string other = cart("other.bin");
    ASSERT_EQ(cart_open(other.c_str()), 0);
    EXPECT_EQ(std::string(status_text()), "Could not write " + list);
    EXPECT_EQ(recent_text(), game + "\n");
}

// A path longer than the rom setting holds is not opened: cut, it would name another file (and that game's save
// states), and the list would keep a path that names nothing.
TEST_F(DesktopOpen, APathLongerThanTheSettingHoldsIsRefused)
{
    const std::string game = cart("g.bin");
    ASSERT_EQ(cart_open(game.c_str()), 0);
    const std::string longer = game + std::string(1100, '/');
    EXPECT_EQ(cart_open(longer.c_str()), -1);
    EXPECT_EQ(std::string(status_text()), "rom: longer than 1023 characters, not used");
    EXPECT_STREQ(settings.rom, game.c_str());
    EXPECT_EQ(recent_text(), game + "\n");
}

TEST_F(DesktopOpen, OpenSetsTheWindowTitle)
{
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    SDL_Window *window = SDL_CreateWindow("pondrel", 0, 0, 200, 160, SDL_WINDOW_HIDDEN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    cart_set_window(window);
    ASSERT_EQ(cart_open(cart("Pin.Ball.bin").c_str()), 0);
    EXPECT_STREQ(SDL_GetWindowTitle(window), "pondrel - Pin.Ball");
    settings.rom[0] = 0;
    ASSERT_EQ(cart_open(nullptr), 0);
    EXPECT_STREQ(SDL_GetWindowTitle(window), "pondrel - Handheld (no cartridge)");
    cart_set_window(nullptr);
    SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

TEST_F(DesktopOpen, ScreenshotsFollowTheOpenedGame)
{
    screenshot_set_folders(user.c_str(), user.c_str());
    screenshot_set_clock([](struct tm *) { return -1; }); // names without a time stamp
    char path[screenshot_name_size];
    for (const char *name : {"Pin.Ball", "Other"}) {
        ASSERT_EQ(cart_open(cart(std::string(name) + ".bin").c_str()), 0);
        ASSERT_EQ(screenshot_path(path, ""), 1);
        EXPECT_EQ(std::filesystem::path(path).filename().string(), std::string(name) + ".bmp");
    }
    screenshot_set_clock(nullptr);
    screenshot_set_folders("", "");
}
