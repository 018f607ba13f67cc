// The emulator menu: pages and items built from the state, what each item does with each direction, the
// keys, the back and close rules with the settings save; layout, hit testing, drawing and the mouse.
#include "desktop_canvas.h"
#include "frontend/bindings.h"
#include "frontend/browser.h"
#include "frontend/menu.h"
#include "frontend/menu_wiring.h"
#include "frontend/wizard.h"
#include "frontend/overlay.h"
#include "frontend/settings.h"
#include "frontend/status.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The rest of the program as a fake: what the menu asked for is recorded.
struct fake_program {
    int slot = 0;
    // Slots that state_exists reports as present. It starts empty, so Load State begins disabled
    // whatever slot is chosen.
    std::vector<int> existing_slots;
    std::vector<std::string> recent;
    int fullscreen = 0;
    int saves = 0, loads = 0, screenshots = 0, ghost_resets = 0, latches = 0, quits = 0, recent_loads = 0;
    std::vector<std::string> opened; // "" for a restart
    // The modes handed to wizard_begin, in call order. The fake starts no wizard; it only records
    // the request.
    std::vector<int> wizards;
    // The size the output_size hook reports. The menu's paging depends on it, so tests that count
    // rows set it themselves.
    int out_w = 640, out_h = 480;
    int logo = 1;
};
// The hooks below are lambdas without captures, so they reach the running test's record through
// this pointer. It points into the fixture and has to be set before any hook runs.
fake_program *fake;

// Fills a zeroed menu_env and installs it in one assignment, so no hook from an earlier test
// remains.
void install_fake_environment()
{
    menu_env e{};
    e.state_slot = [] { return fake->slot; };
    e.set_state_slot = [](int s) { fake->slot = s; };
    e.state_exists = [](int s) {
        for (int x : fake->existing_slots)
            if (x == s)
                return 1;
        return 0;
    };
    e.state_save = [] { fake->saves++; };
    e.state_load = [] { fake->loads++; };
    // A null path is stored as "", which keeps a restart apart from a named cartridge in the
    // record. The 0 is returned for every path.
    e.cart_open = [](const char *path) {
        fake->opened.push_back(path ? path : "");
        return 0;
    };
    e.screenshot_lcd = [] { fake->screenshots++; };
    e.recent_load = [] { fake->recent_loads++; };
    e.recent_count = [] { return static_cast<int>(fake->recent.size()); };
    // Hands out a pointer into the fake's own string, good only until a test replaces the recent
    // list.
    e.recent_entry = [](int i) { return fake->recent[static_cast<size_t>(i)].c_str(); };
    e.is_fullscreen = [] { return fake->fullscreen; };
    e.set_fullscreen = [](int on) { fake->fullscreen = on; };
    e.ghost_reset = [] { fake->ghost_resets++; };
    e.hold_until_released = [] { fake->latches++; };
    e.request_quit = [] { fake->quits++; };
    e.wizard_begin = [](int mode) { fake->wizards.push_back(mode); };
    // Reads the size on every call, so a test can change out_w and out_h while the menu is open
    // and the next key sees the new size.
    e.output_size = [](int *w, int *h) {
        *w = fake->out_w;
        *h = fake->out_h;
        return 1;
    };
    e.device_count = [] { return 1; };
    e.has_logo = [] { return fake->logo; };
    menu_environment = e;
}

// Opens the real menu over the fake program, with its own settings file in a scratch folder. The
// menu's state lives in globals, so SetUp brings it to a known start for each test: settings at
// their defaults except for the volume and renderer from the file, and the main page showing.
class Menu : public ::testing::Test {
protected:
    testfs::scoped_dir dir{"menu"};
    fake_program program;

    void SetUp() override
    {
        // Comes before menu_show, which already calls hooks that follow this pointer (recent_load,
        // for one).
        fake = &program;
        settings_defaults();
        bindings_defaults();
        hotkeys_defaults();
        // The comment and the renderer line stand for text the user wrote, which a save has to
        // keep; the volume line is one that the menu replaces. Volume 80 also tells a loaded file
        // apart from the defaults.
        testfs::write_text(dir / "pondrel.ini", "# mine\nvolume = 80\nrenderer = software\n");
        settings_load_files((dir.path + "/").c_str(), (dir.path + "/user-").c_str());
        install_fake_environment();
        // A global that an earlier test may have left set; a close would then save without any
        // change made here.
        menu_changed = 0;
        menu_show();
    }
    // The hooks point into this fixture's program, which is destroyed after the test, so they are
    // removed first.
    void TearDown() override { menu_environment = menu_env{}; }

