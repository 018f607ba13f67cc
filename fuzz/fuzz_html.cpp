// Fuzzes the HTML renderer, the link resolution and the ASCII folding with arbitrary documents fetched from
// arbitrary addresses. The input's first line is the page's address, the rest the document (whose own first
// line is also resolved as a link on its own). Beyond the sanitizers, it checks what the gateway relies on:
// plain 7-bit text, tidy line breaks, a bounded title, only followable links, and links that are resolved for
// good (resolving one again changes nothing) on the page's own host, with no "." or ".." segments left.
#include <cctype>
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

static bool starts_with(const char *s, const char *prefix)
{
    return std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

// The length of the address's "scheme:", 0 when it has none.
static size_t scheme_length(const char *s)
{
    if (!std::isalpha(static_cast<unsigned char>(s[0])))
        return 0;
    size_t n = 1;
    while (std::isalnum(static_cast<unsigned char>(s[n])) || s[n] == '+' || s[n] == '-' || s[n] == '.')
        n++;
    return s[n] == ':' ? n + 1 : 0;
}

// Checks one resolution of `ref` against `base`.
static void check_resolved(const char *ref, const char *base, const char *link)
{
    char *again = html_resolve_link(link, base);
    check(std::strcmp(again, link) == 0, "a resolved link resolves to something else");
    std::free(again);
    size_t base_scheme = scheme_length(base);
    if (base_scheme == 0 || starts_with(ref, "wiki:"))
        return;
    // The address's beginning: its scheme and, after "//", its host.
    size_t prefix = scheme_length(ref);
    if (prefix == 0 && !starts_with(ref, "//")) {
        prefix = base_scheme;
        if (starts_with(base + prefix, "//"))
            prefix += 2 + std::strcspn(base + prefix + 2, "/?#");
        check(std::strncmp(link, base, prefix) == 0, "a relative link left the page's host");
        // A path of its own replaces the base's path from the root down when there is a host.
        if (ref[0] != '\0' && ref[0] != '?' && ref[0] != '#' && starts_with(base + base_scheme, "//"))
            check(link[prefix] == '/', "a relative path does not start at the host's root");
    } else {
        if (prefix == 0)
            prefix = base_scheme;
        if (starts_with(link + prefix, "//"))
            prefix += 2 + std::strcspn(link + prefix + 2, "/?#");
    }
    const char *path = link + prefix;
    size_t n = std::strcspn(path, "?#");
    for (size_t i = 0; i < n; i++) {
        if (i > 0 && path[i - 1] != '/')
            continue;
        size_t seg = std::strcspn(path + i, "/?#");
        check(!(seg == 1 && path[i] == '.') && !(seg == 2 && path[i] == '.' && path[i + 1] == '.'),
              "a dot segment left in a resolved path");
    }
    const char *fragment = std::strchr(ref, '#');
    if (fragment != nullptr) {
        size_t fn = std::strlen(fragment);
        size_t ln = std::strlen(link);
        check(ln >= fn && std::strcmp(link + ln - fn, fragment) == 0, "a link lost its fragment");
    }
}

static void check_ascii(const char *s, const char *what)
{
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(s); *p != 0; p++)
        check(*p < 0x80, what);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The page's address is the first line; the rest is the document, which ends at its first NUL anyway.
    const uint8_t *nl = static_cast<const uint8_t *>(std::memchr(data, '\n', size));
    size_t base_size = nl != nullptr ? static_cast<size_t>(nl - data) : 0;
    char *base = static_cast<char *>(std::malloc(base_size + 1));
    std::memcpy(base, data, base_size);
    base[base_size] = '\0';
    if (nl != nullptr) {
        data += base_size + 1;
        size -= base_size + 1;
    }
    char *doc = static_cast<char *>(std::malloc(size + 1));
    std::memcpy(doc, data, size);
    doc[size] = '\0';

    // The document's first line on its own, as a link value.
    char *ref = static_cast<char *>(std::malloc(size + 1));
    std::memcpy(ref, doc, size + 1);
    ref[std::strcspn(ref, "\n")] = '\0';
    char *link = html_resolve_link(ref, base);
    check_resolved(ref, base, link);
    std::free(link);
    std::free(ref);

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
    // (A page whose own address is a script or mail address gives its relative links that scheme too.)
    bool base_unfollowable = starts_with(base, "javascript:") || starts_with(base, "mailto:");
    for (uint32_t i = 0; i < count; i++) {
        check(links[i] != nullptr, "null link");
        check(base_unfollowable || (!starts_with(links[i], "javascript:") && !starts_with(links[i], "mailto:")),
              "unfollowable link numbered");
        char *again = html_resolve_link(links[i], base);
        check(std::strcmp(again, links[i]) == 0, "a resolved link resolves to something else");
        std::free(again);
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
    std::free(base);
    return 0;
}
