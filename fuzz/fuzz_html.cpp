// Fuzzes the HTML renderer and the ASCII folding with arbitrary documents. Beyond the sanitizers, it checks what
// the gateway relies on: plain 7-bit text, tidy line breaks, a bounded title and only followable links.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "link/ascii_fold.h"
#include "link/html_text.h"

static void check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "fuzz_html: %s\n", what);
        std::abort();
    }
}

static void check_ascii(const char *s, const char *what)
{
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(s); *p != 0; p++)
        check(*p < 0x80, what);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const char *const bases[] = {
        "http://example.com/dir/index.html?x=1",
        "https://h",
        "file:///tmp/a/b.html",
        "no-scheme",
        "",
        "http://h/a/b#f/g?q",
        "https://h/?q=a://b",
        "wiki:Page",
    };
    // The first byte picks the page's address; the rest is the document, which ends at its first NUL anyway.
    const char *base = bases[size > 0 ? data[0] % (sizeof bases / sizeof bases[0]) : 0];
    if (size > 0) {
        data++;
        size--;
    }
    char *doc = static_cast<char *>(std::malloc(size + 1));
    std::memcpy(doc, data, size);
    doc[size] = '\0';

    char **links = nullptr;
    uint32_t count = 0;
    char title[256];
    std::memset(title, 'Z', sizeof title);
    char *text = html_to_text(doc, base, &links, &count, title, sizeof title);
    check(text != nullptr, "no text");
    check_ascii(text, "non-ASCII byte in the text");
    check(text[0] != '\n', "text starts with a line break");
    check(std::strstr(text, "\n\n\n") == nullptr, "more than one empty line");
    check(std::strstr(text, " \n") == nullptr, "space before a line break");
    check(text[0] != ' ' && std::strstr(text, "\n ") == nullptr, "space at a line start");
    check(std::memchr(title, '\0', sizeof title) != nullptr, "title not terminated");
    check_ascii(title, "non-ASCII byte in the title");
    size_t tl = std::strlen(title);
    check(title[0] != ' ' && (tl == 0 || title[tl - 1] != ' '), "title not trimmed");
    check((count == 0) == (links == nullptr), "link list and count disagree");
    for (uint32_t i = 0; i < count; i++) {
        check(links[i] != nullptr, "null link");
        check(std::strncmp(links[i], "javascript:", 11) != 0 && std::strncmp(links[i], "mailto:", 7) != 0,
              "unfollowable link numbered");
        std::free(links[i]);
    }
    std::free(links);
    std::free(text);

    char *folded = ascii_fold_utf8(doc);
    check(folded != nullptr, "no folded text");
    check_ascii(folded, "non-ASCII byte after folding");
    // Every code point gives at least one byte and a NUL-free document never gives a NUL (which would cut the
    // text short), so the folded text is never shorter than the number of code points.
    size_t points = 0;
    for (const char *p = doc; *p != '\0'; points++) {
        uint32_t cp;
        p += utf8_decode_lenient(p, &cp);
        check(cp != 0, "NUL code point decoded");
    }
    check(std::strlen(folded) >= points, "folded text cut short");
    std::free(folded);
    std::free(doc);
    return 0;
}
