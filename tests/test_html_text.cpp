#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "link/html_text.h"
#include "link/text_buf.h"
#include "support/files.h"

namespace {

struct rendered {
    std::string text;
    std::vector<std::string> links;
    std::string title;
};

rendered render(const std::string &html, const char *base = "http://example.com/dir/index.html?x=1",
                size_t title_size = 256)
{
    rendered r;
    char **links = reinterpret_cast<char **>(1);
    uint32_t count = 12345;
    std::vector<char> title(title_size + 1, 'Z');
    char *text = html_to_text(html.c_str(), base, &links, &count, title_size ? title.data() : nullptr, title_size);
    EXPECT_NE(text, nullptr);
    r.text = text;
    std::free(text);
    if (count == 0) {
        EXPECT_EQ(links, nullptr);
    }
    for (uint32_t i = 0; i < count; i++) {
        r.links.push_back(links[i]);
        std::free(links[i]);
    }
    std::free(links);
    if (title_size != 0)
        r.title = title.data();
    return r;
}

struct text_case {
    const char *html;
    const char *text;
};

void expect_texts(const std::vector<text_case> &cases)
{
    for (const text_case &c : cases) {
        rendered r = render(c.html);
        EXPECT_EQ(r.text, c.text) << "html: " << c.html;
        EXPECT_TRUE(r.links.empty()) << "html: " << c.html;
    }
}

} // namespace

TEST(TextBuf, FreshBufferAndDoublingGrowth)
{
    text_buf b;
    text_init(&b);
    EXPECT_EQ(b.length, 0u);
    EXPECT_EQ(b.capacity, 2u);
    EXPECT_STREQ(b.data, "");

    text_append_char(&b, 'a'); // needs 2 bytes: fits
    EXPECT_EQ(b.capacity, 2u);
    text_append(&b, "bc"); // needs 4: grows to 8
    EXPECT_EQ(b.capacity, 8u);
    text_append(&b, "defg"); // needs 8: fits
    EXPECT_EQ(b.capacity, 8u);
    text_append_char(&b, 0x168); // low 8 bits: 'h'; needs 9: grows to 18
    EXPECT_EQ(b.capacity, 18u);
    EXPECT_EQ(b.length, 8u);
    EXPECT_STREQ(b.data, "abcdefgh");
    text_append(&b, "");
    EXPECT_EQ(b.length, 8u);
    EXPECT_EQ(b.data[b.length], '\0');
    text_free(&b);
    EXPECT_EQ(b.data, nullptr);
}

