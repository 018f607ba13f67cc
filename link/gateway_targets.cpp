// The gateway's targets: prompts, the Hall of Fame page, encyclopedia articles and suggestions, and web
// addresses, turned into wrapped pages with numbered links and a back history; plus the small text tools they
// need (form encoding, wrapping, a JSON string reader).
#include "link/gateway_internal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "link/ascii_fold.h"
#include "link/html_text.h"
#include "platform/http.h"

// The services the menu and the prompts reach. Only these five addresses leave the program on their own.
const gateway_hosts gateway_default_hosts = {
    "https://en.wikipedia.org", "https://news.ycombinator.com/", "https://text.npr.org/",
    "https://lite.cnn.com/",    "http://frogfind.com",
};

// Points at the table in use; the table itself is not copied, so one passed to gateway_set_hosts
// must stay alive until it is replaced.
static const gateway_hosts *gateway_hosts_now = &gateway_default_hosts;

void gateway_set_hosts(const gateway_hosts *hosts)
{
    gateway_hosts_now = hosts ? hosts : &gateway_default_hosts;
}

const gateway_hosts *gateway_current_hosts(void)
{
    return gateway_hosts_now;
}

static const char *const gateway_no_scores =
    "HANDHELD HIGH SCORES\n\nNo scores yet. Play some games, then insert the Web Link cartridge and press START to "
    "save them to the Hall of Fame.\n";

// ---- Text tools ----------------------------------------------------------------------------------------------

void url_encode_append(text_buf *buf, const char *text)
{
    // Bytes are read as unsigned: a negative char would print as more than two hex digits. An e
    // with an acute accent, the UTF-8 bytes C3 A9, becomes "%C3%A9".
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; p++) {
        unsigned char c = *p;
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            text_append_char(buf, c);
        } else if (c == ' ') {
            text_append_char(buf, '+');
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            text_append(buf, hex);
        }
    }
}

// Serves both the wrapped lines and the link lists. Each entry and the array must come from malloc
// or realloc; a null array with count 0 is fine.
void gateway_free_lines(char **lines, int32_t count)
{
    for (int32_t i = 0; i < count; i++)
        std::free(lines[i]);
    std::free(lines);
}

// Ends the program when memory runs out, so callers use the result unchecked. A null block makes
// it a plain allocation.
static void *gateway_grow(void *block, size_t size)
{
    void *grown = std::realloc(block, size);
    if (!grown) {
        std::fputs("pondrel: out of memory for a gateway page\n", stderr);
        std::abort();
    }
    return grown;
}

// The source range needs no terminator; the copy gets one. A length of 0 gives an empty heap
// string, which can be freed like the others.
static char *gateway_dup_range(const char *p, size_t n)
{
    char *copy = static_cast<char *>(gateway_grow(nullptr, n + 1));
    std::memcpy(copy, p, n);
    copy[n] = 0;
    return copy;
}

// Owns its array and the strings in it until they are handed on. An all-zero list is valid and
// empty.
struct gateway_list {
    char **items;
    int32_t count;
    int32_t capacity;
};

static void gateway_list_add(gateway_list *list, char *item)
{
    // Room starts at 16 entries and doubles when full. The list takes over the item itself, so the
    // caller must not free it afterwards.
    if (list->count == list->capacity) {
        list->capacity = list->capacity ? list->capacity * 2 : 16;
        list->items =
            static_cast<char **>(gateway_grow(list->items, static_cast<size_t>(list->capacity) * sizeof(char *)));
    }
    list->items[list->count++] = item;
}