    // Searches the current page only: an id that belongs to another page gives -1.
    int item_index(int32_t id)
    {
        for (int i = 0; i < menu_item_count; i++)
            if (menu_items[i].id == id)
                return i;
        return -1;
    }
    // The id must be on the current page, because the index is used without a check. The reference
    // is to the live array, so its contents follow the next rebuild of the page.
    const menu_item &item(int32_t id) { return menu_items[item_index(id)]; }
    void select(int32_t id)
    {
        menu_selected = item_index(id);
        ASSERT_GE(menu_selected, 0);
    }
    // Direction is -1 for Left, +1 for Right and 0 for Return or a click. The selection is set
    // directly, without the keys' movement rules.
    void activate(int32_t id, int direction)
    {
        select(id);
        menu_activate(direction);
    }
    void enter(int32_t page_item) { activate(page_item, 0); }
};

TEST_F(Menu, MainPageFollowsSlotRecentListAndStateFiles)
{
    ASSERT_EQ(menu_item_count, 12);
    // The one call comes from the menu_show in SetUp: opening the menu is what reloads the recent
    // list.
    EXPECT_EQ(program.recent_loads, 1);
    EXPECT_STREQ(menu_items[0].label, "Resume");
    EXPECT_STREQ(menu_items[11].label, "Quit");
    EXPECT_TRUE(item(ITEM_RECENT_GAMES).disabled);
    EXPECT_STREQ(item(ITEM_LOAD_STATE).value, "Slot 0 (empty)");
    EXPECT_TRUE(item(ITEM_LOAD_STATE).disabled);

    // Load State on an empty slot does nothing; Recent Games with an empty list does nothing.
    activate(ITEM_LOAD_STATE, 0);
    activate(ITEM_RECENT_GAMES, 0);
    EXPECT_TRUE(menu_open);
    EXPECT_EQ(menu_page, MENU_PAGE_MAIN);
    EXPECT_EQ(program.loads, 0);

    // Both lists change without the menu being told. The slot step that follows is expected to
    // bring them onto the page, so the load item and Recent Games lose their disabled mark
    // together.
    program.existing_slots = {9};
    program.recent = {"/games/b.tgc"};
    activate(ITEM_STATE_SLOT, -1); // 0 -> 9
    EXPECT_EQ(program.slot, 9);
    EXPECT_STREQ(item(ITEM_SAVE_STATE).value, "Slot 9");
    EXPECT_STREQ(item(ITEM_LOAD_STATE).value, "Slot 9");
    EXPECT_FALSE(item(ITEM_LOAD_STATE).disabled);
    EXPECT_FALSE(item(ITEM_RECENT_GAMES).disabled);
    activate(ITEM_STATE_SLOT, 0); // Return steps forward too: 9 -> 0
    EXPECT_EQ(program.slot, 0);
    EXPECT_FALSE(menu_changed) << "the slot is not a saved value";
}

TEST_F(Menu, DisplayAndSoundValuesStep)
{
    // The starting value is written straight into the settings, so values the menu itself would
    // not step to, such as ghosting 35 or volume 150, can be tried too.
    struct step_case {
        int32_t item;
        int before;
        int direction;
        int after;
        const char *shown;
    };
    // palette without a custom value: lcd forward is grey, grey back is lcd.
    const step_case cases[] = {
        {ITEM_PALETTE, PALETTE_LCD, +1, PALETTE_GREY, "Grey"},
        {ITEM_PALETTE, PALETTE_GREY, -1, PALETTE_LCD, "Lcd"},
        {ITEM_PALETTE, PALETTE_GREEN, 0, PALETTE_LCD, "Lcd"},
        {ITEM_SCALING, SCALE_INTEGER, -1, SCALE_STRETCH, "Stretch"},
        {ITEM_SCALING, SCALE_STRETCH, 0, SCALE_INTEGER, "Integer"},
        {ITEM_GHOSTING, 30, +1, 45, "Medium"},
        {ITEM_GHOSTING, 30, -1, 0, "Off"},
        {ITEM_GHOSTING, 35, 0, 45, "Medium"}, // a tie goes to the lower level
        {ITEM_GHOSTING, 65, +1, 0, "Off"},
        {ITEM_GHOSTING, 0, -1, 65, "High"},
        {ITEM_VOLUME, 100, 0, 0, "0%"},
        {ITEM_VOLUME, 90, +1, 100, "100%"},
        {ITEM_VOLUME, 100, +1, 100, "100%"},
        {ITEM_VOLUME, 150, 0, 50, "50%"},
        {ITEM_VOLUME, 150, +1, 100, "100%"},
        {ITEM_VOLUME, 5, -1, 0, "0%"},
    };
    // Volume on Return fits a step of 10 that wraps at 110: 100 gives 0, and 150 gives 160 - 110 =
    // 50. Left and Right stop at the ends instead: 5 goes to 0 and 150 to 100. Ghosting 35 lies 5
    // above 30 and 10 below 45, and steps forward to 45 just as 30 does.
    for (const step_case &c : cases) {
        SCOPED_TRACE(testing::Message() << "item " << c.item << " from " << c.before << " dir " << c.direction);
        // The page is switched by hand rather than entered, so menu_build has to run before an
        // item can be looked up.
        menu_page = c.item == ITEM_VOLUME ? MENU_PAGE_SOUND : MENU_PAGE_DISPLAY;
        // Any item not named here falls through to the volume, so a new kind of case needs its own
        // branch.
        int32_t *field = c.item == ITEM_PALETTE    ? &settings.palette
                         : c.item == ITEM_SCALING  ? &settings.scale_mode
                         : c.item == ITEM_GHOSTING ? &settings.ghosting
                                                   : &settings.volume;
        *field = c.before;
        menu_build();
        menu_changed = 0;
        activate(c.item, c.direction);
        EXPECT_EQ(*field, c.after);
        EXPECT_STREQ(item(c.item).value, c.shown);
        // This holds even for volume 100 stepped right, which stays at 100: the step itself marks
        // the settings as changed, not a difference in the value.
        EXPECT_TRUE(menu_changed);
    }
    // With a custom palette applied the cycle takes it in.
    settings.custom_palette_set = 1;
    settings.palette = PALETTE_LCD;
    menu_page = MENU_PAGE_DISPLAY;
    menu_build();
    // The same step from Lcd gave Grey in the table; with a custom palette set, Custom comes
    // directly after Lcd.
    activate(ITEM_PALETTE, +1);
    EXPECT_STREQ(item(ITEM_PALETTE).value, "Custom");
    EXPECT_GT(program.ghost_resets, 0) << "palette and ghosting changes refill the ghosting state";
}

