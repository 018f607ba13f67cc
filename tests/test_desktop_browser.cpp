// The Load Game browser: listing, sort order and walking a real folder tree; the path functions.
#include "frontend/browser.h"
#include "frontend/menu.h"
#include "frontend/settings.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Checks the Load Game browser against a real folder tree built in a scratch directory, and the
// path functions against tables of strings. The fixture resets the global settings, menu state and
// HOME before a test body runs, because the browser keeps its list, folder and selection in
// globals shared by the tests. Tests then either read a folder straight into browser_list, or open
// one and send keys, comparing the resulting globals. Opening a game stops at a stub that records
// the path, so no cartridge is loaded.
std::vector<std::string> listed_names()
{
    std::vector<std::string> names;
    for (int i = 0; i < browser_list.count; i++)
        names.push_back(browser_list.entries[i].name);
    return names;
}

// Reads the rows the menu shows, which differ from browser_list: the first entry is named ".."
// there but carries a longer label here, and a long list gets fewer rows than entries.
std::vector<std::string> labels()
{
    std::vector<std::string> out;
    for (int i = 0; i < menu_item_count; i++)
        out.push_back(menu_items[i].label);
    return out;
}

// Lives outside the fixture because the stub lambda in SetUp captures nothing and so can reach
// only objects with static storage.
std::vector<std::string> opened;

class Browser : public ::testing::Test {
protected:
    testfs::scoped_dir dir{"browser"};
    std::string games;
    std::string saved_home;

    void SetUp() override
    {
        // getenv may return null, which must not be used to build a std::string.
        const char *home = std::getenv("HOME");
        saved_home = home ? home : "";
        settings_defaults();
        browse_folder[0] = 0;
        opened.clear();
        menu_env e{};
        // Returning 0 reports a successful open; the test that presses Return on a file expects
        // the menu to close after it.
        e.cart_open = [](const char *path) {
            opened.push_back(path);
            return 0;
        };
        menu_environment = e;
        menu_open = 1;
        games = dir / "games";
        std::filesystem::create_directories(games + "/Zelda/deeper");
        std::filesystem::create_directories(games + "/gb");
        // A single known subfolder makes a listing of home recognisable by its one entry besides
        // "..".
        std::filesystem::create_directories(dir / "home/homegames");
        // The names cover mixed case, wrong or missing extensions, a hidden file and bytes outside
        // printable ASCII. The "\x01" literal is split because a hex escape takes in every hex
        // digit that follows, and the "c" of "ctl" is one.
        for (const char *name :
             {"apple.bin", "Banana.ZIP", "notes.txt", ".hidden.bin", "game.bin.bak", "game.binx", "README", "c.tgc",
              "\x01"
              "ctl.bin",
              "\xff"
              "high.tgc",
              "x.TgC"})
            testfs::write_text(games + "/" + name, "x");
        // Entries that cannot be used: a link to nothing, and a link to a folder (which is a folder).
        symlink((games + "/missing.bin").c_str(), (games + "/dangling.bin").c_str());
        symlink((games + "/gb").c_str(), (games + "/linked").c_str());
        setenv("HOME", (dir / "home").c_str(), 1);
    }
    void TearDown() override
    {
        setenv("HOME", saved_home.c_str(), 1);
        menu_environment = menu_env{};
        menu_open = 0;
    }
};

TEST_F(Browser, ListsFoldersThenCartridgesSortedWithUpFirst)
{
    ASSERT_EQ(file_list_read(games.c_str(), &browser_list), 0);
    // Folders come first and case is ignored, so "gb" precedes "Zelda". The byte 0xff sorts last,
    // which means bytes compare as unsigned. The hidden file, the dangling link and the names with
    // other extensions are left out.
    EXPECT_EQ(listed_names(), (std::vector<std::string>{"..", "gb", "linked", "Zelda",
                                                        "\x01"
                                                        "ctl.bin",
                                                        "apple.bin", "Banana.ZIP", "c.tgc", "x.TgC",
                                                        "\xff"
                                                        "high.tgc"}));
    EXPECT_TRUE(browser_list.entries[3].is_folder);
    EXPECT_FALSE(browser_list.entries[5].is_folder);

    // A regular file where a folder is expected, and a folder that does not exist, cannot be listed.
    EXPECT_EQ(file_list_read((games + "/apple.bin").c_str(), &browser_list), -1);
    // A failed read does not leave the earlier ten entries behind; only ".." remains, so there is
    // still a way up.
    EXPECT_EQ(listed_names(), std::vector<std::string>{".."});
    EXPECT_EQ(file_list_read((games + "/dangling.bin").c_str(), &browser_list), -1);
}