TEST(HtmlEntity, NamedAndNumericReferences)
{
    struct ref_case {
        const char *text; // after the '&'
        int consumed;
        uint32_t code_point;
    };
    const ref_case cases[] = {
        {"amp;", 4, 0x26},
        {"lt;", 3, 0x3C},
        {"gt;", 3, 0x3E},
        {"quot;", 5, 0x22},
        {"apos;", 5, 0x27},
        {"nbsp;", 5, 0xA0},
        {"mdash;", 6, 0x2014},
        {"ndash;", 6, 0x2013},
        {"hellip;", 7, 0x2026},
        {"lsquo;", 6, 0x2018},
        {"rsquo;", 6, 0x2019},
        {"ldquo;", 6, 0x201C},
        {"rdquo;", 6, 0x201D},
        {"copy;", 5, 0xA9},
        {"reg;", 4, 0xAE},
        {"trade;", 6, 0x2122},
        {"bull;", 5, 0x2022},
        {"middot;", 7, 0xB7},
        {"eacute;", 7, 0xE9},
        {"egrave;", 7, 0xE8},
        {"aacute;", 7, 0xE1},
        {"agrave;", 7, 0xE0},
        {"ouml;", 5, 0xF6},
        {"uuml;", 5, 0xFC},
        {"auml;", 5, 0xE4},
        {"ccedil;", 7, 0xE7},
        {"deg;", 4, 0xB0},
        {"pound;", 6, 0xA3},
        {"euro;", 5, 0x20AC},
        {"times;", 6, 0xD7},
        {"amp;rest", 4, 0x26},
        {"#65;", 4, 65},
        {"#9;", 3, 9},
        {"#x2014;", 7, 0x2014},
        {"#X41;", 5, 0x41},
        {"#xa;", 4, 10},
        {"#0065;", 6, 65},
        {"#x1F600;", 8, 0x1F600},
        // Values that are no character become U+FFFD; the whole reference is still consumed.
        {"#0;", 3, 0xFFFD},
        {"#x0;", 4, 0xFFFD},
        {"#xD800;", 7, 0xFFFD},
        {"#xDFFF;", 7, 0xFFFD},
        {"#x110000;", 9, 0xFFFD},
        {"#x10FFFF;", 9, 0x10FFFF},
        // 2^32 + 65 would wrap round to 'A'; the value saturates instead.
        {"#4294967361;", 12, 0xFFFD},
        {"#xFFFFFFFFFFFFFFFF41;", 21, 0xFFFD},
        {"#99999999999999999999999999999999;", 34, 0xFFFD},
    };
    for (const ref_case &c : cases) {
        uint32_t cp = 0x12345678;
        EXPECT_EQ(html_entity_decode(c.text, &cp), c.consumed) << c.text;
        EXPECT_EQ(cp, c.code_point) << c.text;
    }
    const char *not_refs[] = {"amp", "amp ;", "AMP;",  "Eacute;", "foo;", "",   ";",    "#;",   "#x;",
                              "#12", "#x4G;", "# 65;", "#-1;",    "#+1;", "lt", "nbsp", "x#65;"};
    for (const char *s : not_refs) {
        uint32_t cp = 0x12345678;
        EXPECT_EQ(html_entity_decode(s, &cp), 0) << s;
        EXPECT_EQ(cp, 0x12345678u) << s;
    }
}

TEST(HtmlToText, EmptyDocument)
{
    rendered r = render("");
    EXPECT_EQ(r.text, "");
    EXPECT_TRUE(r.links.empty());
    EXPECT_EQ(r.title, "");
}

TEST(HtmlToText, CharacterReferencesAndEncodings)
{
    expect_texts({
        {"a &amp; b", "a & b"},
        {"&foo; x", "&foo; x"},
        {"AT&T &amp T&amp;", "AT&T &amp T&"},
        {"a&#9;b", "a b"}, // a tab is white space
        {"x&#x2014;y", "x-y"},
        {"&#X41;&#65;&#x4a;", "AAJ"},
        {"&lt;p&gt;", "<p>"}, // decoded text is never markup
        {"&nbsp;&nbsp;a&nbsp;&nbsp;b", "a b"}, // nbsp is white space
        {"&ldquo;Hi&rdquo; &hellip; &euro;5 &pound;3 &copy;", "\"Hi\" ... EUR5 GBP3 (c)"},
        {"Caf\xC3\xA9 Caf\xE9", "Cafe Cafe"}, // UTF-8 and Latin-1 alike
        {"a\xC2\xA0\xC2\xA0"
         "b",
         "a b"}, // UTF-8 no-break spaces
        {"\xE2\x80\x9C"
         "q"
         "\xE2\x80\x9D \xE2\x80\x94 \xF0\x9F\x98\x80",
         "\"q\" - ?"},
        {"\xC3"
         "<b>x</b>",
         "Ax"}, // a lead byte before '<' stays Latin-1
        {"&#233;t&#xE9;", "ete"},
    });
}

// Mended: a numeric reference to 0, a surrogate or past Unicode shows as '?' and the text goes on.
TEST(HtmlToText, NumericReferencesThatAreNoCharacter)
{
    expect_texts({
        {"a&#0;b", "a?b"},
        {"a&#x0000;bc", "a?bc"},
        {"a&#xD800;b&#xDC00;c", "a?b?c"},
        {"a&#x110000;b", "a?b"},
        {"a&#4294967361;b", "a?b"}, // would wrap to 'A' without saturation
        {"a&#99999999999999999999999;b", "a?b"},
        {"a&#0;", "a?"},
        {"<title>T&#0;U</title>x", "x"},
    });
    EXPECT_EQ(render("<title>T&#0;U</title>").title, "T?U");
}