TEST_F(Menu, TogglesTakeEveryDirectionAndSelectOnlyItemsIgnoreLeftRight)
{
    enter(ITEM_DISPLAY);
    // Three flips in a row, one for each direction; each is compared with the value just before
    // it, so the starting state does not matter.
    for (int direction : {-1, +1, 0}) {
        int grid = settings.grid;
        activate(ITEM_GRID, direction);
        EXPECT_NE(settings.grid, grid);
    }
    activate(ITEM_FULLSCREEN, -1);
    // The toggle has to reach both the window, through the hook, and the settings record that a
    // save writes out.
    EXPECT_EQ(program.fullscreen, 1);
    EXPECT_EQ(settings.fullscreen, 1);
    EXPECT_STREQ(item(ITEM_FULLSCREEN).value, "On");
    // Back acts on Return but not on Left or Right, so the page stays.
    activate(ITEM_BACK, +1);
    EXPECT_EQ(menu_page, MENU_PAGE_DISPLAY);

    // Returns to the main page, where the items of the loop are found.
    menu_back();
    for (int32_t id : {ITEM_RESUME, ITEM_RESET, ITEM_QUIT, ITEM_SAVE_STATE, ITEM_DISPLAY}) {
        activate(id, -1);
        activate(id, +1);
    }
    EXPECT_TRUE(menu_open);
    EXPECT_EQ(menu_page, MENU_PAGE_MAIN);
    EXPECT_TRUE(program.opened.empty());
    // Both counters can only grow, so a sum of 0 means that neither was touched.
    EXPECT_EQ(program.saves + program.quits, 0);
}

TEST_F(Menu, CloseSavesTheMenuBlockOnlyWhenAValueChanged)
{
    enter(ITEM_SOUND);
    activate(ITEM_VOLUME, -1); // 80 -> 70
    menu_close();
    EXPECT_FALSE(menu_open);
    // A close asks for held inputs to be ignored until released, so the key that closed the menu
    // does not reach the game.
    EXPECT_EQ(program.latches, 1);
    std::string text = testfs::read_text(dir / "pondrel.ini");
    // The user's comment and renderer line stay as they were. The old volume line is gone, and the
    // menu's values follow as one block under their own heading, including those that were not
    // touched.
    EXPECT_EQ(text, "# mine\nrenderer = software\n# Set with the in-emulator menu (Esc)\npalette = grey\n"
                    "scale_mode = integer\nghosting = 0\ngrid = off\nfullscreen = off\nvolume = 70\n"
                    "autostart = on\npause_on_focus_loss = off\n");
    EXPECT_STREQ(status_text(), ("Saved to " + dir.path + "/pondrel.ini").c_str());

    // The hotkey changed the window but not the record: the saved line follows the record.
    menu_show();
    // Only the window's state changes here; settings.fullscreen stays off, which is the value
    // expected in the file.
    program.fullscreen = 1;
    enter(ITEM_DISPLAY);
    // Some value has to change, or the close would not write the file and the check would prove
    // nothing.
    activate(ITEM_PALETTE, +1);
    menu_close();
    EXPECT_NE(testfs::read_text(dir / "pondrel.ini").find("fullscreen = off\n"), std::string::npos);

    // Quit keeps the menu open and writes nothing.
    menu_show();
    // A file with known short contents, so that any write by the steps below would show. Going
    // back to the main page must not save either.
    testfs::write_text(dir / "pondrel.ini", "volume = 80\n");
    enter(ITEM_DISPLAY);
    activate(ITEM_PALETTE, +1);
    menu_back();
    activate(ITEM_QUIT, 0);
    EXPECT_EQ(program.quits, 1);
    EXPECT_TRUE(menu_open);
    EXPECT_EQ(testfs::read_text(dir / "pondrel.ini"), "volume = 80\n");
}

