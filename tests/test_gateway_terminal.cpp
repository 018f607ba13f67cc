// The gateway's terminal driven on the test's own thread: bytes typed in, bytes written out. Pages come from
// local files opened by typed "file://" addresses and from the Hall of Fame page, so no network is needed.
#include "gateway_fixture.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using gwtest::menu_text;
using gwtest::shows;
using gwtest::terminal;

// The search resumes one character after each match, so overlapping matches count too: "aa" is
// found twice in "aaa".
size_t count_of(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

// Both ends are included and every line ends with a newline, so (1, 7) gives exactly seven lines.
std::string numbered_lines(int first, int last)
{
    std::string text;
    for (int i = first; i <= last; i++)
        text += "line " + std::to_string(i) + "\n";
    return text;
}

TEST(GatewayTerminal, SizesFallBackBelowTheirMinimum)
{
    // Columns below 9 become 31 and rows below 3 become 9, each judged by itself: -5 by 40 gives
    // 31 by 40. The pairs 8 by 2 and 9 by 3 sit on either side of the limits.
    struct {
        int cols, rows, want_cols, want_rows;
    } cases[] = {{0, 0, 31, 9}, {8, 2, 31, 9}, {9, 3, 9, 3}, {-5, 40, 31, 40}, {80, -1, 80, 9}};
    for (const auto &c : cases) {
        gateway_session *s = gateway_new(c.cols, c.rows);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->cols, c.want_cols) << c.cols;
        EXPECT_EQ(s->rows, c.want_rows) << c.rows;
        gateway_release(s);
    }
}

TEST(GatewayTerminal, GreetingIsBannerThenMenu)
{
    terminal t;
    gateway_greet(t.s);
    EXPECT_EQ(t.take(), "\r\nCONNECTED TO PONDREL GATEWAY" + menu_text);
    EXPECT_EQ(t.s->mode, GATEWAY_MENU);
}

TEST(GatewayTerminal, LineEditorEchoesEditsAndEndsLines)
{
    // In the menu every line that is not an item number shows the menu again, so the menus count the lines.
    std::string long_line(250, 'x');
    // An LF is swallowed only when it comes directly after a CR. In "\r\n\n" the CR ends one line,
    // the first LF is dropped and the second ends another line; in "\rab\n" the letters come
    // between, so the LF counts. Erasing echoes "\b \b" once for each character removed. The
    // literal with \x7f is split before the "c" because a hex escape would otherwise take that
    // letter as one more digit.
    struct {
        const char *name;
        std::string typed;
        std::string echo; // the output with every menu taken out
        size_t lines;
    } cases[] = {
        {"typing echoes", "ab", "ab", 0},
        {"backspace and delete erase",
         "ab\b\x7f"
         "c",
         "ab\b \b\b \bc", 0},
        {"backspace on an empty line writes nothing", "\b\x7f", "", 0},
        {"other bytes are ignored", std::string("\x01\t\x1b\x80\xff", 5), "", 0},
        {"the 251st character is neither stored nor echoed", long_line + "y\b", long_line + "\b \b", 0},
        {"CR ends a line", "\r", "\r\n", 1},
        {"CR LF ends one line", "\r\n", "\r\n", 1},
        {"LF alone ends a line", "\n", "\r\n", 1},
        {"LF CR ends two lines", "\n\r", "\r\n\r\n", 2},
        {"CR CR ends two lines", "\r\r", "\r\n\r\n", 2},
        {"CR LF LF ends two lines", "\r\n\n", "\r\n\r\n", 2},
        {"LF after a CR ends a typed line", "\rab\n", "\r\nab\r\n", 2},
    };
    for (const auto &c : cases) {
        terminal t;
        std::string out = t.type(c.typed);
        EXPECT_EQ(count_of(out, menu_text), c.lines) << c.name;
        std::string echo = out;
        // Searches from the start after every removal; as each pass shortens the text, the loop
        // ends with only the echo left.
        for (size_t at; (at = echo.find(menu_text)) != std::string::npos;)
            echo.erase(at, menu_text.size());
        EXPECT_EQ(echo, c.echo) << c.name;
    }
    // The stored line is the 250 characters: after the line ends, the trimmed line is acted on as typed.
    terminal t;
    // 249 spaces and the "6" fill the 250 places, and the "7" is dropped as the 251st character.
    // Trimming leaves "6", which asks for an address; had the "7" been stored, "67" would be no
    // menu item and the menu would show again.
    t.type(std::string(249, ' ') + "67\r");
    EXPECT_EQ(t.s->mode, GATEWAY_ASK_ADDRESS);
}

