#include "link/html_text.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "link/ascii_fold.h"
#include "link/text_buf.h"

// ASCII classifiers. A tag name takes what the C locale calls alphanumeric, which is exactly these ranges; a
// byte of 0x80 and above is never a letter or a digit.
static inline bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}
static inline bool is_alpha(char c)
{
    unsigned char u = static_cast<unsigned char>(c) | 0x20;
    return u >= 'a' && u <= 'z';
}
static inline bool is_alnum(char c)
{
    return is_digit(c) || is_alpha(c);
}
static inline bool is_xdigit(char c)
{
    unsigned char u = static_cast<unsigned char>(c) | 0x20;
    return is_digit(c) || (u >= 'a' && u <= 'f');
}
static inline char to_lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}
static inline bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

static bool starts_with(const char *s, const char *prefix)
{
    return std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

static char *dup_range(const char *s, size_t n)
{
    text_buf t;
    text_init(&t);
    text_append_bytes(&t, s, n);
    return t.data;
}

// ---- character references ----

struct named_entity {
    const char *name;
    uint32_t code_point;
};

// Kept in order of the first letter, so that a reference is compared only with the names sharing its first
// letter (the index below).
static constexpr named_entity named_entities[] = {
    {"amp", 0x0026},    {"apos", 0x0027},  {"aacute", 0x00E1}, {"agrave", 0x00E0}, {"auml", 0x00E4},
    {"bull", 0x2022},   {"copy", 0x00A9},  {"ccedil", 0x00E7}, {"deg", 0x00B0},    {"eacute", 0x00E9},
    {"egrave", 0x00E8}, {"euro", 0x20AC},  {"gt", 0x003E},     {"hellip", 0x2026}, {"lt", 0x003C},
    {"lsquo", 0x2018},  {"ldquo", 0x201C}, {"mdash", 0x2014},  {"middot", 0x00B7}, {"nbsp", 0x00A0},
    {"ndash", 0x2013},  {"ouml", 0x00F6},  {"pound", 0x00A3},  {"quot", 0x0022},   {"rsquo", 0x2019},
    {"rdquo", 0x201D},  {"reg", 0x00AE},   {"trade", 0x2122},  {"times", 0x00D7},  {"uuml", 0x00FC},
};
static constexpr size_t named_entity_count = sizeof(named_entities) / sizeof(named_entities[0]);
static_assert(named_entity_count == 30, "the thirty known names");

// entity_first[c - 'a'] .. entity_first[c - 'a' + 1] are the names that begin with the letter c.
struct entity_index {
    uint8_t first[27];
};

static constexpr entity_index make_entity_index()
{
    entity_index index{};
    size_t e = 0;
    for (int letter = 0; letter < 26; letter++) {
        index.first[letter] = static_cast<uint8_t>(e);
        while (e < named_entity_count && named_entities[e].name[0] == 'a' + letter)
            e++;
    }
    index.first[26] = static_cast<uint8_t>(e);
    return index;
}

static constexpr entity_index entity_by_letter = make_entity_index();
static_assert(entity_by_letter.first[26] == named_entity_count, "the names are in order of their first letter");

int html_entity_decode(const char *p, uint32_t *code_point)
{
    if (p[0] == '#') {
        const char *q = p + 1;
        uint32_t radix = 10;
        if (*q == 'x' || *q == 'X') {
            radix = 16;
            q++;
        }
        uint32_t value = 0;
        const char *digits = q;
        while (radix == 16 ? is_xdigit(*q) : is_digit(*q)) {
            uint32_t d =
                is_digit(*q) ? static_cast<uint32_t>(*q - '0') : static_cast<uint32_t>(to_lower(*q) - 'a' + 10);
            // A page can carry any number of digits; the value sticks at the top instead of wrapping round to
            // some small, valid-looking code point.
            value = value > (UINT32_MAX - d) / radix ? UINT32_MAX : value * radix + d;
            q++;
        }
        if (q == digits || *q != ';')
            return 0;
        q++;
        if (q - p > INT_MAX)
            return 0;
        // 0 would end the text early once it is a C string, and surrogates or values past Unicode are no
        // character at all; all of them show as the replacement character, like a browser does.
        if (value == 0 || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF)
            value = 0xFFFD;
        *code_point = value;
        return static_cast<int>(q - p);
    }
    if (p[0] < 'a' || p[0] > 'z')
        return 0;
    int letter = p[0] - 'a';
    for (size_t i = entity_by_letter.first[letter]; i < entity_by_letter.first[letter + 1]; i++) {
        const named_entity &e = named_entities[i];
        size_t n = std::strlen(e.name);
        if (std::strncmp(p, e.name, n) == 0 && p[n] == ';') {
            *code_point = e.code_point;
            return static_cast<int>(n + 1);
        }
    }
    return 0;
}

// ---- links ----

// Finds `needle` in [s, end) as a plain substring.
static const char *find_in(const char *s, const char *end, const char *needle)
{
    size_t n = std::strlen(needle);
    for (; static_cast<size_t>(end - s) >= n; s++) {
        if (std::memcmp(s, needle, n) == 0)
            return s;
    }
    return nullptr;
}

// The href value of an opening anchor whose attribute text is [attr, end), with references below 128 decoded;
// null when the anchor has no address worth a number (none, empty, script, mail, fragment).
static char *read_href(const char *attr, const char *end)
{
    const char *q = nullptr;
    for (const char *s = attr;;) {
        const char *h = find_in(s, end, "href");
        if (h == nullptr)
            return nullptr;
        q = h + 4;
        while (q < end && is_space(*q))
            q++;
        if (q < end && *q == '=')
            break;
        s = h + 1;
    }
    q++;
    while (q < end && is_space(*q))
        q++;
    const char *v = q;
    const char *vend = q;
    if (q < end && (*q == '"' || *q == '\'')) {
        v = q + 1;
        const void *close = std::memchr(v, *q, static_cast<size_t>(end - v));
        vend = close != nullptr ? static_cast<const char *>(close) : end;
    } else {
        while (vend < end && !is_space(*vend) && *vend != '>')
            vend++;
    }
    if (v == vend)
        return nullptr;

    text_buf value;
    text_init(&value);
    text_reserve(&value, static_cast<size_t>(vend - v));
    for (const char *r = v; r < vend;) {
        if (*r == '&') {
            uint32_t cp;
            int n = html_entity_decode(r + 1, &cp);
            if (n > 0 && n <= vend - (r + 1) && cp < 128) {
                text_append_char(&value, static_cast<int>(cp));
                r += 1 + n;
                continue;
            }
        }
        text_append_char(&value, *r++);
    }
    const char *s = value.data;
    if (s[0] == '\0' || s[0] == '#' || starts_with(s, "javascript:") || starts_with(s, "mailto:")) {
        text_free(&value);
        return nullptr;
    }
    return value.data;
}

// ---- link resolution ----

namespace {

// An address split into its five parts (the generic syntax's own split). A part that is absent has a null
// start; an empty part that is present (the query of "x?") has a start and no length.
struct address_parts {
    const char *scheme, *authority, *path, *query, *fragment;
    size_t scheme_length, authority_length, path_length, query_length, fragment_length;
};

bool is_scheme_char(char c)
{
    return is_alnum(c) || c == '+' || c == '-' || c == '.';
}

address_parts split_address(const char *s)
{
    address_parts p{};
    // A scheme is a letter, then letters, digits, '+', '-' or '.', then ':'. Anything else before the first
    // ':' makes it part of a relative path ("1x:y", "://x").
    if (is_alpha(s[0])) {
        const char *r = s + 1;
        while (is_scheme_char(*r))
            r++;
        if (*r == ':') {
            p.scheme = s;
            p.scheme_length = static_cast<size_t>(r - s);
            s = r + 1;
        }
    }
    if (s[0] == '/' && s[1] == '/') {
        p.authority = s + 2;
        p.authority_length = std::strcspn(p.authority, "/?#");
        s = p.authority + p.authority_length;
    }
    p.path = s;
    p.path_length = std::strcspn(s, "?#");
    s += p.path_length;
    if (*s == '?') {
        p.query = s + 1;
        p.query_length = std::strcspn(p.query, "#");
        s = p.query + p.query_length;
    }
    if (*s == '#') {
        p.fragment = s + 1;
        p.fragment_length = std::strlen(p.fragment);
    }
    return p;
}

// Appends the path [in, in + n) to `out` with its "." and ".." segments worked out, as the standard resolution
// does: "a/./b" is "a/b", "a/b/../c" is "a/c", and a ".." above the top stays at the top. Each byte is
// appended once and taken back at most once.
void append_path_without_dots(text_buf *out, const char *in, size_t n)
{
    const size_t floor = out->length; // the path's start: ".." never removes what came before it
    const char *end = in + n;
    auto is = [&](const char *word) {
        size_t w = std::strlen(word);
        return static_cast<size_t>(end - in) >= w && std::memcmp(in, word, w) == 0;
    };
    auto rest_is = [&](const char *word) {
        return static_cast<size_t>(end - in) == std::strlen(word) && is(word);
    };
    auto drop_last_segment = [&]() {
        while (out->length > floor && out->data[out->length - 1] != '/')
            out->length--;
        if (out->length > floor)
            out->length--; // the '/' before the segment
        out->data[out->length] = '\0';
    };
    while (in < end) {
        if (is("../")) {
            in += 3;
        } else if (is("./")) {
            in += 2;
        } else if (is("/./")) {
            in += 2; // leaves "/..."
        } else if (rest_is("/.")) {
            text_append_char(out, '/');
            break;
        } else if (is("/../")) {
            in += 3;
            drop_last_segment();
        } else if (rest_is("/..")) {
            drop_last_segment();
            text_append_char(out, '/');
            break;
        } else if (rest_is(".") || rest_is("..")) {
            break;
        } else {
            const char *seg = in + (*in == '/' ? 1 : 0);
            while (seg < end && *seg != '/')
                seg++;
            text_append_bytes(out, in, static_cast<size_t>(seg - in));
            in = seg;
        }
    }
}

void append_part(text_buf *out, const char *lead, const char *part, size_t n)
{
    if (part == nullptr)
        return;
    text_append(out, lead);
    text_append_bytes(out, part, n);
}

} // namespace

char *html_resolve_link(const char *v, const char *base)
{
    // wiki: addresses are the gateway's own Wikipedia target, taken as written.
    address_parts r = split_address(v);
    address_parts b = split_address(base != nullptr ? base : "");
    if (starts_with(v, "wiki:") || b.scheme == nullptr || r.scheme != nullptr) {
        if (r.scheme == nullptr || starts_with(v, "wiki:"))
            return dup_range(v, std::strlen(v)); // no address to resolve against, or nothing to resolve
        b = r; // an absolute reference: only its dot segments are worked out
    }
    text_buf out;
    text_init(&out);
    text_reserve(&out, std::strlen(base != nullptr ? base : "") + std::strlen(v) + 2);
    text_append_bytes(&out, b.scheme, b.scheme_length);
    text_append_char(&out, ':');
    const address_parts &auth = r.scheme != nullptr || r.authority != nullptr ? r : b;
    append_part(&out, "//", auth.authority, auth.authority_length);
    const char *query = r.query;
    size_t query_length = r.query_length;
    if (&auth == &r) {
        append_path_without_dots(&out, r.path, r.path_length);
    } else if (r.path_length == 0) {
        // The base's own path, tidied as well (which the rules allow), so that a resolved link stays itself
        // when it is resolved again.
        append_path_without_dots(&out, b.path, b.path_length);
        if (query == nullptr) {
            query = b.query;
            query_length = b.query_length;
        }
    } else if (r.path[0] == '/') {
        append_path_without_dots(&out, r.path, r.path_length);
    } else {
        // The reference replaces the base path's last segment; under an authority with no path it starts
        // at the root.
        text_buf merged;
        text_init(&merged);
        const char *slash = nullptr;
        for (const char *p = b.path; p < b.path + b.path_length; p++)
            if (*p == '/')
                slash = p;
        if (slash != nullptr)
            text_append_bytes(&merged, b.path, static_cast<size_t>(slash + 1 - b.path));
        else if (b.authority != nullptr)
            text_append_char(&merged, '/');
        text_append_bytes(&merged, r.path, r.path_length);
        append_path_without_dots(&out, merged.data, merged.length);
        text_free(&merged);
    }
    append_part(&out, "?", query, query_length);
    append_part(&out, "#", r.fragment, r.fragment_length);
    return out.data;
}

// ---- the renderer ----

namespace {

// What a tag's name makes of it, decided once when the name is read.
enum element_kind : uint8_t {
    ELEMENT_OTHER,
    ELEMENT_SKIPPED, // content dropped up to the element's own end tag
    ELEMENT_RAW_TEXT, // skipped, and its content is raw text (script, style)
    ELEMENT_HEAD,
    ELEMENT_TITLE,
    ELEMENT_BLOCK, // a line break before and after
    ELEMENT_LI, // a block that also opens with a bullet
    ELEMENT_A,
};

struct render_state {
    text_buf output;
    text_buf title;
    int last_was_space;
    int in_head;
    int in_title;
    int skipping;
    char skip_name[16];
    // A script or style met while some other skipped element (a form, a nav) is open: its raw text must not be
    // read as tags either, or a stray quote in it could hide the outer element's end tag.
    char raw_name[16];
    char *pending_link;
    char **links;
    uint32_t link_count;
    uint32_t link_capacity;
    // Bytes held by the numbered links, and how many they may take: past that, anchors get no number.
    size_t link_bytes;
    size_t link_budget;
    const char *base;
};

} // namespace

static bool name_is(const char *name, const char *word, size_t n)
{
    return std::memcmp(name, word, n) == 0;
}

// `name` holds `n` lower-case characters (letters, digits, '-').
static element_kind classify_element(const char *name, size_t n)
{
    switch (n) {
    case 1: return name[0] == 'p' ? ELEMENT_BLOCK : name[0] == 'a' ? ELEMENT_A : ELEMENT_OTHER;
    case 2:
        switch (name[0]) {
        case 'h': return (name[1] >= '1' && name[1] <= '6') || name[1] == 'r' ? ELEMENT_BLOCK : ELEMENT_OTHER;
        case 'l': return name[1] == 'i' ? ELEMENT_LI : ELEMENT_OTHER;
        case 'b': return name[1] == 'r' ? ELEMENT_BLOCK : ELEMENT_OTHER;
        case 't': return name[1] == 'r' ? ELEMENT_BLOCK : ELEMENT_OTHER;
        case 'u':
        case 'o': return name[1] == 'l' ? ELEMENT_BLOCK : ELEMENT_OTHER;
        case 'd': return name[1] == 'd' || name[1] == 't' ? ELEMENT_BLOCK : ELEMENT_OTHER;
        default: return ELEMENT_OTHER;
        }
    case 3:
        if (name_is(name, "div", 3) || name_is(name, "pre", 3))
            return ELEMENT_BLOCK;
        if (name_is(name, "svg", 3) || name_is(name, "nav", 3))
            return ELEMENT_SKIPPED;
        return ELEMENT_OTHER;
    case 4:
        if (name_is(name, "head", 4))
            return ELEMENT_HEAD;
        if (name_is(name, "main", 4))
            return ELEMENT_BLOCK;
        if (name_is(name, "form", 4))
            return ELEMENT_SKIPPED;
        return ELEMENT_OTHER;
    case 5:
        if (name_is(name, "title", 5))
            return ELEMENT_TITLE;
        if (name_is(name, "table", 5))
            return ELEMENT_BLOCK;
        if (name_is(name, "style", 5))
            return ELEMENT_RAW_TEXT;
        return ELEMENT_OTHER;
    case 6:
        if (name_is(name, "script", 6))
            return ELEMENT_RAW_TEXT;
        if (name_is(name, "header", 6) || name_is(name, "footer", 6))
            return ELEMENT_BLOCK;
        if (name_is(name, "iframe", 6) || name_is(name, "button", 6) || name_is(name, "select", 6) ||
            name_is(name, "canvas", 6))
            return ELEMENT_SKIPPED;
        return ELEMENT_OTHER;
    case 7: return name_is(name, "section", 7) || name_is(name, "article", 7) ? ELEMENT_BLOCK : ELEMENT_OTHER;
    case 8: return name_is(name, "noscript", 8) || name_is(name, "template", 8) ? ELEMENT_SKIPPED : ELEMENT_OTHER;
    case 10: return name_is(name, "blockquote", 10) ? ELEMENT_BLOCK : ELEMENT_OTHER;
    default: return ELEMENT_OTHER;
    }
}

static bool is_raw_text(const char *name)
{
    return classify_element(name, std::strlen(name)) == ELEMENT_RAW_TEXT;
}

static void add_link(render_state *st, char *link)
{
    if (st->link_count == st->link_capacity) {
        uint32_t cap = st->link_capacity == 0 ? 32 : st->link_capacity * 2;
        char **grown = st->link_capacity <= UINT32_MAX / 2
                           ? static_cast<char **>(std::realloc(st->links, static_cast<size_t>(cap) * sizeof(char *)))
                           : nullptr;
        if (grown == nullptr) {
            std::fputs("pondrel: out of memory for the link list\n", stderr);
            std::abort();
        }
        st->links = grown;
        st->link_capacity = cap;
    }
    st->links[st->link_count++] = link;
}

// Appends "[n]" for the link numbered n.
static void append_link_number(text_buf *out, uint32_t n)
{
    char digits[12];
    int d = 0;
    do {
        digits[d++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n != 0);
    text_reserve(out, static_cast<size_t>(d) + 2);
    char *w = out->data + out->length;
    *w++ = '[';
    while (d > 0)
        *w++ = digits[--d];
    *w++ = ']';
    *w = '\0';
    out->length = static_cast<size_t>(w - out->data);
}

static void handle_tag(render_state *st, bool closing, const char *name, element_kind kind, const char *attr,
                       const char *attr_end)
{
    if (st->skipping) {
        if (st->raw_name[0] != '\0') {
            if (closing && std::strcmp(name, st->raw_name) == 0)
                st->raw_name[0] = '\0';
        } else if (closing && std::strcmp(name, st->skip_name) == 0) {
            st->skipping = 0;
        } else if (!closing && kind == ELEMENT_RAW_TEXT) {
            std::strcpy(st->raw_name, name);
        }
        return;
    }
    switch (kind) {
    case ELEMENT_SKIPPED:
    case ELEMENT_RAW_TEXT:
        if (!closing) {
            st->skipping = 1;
            std::strcpy(st->skip_name, name);
        }
        return;
    case ELEMENT_HEAD: st->in_head = closing ? 0 : 1; return;
    case ELEMENT_TITLE: st->in_title = closing ? 0 : 1; return;
    default: break;
    }
    if (st->in_head)
        return;
    if (kind == ELEMENT_BLOCK || kind == ELEMENT_LI) {
        if (closing && kind == ELEMENT_LI)
            return;
        text_append_char(&st->output, '\n');
        st->last_was_space = 1;
        if (kind == ELEMENT_LI)
            text_append_bytes(&st->output, "* ", 2);
        return;
    }
    if (kind != ELEMENT_A)
        return;
    if (!closing) {
        std::free(st->pending_link);
        st->pending_link = nullptr;
        if (st->link_bytes >= st->link_budget)
            return;
        char *value = read_href(attr, attr_end);
        if (value != nullptr) {
            st->pending_link = html_resolve_link(value, st->base);
            std::free(value);
        }
    } else if (st->pending_link != nullptr) {
        // Past the budget the anchor counts as one that is not followed: it gets no number, and no later anchor
        // does either, so the numbers in the text stay those of the list.
        size_t size = std::strlen(st->pending_link) + 1;
        if (size > st->link_budget - st->link_bytes) {
            st->link_bytes = st->link_budget;
            std::free(st->pending_link);
            st->pending_link = nullptr;
            return;
        }
        st->link_bytes += size;
        add_link(st, st->pending_link);
        st->pending_link = nullptr;
        append_link_number(&st->output, st->link_count);
        st->last_was_space = 0;
    }
}

// The bytes that end the scan over a tag's attributes: a quote opens a quoted value, '>' ends the tag.
static bool ends_attribute_scan(char c)
{
    return c == '"' || c == '\'' || c == '>' || c == '\0';
}

// Reads the tag at `p` (a '<' that does not open a comment) and returns the position after it.
static const char *read_tag(render_state *st, const char *p)
{
    const char *q = p + 1;
    bool closing = false;
    if (*q == '/') {
        closing = true;
        q++;
    }
    char name[16];
    size_t n = 0;
    while (n < 15 && (is_alnum(*q) || *q == '-'))
        name[n++] = to_lower(*q++);
    name[n] = '\0';
    const char *attr = q;
    for (;;) {
        while (!ends_attribute_scan(*q))
            q++;
        if (*q == '"' || *q == '\'') {
            const char *close = std::strchr(q + 1, *q);
            q = close != nullptr ? close + 1 : q + 1 + std::strlen(q + 1);
            continue;
        }
        break;
    }
    const char *next = *q != '\0' ? q + 1 : q;
    if (n != 0)
        handle_tag(st, closing, name, classify_element(name, n), attr, q);
    return next;
}

// In raw text (script, style) only the element's own end tag is a tag; "if (a<b)" is just text.
static bool is_end_tag_of(const char *p, const char *name)
{
    if (p[1] != '/')
        return false;
    const char *q = p + 2;
    size_t n = 0;
    while (n < 15 && (is_alnum(*q) || *q == '-')) {
        if (name[n] == '\0' || to_lower(*q) != name[n])
            return false;
        n++;
        q++;
    }
    return name[n] == '\0';
}

static void write_code_point(render_state *st, uint32_t cp)
{
    text_buf *target = st->in_title ? &st->title : &st->output;
    if (cp == '\t' || cp == '\n' || cp == '\r' || cp == ' ' || cp == 0xA0) {
        if (!st->last_was_space)
            text_append_char(target, ' ');
        st->last_was_space = 1;
    } else {
        ascii_fold(target, cp);
        st->last_was_space = 0;
    }
}

// Bytes that text mode takes as they are: PLAIN_BYTE for every ASCII byte that folds to itself (all but the
// white space, '<', '&' and NUL), PLAIN_SPACE for the white space. Anything else goes the long way.
enum : uint8_t { NOT_PLAIN, PLAIN_BYTE, PLAIN_SPACE };

struct plain_table {
    uint8_t kind[256];
};

static constexpr plain_table make_plain_table()
{
    plain_table t{};
    for (int c = 1; c < 0x80; c++)
        t.kind[c] = PLAIN_BYTE;
    t.kind[static_cast<int>('<')] = NOT_PLAIN;
    t.kind[static_cast<int>('&')] = NOT_PLAIN;
    t.kind[static_cast<int>(' ')] = PLAIN_SPACE;
    t.kind[static_cast<int>('\t')] = PLAIN_SPACE;
    t.kind[static_cast<int>('\n')] = PLAIN_SPACE;
    t.kind[static_cast<int>('\r')] = PLAIN_SPACE;
    return t;
}

static constexpr plain_table plain_bytes = make_plain_table();

static inline uint8_t plain_kind(char c)
{
    return plain_bytes.kind[static_cast<unsigned char>(c)];
}

// Writes the run of plain bytes at `p` to the target as write_code_point would, one at a time, and returns the
// position after it.
static const char *write_plain_run(render_state *st, const char *p)
{
    const char *end = p;
    while (plain_kind(*end) != NOT_PLAIN)
        end++;
    text_buf *target = st->in_title ? &st->title : &st->output;
    text_reserve(target, static_cast<size_t>(end - p));
    char *w = target->data + target->length;
    int last_was_space = st->last_was_space;
    for (; p < end; p++) {
        if (plain_kind(*p) == PLAIN_SPACE) {
            if (!last_was_space)
                *w++ = ' ';
            last_was_space = 1;
        } else {
            *w++ = *p;
            last_was_space = 0;
        }
    }
    *w = '\0';
    target->length = static_cast<size_t>(w - target->data);
    st->last_was_space = last_was_space;
    return end;
}

// Spaces at line starts and line ends go, and never more than one empty line in a row. The text never grows,
// so it is built in one block of the raw text's size.
static char *post_pass(const text_buf *raw)
{
    char *out = static_cast<char *>(std::malloc(raw->length + 1));
    if (out == nullptr) {
        std::fputs("pondrel: out of memory for a text buffer\n", stderr);
        std::abort();
    }
    size_t length = 0;
    int breaks = 0;
    for (size_t i = 0; i < raw->length; i++) {
        char c = raw->data[i];
        if (c == ' ' && (length == 0 || out[length - 1] == '\n'))
            continue;
        if (c == '\n') {
            while (length > 0 && out[length - 1] == ' ')
                length--;
            if (breaks <= 1) {
                out[length++] = '\n';
                breaks++;
            }
            continue;
        }
        out[length++] = c;
        breaks = 0;
    }
    size_t lead = 0;
    while (lead < length && out[lead] == '\n')
        lead++;
    std::memmove(out, out + lead, length - lead);
    out[length - lead] = '\0';
    return out;
}

char *html_to_text(const char *html, const char *base, char ***links, uint32_t *link_count, char *title,
                   size_t title_size)
{
    render_state st{};
    text_init(&st.output);
    text_init(&st.title);
    st.last_was_space = 1;
    st.base = base != nullptr ? base : "";

    const char *p = html != nullptr ? html : "";
    size_t document_size = std::strlen(p);
    st.link_budget = document_size <= (SIZE_MAX - HTML_LINK_BYTES_MIN) / HTML_LINK_BYTES_PER_PAGE_BYTE
                         ? HTML_LINK_BYTES_MIN + document_size * HTML_LINK_BYTES_PER_PAGE_BYTE
                         : SIZE_MAX;
    while (*p != '\0') {
        if (*p == '<') {
            if (p[1] == '!' && p[2] == '-' && p[3] == '-') {
                const char *close = std::strstr(p + 4, "-->");
                p = close != nullptr ? close + 3 : p + std::strlen(p);
                continue;
            }
            if (st.skipping) {
                const char *raw = st.raw_name[0] != '\0'      ? st.raw_name
                                  : is_raw_text(st.skip_name) ? st.skip_name
                                                              : nullptr;
                if (raw != nullptr && !is_end_tag_of(p, raw)) {
                    p++;
                    continue;
                }
            }
            p = read_tag(&st, p);
            continue;
        }
        if (st.skipping || (st.in_head && !st.in_title)) {
            const char *lt = std::strchr(p, '<');
            p = lt != nullptr ? lt : p + std::strlen(p);
            continue;
        }
        if (plain_kind(*p) != NOT_PLAIN) {
            p = write_plain_run(&st, p);
            continue;
        }
        uint32_t cp;
        if (*p == '&') {
            int n = html_entity_decode(p + 1, &cp);
            if (n > 0) {
                p += 1 + n;
            } else {
                cp = '&';
                p++;
            }
        } else {
            p += utf8_decode_lenient(p, &cp);
        }
        write_code_point(&st, cp);
    }

    // An anchor that was never closed gives no number.
    std::free(st.pending_link);
    char *text = post_pass(&st.output);
    text_free(&st.output);

    if (title != nullptr && title_size != 0) {
        const char *t = st.title.data;
        while (*t == ' ')
            t++;
        size_t n = std::strlen(t);
        if (n > title_size - 1)
            n = title_size - 1;
        std::memcpy(title, t, n);
        while (n > 0 && title[n - 1] == ' ')
            n--;
        title[n] = '\0';
    }
    text_free(&st.title);

    if (links != nullptr && link_count != nullptr) {
        *links = st.link_count != 0 ? st.links : nullptr;
        *link_count = st.link_count;
        if (st.link_count == 0)
            std::free(st.links);
    } else {
        for (uint32_t i = 0; i < st.link_count; i++)
            std::free(st.links[i]);
        std::free(st.links);
        if (link_count != nullptr)
            *link_count = 0;
        if (links != nullptr)
            *links = nullptr;
    }
    return text;
}