TEST_F(Menu, BackSelectsThePageItemLeftAndClosesOnTheMainPage)
{
    program.recent = {"/games/a.tgc"};
    const struct {
        int32_t entry;
        int32_t page;
    } pages[] = {{ITEM_DISPLAY, MENU_PAGE_DISPLAY},
                 {ITEM_SOUND, MENU_PAGE_SOUND},
                 {ITEM_CONTROLS, MENU_PAGE_CONTROLS},
                 {ITEM_RECENT_GAMES, MENU_PAGE_RECENT}};
    for (const auto &p : pages) {
        enter(p.entry);
        EXPECT_EQ(menu_page, p.page);
        // A page opens with its first row selected, whatever row the main page was on.
        EXPECT_EQ(menu_selected, 0);
        menu_key(SDLK_BACKSPACE);
        EXPECT_EQ(menu_page, MENU_PAGE_MAIN);
        // The ids of these main page items equal their row numbers, which is why an id can be
        // compared with the selection. Reordering the main page would have to keep the two in
        // step.
        EXPECT_EQ(menu_selected, p.entry);
    }
    menu_key(SDLK_ESCAPE);
    EXPECT_FALSE(menu_open);
}

TEST_F(Menu, RecentEntryClosesAndOpensItsPath)
{
    // Labels are the part after the last slash or backslash, while the whole path is what gets
    // opened. The bare name has neither separator and is shown unchanged.
    program.recent = {"/games/new.tgc", "C:\\old\\first.bin", "bare.zip"};
    enter(ITEM_RECENT_GAMES);
    // Three games and the Back item.
    ASSERT_EQ(menu_item_count, 4);
    EXPECT_STREQ(menu_items[0].label, "new.tgc");
    EXPECT_STREQ(menu_items[1].label, "first.bin");
    EXPECT_STREQ(menu_items[2].label, "bare.zip");
    EXPECT_EQ(menu_items[3].id, ITEM_BACK);
    menu_key(SDLK_DOWN);
    menu_key(SDLK_RIGHT); // not select: nothing
    EXPECT_TRUE(program.opened.empty());
    menu_key(SDLK_RETURN);
    EXPECT_FALSE(menu_open);
    ASSERT_EQ(program.opened.size(), 1u);
    EXPECT_EQ(program.opened[0], "C:\\old\\first.bin");
}

TEST_F(Menu, ItemsThatCloseFirstAndTheResetMessage)
{
    activate(ITEM_RESET, 0);
    EXPECT_FALSE(menu_open);
    // The fake records a null path as "", so this one entry is the restart of the current
    // cartridge.
    EXPECT_EQ(program.opened, std::vector<std::string>{""});
    EXPECT_STREQ(status_text(), "Reset");

    menu_show();
    activate(ITEM_SCREENSHOT, 0);
    EXPECT_EQ(program.screenshots, 1);
    menu_show();
    // menu_show always comes up on the main page, so the Controls item can be found again after a
    // close.
    enter(ITEM_CONTROLS);
    EXPECT_STREQ(item(ITEM_REDEFINE_KEYBOARD).value, "F10");
    EXPECT_STREQ(item(ITEM_REDEFINE_CONTROLLER).value, "Shift+F10");
    activate(ITEM_REDEFINE_CONTROLLER, 0);
    EXPECT_FALSE(menu_open);
    EXPECT_EQ(program.wizards, std::vector<int>{2});
}