TEST_F(Browser, SortOrderAndCartridgeNames)
{
    file_entry folder{"zz", 1}, file_a{"a.bin", 0}, file_upper{"A.BIN", 0}, longer{"a.bin2", 0};
    // The folder wins although "zz" sorts after "a.bin": the kind is compared before the name.
    EXPECT_LT(file_entry_compare(&folder, &file_a), 0);
    EXPECT_GT(file_entry_compare(&file_a, &folder), 0);
    EXPECT_EQ(file_entry_compare(&file_a, &file_upper), 0);
    EXPECT_LT(file_entry_compare(&file_a, &longer), 0);
    // A bare ".bin" passes the name check, so it is the listing, not this function, that drops
    // ".hidden.bin".
    for (const char *yes : {"game.TGC", "a.bin", "x.Zip", ".bin"})
        EXPECT_TRUE(is_cartridge_name(yes)) << yes;
    for (const char *no : {"game.bin.bak", "game.binx", "README", "bin", "a.bi"})
        EXPECT_FALSE(is_cartridge_name(no)) << no;
}

TEST_F(Browser, OpeningAFolderSelectsItsFirstEntryAndUpSelectsTheFolderLeft)
{
    browser_open(games.c_str());
    EXPECT_EQ(menu_page, MENU_PAGE_LOAD_GAME);
    // Row 0 is "..", so the first real entry is row 1, here "gb"; rows 2 to 5 are "linked",
    // "Zelda", the control-character name and "apple.bin".
    EXPECT_EQ(menu_selected, 1);
    EXPECT_EQ(labels()[0], "..  (up a folder)");
    EXPECT_STREQ(menu_items[1].value, "Folder");
    EXPECT_STREQ(menu_items[5].value, "");

    menu_selected = 3; // Zelda
    menu_activate(0);
    EXPECT_EQ(std::string(browse_folder), games + "/Zelda");
    EXPECT_EQ(labels(), (std::vector<std::string>{"..  (up a folder)", "deeper"}));
    menu_key(SDLK_BACKSPACE);
    EXPECT_EQ(std::string(browse_folder), games);
    // Going up finds the folder just left by name in the new list, so the selection returns to row
    // 3, "Zelda".
    EXPECT_EQ(menu_selected, 3);

    // A trailing separator does not hide the folder just left; Left goes up as well.
    std::string with_slash = games + "/gb/";
    browser_open(with_slash.c_str());
    menu_key(SDLK_LEFT);
    EXPECT_EQ(std::string(browse_folder), games);
    EXPECT_EQ(std::string(browser_list.entries[menu_selected].name), "gb");
}

TEST_F(Browser, TheRootStaysTheRoot)
{
    browser_open("/");
    // Row 1 must exist for the selection checks below, so the root needs at least one entry
    // besides "..".
    ASSERT_GE(browser_list.count, 2);
    EXPECT_STREQ(browser_list.entries[0].name, "..");
    for (int i = 0; i < 3; i++) {
        menu_key(SDLK_BACKSPACE);
        EXPECT_STREQ(browse_folder, "/");
        EXPECT_EQ(menu_page, MENU_PAGE_LOAD_GAME);
        EXPECT_EQ(menu_selected, 1);
    }
    // From the root, a folder opens with one separator.
    char path[browse_folder_size];
    path_join("/", "tmp", path, sizeof path);
    EXPECT_STREQ(path, "/tmp");
}

TEST_F(Browser, AFolderThatCannotBeListedFallsBackToHome)
{
    browser_open((games + "/apple.bin").c_str());
    EXPECT_EQ(std::string(browse_folder), dir / "home");
    EXPECT_EQ(labels(), (std::vector<std::string>{"..  (up a folder)", "homegames"}));
    EXPECT_EQ(menu_selected, 1);

    // HOME now names a regular file, so both the requested folder and the fallback fail and only
    // the ".." row is left to select.
    setenv("HOME", (games + "/c.tgc").c_str(), 1);
    browser_open((games + "/nothing").c_str());
    EXPECT_EQ(labels(), std::vector<std::string>{"..  (up a folder)"});
    EXPECT_EQ(menu_selected, 0);
}