TEST(GatewayTerminal, MenuChoicesAndGlobalCommands)
{
    // Spaces around a line are echoed but ignored when it is matched, and letter case does not
    // matter. A command must match as a whole word, so "quitter" does not hang up. The 20-digit
    // number guards against an overflow that would turn it into a valid item.
    struct {
        const char *typed;
        std::string out;
        gateway_mode mode;
        uint32_t hung_up;
    } cases[] = {
        {"1\r", "1\r\n\r\nWikipedia: ", GATEWAY_ASK_WIKI, 0},
        {"5\r", "5\r\n\r\nSearch: ", GATEWAY_ASK_SEARCH, 0},
        {" 6 \r", " 6 \r\n\r\nAddress: ", GATEWAY_ASK_ADDRESS, 0},
        {"8\r", "8\r\n" + menu_text, GATEWAY_MENU, 0},
        {"0\r", "0\r\n" + menu_text, GATEWAY_MENU, 0},
        {"X\r", "X\r\n" + menu_text, GATEWAY_MENU, 0},
        {"N\r", "N\r\n" + menu_text, GATEWAY_MENU, 0},
        {"m\r", "m\r\n" + menu_text, GATEWAY_MENU, 0},
        {"99999999999999999999\r", "99999999999999999999\r\n" + menu_text, GATEWAY_MENU, 0},
        {"q\r", "q\r\n\r\nGoodbye!\r\n", GATEWAY_MENU, 1},
        {"Quit\r", "Quit\r\n\r\nGoodbye!\r\n", GATEWAY_MENU, 1},
        {"  bye \r", "  bye \r\n\r\nGoodbye!\r\n", GATEWAY_MENU, 1},
        {"quitter\r", "quitter\r\n" + menu_text, GATEWAY_MENU, 0},
    };
    for (const auto &c : cases) {
        terminal t;
        EXPECT_EQ(t.type(c.typed), c.out) << c.typed;
        EXPECT_EQ(t.s->mode, c.mode) << c.typed;
        EXPECT_EQ(t.s->hung_up, c.hung_up) << c.typed;
    }
}

TEST(GatewayTerminal, EmptyAnswerToAPromptShowsTheMenu)
{
    for (const char *item : {"1\r", "5\r", "6\r"}) {
        terminal t;
        t.type(item);
        // A line of spaces is trimmed to nothing, so it counts as an empty answer and no fetch is
        // tried.
        EXPECT_EQ(t.type("   \r"), "   \r\n" + menu_text) << item;
        EXPECT_EQ(t.s->mode, GATEWAY_MENU);
    }
}

TEST(GatewayTerminal, LinesAfterGoodbyeInTheSameChunkAreStillHandled)
{
    terminal t;
    std::string out = t.type("q\r6\r");
    // Goodbye sets hung_up but does not stop the handling of the input: the "6" after it is still
    // echoed and still opens its prompt.
    EXPECT_EQ(out, "q\r\n\r\nGoodbye!\r\n6\r\n\r\nAddress: ");
    EXPECT_EQ(t.s->hung_up, 1u);
}

// Builds a page from the Hall of Fame file: a local file that the page shows unchanged.
struct hof_page {
    testfs::scoped_dir dir{"gateway_terminal"};
    explicit hof_page(const std::string &text)
    {
        testfs::write_text(dir / "hall_of_fame.txt", text);
        // The path is a temporary string, so the pointer passed here is good only until the end of
        // this statement.
        gateway_set_hof_file((dir / "hall_of_fame.txt").c_str());
    }
    // This body runs before dir is destroyed, so the gateway has stopped using the file by the
    // time its folder goes away.
    ~hof_page() { gateway_set_hof_file(nullptr); }
};