TEST_F(Menu, RestoreDefaultsSavesOneKindOfBindingAndStaysOpen)
{
    char default_up[300];
    // Taken before the rebinding below, so the restored text is compared with the real default
    // rather than a copy kept in the test.
    key_binding_text(CONTROL_UP, default_up, sizeof default_up);
    key_binding_assign(CONTROL_UP, SDL_SCANCODE_W);
    // The controller binding is changed as well, to show that restoring the keyboard leaves it
    // alone.
    pad_binding_assign(CONTROL_UP, "y");
    enter(ITEM_CONTROLS);
    activate(ITEM_KEYBOARD_DEFAULTS, 0);
    EXPECT_TRUE(menu_open);
    EXPECT_STREQ(status_text(), "Keyboard controls restored to defaults");
    char text[300];
    key_binding_text(CONTROL_UP, text, sizeof text);
    EXPECT_STREQ(text, default_up);
    pad_binding_text(CONTROL_UP, text, sizeof text);
    // rfind with position 0 is a starts-with test: the binding's text may go on after the y.
    EXPECT_EQ(std::string(text).rfind("y", 0), 0u) << "the controller bindings are kept";
    std::string file = testfs::read_text(dir / "pondrel.ini");
    // The file is written at once, without closing the menu, and the block starts with key_up
    // directly below its heading.
    EXPECT_NE(file.find("# Set with the in-emulator menu (defaults)\nkey_up = " + std::string(default_up) + "\n"),
              std::string::npos);
    EXPECT_EQ(file.find("key_stylus"), std::string::npos);
    EXPECT_EQ(file.find("pad_"), std::string::npos);
}

TEST_F(Menu, KeysMoveTheSelection)
{
    menu_key(SDLK_UP);
    EXPECT_EQ(menu_selected, 11) << "wraps to the last item";
    menu_key(SDLK_DOWN);
    EXPECT_EQ(menu_selected, 0);
    menu_key(SDLK_END);
    EXPECT_EQ(menu_selected, 11);
    menu_key(SDLK_HOME);
    EXPECT_EQ(menu_selected, 0);
    // 200 x 160 output: five rows on the main page.
    program.out_w = 200;
    program.out_h = 160;
    // Page keys move by the five visible rows and stop at the ends, unlike Up and Down, which
    // wrap: 0, 5, 10, then 11 instead of 15. Page Up from 11 gives 11 - 5 = 6.
    menu_key(SDLK_PAGEDOWN);
    EXPECT_EQ(menu_selected, 5);
    menu_key(SDLK_PAGEDOWN);
    menu_key(SDLK_PAGEDOWN);
    EXPECT_EQ(menu_selected, 11);
    menu_key(SDLK_PAGEUP);
    EXPECT_EQ(menu_selected, 6);
    menu_key('a'); // letters act only on Load Game
    EXPECT_EQ(menu_selected, 6);
}

TEST_F(Menu, KeysGoToTheWizardThenTheMenuThenNowhere)
{
    SDL_KeyboardEvent key{};
    key.keysym.sym = SDLK_DOWN;
    // 1 means the key was used up; 0, once the menu is closed, leaves it to the rest of the
    // program.
    EXPECT_EQ(menu_take_key(&key), 1);
    EXPECT_EQ(menu_selected, 1);
    menu_close();
    EXPECT_EQ(menu_take_key(&key), 0);
    // The real wizard is started here, not the fake hook. The menu is already closed, so a key
    // taken now was taken by the wizard: F1 becomes the first control's key and moves it to step
    // 1.
    wizard_begin(WIZARD_KEYBOARD);
    key.keysym.sym = SDLK_F1;
    EXPECT_EQ(menu_take_key(&key), 1);
    EXPECT_EQ(wizard.step, 1);
    key.keysym.sym = SDLK_ESCAPE;
    menu_take_key(&key);
    EXPECT_EQ(wizard.mode, WIZARD_NONE);
}

TEST(MenuHold, InputsHeldAtTheCloseStayUpUntilAllAreReleased)
{
    menu_hold_latch_on();
    input_summary in{};
    int mouse = 1;
    in.pad.buttons = 0x80;
    in.buttons = 0x80;
    // The step clears the buttons in effect, although the pad is still reported as pressed.
    menu_hold_step(&in, &mouse);
    EXPECT_EQ(in.buttons, 0);
    EXPECT_EQ(mouse, 0) << "a held mouse button must be pressed again";
    in = input_summary{};
    // The button is released but the stylus is now down. The latch waits for a moment with nothing
    // held, so it blocks this new input too.
    in.pad.stylus = 1;
    in.pad_stylus = 1;
    menu_hold_step(&in, &mouse);
    EXPECT_EQ(in.pad_stylus, 0);
    in = input_summary{};
    menu_hold_step(&in, &mouse); // all let go: the latch is off
    in.pad.buttons = in.buttons = 0x01;
    menu_hold_step(&in, &mouse);
    // A press made after everything was released goes through.
    EXPECT_EQ(in.buttons, 0x01);
}

// --- Layout, hit testing and drawing ----------------------------------------------------------------------