TEST(HtmlToText, WhiteSpaceAndLineBreaks)
{
    expect_texts({
        {"Hello", "Hello"},
        {"  a \t\n\r b  ", "a b "}, // spaces at the very end remain
        {"<p>One</p><p>Two</p>", "One\n\nTwo\n"},
        {"a<br>b", "a\nb"},
        {"a<br><br><br><br>b", "a\n\nb"}, // never more than one empty line
        {"<div><p><br>x", "x"}, // line breaks at the start go
        {"a <br> b", "a\nb"}, // spaces before and after a break go
        {"x<br><br><br>", "x\n\n"}, // up to two breaks at the end remain
        {"<P>x</P>", "x\n"}, // tag names are matched lower-cased
        {"a<br/>b<hr />c", "a\nb\nc"},
        {"a<span> b </span> c", "a b c"},
        {"<ul><li>One</li><li>Two</li></ul>", "* One\n* Two\n"},
        {"<ul><li> One </li>\n <li>Two\n</ul>", "* One\n* Two\n"},
        {"<ol><li>a<ul><li>b</li></ul></li><li>c</ol>", "* a\n\n* b\n\n* c\n"},
        {"<li>a</li>b", "* ab"}, // a closing li writes nothing
        {"<table><tr><td>1</td><td>2</td></tr><tr><td>3</td></tr></table>", "12\n\n3\n\n"},
    });
    const char *blocks[] = {"p",  "div", "br", "li",      "tr",         "h1",     "h2",     "h3",
                            "h4", "h5",  "h6", "section", "article",    "header", "footer", "table",
                            "ul", "ol",  "dd", "dt",      "blockquote", "pre",    "hr",     "main"};
    for (const char *name : blocks) {
        bool li = std::strcmp(name, "li") == 0;
        std::string open = std::string("a<") + name + " class=\"k\">b";
        EXPECT_EQ(render(open).text, li ? "a\n* b" : "a\nb") << name;
        std::string close = std::string("a</") + name + ">b";
        EXPECT_EQ(render(close).text, li ? "ab" : "a\nb") << name;
    }
    for (const char *name : {"span", "b", "td", "th", "body", "html", "img", "input", "abbr", "p2", "divx"})
        EXPECT_EQ(render(std::string("a<") + name + ">b</" + name + ">c").text, "abc") << name;
}

TEST(HtmlToText, HeadAndTitle)
{
    rendered r = render("<html><head><meta charset=utf-8><title> My \n  Page </title>dropped<link rel=x>"
                        "</head><body><h1>Head</h1>Body</body></html>");
    EXPECT_EQ(r.title, "My Page");
    EXPECT_EQ(r.text, "Head\nBody");

    // Without the closing head tag the rest of the page is head and dropped.
    r = render("<head><title>T</title><body><p>Body text</p>");
    EXPECT_EQ(r.title, "T");
    EXPECT_EQ(r.text, "");

    r = render("<title>Caf&eacute; &amp; Bar &#8212; News</title><p>x");
    EXPECT_EQ(r.title, "Cafe & Bar - News");
    EXPECT_EQ(r.text, "x");

    // Block tags inside the title write their break to the body text, never to the title.
    r = render("<title>A<br>B</title>C");
    EXPECT_EQ(r.title, "AB");
    EXPECT_EQ(r.text, "C");

    EXPECT_EQ(render("<title>Hello World</title>", "", 4).title, "Hel");
    EXPECT_EQ(render("<title>Hello World</title>", "", 7).title, "Hello"); // cut, then trailing space removed
    EXPECT_EQ(render("<title>Hello</title>", "", 1).title, "");
    EXPECT_EQ(render("<title>   </title>").title, "");
    EXPECT_EQ(render("no title").title, "");

    // A null title buffer or a zero size is allowed.
    char *text = html_to_text("<title>T</title>x", "", nullptr, nullptr, nullptr, 0);
    EXPECT_STREQ(text, "x");
    std::free(text);
    char untouched[4] = "abc";
    text = html_to_text("<title>T</title>x", "", nullptr, nullptr, untouched, 0);
    EXPECT_STREQ(untouched, "abc");
    std::free(text);
}