TEST(GatewayTerminal, PagerPagesForwardAndBackAndPrompts)
{
    // Seven lines at three rows make three pages, the last with a single line.
    hof_page file(numbered_lines(1, 7));
    terminal t(20, 3);
    EXPECT_EQ(t.type("7\r"), "7\r\n\r\nLoading...\r\nline 1\r\nline 2\r\nline 3\r\n-1/3 N P B M #>");
    // The steps share one terminal, so each starts on the page the previous one left, and their
    // order matters. An empty line acts like N. N on the last page and P on the first print the
    // same page again, and the prompt offers N only while a later page exists.
    struct {
        const char *typed;
        std::string page;
    } steps[] = {
        {"N\r", "line 4\r\nline 5\r\nline 6\r\n-2/3 N P B M #>"},
        {"\r", "line 7\r\n-3/3 P B M #>"},
        {"n\r", "line 7\r\n-3/3 P B M #>"},
        {"  \r", "line 7\r\n-3/3 P B M #>"},
        {"P\r", "line 4\r\nline 5\r\nline 6\r\n-2/3 N P B M #>"},
        {"p\r", "line 1\r\nline 2\r\nline 3\r\n-1/3 N P B M #>"},
        {"P\r", "line 1\r\nline 2\r\nline 3\r\n-1/3 N P B M #>"},
    };
    for (const auto &step : steps) {
        std::string typed = step.typed;
        // The echo has no CR of its own, so it is cut from the typed text; the line end and one
        // blank line come before the page.
        EXPECT_EQ(t.type(typed), typed.substr(0, typed.size() - 1) + "\r\n\r\n" + step.page) << step.typed;
    }
}

TEST(GatewayTerminal, PageCountsAndPrompts)
{
    testfs::scoped_dir dir("gateway_pages");
    gwtest::local_folder folder(dir.path);
    // The page count is the number of lines divided by the rows, rounded up, and at least 1: 9
    // lines at 3 rows give 3 pages, and 10 lines give 4. A file of blank lines only counts as
    // empty and still has its one page.
    struct {
        std::string text;
        int rows;
        std::string prompt;
    } cases[] = {
        {"", 3, "-1/1 P B M #>"},
        {"\n\n\n", 3, "-1/1 P B M #>"},
        {numbered_lines(1, 3), 3, "-1/1 P B M #>"},
        {numbered_lines(1, 4), 3, "-1/2 N P B M #>"},
        {numbered_lines(1, 9), 3, "-1/3 N P B M #>"},
        {numbered_lines(1, 10), 3, "-1/4 N P B M #>"},
    };
    for (const auto &c : cases) {
        testfs::write_text(dir / "page.txt", c.text);
        terminal t(31, c.rows);
        std::string out = t.type("G file://" + (dir / "page.txt") + "\r");
        // The prompt has no line end after it, so it is whatever follows the last CR LF.
        EXPECT_EQ(out.substr(out.rfind("\r\n") + 2), c.prompt) << c.text;
    }
}

TEST(GatewayTerminal, UnknownPageInputShowsTheHelpWrapped)
{
    hof_page file("one line\n");
    struct {
        int cols;
        std::string help;
    } cases[] = {
        {31, "? N P B M Q, G address, W\r\nwords, or a link number\r\n#>"},
        {9, "? N P B M\r\nQ, G\r\naddress,\r\nW words,\r\nor a link\r\nnumber\r\n#>"},
    };
    for (const auto &c : cases) {
        terminal t(c.cols, 3);
        t.type("7\r");
        // The page has no links, so "8" is out of range like "0", and the long number must not
        // overflow into something valid. "G" alone lacks its address. All of them lead to the same
        // help.
        for (const char *typed : {"8", "0", "X", "G", "99999999999999999999999"}) {
            std::string line = std::string(typed) + "\r";
            EXPECT_EQ(t.type(line), std::string(typed) + "\r\n\r\n" + c.help) << typed << " at " << c.cols;
        }
        EXPECT_EQ(t.s->mode, GATEWAY_PAGE);
    }
}

