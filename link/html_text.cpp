#include "link/html_text.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "link/ascii_fold.h"
#include "link/text_buf.h"

// Classification always on the unsigned byte: a char of 0x80 and above is negative on this platform, and the C
// library's classifiers are undefined for negative values other than EOF.
static inline bool is_alnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }
static inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
static inline bool is_xdigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }
static inline char to_lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }
static inline bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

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

static const named_entity named_entities[] = {
    {"amp", 0x0026},    {"lt", 0x003C},     {"gt", 0x003E},     {"quot", 0x0022},   {"apos", 0x0027},
    {"nbsp", 0x00A0},   {"mdash", 0x2014},  {"ndash", 0x2013},  {"hellip", 0x2026}, {"lsquo", 0x2018},
    {"rsquo", 0x2019},  {"ldquo", 0x201C},  {"rdquo", 0x201D},  {"copy", 0x00A9},   {"reg", 0x00AE},
    {"trade", 0x2122},  {"bull", 0x2022},   {"middot", 0x00B7}, {"eacute", 0x00E9}, {"egrave", 0x00E8},
    {"aacute", 0x00E1}, {"agrave", 0x00E0}, {"ouml", 0x00F6},   {"uuml", 0x00FC},   {"auml", 0x00E4},
    {"ccedil", 0x00E7}, {"deg", 0x00B0},    {"pound", 0x00A3},  {"euro", 0x20AC},   {"times", 0x00D7},
};
static_assert(sizeof(named_entities) / sizeof(named_entities[0]) == 30, "the thirty known names");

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
            uint32_t d = is_digit(*q) ? static_cast<uint32_t>(*q - '0')
                                      : static_cast<uint32_t>(to_lower(*q) - 'a' + 10);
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
    for (const named_entity &e : named_entities) {
        if (e.name[0] != p[0])
            continue;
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

// A value is a full address when "://" follows its scheme. A "://" further on, after a '/', '?' or '#', sits in
// a path or query: search-result and redirect pages link to "/read.php?a=https://..." on their own host, and
// taking such a link unchanged would leave the gateway an address without a host.
static bool is_full_address(const char *v)
{
    const char *sep = std::strstr(v, "://");
    if (sep == nullptr)
        return false;
    for (const char *r = v; r < sep; r++) {
        if (*r == '/' || *r == '?' || *r == '#')
            return false;
    }
    return true;
}

// Resolves the link value `v` against the page's address `base`. Only what the gateway can follow is handled;
// anything it cannot make sense of is taken unchanged.
static char *resolve_link(const char *v, const char *base)
{
    if (is_full_address(v) || starts_with(v, "wiki:"))
        return dup_range(v, std::strlen(v));
    const char *sep = std::strstr(base, "://");
    if (sep == nullptr)
        return dup_range(v, std::strlen(v));
    text_buf out;
    text_init(&out);
    const char *base_end = base + std::strlen(base);
    if (starts_with(v, "//")) {
        text_append_bytes(&out, base, static_cast<size_t>(sep + 1 - base));
        text_append(&out, v);
        return out.data;
    }
    const char *host_end = std::strchr(sep + 3, '/');
    if (host_end == nullptr)
        host_end = base_end;
    if (v[0] == '?') {
        const char *query = std::strchr(base, '?');
        text_append_bytes(&out, base, static_cast<size_t>((query != nullptr ? query : base_end) - base));
    } else if (v[0] == '/') {
        text_append_bytes(&out, base, static_cast<size_t>(host_end - base));
    } else {
        const char *stop = host_end;
        while (*stop != '\0' && *stop != '?' && *stop != '#')
            stop++;
        const char *slash = nullptr;
        for (const char *r = host_end; r < stop; r++) {
            if (*r == '/')
                slash = r;
        }
        if (slash != nullptr) {
            text_append_bytes(&out, base, static_cast<size_t>(slash + 1 - base));
        } else {
            text_append_bytes(&out, base, static_cast<size_t>(host_end - base));
            text_append_char(&out, '/');
        }
        while (starts_with(v, "./"))
            v += 2;
    }
    text_append(&out, v);
    return out.data;
}

// ---- the renderer ----

namespace {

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
    const char *base;
};

} // namespace

static bool name_in(const char *name, const char *const *list)
{
    for (; *list != nullptr; list++) {
        if (std::strcmp(name, *list) == 0)
            return true;
    }
    return false;
}