TEST(MenuLayout, SizesFollowTheOutput)
{
    // Only has_logo is supplied; the other hooks stay null, since the layout needs none of them.
    menu_env e{};
    e.has_logo = [] { return 1; };
    menu_environment = e;
    const struct {
        int w, h, count, logo;
        int n, panel_w, columns, rows;
    } cases[] = {
        {1920, 1080, 12, 1, 4, 1104, 44, 12}, {640, 480, 12, 1, 2, 552, 44, 12},
        {200, 160, 12, 1, 1, 196, 30, 5},     {1320, 500, 12, 1, 2, 552, 44, 12},
        {200, 160, 12, 0, 1, 196, 30, 8},     {100, 50, 12, 0, 1, 96, 14, 1}, // no row fits: still one
        {640, 480, 0, 0, 2, 552, 44, 1},
    };
    // The expected columns fit six unscaled pixels per letter and 12 for the margins: 552 / 2 =
    // 276 and (276 - 12) / 6 = 44, while a panel of 196 at scale 1 gives 184 / 6, cut to 30.
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " logo " << c.logo);
        menu_metrics m = menu_layout(c.w, c.h, c.count, c.logo);
        EXPECT_EQ(m.scale, c.n);
        EXPECT_EQ(m.panel_w, c.panel_w);
        EXPECT_EQ(m.columns, c.columns);
        EXPECT_EQ(m.visible_rows, c.rows);
        EXPECT_EQ(m.panel_x, (c.w - c.panel_w) / 2);
        // The header takes 62 unscaled pixels with the logo and 26 without, then 6 more before the
        // rows: at scale 2 with a logo the first row starts 136 pixels below the panel's top.
        EXPECT_EQ(m.first_row_y, m.panel_y + (c.logo ? 62 : 26) * c.n + 6 * c.n);
        // The 100 x 50 output is left out: one row is kept there even though it does not fit, so
        // the height limit cannot hold.
        if (c.h >= 160) {
            EXPECT_LE(m.panel_h, c.h * 92 / 100);
        }
    }
    menu_environment = menu_env{};
    EXPECT_EQ(menu_layout(200, 160, 12, 1).logo_size, 0) << "no logo texture, no logo";
}

TEST(MenuLayout, HitTestAndScroll)
{
    menu_environment = menu_env{};
    // 640 x 480 without logo, 20 items: n 2, rows of 22 pixels.
    menu_metrics m = menu_layout(640, 480, 20, 0);
    const struct {
        int x, y, top, count, hit;
    } cases[] = {
        {m.panel_x, m.first_row_y, 0, 20, 0},
        {m.panel_x + m.panel_w - 1, m.first_row_y + 21, 0, 20, 0},
        {m.panel_x + 10, m.first_row_y + 22, 0, 20, 1},
        {m.panel_x + 10, m.first_row_y + 22, 5, 20, 6},
        {m.panel_x - 1, m.first_row_y, 0, 20, -1},
        {m.panel_x + m.panel_w, m.first_row_y, 0, 20, -1},
        {m.panel_x + 10, m.first_row_y - 1, 0, 20, -1},
        {m.panel_x + 10, m.first_row_y + m.visible_rows * 22, 0, 20, -1},
    };
    // The hit is the row under the point plus the first visible item: 22 pixels down is row 1, and
    // with top 5 that is item 6. The left and top edges belong to the list; the pixel just past
    // the right or bottom edge does not.
    for (const auto &c : cases)
        EXPECT_EQ(menu_hit_test(640, 480, c.count, 0, c.top, c.x, c.y), c.hit) << c.x << "," << c.y;
    // Three items in a panel sized for three: a point below the last row hits nothing.
    menu_metrics three = menu_layout(640, 480, 3, 0);
    EXPECT_EQ(menu_hit_test(640, 480, 3, 0, 0, three.panel_x + 5, three.first_row_y + 3 * 22), -1);

    // The arguments are the selection, the old top row, the visible rows and the item count.
    // Selection 7 in five rows needs top 7 - 5 + 1 = 3, and the last possible top is 12 - 5 = 7.
    // When all items fit, as with 3 in five rows, the top is 0.
    EXPECT_EQ(menu_scroll(7, 0, 5, 12), 3) << "the least scroll that shows the selection";
    EXPECT_EQ(menu_scroll(2, 3, 5, 12), 2);
    EXPECT_EQ(menu_scroll(0, 9, 5, 12), 0);
    EXPECT_EQ(menu_scroll(11, 10, 5, 12), 7) << "never past the end";
    EXPECT_EQ(menu_scroll(1, 4, 5, 3), 0);
}