TEST(GatewayTerminal, HallOfFameFallsBackToTheBuiltInText)
{
    const std::string builtin = "\r\nLoading...\r\nHANDHELD HIGH SCORES\r\n\r\nNo scores yet. Play some games,\r\n"
                                "then insert the Web Link\r\ncartridge and press START to\r\nsave them to the Hall of "
                                "Fame.\r\n-1/1 P B M #>";
    testfs::scoped_dir dir("gateway_hof");
    testfs::write_text(dir / "empty.txt", "");
    // 1,100 characters whose first 1,099 name a file with scores in it: cut short, the path would show them.
    testfs::write_text(dir / "scores.txt", "SCORES\n");
    std::string padded = dir.path + "/";
    // Fills the path without changing the folder it names, since repeated slashes and "./" have no
    // effect. With a folder prefix of 40 characters, pad is 1049: one extra slash makes it even,
    // 524 pairs bring the length to 1089, and "scores.txtx" completes 1100. The prefix must not
    // exceed 1089 characters, or the unsigned subtraction would wrap.
    const size_t pad = 1099 - padded.size() - std::strlen("scores.txt");
    if (pad % 2)
        padded += "/";
    for (size_t i = 0; i < pad / 2; i++)
        padded += "./";
    padded += "scores.txtx";
    struct {
        const char *name;
        std::string path;
    } cases[] = {
        {"no file set", ""},    {"missing file", dir / "missing.txt"}, {"empty file", dir / "empty.txt"},
        {"a folder", dir.path}, {"a path too long to keep", padded},
    };
    for (const auto &c : cases) {
        gateway_set_hof_file(c.path.c_str());
        terminal t;
        EXPECT_EQ(t.type("7\r"), "7\r\n" + builtin) << c.name;
        // The page keeps its own address even when the built-in text stands in for the file.
        EXPECT_EQ(std::string(t.s->history[0]), "hof:");
    }
    gateway_set_hof_file(nullptr);
}

// A local HTML page whose title names it.
std::string write_page(const testfs::scoped_dir &dir, const std::string &name, const std::string &body = "")
{
    // The title is the bare file name, which the page shows in capitals, so "first" is looked for
    // as "FIRST". Writing the same name again brings back a page that was removed.
    testfs::write_text(dir / name, "<html><head><title>" + name + "</title></head><body>" + body + "</body></html>");
    return "file://" + (dir / name);
}

TEST(GatewayTerminal, BackWalksThirtyTwoPagesThenTheMenu)
{
    testfs::scoped_dir dir("gateway_history");
    gwtest::local_folder folder(dir.path);
    terminal t(200, 9);
    for (int i = 1; i <= 33; i++) {
        std::string out = t.type("G " + write_page(dir, "p" + std::to_string(i)) + "\r");
        ASSERT_TRUE(shows(out, "P" + std::to_string(i))) << out;
    }
    // The current page is at history_top and the pages before it lie below, so 33 pages fill the
    // indexes 0 to 32.
    EXPECT_EQ(t.s->history_top, 32);
    for (int i = 32; i >= 1; i--) {
        std::string out = t.type("B\r");
        EXPECT_TRUE(shows(out, "P" + std::to_string(i))) << out;
        EXPECT_EQ(t.s->history_top, i - 1);
    }
    // At index 0 there is nothing left to go back to, so B shows the menu.
    EXPECT_EQ(t.type("b\r"), "b\r\n" + menu_text);

    // A 34th page: the 32 back entries are full, so the page being left is the one not kept.
    terminal t2(200, 9);
    for (int i = 1; i <= 34; i++)
        t2.type("go " + write_page(dir, "p" + std::to_string(i)) + "\r");
    EXPECT_EQ(t2.s->history_top, 32);
    // With p34 open, the entries behind it are p1 to p32, so B passes over p33.
    EXPECT_TRUE(shows(t2.type("B\r"), "P32"));
}

TEST(GatewayTerminal, FailedBackKeepsTheEntryAndThePage)
{
    testfs::scoped_dir dir("gateway_back");
    gwtest::local_folder folder(dir.path);
    terminal t(200, 9);
    std::string first = write_page(dir, "first");
    t.type("G " + first + "\r");
    t.type("G " + write_page(dir, "second") + "\r");
    ASSERT_EQ(t.s->history_top, 1);
    // B opens the address again instead of using a kept copy, so removing the file is enough to
    // make it fail.
    std::remove((dir / "first").c_str());
    EXPECT_EQ(t.type("B\r"), "B\r\n\r\nLoading...\r\nError: cannot open " + (dir / "first") + "\r\n#>");
    EXPECT_EQ(t.s->history_top, 1);
    EXPECT_EQ(std::string(t.s->history[1]), first);
    // N on a page that has no next one prints it again, which shows that the second page survived
    // the failed B.
    EXPECT_TRUE(shows(t.type("N\r"), "SECOND"));
    write_page(dir, "first");
    EXPECT_TRUE(shows(t.type("B\r"), "FIRST"));
    EXPECT_EQ(t.s->history_top, 0);
    EXPECT_EQ(std::string(t.s->history[0]), first);
}

