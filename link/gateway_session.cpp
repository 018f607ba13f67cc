// The gateway's session: its two-sided life, the byte buffers between the modem and the worker, and the
// terminal the worker plays (line editor, menu, commands, pager).
#include "link/gateway_internal.h"

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/http.h"

// Each session is one record held by two sides: the modem puts in and takes out bytes, and a
// worker thread turns the input into output. gateway_open starts the worker, which greets, then
// polls the input buffer and hands each batch to gateway_feed. Completed lines go through
// gateway_end_line to gateway_execute, which reacts according to the current mode by asking,
// opening a target or paging. The two sides meet in the buffers, flags and reference count under
// the lock; mode, page, links and history are the worker's. Whichever side releases the record
// last frees it.
static char gateway_hof_path[gateway_hof_path_size];
static char gateway_folder[gateway_local_folder_size];

// Sessions not yet freed, whichever side holds them.
static std::atomic<int> gateway_alive{0};

int gateway_sessions_alive(void)
{
    return gateway_alive.load();
}

void gateway_set_hof_file(const char *path)
{
    // A path cut short would name another file: one that does not fit is not kept at all.
    if (!path || std::strlen(path) >= sizeof gateway_hof_path)
        path = "";
    std::snprintf(gateway_hof_path, sizeof gateway_hof_path, "%s", path);
}

const char *gateway_hof_file(void)
{
    return gateway_hof_path;
}

void gateway_set_local_folder(const char *folder)
{
    // A folder cut short would be another folder: one that does not fit gives none.
    if (!folder || std::strlen(folder) >= sizeof gateway_folder)
        folder = "";
    std::snprintf(gateway_folder, sizeof gateway_folder, "%s", folder);
}

const char *gateway_local_folder(void)
{
    return gateway_folder;
}

// ---- Session life --------------------------------------------------------------------------------------------

gateway_session *gateway_new(int cols, int rows)
{
    gateway_session *s = new (std::nothrow) gateway_session();
    if (!s)
        return nullptr;
    // Widths below 9 and heights below 3 are replaced by 31 and 9 rather than raised to the limit.
    // Both end up positive, which the page arithmetic needs because it divides by rows.
    s->cols = cols < 9 ? 31 : cols;
    s->rows = rows < 3 ? 9 : rows;
    text_init(&s->input);
    text_init(&s->output);
    s->refs = 1;
    s->mode = GATEWAY_MENU;
    gateway_alive.fetch_add(1);
    return s;
}

// Needs a record no other thread can reach, since it takes no lock. Index 0 of the history is the
// current page's address, so the loop runs even when there are no back entries; before the first
// page that slot is null, which free() accepts.
static void gateway_free(gateway_session *s)
{
    gateway_free_lines(s->lines, s->line_count);
    gateway_free_lines(s->links, s->link_count);
    for (int i = 0; i <= s->history_top; i++)
        std::free(s->history[i]);
    text_free(&s->input);
    text_free(&s->output);
    delete s;
    gateway_alive.fetch_sub(1);
}

void gateway_release(gateway_session *s)
{
    lock_enter(&s->lock);
    // The count is read into a local under the lock because the record may be gone once this
    // side's reference is given up. Only the side that brings it to 0 frees.
    int32_t left = --s->refs;
    lock_leave(&s->lock);
    if (left == 0)
        gateway_free(s);
}

static void gateway_thread(void *arg)
{
    gateway_session *s = static_cast<gateway_session *>(arg);
    gateway_greet(s);
    text_buf chunk;
    text_init(&chunk);
    for (;;) {
        lock_enter(&s->lock);
        // Tested before the input, so bytes still waiting when the modem closes or the user has
        // said goodbye are dropped instead of executed.
        if (s->close_req || s->hung_up) {
            s->input.length = 0;
            s->input.data[0] = 0;
            lock_leave(&s->lock);
            break;
        }
        if (s->input.length == 0) {
            lock_leave(&s->lock);
            // The lock is given back before sleeping, so the modem can add input or take output
            // during the pause.
            thread_sleep_ms(10);
            continue;
        }
        // The input is copied out and emptied in one hold of the lock. gateway_feed then runs
        // without it, because gateway_write takes the same lock and a fetch may last long while
        // the modem goes on calling.
        chunk.length = 0;
        text_append_bytes(&chunk, s->input.data, s->input.length);
        s->input.length = 0;
        s->input.data[0] = 0;
        lock_leave(&s->lock);
        // The flags are looked at again only after the whole chunk: what follows a goodbye is still handled.
        gateway_feed(s, chunk.data, chunk.length);
    }
    text_free(&chunk);
    gateway_release(s);
}