TEST(MenuLayout, TextFitting)
{
    const struct {
        const char *text;
        int limit;
        const char *out;
    } cases[] = {
        {"Palette", 10, "Palette"},
        {"Palette", 7, "Palette"},
        {"Palette", 6, "Pale.."},
        {"Palette", 3, "P.."},
        {"Palette", 2, "Pa"},
        {"Palette", 0, ""},
        {"Palette", -3, ""},
        // Names as people write them: one letter per character, cut by characters, never inside one.
        {"Caf\xC3\xA9 Ol\xC3\xA9", 8, "Cafe Ole"},
        {"Caf\xC3\xA9 Ol\xC3\xA9", 7, "Cafe .."},
        {"\xC3\x9C\xC3\x9C\xC3\x9C\xC3\x9C", 3, "U.."},
    };
    // A cut text spends two of its places on the dots: limit 6 leaves four letters, limit 3 one.
    // At limit 2 no letter would fit beside them, so the text is cut without dots. An accented
    // letter takes two bytes but one place, so the ten bytes of the cafe name fit in 8.
    for (const auto &c : cases) {
        char out[256];
        menu_fit(c.text, c.limit, out, sizeof out);
        EXPECT_STREQ(out, c.out) << c.limit;
    }
}

TEST(MenuLayout, PageTexts)
{
    settings_defaults();
    char out[1200];
    menu_page_subtitle(MENU_PAGE_MAIN, 44, out, sizeof out);
    EXPECT_STREQ(out, "No cartridge");
    std::snprintf(settings.rom, sizeof settings.rom, "%s", "C:\\games\\my.game.tgc");
    menu_page_subtitle(MENU_PAGE_MAIN, 44, out, sizeof out);
    // The folder is dropped and only the last extension goes, so the dot inside the name stays.
    EXPECT_STREQ(out, "my.game");
    std::snprintf(browse_folder, sizeof browse_folder, "%s", "/home/someone/games/handheld");
    menu_page_subtitle(MENU_PAGE_LOAD_GAME, 12, out, sizeof out);
    // Two dots and the last ten characters make up the 12 columns; the end of a path says more
    // than its start.
    EXPECT_STREQ(out, "..s/handheld");
    menu_page_subtitle(MENU_PAGE_LOAD_GAME, 3, out, sizeof out);
    // With only 3 columns the folder comes back whole instead of being cut.
    EXPECT_STREQ(out, browse_folder);
    // The folder's end is taken in characters: an accented letter counts once.
    std::snprintf(browse_folder, sizeof browse_folder, "%s", "/home/someone/Jeux vid\xC3\xA9o");
    menu_page_subtitle(MENU_PAGE_LOAD_GAME, 12, out, sizeof out);
    EXPECT_STREQ(out, "..Jeux video");
    browse_folder[0] = 0;
    menu_page_subtitle(MENU_PAGE_LOAD_GAME, 44, out, sizeof out);
    EXPECT_STREQ(out, "Drives");
    menu_environment = menu_env{};
    menu_page_subtitle(MENU_PAGE_CONTROLS, 44, out, sizeof out);
    // Without a device_count hook the page reports no controllers.
    EXPECT_STREQ(out, "0 controllers connected");
    EXPECT_STREQ(menu_page_footer(MENU_PAGE_SOUND), "Left / Right change   Esc back");
    // The settings are global, so the ROM path set above is cleared before the next test.
    settings_defaults();
}

// A text's pixels in one colour inside a box: how many.
int count_colour(const canvas &c, int x, int y, int w, int h, uint32_t argb)
{
    // The box excludes its right and bottom edges, and a pixel counts only on an exact match, so
    // shades blended at a glyph's edge are left out.
    int count = 0;
    for (int j = y; j < y + h; j++)
        for (int i = x; i < x + w; i++)
            count += c.at(i, j) == argb;
    return count;
}