TEST(HtmlToText, SkippedElements)
{
    const char *names[] = {"script", "style",  "noscript", "svg",      "iframe", "form",
                           "button", "select", "nav",      "template", "canvas"};
    for (const char *name : names) {
        std::string html = std::string("x<") + name + " a=\"1\">hidden <p>more</p></" + name + ">y";
        EXPECT_EQ(render(html).text, "xy") << name;
        // Closing tags are matched case-insensitively too.
        html = std::string("x<") + name + ">hidden</" + name + " >z";
        for (char &c : html)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_EQ(render(html).text, "XZ") << name;
    }
    expect_texts({
        {"a<script>x b", "a"}, // unclosed: the rest goes
        {"a<svg/>b</p>c", "a"}, // an empty-element svg never ends
        {"<nav><a href=/x>Menu</a><p>x</p></nav>Text", "Text"}, // no link numbers from skipped parts
        {"<head><script>var t='</head>';</script><title>T</title></head>x", "x"},
        {"<select><option>One<option>Two</select>after", "after"},
    });
    EXPECT_TRUE(render("<nav><a href=/x>Menu</a></nav>").links.empty());
}

// Mended: inside script and style a '<' that starts no end tag of the element is plain text.
TEST(HtmlToText, RawTextInScriptAndStyle)
{
    expect_texts({
        {"a<script>if(a<b){s='x'}</script>b", "ab"},
        {"a<script>if (a<b) { s = \"it's\"; }</script><p>after</p>", "a\nafter\n"},
        {"a<script>for(i=0;i<n;i++){}</script>b", "ab"},
        {"a<script>document.write('<p>x</p><div class=\"q');</script>b", "ab"},
        {"<style>p<a{color:red}</style>x", "x"},
        {"<SCRIPT>x<y</SCRIPT>z", "z"},
        {"<script>a</scripts>b</script-x>c</script>d", "d"},
        {"<script>a</ script>b</script>c", "c"},
        {"<script>s='</style>'</script>c", "c"},
        {"<style>b::after{content:'<'}</style >c", "c"},
        // A script inside another skipped element is raw text too, so a "</form>" in a string or a stray
        // '<' cannot end or hide the form's end.
        {"<form><script>x = a<b && c>d; s = \"</form>\";</script></form>after", "after"},
        {"<nav><script>if(a<b){s='</nav>'}</script><ul><li>m</ul></nav>after", "after"},
        // Still unclosed: the rest of the page goes.
        {"a<script>if(a<b){}", "a"},
        {"a<form><script>x</form>b", "a"},
    });
}

TEST(HtmlToText, CommentsInEveryMode)
{
    expect_texts({
        {"a<!-- <p>x</p> -->b", "ab"},
        {"a<!---->b", "ab"},
        {"a<!-- never closed <p>b", "a"},
        {"<script><!-- </script> -->x</script>y", "y"},
        {"<head><!-- </head> --></head>x", "x"},
        {"a<!-- x -- y -->b", "ab"},
    });
}

TEST(HtmlToText, TagReading)
{
    expect_texts({
        {"<!DOCTYPE html><html>x", "x"},
        {"<?xml version=\"1.0\"?>x", "x"},
        {"a < b > c", "a c"}, // an empty name skips to the next '>'
        {"a</>b", "ab"},
        {"<p title=\"a>b\">x", "x"}, // '>' in a quoted value does not end the tag
        {"<img alt='>' src=\"'\">y", "y"},
        {"a<p title=\"x>b", "a\n"}, // unclosed quote: the tag runs to the end
        {"a<p", "a\n"},
        {"a<", "a"},
        {"a<abcdefghijklmnopqrst>b</abcdefghijklmnopqrst>c", "abc"},
        {"a<\xE9t\xE9>b", "ab"}, // high bytes are no name characters
        {"a<my-element>b</my-element>c", "abc"},
        {"a<h1x>b", "ab"},
    });
    // A long name is cut to 15 letters, which then decide: "templatexxxxxxx" is no skipped element.
    EXPECT_EQ(render("x<templatexxxxxxxxxxxxx>y").text, "xy");
}

