#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "link/ascii_fold.h"
#include "link/text_buf.h"

namespace {

std::string fold(uint32_t cp)
{
    text_buf b;
    text_init(&b);
    ascii_fold(&b, cp);
    std::string s(b.data, b.length);
    text_free(&b);
    return s;
}

std::string fold_utf8(const std::string &text)
{
    char *out = ascii_fold_utf8(text.c_str());
    std::string s = out;
    std::free(out);
    return s;
}

} // namespace

TEST(AsciiFold, CodePointTable)
{
    struct fold_case {
        uint32_t cp;
        const char *text;
    };
    const fold_case cases[] = {
        {0x41, "A"},
        {0x7E, "~"},
        {0x09, "\t"},
        {0x7F, "\x7F"},
        {0xA0, " "},
        {0xA3, "GBP"},
        {0xA9, "(c)"},
        {0xAE, "(R)"},
        {0xB0, "deg"},
        {0xB7, "*"},
        {0xD7, "x"},
        {0xC0, "A"},
        {0xC5, "A"},
        {0xC6, "A"},
        {0xC7, "C"},
        {0xD0, "D"},
        {0xD1, "N"},
        {0xD8, "O"},
        {0xDD, "Y"},
        {0xDE, "T"},
        {0xDF, "s"},
        {0xE9, "e"},
        {0xF0, "d"},
        {0xF7, "/"},
        {0xF8, "o"},
        {0xFE, "t"},
        {0xFF, "y"},
        {0x2013, "-"},
        {0x2014, "-"},
        {0x2212, "-"},
        {0x2018, "'"},
        {0x2019, "'"},
        {0x201A, "'"},
        {0x2032, "'"},
        {0x201C, "\""},
        {0x201D, "\""},
        {0x201E, "\""},
        {0x2033, "\""},
        {0x2022, "*"},
        {0x2026, "..."},
        {0x20AC, "EUR"},
        {0x2122, "TM"},
        // Without an ASCII form.
        {0x80, "?"},
        {0x9F, "?"},
        {0xA1, "?"},
        {0xA2, "?"},
        {0xA4, "?"},
        {0xAB, "?"},
        {0xBF, "?"},
        {0x100, "?"},
        {0x2015, "?"},
        {0xFFFD, "?"},
        {0x1F600, "?"},
        {0x10FFFF, "?"},
        {0x7FFFFFFF, "?"},
        {0xFFFFFFFF, "?"},
    };
    for (const fold_case &c : cases)
        EXPECT_EQ(fold(c.cp), c.text) << std::hex << c.cp;

    // The whole Latin-1 letter block, in order.
    std::string block;
    for (uint32_t cp = 0xC0; cp <= 0xFF; cp++)
        block += fold(cp);
    EXPECT_EQ(block, "AAAAAAACEEEEIIIIDNOOOOOxOUUUUYTsaaaaaaaceeeeiiiidnooooo/ouuuuyty");
}

TEST(AsciiFold, FoldsIntoAGrowingBuffer)
{
    text_buf b;
    text_init(&b);
    text_append(&b, "x");
    for (int i = 0; i < 1000; i++)
        ascii_fold(&b, 0x2026);
    EXPECT_EQ(b.length, 3001u);
    EXPECT_EQ(b.data[3001], '\0');
    EXPECT_EQ(std::string(b.data + 2995), "......");
    text_free(&b);
}

TEST(AsciiFold, LenientUtf8Decoding)
{
    struct decode_case {
        const char *bytes;
        int length;
        uint32_t cp;
    };
    const decode_case cases[] = {
        {"A", 1, 0x41},
        {"\xC3\xA9", 2, 0xE9},
        {"\xE2\x80\x94", 3, 0x2014},
        {"\xF0\x9F\x98\x80", 4, 0x1F600},
        {"\xA9", 1, 0xA9}, // stray continuation byte: Latin-1
        {"\xE9", 1, 0xE9}, // lead byte without continuation: Latin-1
        {"\xE9t", 1, 0xE9},
        {"\xC3\xA9\xA9", 2, 0xE9},
        {"\xE2\x80", 2, 0x80}, // a three-byte lead cut short takes the two-byte form
        {"\xE2\x80z", 2, 0x80},
        {"\xE2z", 1, 0xE2},
        {"\xF0\x9F\x98", 3, 0x7D8}, // four-byte lead failing, three-byte form taken: (0 << 12 | 1F << 6 | 18)
        {"\xF0\x9F", 2, 0x41F}, // ... or the two-byte form: (10 << 6 | 1F)
        {"\xF0", 1, 0xF0},
        {"\xFF\xBF\xBF\xBF", 4, 0x1FFFFF}, // no range checks: 0xF8-0xFF leads take their low 3 bits
        {"\xC1\xBC", 2, 0x7C}, // overlong forms are not refused
        // ... except those of NUL, which would cut the text short.
        {"\xC0\x80", 2, 0xFFFD},
        {"\xE0\x80\x80", 3, 0xFFFD},
        {"\xF0\x80\x80\x80", 4, 0xFFFD},
        {"\xED\xA0\x80", 3, 0xD800}, // nor surrogates
    };
    for (const decode_case &c : cases) {
        uint32_t cp = 0x12345678;
        EXPECT_EQ(utf8_decode_lenient(c.bytes, &cp), c.length) << c.bytes;
        EXPECT_EQ(cp, c.cp) << c.bytes;
    }
}

TEST(AsciiFold, Utf8Texts)
{
    struct text_case {
        const char *in;
        const char *out;
    };
    const text_case cases[] = {
        {"", ""},
        {"plain ASCII\n", "plain ASCII\n"},
        {"Caf\xC3\xA9", "Cafe"},
        {"Caf\xE9", "Cafe"},
        {"\xA9", "(c)"},
        {"\xE2\x80\x94", "-"},
        {"\xE2\x80\x9C"
         "quoted"
         "\xE2\x80\x9D",
         "\"quoted\""},
        {"\xE2\x82\xAC"
         "5",
         "EUR5"},
        {"\xF0\x9F\x98\x80", "?"},
        {"\xC3\xB7\xC3\x9F\xC3\xBE", "/st"},
        {"Stra\xC3\x9F"
         "e M\xC3\xBC"
         "nchen \xE2\x80\x93 12\xC2\xB0"
         "C",
         "Strase Munchen - 12degC"},
        {"na\xC3\xAFve r\xE9sum\xE9", "naive resume"}, // UTF-8 and Latin-1 mixed
        {"\xE2\x80", "?"}, // U+0080 from a cut three-byte form
        {"\xE2"
         "x",
         "ax"}, // a lone lead byte is Latin-1
        {"\xE4\xB8\xAD\xE6\x96\x87", "??"}, // two CJK characters
        {"end\xF0\x9F", "end?"}, // U+041F from a cut four-byte form
        {"a\xC0\x80"
         "b",
         "a?b"}, // an overlong NUL does not end the text
    };
    for (const text_case &c : cases)
        EXPECT_EQ(fold_utf8(c.in), c.out) << c.in;
}