TEST(MenuDraw, SelectedRowBarBracketsAndScrollMarks)
{
    menu_environment = menu_env{};
    canvas c(640, 480);
    ASSERT_NE(c.renderer, nullptr);
    c.clear(255, 255, 255);
    menu_item items[20] = {};
    for (int i = 0; i < 20; i++) {
        items[i].id = ITEM_ENTRY;
        std::snprintf(items[i].label, sizeof items[i].label, "Item %d", i);
    }
    std::snprintf(items[1].value, sizeof items[1].value, "Grey");
    items[1].adjustable = 1;
    // Item 1 is selected but the list starts at item 3. The drawing takes the top row as given and
    // does not scroll to the selection.
    menu_draw(c.renderer, 640, 480, "Title", "", items, 20, 1, 3, "", 0);
    menu_metrics m = menu_layout(640, 480, 20, 0);
    // The selection is above the first visible row: no bar; both marks show.
    const uint32_t gold = 0xFFFFD200u;
    EXPECT_EQ(count_colour(c, m.panel_x + 4, m.first_row_y, m.panel_w - 8, m.visible_rows * 22, gold), 0);
    int mark_x = m.panel_x + m.panel_w - 22;
    // Counts bright pixels by the blue channel in a 10 x 14 box at the panel's right side. Gold
    // has no blue, so a selection bar would not be mistaken for a mark.
    auto marks = [&](int y) {
        int n = 0;
        for (int j = y; j < y + 14; j++)
            for (int i = mark_x; i < mark_x + 10; i++)
                n += (c.at(i, j) & 0xFF) > 100; // the grey mark over the dark panel
        return n;
    };
    EXPECT_GT(marks(m.first_row_y - 22), 0);
    EXPECT_GT(marks(m.first_row_y - 6 + m.visible_rows * 22), 0);

    // Selected adjustable row: a gold bar with "< Grey >" in black, right-aligned.
    c.clear(255, 255, 255);
    menu_draw(c.renderer, 640, 480, "Title", "", items, 20, 1, 0, "", 0);
    int r = m.first_row_y + 22;
    // Sampled three pixels above the row's text position and near the panel's left side, where no
    // letter can cover the bar.
    EXPECT_EQ(c.at(m.panel_x + 4 * 2 + 1, r - 3), gold);
    int end = m.panel_x + m.panel_w - 12;
    int value_w = text_width("< Grey >", 2);
    EXPECT_GT(count_colour(c, end - value_w, r, 10, 14, 0xFF000000u), 0) << "the opening bracket";
    // One letter width further left there is no black, so the text begins exactly at the bracket
    // and is neither wider nor shifted.
    EXPECT_EQ(count_colour(c, end - value_w - 12, r, 10, 14, 0xFF000000u), 0);
}

TEST_F(Menu, MouseHoverWheelAndClicks)
{
    program.out_w = 640;
    program.out_h = 480;
    // The fixture's program has a logo, so the layout is asked for with one; without it the rows
    // would sit higher and the points below would miss.
    menu_metrics m = menu_layout(640, 480, menu_item_count, 1);
    // The window is half the output size.
    auto motion = [&](int x, int y) {
        SDL_Event e{};
        e.type = SDL_MOUSEMOTION;
        e.motion.x = x;
        e.motion.y = y;
        menu_mouse(&e, 320, 240, 640, 480);
    };
    // Output positions halved into window positions. The 4 extra pixels keep the point inside row
    // 2 even when the halving loses one.
    int row2_x = (m.panel_x + 20) / 2, row2_y = (m.first_row_y + 2 * 22 + 4) / 2;
    motion(row2_x, row2_y);
    EXPECT_EQ(menu_selected, 2);
    menu_key(SDLK_DOWN);
    motion(row2_x, row2_y); // resting on the same pixel: the keyboard's choice stays
    EXPECT_EQ(menu_selected, 3);
    motion(row2_x + 1, row2_y);
    EXPECT_EQ(menu_selected, 2);

    SDL_Event wheel{};
    wheel.type = SDL_MOUSEWHEEL;
    // The size of the wheel movement is ignored and only its sign counts. A flipped wheel reverses
    // that sign, so the same 3 moves down, and 0 moves nothing.
    wheel.wheel.y = 3;
    menu_mouse(&wheel, 320, 240, 640, 480);
    EXPECT_EQ(menu_selected, 1) << "away from the user: up one item per event";
    wheel.wheel.direction = SDL_MOUSEWHEEL_FLIPPED;
    menu_mouse(&wheel, 320, 240, 640, 480);
    EXPECT_EQ(menu_selected, 2);
    wheel.wheel.y = 0;
    menu_mouse(&wheel, 320, 240, 640, 480);
    EXPECT_EQ(menu_selected, 2);

    SDL_Event click{};
    click.type = SDL_MOUSEBUTTONDOWN;
    click.button.button = SDL_BUTTON_LEFT;
    click.button.x = row2_x;
    // Row 8 is the Display item. A left click both selects the row and activates it, with no hover
    // needed first.
    click.button.y = (m.first_row_y + 8 * 22 + 4) / 2; // "Display..."
    menu_mouse(&click, 320, 240, 640, 480);
    EXPECT_EQ(menu_page, MENU_PAGE_DISPLAY);
    // The right button goes back as Esc does, even outside the panel: first to the main page, then
    // a second click closes the menu.
    click.button.button = SDL_BUTTON_RIGHT;
    click.button.x = 0; // outside the panel
    click.button.y = 0;
    menu_mouse(&click, 320, 240, 640, 480);
    EXPECT_EQ(menu_page, MENU_PAGE_MAIN);
    EXPECT_EQ(menu_selected, ITEM_DISPLAY);
    menu_mouse(&click, 320, 240, 640, 480);
    EXPECT_FALSE(menu_open);
}

} // namespace