TEST(HtmlToText, LinksAreNumberedAndResolved)
{
    rendered r = render("<p>See <a href=\"page2.html\">next</a> and <a href='/p'>root</a>, "
                        "<a href=\"?q=2\">query</a>.</p>");
    EXPECT_EQ(r.text, "See next[1] and root[2], query[3].\n");
    ASSERT_EQ(r.links.size(), 3u);
    EXPECT_EQ(r.links[0], "http://example.com/dir/page2.html");
    EXPECT_EQ(r.links[1], "http://example.com/p");
    EXPECT_EQ(r.links[2], "http://example.com/dir/index.html?q=2");

    struct link_case {
        const char *base;
        const char *href; // the whole attribute text after "<a"
        const char *link; // null: no link
    };
    const link_case cases[] = {
        {"http://example.com/dir/index.html?x=1", " href=\"//cdn.example.org/x\"", "http://cdn.example.org/x"},
        {"https://example.com/dir/", " href=\"//cdn.example.org/x\"", "https://cdn.example.org/x"},
        {"http://example.com/dir/index.html", " href=\"./a/./b\"", "http://example.com/dir/a/b"},
        {"http://example.com/dir/index.html", " href=\"././c\"", "http://example.com/dir/c"},
        {"http://example.com/dir/index.html", " href=\"../up\"", "http://example.com/up"},
        {"http://example.com/dir/index.html", " href=\"https://other.org/\"", "https://other.org/"},
        {"http://example.com/dir/index.html", " href=\"ftp://x/y\"", "ftp://x/y"},
        {"http://example.com/dir/index.html", " href=\"://odd\"", "http://example.com/dir/://odd"}, // no scheme
        // Mended: a "://" inside the path or query does not make the value a full address.
        {"http://ff.example/?q=x", " href=\"/read.php?a=https://site.example/\"",
         "http://ff.example/read.php?a=https://site.example/"},
        {"http://ff.example/a/b", " href=\"read.php?a=http://site.example/p\"",
         "http://ff.example/a/read.php?a=http://site.example/p"},
        {"http://ff.example/a/b", " href=\"?u=http://site.example/\"", "http://ff.example/a/b?u=http://site.example/"},
        {"http://ff.example/a/b", " href=\"#x://y\"", nullptr},
        {"http://example.com/dir/index.html", " href=\"wiki:Ada Lovelace\"", "wiki:Ada Lovelace"},
        {"http://example.com", " href=page", "http://example.com/page"},
        {"http://example.com", " href=/page", "http://example.com/page"},
        {"http://example.com", " href=?q", "http://example.com?q"},
        {"http://example.com/a?b=/c/d", " href=e", "http://example.com/e"},
        {"http://example.com/a/b#x/y", " href=c", "http://example.com/a/c"},
        {"http://example.com/a/b?x#y", " href=?z", "http://example.com/a/b?z"},
        {"file:///tmp/site/a.html", " href=\"b.html\"", "file:///tmp/site/b.html"},
        {"file:///tmp/site/a.html", " href=\"/etc/x\"", "file:///etc/x"},
        {"no-scheme/page", " href=\"rel\"", "rel"},
        {"", " href=\"rel\"", "rel"},
        {"http://h/", " href=\"/s?a=1&amp;b=2&#38;c=&#x33;\"", "http://h/s?a=1&b=2&c=3"},
        {"http://h/", " href=\"/caf&eacute;&#0;&bogus;&amp\"", "http://h/caf&eacute;&#0;&bogus;&amp"},
        {"http://h/", " href=\"/caf\xC3\xA9\"", "http://h/caf\xC3\xA9"}, // addresses are not folded
        {"http://h/", " href = 'x y' title=z", "http://h/x y"},
        {"http://h/", " href=/x title=y", "http://h/x"},
        {"http://h/", " data-href=\"/d\"", "http://h/d"},
        {"http://h/", " hreflang=en href=\"/h\"", "http://h/h"},
        {"http://h/", " title=\"no href here\" href=/t", "http://h/t"},
        {"http://h/", " href=\"/q>r\"", "http://h/q>r"},
        {"http://h/", " href=\"#top\"", nullptr},
        {"http://h/", " href=\"javascript:void(0)\"", nullptr},
        {"http://h/", " href=\"mailto:a@b.c\"", nullptr},
        {"http://h/", " href=\"JavaScript:x\"", "JavaScript:x"}, // the prefixes are case-sensitive
        {"http://h/", " href=\"\"", nullptr},
        {"http://h/", " href=", nullptr},
        {"http://h/", " href", nullptr},
        {"http://h/", " name=\"anchor\"", nullptr},
        {"http://h/", "", nullptr},
        {"http://h/", " HREF=\"/upper\"", nullptr}, // only the lower-case name counts
        {"http://h/", " href=\"&#35;top\"", nullptr}, // decoded before the checks
    };
    for (const link_case &c : cases) {
        std::string html = std::string("<a") + c.href + ">go</a>";
        rendered one = render(html, c.base);
        if (c.link == nullptr) {
            EXPECT_EQ(one.text, "go") << c.href;
            EXPECT_TRUE(one.links.empty()) << c.href;
        } else {
            EXPECT_EQ(one.text, "go[1]") << c.href;
            ASSERT_EQ(one.links.size(), 1u) << c.href;
            EXPECT_EQ(one.links[0], c.link) << c.base << " + " << c.href;
        }
    }
}

