// Every gateway target end to end against a server on 127.0.0.1 that plays the encyclopedia's API, the news
// front pages and the web search with fixtures shaped like their answers, plus plain text, a 404 and redirects.
#include "gateway_fixture.h"
#include "platform/http.h"
#include "support/files.h"
#include "support/loopback_server.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using gwtest::shows;
using gwtest::terminal;
using lines = std::vector<std::string>;

// A proxy named in the environment would carry the requests away from loopback.
const bool proxies_cleared = [] {
    for (const char *name :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
        unsetenv(name);
    return true;
}();

// Objects at namespace scope are initialized in the order they are defined within a file, so the
// proxy variables are already gone from the environment when HTTP starts up.
const bool http_started = http_startup() == 0;

std::string fixture(const std::string &name)
{
    return testfs::read_text(std::string(PONDREL_TEST_DATA) + "/gateway/" + name);
}

// Content-Length is taken from the body, so a fixture can change size freely. The extra text goes
// in before the blank line that ends the headers, so it must be whole header lines, each with its
// own CR LF, as in "Location: landed\r\n".
std::string response(int status, const std::string &body, const std::string &extra = std::string())
{
    return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n" + extra + "\r\n" + body;
}

// The title and the search words come last in these targets, so a test gets the full expected
// target by appending the encoded words, and the server can recognize the rest by prefix.
const std::string article_query = "/w/api.php?action=query&prop=extracts&explaintext=1&redirects=1&format=json&titles=";
const std::string search_query = "/w/api.php?action=opensearch&limit=9&format=json&search=";

// Answers one request by its target. Exact targets are tested before the prefixes that would also
// match them: "ada+lovelace" gets its article, while other titles fall through to the answer for
// no article. A target that matches nothing gets a 200 page with the target in its title, so
// followed links need no fixture of their own.
void serve(int fd, loopback::server &self)
{
    std::string head = loopback::read_request(fd);
    // A connection that brings no request is not recorded, so it cannot upset the tests that
    // compare or count requests.
    if (head.empty())
        return;
    self.record(head);
    std::string target = loopback::request_target(head);
    // A target shorter than the prefix compares as unequal, so no length check is needed.
    auto starts = [&](const std::string &p) { return target.compare(0, p.size(), p) == 0; };
    std::string body;
    if (target == article_query + "ada+lovelace")
        body = fixture("article.json");
    else if (target == article_query + "Caf%C3%A9+racer")
        body = fixture("racer.json");
    else if (starts(article_query))
        body = fixture("no_article.json");
    else if (target == search_query + "Kafe")
        body = fixture("suggestions.json");
    else if (target == search_query + "broken")
        body = "[\"broken\"]";
    else if (starts(search_query))
        body = "[\"\",[],[],[]]";
    else if (target == "/hn/")
        body = fixture("hn.html");
    else if (target == "/npr/")
        body = fixture("npr.html");
    else if (target == "/cnn/")
        body = fixture("cnn.html");
    else if (starts("/frog/?q="))
        body = fixture("frog.html");
    else if (target == "/plain")
        body = fixture("plain.txt");
    else if (target == "/dir/landed")
        body = fixture("landed.html");
    else if (target == "/missing") {
        loopback::write_all(fd, response(404, fixture("not_found.html")));
        return;
    } else if (target == "/dir/jump") {
        // The Location is relative: "landed" seen from /dir/jump becomes /dir/landed, which has a
        // fixture above.
        loopback::write_all(fd, response(302, "moved", "Location: landed\r\n"));
        return;
    } else if (target == "/long-jump") {
        // The redirect itself is valid and its target would be answered with 200; it is the length
        // of the final address, over 1,100 characters, that the gateway has to refuse.
        loopback::write_all(fd, response(302, "moved", "Location: /" + std::string(1100, 'l') + "\r\n"));
        return;
    } else
        body = "<title>Page at " + target + "</title>";
    loopback::write_all(fd, response(200, body));
}

// The order of the members matters, as each is built from those before it: the server picks the
// port, base holds it, the five addresses extend base, and hosts points into those strings. The
// strings must therefore stay unchanged for as long as hosts is in use.
class GatewayTargets : public ::testing::Test {
protected:
    loopback::server srv{serve};
    std::string base = "http://127.0.0.1:" + std::to_string(srv.port());
    std::string wiki = base, hn = base + "/hn/", npr = base + "/npr/", cnn = base + "/cnn/", frog = base + "/frog";
    gateway_hosts hosts = {wiki.c_str(), hn.c_str(), npr.c_str(), cnn.c_str(), frog.c_str()};

    void SetUp() override
    {
        ASSERT_TRUE(srv.ok());
        gateway_set_hosts(&hosts);
    }
    // The members are destroyed after this, so the gateway goes back to its default hosts while
    // the strings still exist.
    void TearDown() override { gateway_set_hosts(nullptr); }

    // Gives the recorded requests as bare targets in the order they were recorded, so back() is
    // the latest one.
    std::vector<std::string> requests()
    {
        std::vector<std::string> out;
        for (const std::string &head : srv.recorded())
            out.push_back(loopback::request_target(head));
        return out;
    }
};

TEST_F(GatewayTargets, DefaultHostsAreTheRealServices)
{
    gateway_set_hosts(nullptr);
    const gateway_hosts *h = gateway_current_hosts();
    EXPECT_STREQ(h->wiki_api, "https://en.wikipedia.org");
    EXPECT_STREQ(h->news_hn, "https://news.ycombinator.com/");
    EXPECT_STREQ(h->news_npr, "https://text.npr.org/");
    EXPECT_STREQ(h->news_cnn, "https://lite.cnn.com/");
    EXPECT_STREQ(h->search, "http://frogfind.com");
}

TEST_F(GatewayTargets, ArticleShowsTitleAndHeadingsFoldedToAscii)
{
    terminal t;
    EXPECT_EQ(t.type("1\r"), "1\r\n\r\nWikipedia: ");
    std::string out = t.type("ada lovelace\r");
    EXPECT_EQ(requests(), std::vector<std::string>{article_query + "ada+lovelace"});
    EXPECT_EQ(t.lines(), (lines{"Ada Lovelace", "", "Augusta Ada King, Countess of", "Lovelace (nee Byron) was an",
                                "English mathematician.", "", "EARLY LIFE", "Born in London - in 1815.", "",
                                "EDUCATION", "Taught by tutors.", "==", "", "X"}));
    // Only the first page is written out. The page has 14 lines, and at 9 a page that makes two
    // pages; the ninth line is the blank one after "Born in London - in 1815.", and the prompt
    // follows it directly.
    EXPECT_EQ(out, "ada lovelace\r\n\r\nLoading...\r\nAda Lovelace\r\n\r\nAugusta Ada King, Countess of\r\n"
                   "Lovelace (nee Byron) was an\r\nEnglish mathematician.\r\n\r\nEARLY LIFE\r\n"
                   "Born in London - in 1815.\r\n\r\n-1/2 N P B M #>");
    EXPECT_EQ(t.links(), lines{});
    // The address keeps the words as typed; the plus sign for the space belongs to the request
    // only.
    EXPECT_EQ(t.address(), "wiki:ada lovelace");
    EXPECT_EQ(t.s->mode, GATEWAY_PAGE);
}

TEST_F(GatewayTargets, NoArticleListsSuggestionsThatOpenByNumber)
{
    terminal t;
    t.type("W Kafe\r");
    // The order shows the fallback: the exact title is asked for first, and the search follows
    // once that answer holds no article.
    EXPECT_EQ(requests(), (std::vector<std::string>{article_query + "Kafe", search_query + "Kafe"}));
    EXPECT_EQ(t.lines(), (lines{"No exact article. Did you mean:", "Cafe[1]", "Cafe racer[2]", "Cafeteria[3]"}));
    // The links keep the titles as the service spelled them.
    EXPECT_EQ(t.links(), (lines{"wiki:Caf\xc3\xa9", "wiki:Caf\xc3\xa9 racer", "wiki:Cafeteria"}));
    std::string out = t.type("2\r");
    // The stored title is encoded from its UTF-8 bytes: C3 A9 becomes %C3%A9 and the space becomes
    // a plus, although the screen shows plain "Cafe racer".
    EXPECT_EQ(requests().back(), article_query + "Caf%C3%A9+racer");
    EXPECT_EQ(out, "2\r\n\r\nLoading...\r\nCafe racer\r\n\r\nA cafe racer is a motorcycle.\r\n-1/1 P B M #>");
    EXPECT_EQ(t.address(), "wiki:Caf\xc3\xa9 racer");
    EXPECT_EQ(t.s->history_top, 1);

    // Two ways to end up with no suggestions: an empty search, answered with empty lists, and an
    // answer whose array has just one element and lacks the lists altogether. Both must give the
    // heading alone, with no links.
    struct {
        const char *typed;
        std::string request;
    } bare[] = {{"G wiki:\r", search_query}, {"w broken\r", search_query + "broken"}};
    for (const auto &c : bare) {
        t.type(c.typed);
        EXPECT_EQ(requests().back(), c.request) << c.typed;
        EXPECT_EQ(t.lines(), lines{"No exact article. Did you mean:"}) << c.typed;
        EXPECT_EQ(t.links(), lines{}) << c.typed;
    }
}

TEST_F(GatewayTargets, NewsFrontPagesAndTheirLinks)
{
    struct {
        const char *item;
        std::string request;
        lines head; // the first lines of the page
        int links;
        const char *follow;
        std::string followed;
    } cases[] = {
        {"2", "/hn/", {"HACKER NEWS", "", "Hacker News[1]"}, 3, "2", "/item?id=1"},
        {"3", "/npr/", {"NPR : NATIONAL PUBLIC RADIO", "", "Text-Only Version[1]"}, 3, "3", "/nx-s1-2"},
        {"4", "/cnn/", {"CNN - BREAKING NEWS, LATEST", "NEWS AND VIDEOS", ""}, 2, "1", "/2026/12/17/world/first-story"},
    };
    for (const auto &c : cases) {
        terminal t;
        std::string out = t.type(std::string(c.item) + "\r");
        EXPECT_EQ(requests().back(), c.request) << c.item;
        lines got = t.lines();
        // Stops the test when the page is too short, because the range built from c.head.size()
        // below would otherwise run past the end of got.
        ASSERT_GE(got.size(), c.head.size()) << out;
        EXPECT_EQ(lines(got.begin(), got.begin() + static_cast<long>(c.head.size())), c.head) << c.item;
        EXPECT_EQ(t.s->link_count, c.links) << c.item;
        EXPECT_EQ(t.address(), base + c.request);
        t.type(std::string(c.follow) + "\r");
        EXPECT_EQ(requests().back(), c.followed) << c.item;
        EXPECT_EQ(t.address(), base + c.followed);
        // The front page sits at index 0 and the followed link at index 1, as each case starts
        // with a new terminal.
        EXPECT_EQ(t.s->history_top, 1);
    }
}

TEST_F(GatewayTargets, SearchIsFormEncodedOverPlainHttp)
{
    terminal t;
    EXPECT_EQ(t.type("5\r"), "5\r\n\r\nSearch: ");
    t.type("a b/c~\r");
    // The space becomes a plus and the slash becomes %2F, while the tilde stays as it is.
    EXPECT_EQ(requests().back(), "/frog/?q=a+b%2Fc~");
    EXPECT_EQ(t.address(), base + "/frog/?q=a+b%2Fc~");
    EXPECT_EQ(t.lines()[0], "FROGFIND!");
    EXPECT_EQ(t.links(),
              (lines{base + "/read.php?a=https://example.com/one", base + "/read.php?a=https://example.com/two"}));
    t.type("1\r");
    EXPECT_EQ(requests().back(), "/read.php?a=https://example.com/one");
}

TEST_F(GatewayTargets, TypedAddressWithoutSchemeAndPlainText)
{
    terminal t;
    EXPECT_EQ(t.type("6\r"), "6\r\n\r\nAddress: ");
    std::string typed = base.substr(7) + "/plain";
    std::string out = t.type(typed + "\r");
    EXPECT_EQ(out, typed + "\r\n\r\nLoading...\r\nPlain text - no markup.\r\n\r\nSecond paragraph.\r\n-1/1 P B M #>");
    EXPECT_EQ(t.address(), "http://" + typed);
    EXPECT_EQ(t.links(), lines{});
}

TEST_F(GatewayTargets, RedirectedPageLivesAtItsFinalAddress)
{
    terminal t;
    std::string out = t.type("G " + base + "/dir/jump\r");
    // Compares everything before the page prompt; the prompt is left out by cutting at "-1/1".
    EXPECT_EQ(out.substr(0, out.find("-1/1")), "G " + base +
                                                   "/dir/jump\r\n\r\nLoading...\r\nLANDED HERE\r\n\r\n"
                                                   "After the redirect.\r\nNext page[1] \r\n");
    EXPECT_EQ(t.address(), base + "/dir/landed");
    EXPECT_EQ(t.links(), lines{base + "/dir/next.html"});
    t.type("1\r");
    EXPECT_EQ(requests().back(), "/dir/next.html");
    // Going back fetches where the page really came from.
    t.type("B\r");
    EXPECT_EQ(requests().back(), "/dir/landed");
    EXPECT_EQ(t.address(), base + "/dir/landed");
    EXPECT_EQ(t.s->history_top, 0);
}

TEST_F(GatewayTargets, ErrorPageIsShownLikeAnyPage)
{
    terminal t;
    t.type("go " + base + "/missing\r");
    EXPECT_EQ(t.lines(), (lines{"404 NOT FOUND", "", "Not Found", "", "The page is not here."}));
}

TEST_F(GatewayTargets, FailuresAreWrappedErrorsThatKeepThePage)
{
    loopback::refusing_port refused;
    std::string nowhere = "http://127.0.0.1:" + std::to_string(refused.port());
    std::string wiki_nowhere = nowhere;
    // The request counts tell where each failure happens. Refused connections and the empty host
    // never reach the server, while the long redirect reaches it twice, once for /long-jump and
    // once for the address it names.
    struct {
        const char *name;
        std::string typed;
        std::string error;
        size_t requests; // how many reached the server
    } cases[] = {
        {"connection refused", "G " + nowhere + "/", "Error: could not reach\r\n127.0.0.1\r\n#>", 0},
        {"no host", "G http://", "Error: bad address\r\n#>", 0},
        {"final address too long", "G " + base + "/long-jump", "Error: bad address\r\n#>", 2},
        {"article fetch fails at once", "W Ada", "Error: could not reach\r\n127.0.0.1\r\n#>", 0},
    };
    for (const auto &c : cases) {
        terminal t;
        t.type("G " + base + "/plain\r");
        // Counted after the starting page has loaded, so the difference covers the failing command
        // alone.
        size_t before = srv.recorded().size();
        // The encyclopedia is moved to the refusing port just for the failing command. The cases
        // that start with G do not use this host.
        hosts.wiki_api = wiki_nowhere.c_str();
        gateway_set_hosts(&hosts);
        EXPECT_EQ(t.type(c.typed + "\r"), c.typed + "\r\n\r\nLoading...\r\n" + c.error) << c.name;
        hosts.wiki_api = wiki.c_str();
        EXPECT_EQ(srv.recorded().size() - before, c.requests) << c.name;
        EXPECT_EQ(t.address(), base + "/plain") << c.name;
        EXPECT_EQ(t.s->history_top, 0) << c.name;
        EXPECT_EQ(t.s->mode, GATEWAY_PAGE) << c.name;
        // P on the first page prints that page again, which proves that the old text is still held
        // after the error.
        EXPECT_TRUE(shows(t.type("P\r"), "Second paragraph.")) << c.name;
    }
    // An answer to a prompt that fails leaves page mode even from the menu.
    terminal t;
    t.type("6\r");
    EXPECT_EQ(t.type(nowhere + "/\r"), nowhere + "/\r\n\r\nLoading...\r\nError: could not reach\r\n127.0.0.1\r\n#>");
    EXPECT_EQ(t.s->mode, GATEWAY_PAGE);
}

} // namespace