static const char *const skipped_elements[] = {"script", "style",  "noscript", "svg",      "iframe", "form",
                                               "button", "select", "nav",      "template", "canvas", nullptr};
static const char *const block_elements[] = {"p",     "div",     "br",     "li",      "tr",     "h1",
                                             "h2",    "h3",      "h4",     "h5",      "h6",     "section",
                                             "article", "header", "footer", "table",  "ul",     "ol",
                                             "dd",    "dt",      "blockquote", "pre", "hr",     "main",
                                             nullptr};

static bool is_raw_text(const char *name)
{
    return std::strcmp(name, "script") == 0 || std::strcmp(name, "style") == 0;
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

static void handle_tag(render_state *st, bool closing, const char *name, const char *attr, const char *attr_end)
{
    if (st->skipping) {
        if (st->raw_name[0] != '\0') {
            if (closing && std::strcmp(name, st->raw_name) == 0)
                st->raw_name[0] = '\0';
        } else if (closing && std::strcmp(name, st->skip_name) == 0) {
            st->skipping = 0;
        } else if (!closing && is_raw_text(name)) {
            std::strcpy(st->raw_name, name);
        }
        return;
    }
    if (!closing && name_in(name, skipped_elements)) {
        st->skipping = 1;
        std::strcpy(st->skip_name, name);
        return;
    }
    if (std::strcmp(name, "head") == 0) {
        st->in_head = closing ? 0 : 1;
        return;
    }
    if (std::strcmp(name, "title") == 0) {
        st->in_title = closing ? 0 : 1;
        return;
    }
    if (st->in_head)
        return;
    if (name_in(name, block_elements)) {
        bool li = std::strcmp(name, "li") == 0;
        if (closing && li)
            return;
        text_append_char(&st->output, '\n');
        st->last_was_space = 1;
        if (li)
            text_append(&st->output, "* ");
        return;
    }
    if (std::strcmp(name, "a") == 0) {
        if (!closing) {
            std::free(st->pending_link);
            st->pending_link = nullptr;
            char *value = read_href(attr, attr_end);
            if (value != nullptr) {
                st->pending_link = resolve_link(value, st->base);
                std::free(value);
            }
        } else if (st->pending_link != nullptr) {
            add_link(st, st->pending_link);
            st->pending_link = nullptr;
            char number[16];
            std::snprintf(number, sizeof number, "[%u]", static_cast<unsigned>(st->link_count));
            text_append(&st->output, number);
            st->last_was_space = 0;
        }
    }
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
    char quote = 0;
    for (; *q != '\0'; q++) {
        if (quote != 0) {
            if (*q == quote)
                quote = 0;
        } else if (*q == '"' || *q == '\'') {
            quote = *q;
        } else if (*q == '>') {
            break;
        }
    }
    const char *next = *q != '\0' ? q + 1 : q;
    if (n != 0)
        handle_tag(st, closing, name, attr, q);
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

// Spaces at line starts and line ends go, and never more than one empty line in a row.
static char *post_pass(const text_buf *raw)
{
    text_buf out;
    text_init(&out);
    int breaks = 0;
    for (size_t i = 0; i < raw->length; i++) {
        char c = raw->data[i];
        if (c == ' ' && (out.length == 0 || out.data[out.length - 1] == '\n'))
            continue;
        if (c == '\n') {
            while (out.length > 0 && out.data[out.length - 1] == ' ')
                out.length--;
            out.data[out.length] = '\0';
            if (breaks <= 1) {
                text_append_char(&out, '\n');
                breaks++;
            }
            continue;
        }
        text_append_char(&out, c);
        breaks = 0;
    }
    size_t lead = 0;
    while (lead < out.length && out.data[lead] == '\n')
        lead++;
    if (lead != 0) {
        std::memmove(out.data, out.data + lead, out.length - lead + 1);
        out.length -= lead;
    }
    return out.data;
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
    while (*p != '\0') {
        if (*p == '<') {
            if (starts_with(p, "<!--")) {
                const char *close = std::strstr(p + 4, "-->");
                p = close != nullptr ? close + 3 : p + std::strlen(p);
                continue;
            }
            if (st.skipping) {
                const char *raw = st.raw_name[0] != '\0'       ? st.raw_name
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