// Resolution as the generic address syntax defines it, first with its own examples (base "http://a/b/c/d;p?q"),
// then against the other kinds of base a fetch reports: no path, a query or a fragment right after the host,
// a port, a file address.
TEST(HtmlToText, LinksResolveAgainstAnyBase)
{
    struct resolve_case {
        const char *base;
        const char *ref;
        const char *resolved;
    };
    const char *rfc = "http://a/b/c/d;p?q";
    const resolve_case cases[] = {
        {rfc, "g:h", "g:h"},
        {rfc, "g", "http://a/b/c/g"},
        {rfc, "./g", "http://a/b/c/g"},
        {rfc, "g/", "http://a/b/c/g/"},
        {rfc, "/g", "http://a/g"},
        {rfc, "//g", "http://g"},
        {rfc, "?y", "http://a/b/c/d;p?y"},
        {rfc, "g?y", "http://a/b/c/g?y"},
        {rfc, "#s", "http://a/b/c/d;p?q#s"},
        {rfc, "g#s", "http://a/b/c/g#s"},
        {rfc, "g?y#s", "http://a/b/c/g?y#s"},
        {rfc, ";x", "http://a/b/c/;x"},
        {rfc, "g;x", "http://a/b/c/g;x"},
        {rfc, "g;x?y#s", "http://a/b/c/g;x?y#s"},
        {rfc, "", "http://a/b/c/d;p?q"},
        {rfc, ".", "http://a/b/c/"},
        {rfc, "./", "http://a/b/c/"},
        {rfc, "..", "http://a/b/"},
        {rfc, "../", "http://a/b/"},
        {rfc, "../g", "http://a/b/g"},
        {rfc, "../..", "http://a/"},
        {rfc, "../../", "http://a/"},
        {rfc, "../../g", "http://a/g"},
        {rfc, "../../../g", "http://a/g"},
        {rfc, "../../../../g", "http://a/g"},
        {rfc, "/./g", "http://a/g"},
        {rfc, "/../g", "http://a/g"},
        {rfc, "g.", "http://a/b/c/g."},
        {rfc, ".g", "http://a/b/c/.g"},
        {rfc, "g..", "http://a/b/c/g.."},
        {rfc, "..g", "http://a/b/c/..g"},
        {rfc, "./../g", "http://a/b/g"},
        {rfc, "./g/.", "http://a/b/c/g/"},
        {rfc, "g/./h", "http://a/b/c/g/h"},
        {rfc, "g/../h", "http://a/b/c/h"},
        {rfc, "g;x=1/./y", "http://a/b/c/g;x=1/y"},
        {rfc, "g;x=1/../y", "http://a/b/c/y"},
        {rfc, "g?y/./x", "http://a/b/c/g?y/./x"},
        {rfc, "g?y/../x", "http://a/b/c/g?y/../x"},
        {rfc, "g#s/./x", "http://a/b/c/g#s/./x"},
        {rfc, "g#s/../x", "http://a/b/c/g#s/../x"},
        {rfc, "http:g", "http:g"},
        {"https://example.com?page=2", "/about", "https://example.com/about"},
        {"https://example.com?page=2", "#top", "https://example.com?page=2#top"},
        {"https://example.com?page=2", "about", "https://example.com/about"},
        {"https://example.com?page=2", "?page=3", "https://example.com?page=3"},
        {"https://example.com?page=2", "", "https://example.com?page=2"},
        {"https://example.com?page=2", "//cdn.example.net/x?y", "https://cdn.example.net/x?y"},
        {"https://example.com#a/b", "c", "https://example.com/c"},
        {"https://example.com#a/b", "", "https://example.com"},
        {"https://example.com#a/b", "?q", "https://example.com?q"},
        {"http://user@example.com:8080?x=/y/", "../z", "http://user@example.com:8080/z"},
        {"http://example.com:8080", "a/./b/../c", "http://example.com:8080/a/c"},
        {"http://example.com/a/b/", "https://other.example/p/../q", "https://other.example/q"},
        {"http://example.com/a/b/", "//other.example", "http://other.example"},
        {"http://example.com/a/b/", "..", "http://example.com/a/"},
        {"http://example.com/a/./b/../c?x", "?y", "http://example.com/a/c?y"}, // the base's path tidied too
        {"http://ff.example/x", "/read.php?a=https://site.example/", "http://ff.example/read.php?a=https://site.example/"},
        {"file:///tmp/site/a.html", "../b.html", "file:///tmp/b.html"},
        {"file:///tmp/site/a.html", "/etc/x", "file:///etc/x"},
        {"http://example.com/dir/", "wiki:./Ada Lovelace", "wiki:./Ada Lovelace"},
        {"no-scheme/page", "rel", "rel"},
        {"", "../rel", "../rel"},
    };
    for (const resolve_case &c : cases) {
        char *resolved = html_resolve_link(c.ref, c.base);
        EXPECT_STREQ(resolved, c.resolved) << c.base << " + \"" << c.ref << "\"";
        std::free(resolved);
    }
    // The renderer resolves the same way.
    rendered r = render("<a href=/about>A</a> <a href=x?q>B</a>", "https://example.com?page=2");
    EXPECT_EQ(r.links, (std::vector<std::string>{"https://example.com/about", "https://example.com/x?q"}));
}

