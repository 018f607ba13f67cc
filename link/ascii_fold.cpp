#include "link/ascii_fold.h"

#include <cstdlib>

// The ASCII letter for each code point U+00C0 to U+00FF; the two signs in the block (U+00D7 and U+00F7) get
// their look-alikes, thorn becomes t and sharp s becomes s.
static const char latin1_fold_table[65] = "AAAAAAACEEEEIIIIDNOOOOOxOUUUUYTsaaaaaaaceeeeiiiidnooooo/ouuuuyty";
static_assert(sizeof(latin1_fold_table) == 65, "one letter per code point U+00C0-U+00FF");

void ascii_fold(text_buf *buf, uint32_t cp)
{
    if (cp < 0x80) {
        text_append_char(buf, static_cast<int>(cp));
        return;
    }
    const char *s = "?";
    switch (cp) {
    case 0x00A0: s = " "; break;
    case 0x00A3: s = "GBP"; break;
    case 0x00A9: s = "(c)"; break;
    case 0x00AE: s = "(R)"; break;
    case 0x00B0: s = "deg"; break;
    case 0x00B7: s = "*"; break;
    case 0x00D7: s = "x"; break;
    case 0x2013:
    case 0x2014:
    case 0x2212: s = "-"; break;
    case 0x2018:
    case 0x2019:
    case 0x201A:
    case 0x2032: s = "'"; break;
    case 0x201C:
    case 0x201D:
    case 0x201E:
    case 0x2033: s = "\""; break;
    case 0x2022: s = "*"; break;
    case 0x2026: s = "..."; break;
    case 0x20AC: s = "EUR"; break;
    case 0x2122: s = "TM"; break;
    default:
        if (cp >= 0xC0 && cp <= 0xFF) {
            text_append_char(buf, latin1_fold_table[cp - 0xC0]);
            return;
        }
        break;
    }
    text_append(buf, s);
}

static inline bool is_continuation(unsigned char c)
{
    return c >= 0x80 && c <= 0xBF;
}

int utf8_decode_lenient(const char *s, uint32_t *code_point)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(s);
    uint32_t b = p[0];
    uint32_t cp = b;
    int n = 1;
    // Each continuation test stops at the first byte that is not one, and a NUL never is, so the reads below
    // never pass the end of the text.
    if (b >= 0xF0 && is_continuation(p[1]) && is_continuation(p[2]) && is_continuation(p[3])) {
        cp = (b & 0x07) << 18 | (p[1] & 0x3Fu) << 12 | (p[2] & 0x3Fu) << 6 | (p[3] & 0x3Fu);
        n = 4;
    } else if (b >= 0xE0 && is_continuation(p[1]) && is_continuation(p[2])) {
        cp = (b & 0x0F) << 12 | (p[1] & 0x3Fu) << 6 | (p[2] & 0x3Fu);
        n = 3;
    } else if (b >= 0xC0 && is_continuation(p[1])) {
        cp = (b & 0x1F) << 6 | (p[1] & 0x3Fu);
        n = 2;
    }
    // An overlong form of NUL (C0 80 and its longer kin) would plant a NUL inside a text that ends up as a C
    // string and silently cut it there; it stands for no character of the page, so it becomes U+FFFD.
    if (cp == 0)
        cp = 0xFFFD;
    *code_point = cp;
    return n;
}

char *ascii_fold_utf8(const char *text)
{
    text_buf out;
    text_init(&out);
    const char *p = text;
    while (*p != '\0') {
        uint32_t cp;
        p += utf8_decode_lenient(p, &cp);
        ascii_fold(&out, cp);
    }
    return out.data;
}