void wrap_lines(const gateway_session *s, const char *text, char ***lines, int32_t *count)
{
    size_t cols = static_cast<size_t>(s->cols);
    gateway_list out = {static_cast<char **>(gateway_grow(nullptr, 64 * sizeof(char *))), 0, 64};
    bool last_blank = false;
    const char *p = text;
    // Each round takes one paragraph, up to the next LF or the end of the text.
    while (*p && out.count < GATEWAY_WRAP_STOP) {
        const char *nl = std::strchr(p, '\n');
        const char *end = nl ? nl : p + std::strlen(p);
        if (end == p) {
            // Blank lines never lead and never come two in a row.
            if (out.count > 0 && !last_blank) {
                gateway_list_add(&out, gateway_dup_range("", 0));
                last_blank = true;
            }
        } else {
            last_blank = false;
            const char *q = p;
            while (q < end) {
                size_t rest = static_cast<size_t>(end - q);
                size_t take = rest;
                size_t skip_from = rest;
                if (rest > cols) {
                    take = cols;
                    skip_from = cols;
                    // Looks backwards for the last space that lets the line fit. It starts at
                    // q[cols], one past a full line, because a word ending exactly at the edge
                    // fits: at 9 columns "red foxes run" gives "red foxes" and "run". Reading
                    // q[cols] is within the paragraph since rest is larger than cols. Without a
                    // space, the word is cut at cols.
                    for (size_t k = cols; k >= 1; k--) {
                        if (q[k] == ' ') {
                            take = k;
                            skip_from = k;
                            break;
                        }
                    }
                }
                gateway_list_add(&out, gateway_dup_range(q, take));
                q += skip_from;
                // Spaces at a break are dropped, so continued lines start with a word. Spaces at
                // the start of a paragraph stay.
                while (q < end && *q == ' ')
                    q++;
            }
        }
        p = nl ? nl + 1 : end;
    }
    *lines = out.items;
    *count = out.count;
}