TEST(HtmlToText, AnchorBookkeeping)
{
    rendered r = render("<a href=/x>text", "http://h/"); // never closed: no number
    EXPECT_EQ(r.text, "text");
    EXPECT_TRUE(r.links.empty());

    r = render("<a href=/1>a<a href=/2>b</a></a>", "http://h/"); // a new anchor replaces the pending one
    EXPECT_EQ(r.text, "ab[1]");
    ASSERT_EQ(r.links.size(), 1u);
    EXPECT_EQ(r.links[0], "http://h/2");

    r = render("<a href=/1>a<a href=#x>b</a>", "http://h/"); // ... even by one without an address
    EXPECT_EQ(r.text, "ab");
    EXPECT_TRUE(r.links.empty());

    EXPECT_EQ(render("x</a>y").text, "xy");

    r = render("<a href=/x> Link </a> more <a href=/y><img alt=\"\"></a>", "http://h/");
    EXPECT_EQ(r.text, "Link [1] more [2]");
    ASSERT_EQ(r.links.size(), 2u);

    // The number goes to the body text even when the anchor closes in the title.
    r = render("<title><a href=/t>T</a></title>", "http://h/");
    EXPECT_EQ(r.title, "T");
    EXPECT_EQ(r.text, "[1]");

    // Anchors in the head are ignored.
    EXPECT_TRUE(render("<head><a href=/h>x</a></head>").links.empty());

    // More links than the array's first capacity of 32.
    std::string html;
    std::string expected;
    for (int i = 1; i <= 100; i++) {
        html += "<a href=/" + std::to_string(i) + ">L</a>";
        expected += "L[" + std::to_string(i) + "]";
    }
    r = render(html, "http://h/");
    EXPECT_EQ(r.text, expected);
    ASSERT_EQ(r.links.size(), 100u);
    EXPECT_EQ(r.links[0], "http://h/1");
    EXPECT_EQ(r.links[99], "http://h/100");

    // The caller may leave out the link list; the links are then freed here.
    char *text = html_to_text("<a href=/x>a</a>", "http://h/", nullptr, nullptr, nullptr, 0);
    EXPECT_STREQ(text, "a[1]");
    std::free(text);
}