gateway_session *gateway_open(int cols, int rows)
{
    // The HTTP library's global set-up must happen here, on the main thread, before any worker may fetch. It is
    // never torn down, so a worker still inside a fetch when the program ends finds the library intact.
    http_startup();
    gateway_session *s = gateway_new(cols, rows);
    if (!s)
        return nullptr;
    // Both references are counted before the worker starts, so neither side's release can free the
    // record while the other still uses it.
    s->refs = 2;
    thread_handle *thread = nullptr;
    // The handle is stored under the lock: the worker may already be running when it is written.
    lock_enter(&s->lock);
    if (thread_start(gateway_thread, s, &thread) != 0) {
        lock_leave(&s->lock);
        // No worker exists here to give up the second reference, so the record is freed directly
        // instead of through gateway_release.
        gateway_free(s);
        return nullptr;
    }
    s->thread = thread;
    lock_leave(&s->lock);
    return s;
}

void gateway_put_input(gateway_session *s, const uint8_t *bytes, size_t count)
{
    lock_enter(&s->lock);
    text_append_bytes(&s->input, reinterpret_cast<const char *>(bytes), count);
    lock_leave(&s->lock);
}

size_t gateway_take_output(gateway_session *s, uint8_t *buffer, size_t size)
{
    lock_enter(&s->lock);
    // Takes what fits and leaves the rest for the next call: with 300 bytes waiting and room for
    // 256, it returns 256 and 44 stay.
    size_t n = s->output.length < size ? s->output.length : size;
    if (n > 0) {
        std::memcpy(buffer, s->output.data, n);
        // The extra byte moves the terminating NUL along with the remaining text.
        std::memmove(s->output.data, s->output.data + n, s->output.length - n + 1);
        s->output.length -= n;
    }
    lock_leave(&s->lock);
    return n;
}

int gateway_finished(gateway_session *s)
{
    lock_enter(&s->lock);
    // A goodbye alone is not enough: the modem must also have taken the remaining output, or the
    // last text would be lost.
    int done = s->hung_up && s->output.length == 0;
    lock_leave(&s->lock);
    return done;
}

// Asks the worker to stop without waiting for it to notice. A worker busy with a fetch keeps its
// own reference and frees the record when it gets out, so the caller must not use the session
// after this call.
void gateway_close(gateway_session *s)
{
    if (!s)
        return;
    lock_enter(&s->lock);
    s->close_req = 1;
    thread_handle *thread = s->thread;
    s->thread = nullptr;
    lock_leave(&s->lock);
    thread_close(thread);
    gateway_release(s);
}

// ---- Terminal ------------------------------------------------------------------------------------------------

void gateway_write(gateway_session *s, const char *text)
{
    // Held for the whole text, so the modem sees all of one call's output or none of it.
    lock_enter(&s->lock);
    for (const char *p = text; *p; p++) {
        if (*p == '\n')
            text_append_char(&s->output, '\r');
        text_append_char(&s->output, *p);
    }
    lock_leave(&s->lock);
}

struct gateway_menu_item {
    const char *label;
    const char *target; // a fixed target, or null for a site from the hosts table
    // A member of the hosts table rather than an address, looked up when the item is chosen, so a
    // table set by gateway_set_hosts takes effect here too.
    const char *gateway_hosts::*site;
};

static const gateway_menu_item gateway_menu[GATEWAY_MENU_ITEMS] = {
    {"Wikipedia search", "ask:wiki", nullptr},
    {"Hacker News", nullptr, &gateway_hosts::news_hn},
    {"NPR text news", nullptr, &gateway_hosts::news_npr},
    {"CNN lite", nullptr, &gateway_hosts::news_cnn},
    {"FrogFind web search", "ask:frog", nullptr},
    {"Type a web address", "ask:url", nullptr},
    {"Handheld High Scores", "hof:", nullptr},
};

void gateway_show_menu(gateway_session *s)
{
    // The mode decides how gateway_execute reads the next number: as a menu item here, as a link
    // on a page.
    s->mode = GATEWAY_MENU;
    text_buf menu;
    text_init(&menu);
    text_append(&menu, "\n\nPONDREL WEB GATEWAY\n");
    for (int i = 0; i < GATEWAY_MENU_ITEMS; i++) {
        char line[64];
        std::snprintf(line, sizeof line, "%d %s\n", i + 1, gateway_menu[i].label);
        text_append(&menu, line);
    }
    text_append(&menu, "Q hang up\n#>");
    gateway_write(s, menu.data);
    text_free(&menu);
}

void gateway_greet(gateway_session *s)
{
    gateway_write(s, "\nCONNECTED TO PONDREL GATEWAY");
    gateway_show_menu(s);
}