// Writes one code point in one to four bytes, six bits in each byte after the first. 0x20AC takes
// three: E2, 82, AC. Surrogate halves must be dealt with before the call, as json_read_string
// does.
static void gateway_append_utf8(text_buf *buf, uint32_t cp)
{
    if (cp == 0) {
        // A NUL would end the text here and drop the rest of it.
        text_append_char(buf, '?');
    } else if (cp < 0x80) {
        text_append_char(buf, static_cast<int>(cp));
    } else if (cp < 0x800) {
        text_append_char(buf, static_cast<int>(0xC0 | (cp >> 6)));
        text_append_char(buf, static_cast<int>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        text_append_char(buf, static_cast<int>(0xE0 | (cp >> 12)));
        text_append_char(buf, static_cast<int>(0x80 | ((cp >> 6) & 0x3F)));
        text_append_char(buf, static_cast<int>(0x80 | (cp & 0x3F)));
    } else {
        text_append_char(buf, static_cast<int>(0xF0 | (cp >> 18)));
        text_append_char(buf, static_cast<int>(0x80 | ((cp >> 12) & 0x3F)));
        text_append_char(buf, static_cast<int>(0x80 | ((cp >> 6) & 0x3F)));
        text_append_char(buf, static_cast<int>(0x80 | (cp & 0x3F)));
    }
}

static int gateway_hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The four characters after "\u" (fewer when the text ends sooner) and the value of their leading hex digits.
static const char *gateway_read_u(const char *p, uint32_t *value)
{
    uint32_t v = 0;
    bool digits = true;
    int i = 0;
    // Stops at the end of the text, so the reader never steps over the terminator. Once a
    // character is not a hex digit the later ones are skipped but not counted: "4g12" gives 4 and
    // still uses up all four.
    for (; i < 4 && p[i]; i++) {
        int d = gateway_hex_digit(p[i]);
        if (d < 0)
            digits = false;
        if (digits)
            v = v * 16 + static_cast<uint32_t>(d);
    }
    *value = v;
    return p + i;
}

const char *json_read_string(const char *p, text_buf *buf)
{
    if (*p != '"')
        return nullptr;
    p++;
    for (;;) {
        char c = *p;
        // The text ended inside the string. Whatever was decoded so far stays in buf, so a caller
        // has to look at the return value before using it.
        if (c == 0)
            return nullptr;
        if (c == '"')
            return p + 1;
        if (c != '\\') {
            text_append_char(buf, c);
            p++;
            continue;
        }
        char e = p[1];
        // A backslash as the last character has nothing to escape, and stepping two on would pass
        // the terminator.
        if (e == 0)
            return nullptr;
        p += 2;
        switch (e) {
        case 'n': text_append_char(buf, '\n'); break;
        case 't': text_append_char(buf, ' '); break;
        case 'b': text_append_char(buf, 8); break;
        case 'f': text_append_char(buf, 12); break;
        case 'r': text_append_char(buf, 13); break;
        case 'u': {
            uint32_t v;
            p = gateway_read_u(p, &v);
            // Characters above 0xFFFF come as two escapes, a high half and then a low half, which
            // have to be joined before they can be written as UTF-8.
            if (v >= 0xD800 && v <= 0xDBFF) {
                uint32_t low = 0;
                if (p[0] == '\\' && p[1] == 'u') {
                    const char *after = gateway_read_u(p + 2, &low);
                    if (low >= 0xDC00 && low <= 0xDFFF) {
                        // The constant is 0xD800 * 1024 + 0xDC00 - 0x10000, taking both offsets
                        // off in one step. For D83D and DE00: 55357 * 1024 + 56832 - 56613888 =
                        // 128512, which is 0x1F600.
                        gateway_append_utf8(buf, v * 1024 + low - 56613888);
                        // p moves past the second escape only when it completes the pair;
                        // otherwise the loop reads that escape again as a character of its own.
                        p = after;
                        break;
                    }
                }
                // A high half without its low half: the character is lost, what follows is kept.
                text_append_char(buf, '?');
            } else if (v >= 0xDC00 && v <= 0xDFFF) {
                text_append_char(buf, '?');
            } else {
                gateway_append_utf8(buf, v);
            }
            break;
        }
        // Covers the escaped quote, backslash and slash, which stand for themselves; an unknown
        // escape keeps its letter.
        default: text_append_char(buf, e); break;
        }
    }
}

// ---- Targets -------------------------------------------------------------------------------------------------

static bool gateway_starts_with(const char *text, const char *prefix)
{
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// A finished page: its text, its links and the address it is known by.
struct gateway_page {
    text_buf text;
    gateway_list links;
    // Stays 0 for suggestions, whose "wiki:" links gateway_follow_link must let through.
    uint32_t web_links;
    // On the heap and set as the last step of a successful build, so it is still null when a build
    // fails.
    char *address;
};

// Fetches a document for a page. `file_folder` confines "file://" addresses as http_limits says: the program's
// own paths pass null, typed addresses the data folder.
static int gateway_fetch(const char *address, const char *file_folder, char **body, uint64_t *length,
                         char *final_address, char *message)
{
    // Cleared first, so a caller can tell that no final address was reported and fall back on the
    // one it asked for.
    if (final_address)
        final_address[0] = 0;
    http_limits limits = http_default_limits();
    limits.file_folder = file_folder;
    return http_get_with(&limits, address, body, length, final_address, final_address ? gateway_address_size : 0,
                         message, gateway_message_size);
}

// Has no failure result: an unset path, a file that cannot be read and an empty file all lead to
// the text about no scores. The file is read anew each time the page is opened.
static void gateway_hof_page(gateway_page *page)
{
    const char *path = gateway_hof_file();
    bool shown = false;
    if (path[0]) {
        // Read as a local page is: a regular file only, and no more than a body may hold.
        text_buf address;
        text_init(&address);
        text_append(&address, "file://");
        text_append(&address, path);
        char *body = nullptr;
        uint64_t length = 0;
        char message[gateway_message_size];
        if (gateway_fetch(address.data, nullptr, &body, &length, nullptr, message) == 0) {
            if (length > 0) {
                text_append_bytes(&page->text, body, static_cast<size_t>(length));
                shown = true;
            }
            std::free(body);
        }
        text_free(&address);
    }
    if (!shown)
        text_append(&page->text, gateway_no_scores);
    page->address = gateway_dup_range("hof:", 4);
}

// The value of the JSON string directly after the first "key": in `body`, or false.
static bool gateway_json_value(const char *body, const char *quoted_key, text_buf *value)
{
    const char *at = std::strstr(body, quoted_key);
    if (!at)
        return false;
    // The key is passed with its quotes and colon, and the value's opening quote must follow at
    // once. A space, a number or null in that place gives false, as does a string that is cut off.
    return json_read_string(at + std::strlen(quoted_key), value) != nullptr;
}

static void gateway_append_upper(text_buf *buf, const char *p, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        char c = p[i];
        // Only ASCII letters change, so the bytes of longer UTF-8 characters pass through intact.
        text_append_char(buf, (c >= 'a' && c <= 'z') ? c - 32 : c);
    }
}

// Puts the title on top and turns wiki heading lines into upper-case ones with a blank line before
// them: "== Early life ==" becomes "EARLY LIFE". The text is folded to ASCII once at the end, when
// title and body are together.
static void gateway_article_text(text_buf *out, const char *title, const text_buf *extract)
{
    text_buf raw;
    text_init(&raw);
    text_append(&raw, title);
    text_append(&raw, "\n\n");
    const char *p = extract->data;
    const char *end = p + extract->length;
    while (p < end) {
        const char *nl = static_cast<const char *>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
        const char *line_end = nl ? nl : end;
        size_t n = static_cast<size_t>(line_end - p);
        // Lines of four characters or fewer are kept as they are, even when they start with '='.
        if (n > 4 && p[0] == '=') {
            const char *a = p;
            const char *b = line_end;
            while (a < b && (*a == '=' || *a == ' '))
                a++;
            // Strips from the right but not past a, so a line made only of '=' and spaces gives an
            // empty heading rather than a negative length.
            while (b > a && (b[-1] == '=' || b[-1] == ' '))
                b--;
            text_append(&raw, "\n");
            gateway_append_upper(&raw, a, static_cast<size_t>(b - a));
        } else {
            text_append_bytes(&raw, p, n);
        }
        text_append(&raw, "\n");
        p = nl ? nl + 1 : end;
    }
    char *folded = ascii_fold_utf8(raw.data);
    text_append(out, folded);
    std::free(folded);
    text_free(&raw);
}

// The query must end with the name of its last parameter and '=', since the form-encoded title is
// put directly behind it.
static void gateway_wiki_address(text_buf *address, const char *query, const char *title)
{
    text_append(address, gateway_current_hosts()->wiki_api);
    text_append(address, query);
    url_encode_append(address, title);
}

// Reads a reply shaped like ["foo",["Foo bar","Food"],...]: past the first comma, the next '['
// opens the titles. Each becomes a line such as "Foo bar[1]" and link 1 in the list. The numbers
// match because one link is added per title printed.
static void gateway_suggestions(gateway_page *page, const char *body)
{
    text_append(&page->text, "No exact article. Did you mean:\n");
    const char *comma = std::strchr(body, ',');
    const char *p = comma ? std::strchr(comma, '[') : nullptr;
    // Without a list the page is just its heading line and has no links; it still counts as
    // opened.
    if (!p)
        return;
    for (int n = 1;; n++) {
        // p is on the opening '[' in the first round and just behind a title's closing quote in
        // later ones, so a ']' here ends the list. An empty list is caught below, where ']' stands
        // in place of a quote.
        if (*p == ']' || *p == 0)
            break;
        p++;
        while (*p == ' ' || *p == ',')
            p++;
        if (*p != '"')
            break;
        text_buf title;
        text_init(&title);
        p = json_read_string(p, &title);
        if (!p) {
            text_free(&title);
            break;
        }
        text_buf link;
        text_init(&link);
        text_append(&link, "wiki:");
        text_append(&link, title.data);
        // The buffer's memory passes to the list, so link is not freed here. It holds the title as
        // received, while the text shows the folded form, so following the link asks for the exact
        // article.
        gateway_list_add(&page->links, link.data);
        char *folded = ascii_fold_utf8(title.data);
        char number[24];
        std::snprintf(number, sizeof number, "[%d]\n", n);
        text_append(&page->text, folded);
        text_append(&page->text, number);
        std::free(folded);
        text_free(&title);
    }
}

// Asks for the article by title first and, if no text comes back, searches for similar titles with
// a second request. The page fails only when a fetch fails; a title without matches still gives a
// page.
static int gateway_wiki_page(gateway_page *page, const char *target, char *message)
{
    // Skips the five characters of "wiki:", which the caller has checked for.
    const char *wanted = target + 5;
    text_buf address;
    text_init(&address);
    gateway_wiki_address(&address,
                         "/w/api.php?action=query&prop=extracts&explaintext=1&redirects=1&format=json&titles=", wanted);
    char *body = nullptr;
    uint64_t length = 0;
    int rc = gateway_fetch(address.data, gateway_local_folder(), &body, &length, nullptr, message);
    text_free(&address);
    if (rc != 0)
        return -1;
    text_buf extract;
    text_init(&extract);
    // A missing article has no extract, and an empty one is no use to the reader, so both lead to
    // the search.
    if (gateway_json_value(body, "\"extract\":", &extract) && extract.length > 0) {
        text_buf title;
        text_init(&title);
        // The reply's own title is preferred because the request follows redirects and may end at
        // another article; the typed words stand in when there is none.
        bool found = gateway_json_value(body, "\"title\":", &title) && title.length > 0;
        gateway_article_text(&page->text, found ? title.data : wanted, &extract);
        text_free(&title);
        text_free(&extract);
        std::free(body);
    } else {
        text_free(&extract);
        std::free(body);
        // The first address was freed after its fetch, so the buffer is started again before it is
        // reused.
        text_init(&address);
        gateway_wiki_address(&address, "/w/api.php?action=opensearch&limit=9&format=json&search=", wanted);
        body = nullptr;
        rc = gateway_fetch(address.data, gateway_local_folder(), &body, &length, nullptr, message);
        text_free(&address);
        if (rc != 0)
            return -1;
        gateway_suggestions(page, body);
        std::free(body);
    }
    // Remembered as asked for, not under the title found, so returning to this entry repeats the
    // same lookup, suggestions included.
    page->address = gateway_dup_range(target, std::strlen(target));
    return 0;
}

static int gateway_web_page(gateway_page *page, const char *target, char *message)
{
    char final_address[gateway_address_size];
    char *body = nullptr;
    uint64_t length = 0;
    if (gateway_fetch(target, gateway_local_folder(), &body, &length, final_address, message) != 0)
        return -1;
    // After a redirect the final address counts: links are resolved against it, it heads a page
    // without a title, and the history keeps it.
    const char *base = final_address[0] ? final_address : target;
    const char *first = body;
    while (*first == ' ' || *first == '\t' || *first == '\r' || *first == '\n')
        first++;
    // The body itself decides: if its first character after white space is '<' it is treated as
    // HTML, otherwise as plain text without links or heading.
    if (*first == '<') {
        char **links = nullptr;
        uint32_t link_count = 0;
        char title[256] = "";
        char *text = html_to_text(body, base, &links, &link_count, title, sizeof title);
        const char *heading = title[0] ? title : base;
        gateway_append_upper(&page->text, heading, std::strlen(heading));
        text_append(&page->text, "\n\n");
        text_append(&page->text, text);
        std::free(text);
        // The strings move into the page's list, so only the array that held them is freed.
        for (uint32_t i = 0; i < link_count; i++)
            gateway_list_add(&page->links, links[i]);
        std::free(links);
        // Marks the links as chosen by the fetched document, which makes gateway_follow_link
        // refuse those that are not http or https.
        page->web_links = 1;
    } else {
        char *folded = ascii_fold_utf8(body);
        text_append(&page->text, folded);
        std::free(folded);
    }
    std::free(body);
    page->address = gateway_dup_range(base, std::strlen(base));
    return 0;
}

// An address that is already full comes out unchanged, so history entries can go through here
// again on the way back.
void gateway_full_address(const char *target, text_buf *out)
{
    if (std::strcmp(target, "hof:") != 0 && !gateway_starts_with(target, "wiki:") &&
        !gateway_starts_with(target, "http://") && !gateway_starts_with(target, "https://") &&
        !gateway_starts_with(target, "file://"))
        text_append(out, "http://");
    text_append(out, target);
}

// Called once the page has been built, so a failed fetch leaves the history as it was. Recording
// moves the current address to the top of the back entries. Going back works the other way: with C
// current and A, B behind it, C and the entry for B are freed, B becomes current and only A is
// left.
static void gateway_remember(gateway_session *s, const char *address, int record)
{
    if (record) {
        // Null before the first page of a session, when there is nothing to go back to.
        if (s->history[0]) {
            if (s->history_top < GATEWAY_HISTORY_BACK)
                s->history[++s->history_top] = s->history[0];
            else
                std::free(s->history[0]);
        }
    } else {
        std::free(s->history[0]);
        // The back entry that was fetched again is now the current page.
        if (s->history_top > 0) {
            std::free(s->history[s->history_top]);
            s->history[s->history_top--] = nullptr;
        }
    }
    s->history[0] = gateway_dup_range(address, std::strlen(address));
}

void gateway_open_target(gateway_session *s, const char *target, int record)
{
    // The "ask:" targets fetch nothing. They set the mode and write a prompt, and gateway_execute
    // takes the next line as the answer. Page and history stay untouched.
    if (!std::strcmp(target, "ask:url")) {
        s->mode = GATEWAY_ASK_ADDRESS;
        gateway_write(s, "\nAddress: ");
        return;
    }
    if (!std::strcmp(target, "ask:wiki")) {
        s->mode = GATEWAY_ASK_WIKI;
        gateway_write(s, "\nWikipedia: ");
        return;
    }
    if (!std::strcmp(target, "ask:frog")) {
        s->mode = GATEWAY_ASK_SEARCH;
        gateway_write(s, "\nSearch: ");
        return;
    }
    bool hof = !std::strcmp(target, "hof:");
    bool wiki = gateway_starts_with(target, "wiki:");
    text_buf address;
    text_init(&address);
    gateway_full_address(target, &address);
    // Written before the fetch, which holds up the worker until it is done, so the user sees that
    // something is happening.
    gateway_write(s, "\nLoading...");

    // Zeroed so that the link list is valid and empty and can be freed on any path, even if no
    // link was added.
    gateway_page page = {};
    text_init(&page.text);
    char message[gateway_message_size] = "";
    int rc = 0;
    if (hof)
        gateway_hof_page(&page);
    else if (wiki)
        rc = gateway_wiki_page(&page, address.data, message);
    else
        rc = gateway_web_page(&page, address.data, message);
    text_free(&address);
    // The session's lines, links and history have not been touched yet, so the earlier page
    // survives. Only what the failed build had gathered is freed.
    if (rc != 0) {
        text_free(&page.text);
        gateway_free_lines(page.links.items, page.links.count);
        gateway_write_error(s, message);
        return;
    }

    gateway_remember(s, page.address, record);
    std::free(page.address);
    // The old lists are freed just before being replaced, so target must not point into them if a
    // caller wants to use it after this call.
    gateway_free_lines(s->lines, s->line_count);
    gateway_free_lines(s->links, s->link_count);
    wrap_lines(s, page.text.data, &s->lines, &s->line_count);
    text_free(&page.text);
    // The session takes over the link array and its strings, so they are not freed with the rest
    // of the page.
    s->links = page.links.items;
    s->link_count = page.links.count;
    s->web_links = page.web_links;
    s->top = 0;
    // A page opened from the menu arrives with the menu mode still set; without this its link
    // numbers would be read as menu items.
    s->mode = GATEWAY_PAGE;
    gateway_show_page(s);
}
