// The gateway's text tools: form encoding, word wrapping, the JSON string reader and the address rules.
#include "link/gateway_internal.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Lays the text out in a fresh session of the given width and hands back plain strings, so the
// cases can be compared as vectors. The array from wrap_lines goes back through
// gateway_free_lines, and the session through gateway_release.
std::vector<std::string> wrap(const std::string &text, int cols)
{
    gateway_session *s = gateway_new(cols, 9);
    char **lines = nullptr;
    int32_t count = 0;
    wrap_lines(s, text.c_str(), &lines, &count);
    // The strings are copied here, before the array is freed below. A count of 0 gives an empty
    // range, which is what the case for empty text relies on.
    std::vector<std::string> out(lines, lines + count);
    gateway_free_lines(lines, count);
    gateway_release(s);
    return out;
}

using lines = std::vector<std::string>;

TEST(GatewayText, WrapsAtSpacesElseHard)
{
    // The break rule, traced at width 9: "  ab   cdefghijk" has its last usable space at index 6,
    // so the line is the six characters before it and the other nine start the next line. In "
    // 23456789012" the only space is at index 0, which would leave an empty line, so the text is
    // cut after nine characters instead.
    struct {
        const char *name;
        std::string text;
        int cols;
        lines want;
    } cases[] = {
        {"break at the last space", "aaaa bbbb cccc", 9, {"aaaa bbbb", "cccc"}},
        {"a long word is cut hard", std::string(20, 'w'), 9, {std::string(9, 'w'), std::string(9, 'w'), "ww"}},
        {"blank lines never come two in a row", "a\n\n\n\nb", 9, {"a", "", "b"}},
        {"blank lines never lead", "\n\nx", 9, {"x"}},
        {"a trailing line feed adds nothing", "a\n", 9, {"a"}},
        {"one blank line between paragraphs", "a\n\nb\n", 9, {"a", "", "b"}},
        {"a space just after a full line counts", "123456789 x", 9, {"123456789", "x"}},
        {"a space at the line start does not", " 23456789012", 9, {" 23456789", "012"}},
        {"spaces before a break stay, spaces after it go", "  ab   cdefghijk", 9, {"  ab  ", "cdefghijk"}},
        {"trailing spaces of a paragraph add no line", "abcdefghi   ", 9, {"abcdefghi"}},
        {"exactly the width fits", "abcdefghi", 9, {"abcdefghi"}},
        {"carriage return is a plain character", "ab\rcd", 9, {"ab\rcd"}},
        {"nothing", "", 31, {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(wrap(c.text, c.cols), c.want) << c.name;
}

TEST(GatewayText, WrappingStopsAfterTheParagraphThatReachesSixThousandLines)
{
    // The limit is tested between paragraphs, not inside one: 5999 short lines leave room, so the
    // 45 y's still give all their five lines (45 / 9), 6004 in total, and "last" is dropped.
    std::string text;
    for (int i = 0; i < 5999; i++)
        text += "x\n";
    text += std::string(45, 'y') + "\nlast\n";
    lines got = wrap(text, 9);
    ASSERT_EQ(got.size(), 6004u);
    EXPECT_EQ(got.back(), "yyyyyyyyy");
    text.clear();
    // Here the count is exactly 6000 when "more" is reached, so nothing of it is laid out.
    for (int i = 0; i < 6000; i++)
        text += "x\n";
    text += "more\n";
    EXPECT_EQ(wrap(text, 9).size(), 6000u);
}

TEST(GatewayText, FormEncoding)
{
    // A space becomes a plus, so a real plus has to become %2B to stay distinct. Characters beyond
    // ASCII are encoded byte by byte: the two UTF-8 bytes of the accented e give %C3%A9.
    struct {
        std::string in, out;
    } cases[] = {
        {"Ada Lovelace", "Ada+Lovelace"},
        {"1+1", "1%2B1"},
        {"a b/c~", "a+b%2Fc~"},
        {"AZaz09-._~", "AZaz09-._~"},
        {"Caf\xc3\xa9 & \"x\"?", "Caf%C3%A9+%26+%22x%22%3F"},
        {"", ""},
    };
    for (const auto &c : cases) {
        text_buf buf;
        text_init(&buf);
        // Text already in the buffer must survive, as the encoder appends and does not start over.
        text_append(&buf, "q=");
        url_encode_append(&buf, c.in.c_str());
        EXPECT_EQ(std::string(buf.data, buf.length), "q=" + c.out) << c.in;
        text_free(&buf);
    }
}

TEST(GatewayText, JsonStrings)
{
    // The pair d83d de00 joins to 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, four bytes in UTF-8. A
    // surrogate without its partner gives one question mark, and whatever follows it is still read
    // by itself. A tab escape turns into a space, and an unknown escape such as \q gives its own
    // letter.
    struct {
        const char *name;
        std::string json;
        bool ok;
        std::string text; // what was appended
        std::string rest; // the text after the string
    } cases[] = {
        {"plain", "\"abc\",x", true, "abc", ",x"},
        {"empty", "\"\"]", true, "", "]"},
        {"simple escapes", R"("a\nb\tc\"d\\e\/f\bg\fh\ri\q")", true,
         "a\nb c\"d\\e/f\bg\fh\ri"
         "q",
         ""},
        {"two-byte character", R"("Caf\u00e9")", true, "Caf\xc3\xa9", ""},
        {"three-byte character", R"("\u20AC1")", true,
         "\xe2\x82\xac"
         "1",
         ""},
        {"surrogate pair", R"("\ud83d\ude00!")", true, "\xf0\x9f\x98\x80!", ""},
        {"high surrogate alone", R"("\ud83dx")", true, "?x", ""},
        {"high surrogate then a plain escape", R"("\ud83d\u0041")", true, "?A", ""},
        {"high surrogate then another high one", R"("\ud83d\ud83d\ude00")", true, "?\xf0\x9f\x98\x80", ""},
        {"low surrogate alone", R"("\ude00y")", true, "?y", ""},
        {"escape decoding to 0 keeps the rest", R"("a\u0000b")", true, "a?b", ""},
        {"short hex value", R"("\u41zz")", true, "A", ""},
        {"not a string", "abc", false, "", ""},
        {"ends inside", "\"abc", false, "abc", ""},
        {"ends after a backslash", "\"ab\\", false, "ab", ""},
    };
    for (const auto &c : cases) {
        text_buf buf;
        text_init(&buf);
        const char *end = json_read_string(c.json.c_str(), &buf);
        EXPECT_EQ(end != nullptr, c.ok) << c.name;
        // Checked for failures too: a string that ends early returns null but leaves what was read
        // so far in the buffer.
        EXPECT_EQ(std::string(buf.data, buf.length), c.text) << c.name;
        // Building a std::string from a null pointer is undefined, so the rest is compared only
        // after a success.
        if (end) {
            EXPECT_EQ(std::string(end), c.rest) << c.name;
        }
        text_free(&buf);
    }
}

TEST(GatewayText, AddressPrefixesAreExact)
{
    struct {
        const char *typed, *opened;
    } cases[] = {
        {"example.org", "http://example.org"},
        {"HTTP://x", "http://HTTP://x"},
        {"http://x", "http://x"},
        {"https://x/y?z", "https://x/y?z"},
        {"file:///tmp/a", "file:///tmp/a"},
        {"File:///tmp/a", "http://File:///tmp/a"},
        {"wiki:Ada", "wiki:Ada"},
        {"Wiki:Ada", "http://Wiki:Ada"},
        {"hof:", "hof:"},
        {"hof:x", "http://hof:x"},
        {"ftp://x", "http://ftp://x"},
    };
    for (const auto &c : cases) {
        text_buf buf;
        text_init(&buf);
        gateway_full_address(c.typed, &buf);
        EXPECT_STREQ(buf.data, c.opened);
        text_free(&buf);
    }
}

} // namespace