TEST_F(Browser, StartFolderAndOpeningAFile)
{
    menu_page = MENU_PAGE_MAIN;
    browser_open_start(nullptr);
    EXPECT_EQ(std::string(browse_folder), dir / "home") << "nothing else known: home";
    // The file old.tgc is never created; only the folder part of the path matters.
    browser_open_start((games + "/Zelda/old.tgc").c_str());
    EXPECT_EQ(std::string(browse_folder), games + "/Zelda") << "the newest recent game's folder";
    std::snprintf(settings.rom, sizeof settings.rom, "%s", (games + "/apple.bin").c_str());
    browser_open_start((games + "/Zelda/old.tgc").c_str());
    EXPECT_EQ(std::string(browse_folder), games) << "the open cartridge's folder comes first";

    // Letters cycle through the entries that start with them, wrapping, the selected one last.
    menu_selected = 0;
    menu_key('a');
    EXPECT_STREQ(menu_items[menu_selected].label, "apple.bin");
    menu_key('B');
    EXPECT_STREQ(menu_items[menu_selected].label, "Banana.ZIP");
    // The search wraps from row 6, "Banana.ZIP", to row 1. A second "g" finds no other match and
    // lands on "gb" again, while "q" matches nothing and leaves the selection alone.
    menu_key('g');
    EXPECT_STREQ(menu_items[menu_selected].label, "gb");
    menu_key('g');
    EXPECT_STREQ(menu_items[menu_selected].label, "gb");
    menu_key('q');
    EXPECT_STREQ(menu_items[menu_selected].label, "gb");

    menu_key('c');
    EXPECT_STREQ(menu_items[menu_selected].label, "c.tgc");
    menu_key(SDLK_RETURN);
    EXPECT_FALSE(menu_open);
    EXPECT_EQ(opened, std::vector<std::string>{games + "/c.tgc"});
}

TEST_F(Browser, AtMost511EntriesAreShown)
{
    std::string many = dir / "many";
    std::filesystem::create_directories(many);
    for (int i = 0; i < 600; i++) {
        char name[32];
        // Zero padding makes name order equal number order, so the row checked below is
        // predictable.
        std::snprintf(name, sizeof name, "g%03d.bin", i);
        testfs::write_text(many + "/" + name, "");
    }
    browser_open(many.c_str());
    // The list holds 600 files plus "..", but the menu stops at 511 rows. Row n shows file n - 1,
    // so the last row, 510, is g509.bin.
    EXPECT_EQ(browser_list.count, 601);
    EXPECT_EQ(menu_item_count, 511);
    EXPECT_STREQ(menu_items[510].label, "g509.bin");
}

TEST(BrowserPaths, JoinParentAndFolder)
{
    // A separator is added only when the folder does not already end in one, and an empty folder
    // yields the name alone, as for a drive.
    const struct {
        const char *folder, *name, *joined;
    } joins[] = {
        {"", "D:\\", "D:\\"},
        {"C:\\", "x.bin", "C:\\x.bin"},
        {"/home/a", "x.bin", "/home/a/x.bin"},
        {"/home/a/", "x.bin", "/home/a/x.bin"},
    };
    for (const auto &j : joins) {
        char out[1400];
        path_join(j.folder, j.name, out, sizeof out);
        EXPECT_STREQ(out, j.joined);
    }
    // Trailing separators are dropped before the last component: "/home/a//" becomes "/home/a",
    // then "/home". A drive root goes up to the empty string, while "/" and a bare name stay as
    // they are.
    const struct {
        const char *path, *parent;
    } parents[] = {
        {"C:\\games\\gb", "C:\\games"},
        {"C:\\games", "C:\\"},
        {"C:\\", ""},
        {"C:", ""},
        {"games", "games"},
        {"/", "/"},
        {"//", "/"},
        {"/home", "/"},
        {"/home/a/", "/home"},
        {"/home/a//", "/home"},
        {"rel/sub", "rel"},
    };
    for (const auto &p : parents) {
        // path_parent edits its argument in place, so each table string is copied into a writable
        // buffer first.
        char path[browse_folder_size];
        std::snprintf(path, sizeof path, "%s", p.path);
        path_parent(path);
        EXPECT_STREQ(path, p.parent) << p.path;
    }
    // Unlike path_parent, a name without a separator gives ".", the current folder, and the root
    // keeps its separator.
    const struct {
        const char *path, *folder;
    } folders[] = {
        {"C:\\games\\x.bin", "C:\\games"},
        {"C:\\x.bin", "C:\\"},
        {"x.bin", "."},
        {"", "."},
        {"/x.bin", "/"},
        {"/a/b/x.bin", "/a/b"},
    };
    for (const auto &f : folders) {
        char out[browse_folder_size];
        path_folder(f.path, out, sizeof out);
        EXPECT_STREQ(out, f.folder) << f.path;
    }
    char last[file_name_size];
    for (const auto &c : {std::pair<const char *, const char *>{"/a/games/", "games"}, {"/", ""}, {"games", "games"}}) {
        path_last_component(c.first, last, sizeof last);
        EXPECT_STREQ(last, c.second) << c.first;
    }
}

} // namespace