// Many relative links under a long base address: each resolved link is the base's length, so without a bound
// the list would take hundreds of times the page's size. The list stays within its budget, the numbers in the text
// stop where the list stops, and a page whose links fit keeps every one of them.
TEST(HtmlToText, LinkListStaysWithinItsBudget)
{
    std::string base = "http://h/" + std::string(2000, 'd') + "/index.html";
    std::string page;
    for (int i = 0; i < 200000; i++)
        page += "<a href=x>y</a>";
    char **links = nullptr;
    uint32_t count = 0;
    char *text = html_to_text(page.c_str(), base.c_str(), &links, &count, nullptr, 0);
    size_t held = 0;
    for (uint32_t i = 0; i < count; i++) {
        held += std::strlen(links[i]) + 1;
        std::free(links[i]);
    }
    std::free(links);
    EXPECT_GT(count, 0u);
    EXPECT_LT(count, 200000u);
    EXPECT_LE(held, HTML_LINK_BYTES_MIN + HTML_LINK_BYTES_PER_PAGE_BYTE * page.size());
    std::string last = "[" + std::to_string(count) + "]";
    std::string past = "[" + std::to_string(count + 1) + "]";
    EXPECT_NE(std::strstr(text, last.c_str()), nullptr);
    EXPECT_EQ(std::strstr(text, past.c_str()), nullptr);
    std::free(text);

    page.resize(15 * 400); // 400 links of about 2 KB each fit
    rendered r = render(page, base.c_str());
    EXPECT_EQ(r.links.size(), 400u);
    EXPECT_EQ(r.links[399], "http://h/" + std::string(2000, 'd') + "/x");
}

// Whole pages in the shapes the gateway meets (news front page, encyclopedia article, search results in
// Latin-1, hand-written markup with faults), each with the text and the links a reader should get.
TEST(HtmlToText, FixturePages)
{
    struct page_case {
        const char *name;
        const char *base;
        const char *title;
    };
    const page_case pages[] = {
        {"news", "https://news.example.com/index.html", "Morning Ledger - Top Stories"},
        {"encyclopedia", "https://en.encyclopedia.example/wiki/Ada_Lovelace", "Ada Lovelace - Free Encyclopedia"},
        {"search", "http://frogfind.example/?q=caf%E9+m%FCnchen", "FrogFind! - cafe munchen"},
        {"broken", "http://home.example.net/~bob/index.html", "Bob's Home Page!!"},
    };
    const std::string dir = std::string(PONDREL_TEST_DATA) + "/html/";
    for (const page_case &p : pages) {
        std::string html = testfs::read_text(dir + p.name + ".html");
        std::string expected = testfs::read_text(dir + p.name + ".txt");
        std::string link_lines = testfs::read_text(dir + p.name + ".links");
        ASSERT_FALSE(html.empty()) << p.name;
        ASSERT_FALSE(expected.empty()) << p.name;
        std::vector<std::string> expected_links;
        for (size_t at = 0, nl; (nl = link_lines.find('\n', at)) != std::string::npos; at = nl + 1)
            expected_links.push_back(link_lines.substr(at, nl - at));

        rendered r = render(html, p.base);
        EXPECT_EQ(r.text, expected) << p.name;
        EXPECT_EQ(r.links, expected_links) << p.name;
        EXPECT_EQ(r.title, p.title) << p.name;
        for (char c : r.text)
            EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F)) << p.name << ": byte " << int(c);
    }
}