void gateway_show_page(gateway_session *s)
{
    text_buf page;
    text_init(&page);
    text_append(&page, "\n");
    for (int32_t i = s->top; i < s->line_count && i - s->top < s->rows; i++) {
        text_append(&page, s->lines[i]);
        text_append(&page, "\n");
    }
    // top moves in steps of rows from 0, so the division is exact. With 9 rows, 20 lines and top
    // at 9, this is page 2 of 3: two full pages and one for the remaining 2 lines.
    int32_t page_no = s->top / s->rows + 1;
    int32_t pages = s->line_count / s->rows + (s->line_count % s->rows != 0 ? 1 : 0);
    // A page without lines still shows as 1/1.
    if (pages == 0)
        pages = 1;
    char prompt[64];
    std::snprintf(prompt, sizeof prompt, "-%d/%d %sP B M #>", static_cast<int>(page_no), static_cast<int>(pages),
                  page_no < pages ? "N " : "");
    text_append(&page, prompt);
    gateway_write(s, page.data);
    text_free(&page);
}

static void gateway_write_help(gateway_session *s)
{
    // Written apart from the text because wrap_lines drops a leading blank line.
    gateway_write(s, "\n");
    char **lines = nullptr;
    int32_t count = 0;
    wrap_lines(s, "? N P B M Q, G address, W words, or a link number", &lines, &count);
    for (int32_t i = 0; i < count; i++) {
        gateway_write(s, lines[i]);
        gateway_write(s, "\n");
    }
    gateway_free_lines(lines, count);
    gateway_write(s, "#>");
}