TEST(GatewayTerminal, FailedOpenKeepsPageModeAndHistory)
{
    testfs::scoped_dir dir("gateway_failed");
    gwtest::local_folder folder(dir.path);
    terminal t(31, 9);
    t.type("G " + write_page(dir, "kept", "<p>one</p><p>two</p><p>three</p><p>four</p>") + "\r");
    std::string missing = dir / "missing";
    std::string out = t.type("G file://" + missing + "\r");
    // The message breaks at its last space, then the path without spaces is cut hard.
    std::string wrapped = "Error: cannot open\r\n";
    // Cuts the path into rows of 31, the width of the terminal: 70 characters would give rows of
    // 31, 31 and 8. A length that divides evenly by 31 adds no empty row.
    for (size_t at = 0; at < missing.size(); at += 31)
        wrapped += missing.substr(at, 31) + "\r\n";
    EXPECT_EQ(out, "G file://" + missing + "\r\n\r\nLoading...\r\n" + wrapped + "#>");
    EXPECT_EQ(t.s->mode, GATEWAY_PAGE);
    EXPECT_EQ(t.s->history_top, 0);
    EXPECT_TRUE(shows(t.type("N\r"), "four")) << "the old page still pages";
}

TEST(GatewayTerminal, LocalPagesAreRegularFilesOnly)
{
    testfs::scoped_dir dir("gateway_local");
    gwtest::local_folder folder(dir.path);
    testfs::write_text(dir / "page.txt", "a local page\n");
    terminal t(200, 9);
    // The two messages separate the checks. A folder and a missing file inside the data folder
    // "cannot open", while paths outside it are refused by name. /dev/zero has no end, so reading
    // it whole would never finish, and the climbing path starts with the data folder's own name,
    // so comparing the start of the path would not be enough to catch it.
    struct {
        std::string path;
        std::string out;
    } cases[] = {
        {dir / "page.txt", "a local page\r\n-1/1 P B M #>"},
        {dir.path, "Error: cannot open " + dir.path + "\r\n#>"},
        {dir / "none.txt", "Error: cannot open " + (dir / "none.txt") + "\r\n#>"},
        // Only the data folder's files: a device, or a file reached by climbing out, is refused.
        {"/dev/zero", "Error: file refused (outside the data folder): /dev/zero\r\n#>"},
        {dir / "../page.txt", "Error: file refused (outside the data folder): " + (dir / "../page.txt") + "\r\n#>"},
    };
    for (const auto &c : cases) {
        std::string typed = "G file://" + c.path;
        EXPECT_EQ(t.type(typed + "\r"), typed + "\r\n\r\nLoading...\r\n" + c.out);
    }
}

TEST(GatewayTerminal, LinksOfAFetchedPageAreFollowedOnlyToTheWeb)
{
    testfs::scoped_dir dir("gateway_links");
    gwtest::local_folder folder(dir.path);
    std::string secret = write_page(dir, "secret");
    std::string page = write_page(dir, "links",
                                  "<a href=\"" + secret +
                                      "\">local</a> <a href=\"wiki:Thing\">w</a> "
                                      "<a href=\"hof:\">h</a> <a href=\"ask:url\">a</a>");
    terminal t(200, 9);
    t.type("G " + page + "\r");
    // All four links are numbered like any others; they are turned down only when one is followed.
    ASSERT_EQ(t.s->link_count, 4);
    for (const char *n : {"1", "2", "3", "4"}) {
        EXPECT_EQ(t.type(std::string(n) + "\r"), std::string(n) + "\r\n\r\nError: not a web link\r\n#>") << n;
        EXPECT_EQ(t.s->mode, GATEWAY_PAGE);
    }
    EXPECT_EQ(t.s->history_top, 0);
    // Past the link count, and a number too large for any count, is the help.
    for (const char *n : {"5", "4294967297", "99999999999999999999999"})
        EXPECT_NE(t.type(std::string(n) + "\r").find("? N P B M Q"), std::string::npos) << n;
    // Typed at the prompt, the same local address opens.
    EXPECT_TRUE(shows(t.type("G " + secret + "\r"), "SECRET"));
}

} // namespace