static bool gateway_starts_with(const char *text, const char *prefix)
{
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// The value of a line of digits only; 0 for an empty line or any other character. Saturates, so that a long
// run of digits is simply a number past every link.
static int32_t gateway_number(const char *t)
{
    if (*t == 0)
        return 0;
    int64_t n = 0;
    for (const char *p = t; *p; p++) {
        if (*p < '0' || *p > '9')
            return 0;
        // n is at most INT32_MAX before this step, so the product fits 64 bits however many digits
        // follow.
        n = n * 10 + (*p - '0');
        if (n > INT32_MAX)
            n = INT32_MAX;
    }
    return static_cast<int32_t>(n);
}

// The words become one form-encoded query value, so "red fox" is sent as "/?q=red+fox" behind the
// search host. The result is opened like a typed address and joins the history.
static void gateway_search(gateway_session *s, const char *words)
{
    text_buf address;
    text_init(&address);
    text_append(&address, gateway_current_hosts()->search);
    text_append(&address, "/?q=");
    url_encode_append(&address, words);
    gateway_open_target(s, address.data, 1);
    text_free(&address);
}

static void gateway_open_prefixed(gateway_session *s, const char *prefix, const char *rest)
{
    text_buf target;
    text_init(&target);
    text_append(&target, prefix);
    text_append(&target, rest);
    gateway_open_target(s, target.data, 1);
    text_free(&target);
}

static void gateway_follow_link(gateway_session *s, int32_t n)
{
    const char *link = s->links[n - 1];
    // A fetched page decides what its links say: only web addresses are followed, so a page cannot make the
    // gateway open a local file or any other kind of target.
    if (s->web_links && !gateway_starts_with(link, "http://") && !gateway_starts_with(link, "https://")) {
        gateway_write_error(s, "not a web link");
        return;
    }
    // A copy: opening the target replaces the list the link lives in.
    char *copy = strdup(link);
    if (!copy)
        return;
    gateway_open_target(s, copy, 1);
    std::free(copy);
}

static void gateway_execute(gateway_session *s, const char *t)
{
    // Commands are compared in this upper-case copy, while arguments are taken from t, since
    // addresses and titles may depend on case. The size relies on t coming from gateway_end_line,
    // which passes at most GATEWAY_LINE_MAX characters.
    char u[GATEWAY_LINE_MAX + 1];
    size_t len = std::strlen(t);
    for (size_t i = 0; i <= len; i++)
        u[i] = (t[i] >= 'a' && t[i] <= 'z') ? static_cast<char>(t[i] - 32) : t[i];

    // An answer to a prompt is taken before any command is looked for, so "Q" or "12" typed here
    // is a title, address or search. The mode is reset first, so a failed fetch does not leave the
    // prompt active; an empty answer returns to the menu.
    if (s->mode == GATEWAY_ASK_ADDRESS || s->mode == GATEWAY_ASK_WIKI || s->mode == GATEWAY_ASK_SEARCH) {
        gateway_mode asked = s->mode;
        s->mode = GATEWAY_PAGE;
        if (*t == 0)
            gateway_show_menu(s);
        else if (asked == GATEWAY_ASK_ADDRESS)
            gateway_open_target(s, t, 1);
        else if (asked == GATEWAY_ASK_WIKI)
            gateway_open_prefixed(s, "wiki:", t);
        else
            gateway_search(s, t);
        return;
    }

    if (!std::strcmp(u, "Q") || !std::strcmp(u, "QUIT") || !std::strcmp(u, "BYE")) {
        // Written before hung_up is set. The other way round, gateway_finished could see the flag
        // with an empty output and the modem would miss the farewell.
        gateway_write(s, "\nGoodbye!\n");
        lock_enter(&s->lock);
        s->hung_up = 1;
        lock_leave(&s->lock);
        return;
    }
    if (gateway_starts_with(u, "G ") || gateway_starts_with(u, "GO ")) {
        gateway_open_target(s, std::strchr(t, ' ') + 1, 1);
        return;
    }
    if (!std::strcmp(u, "M")) {
        gateway_show_menu(s);
        return;
    }
    if (gateway_starts_with(u, "W ")) {
        gateway_open_prefixed(s, "wiki:", t + 2);
        return;
    }
    int32_t n = gateway_number(t);
    // From here on the menu takes only numbers; anything else, paging letters included, shows the
    // menu again. Q, G, M and W were handled above and work in both modes.
    if (s->mode == GATEWAY_MENU) {
        if (n >= 1 && n <= GATEWAY_MENU_ITEMS) {
            const gateway_menu_item &item = gateway_menu[n - 1];
            gateway_open_target(s, item.target ? item.target : gateway_current_hosts()->*item.site, 1);
        } else {
            gateway_show_menu(s);
        }
        return;
    }
    if (!std::strcmp(u, "N") || *t == 0) {
        // On the last page top stays where it is and the same page is shown again, for an empty
        // line as well as for N.
        if (s->top + s->rows < s->line_count)
            s->top += s->rows;
        gateway_show_page(s);
    } else if (!std::strcmp(u, "B")) {
        if (s->history_top > 0) {
            // The entry stays in the history until the page it names has been fetched again.
            char *copy = strdup(s->history[s->history_top]);
            if (!copy)
                return;
            gateway_open_target(s, copy, 0);
            std::free(copy);
        } else {
            gateway_show_menu(s);
        }
    } else if (!std::strcmp(u, "P")) {
        // Stops at the first line, so P on page 1 shows page 1 again.
        s->top = s->top - s->rows > 0 ? s->top - s->rows : 0;
        gateway_show_page(s);
    } else if (n >= 1 && n <= s->link_count) {
        gateway_follow_link(s, n);
    } else {
        gateway_write_help(s);
    }
}

static void gateway_end_line(gateway_session *s)
{
    gateway_write(s, "\n");
    char line[GATEWAY_LINE_MAX + 1];
    std::memcpy(line, s->edit_line, static_cast<size_t>(s->edit_len));
    line[s->edit_len] = 0;
    // The line is copied and the editor emptied before executing, so the next byte starts a fresh
    // line whatever the command does.
    s->edit_len = 0;
    char *t = line;
    while (*t == ' ')
        t++;
    size_t len = std::strlen(t);
    while (len > 0 && t[len - 1] == ' ')
        t[--len] = 0;
    gateway_execute(s, t);
}

// The line being typed lives in the session, so it may arrive spread over several calls. Control
// bytes other than the two erase codes, CR and LF, and bytes above 126, are ignored without an
// echo.
void gateway_feed(gateway_session *s, const char *bytes, size_t count)
{
    for (size_t i = 0; i < count; i++) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c == 8 || c == 127) {
            if (s->edit_len > 0) {
                s->edit_len--;
                // Steps back, overwrites the character with a space and steps back again, which
                // erases it on the terminal.
                gateway_write(s, "\b \b");
            }
        } else if (c == 13 || c == 10) {
            // CR LF ends one line, not two. The LF clears after_cr, so a further LF counts as an
            // empty line of its own.
            bool second_half = c == 10 && s->edit_len == 0 && s->after_cr;
            s->after_cr = c == 13;
            if (!second_half)
                gateway_end_line(s);
        } else if (c >= 32 && c <= 126) {
            // Characters past the limit are dropped and not echoed, so the screen shows just what
            // will be executed.
            if (s->edit_len < GATEWAY_LINE_MAX) {
                s->edit_line[s->edit_len++] = static_cast<char>(c);
                char echo[2] = {static_cast<char>(c), 0};
                gateway_write(s, echo);
            }
        }
    }
}

void gateway_write_error(gateway_session *s, const char *message)
{
    // Sent on its own, since wrap_lines would drop a leading blank line. Nothing but the output is
    // changed, so a page shown before the error can still be used.
    gateway_write(s, "\n");
    text_buf text;
    text_init(&text);
    text_append(&text, "Error: ");
    text_append(&text, message);
    char **lines = nullptr;
    int32_t count = 0;
    wrap_lines(s, text.data, &lines, &count);
    text_free(&text);
    for (int32_t i = 0; i < count; i++) {
        gateway_write(s, lines[i]);
        gateway_write(s, "\n");
    }
    gateway_free_lines(lines, count);
    gateway_write(s, "#>");
}
