// The gateway's session record and the worker's side of it: the terminal (line editor, menu, pager, history)
// and the targets (web pages, encyclopedia articles, search, Hall of Fame) with their text tools. Only the
// gateway's own files and its tests include this; the modem uses link/gateway.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "link/gateway.h"
#include "link/text_buf.h"
#include "platform/thread.h"

enum gateway_mode : uint32_t {
    GATEWAY_MENU = 0,
    GATEWAY_PAGE = 1,
    GATEWAY_ASK_ADDRESS = 2,
    GATEWAY_ASK_WIKI = 3,
    GATEWAY_ASK_SEARCH = 4,
};

enum : int {
    GATEWAY_HISTORY_BACK = 32, // back entries kept behind the current page
    GATEWAY_LINE_MAX = 250, // characters a typed line holds
    GATEWAY_MENU_ITEMS = 7,
    GATEWAY_WRAP_STOP = 6000, // wrapping stops once this many lines exist (after the paragraph under way)
};

constexpr size_t gateway_hof_path_size = 1100;
constexpr size_t gateway_local_folder_size = 4096;
constexpr size_t gateway_address_size = 1024; // a page's address, as the fetch hands back its final address
constexpr size_t gateway_message_size = 160;

struct gateway_session {
    // Shared with the main thread, under `lock`.
    thread_lock lock;
    thread_handle *thread; // given up by gateway_close
    int32_t cols; // set before the worker starts, never changed
    int32_t rows;
    text_buf input; // bytes from the modem not yet taken by the worker
    text_buf output; // bytes for the modem not yet taken
    uint32_t hung_up; // 1 once the user said goodbye (set by the worker)
    uint32_t close_req; // 1 once the modem closed its side
    int32_t refs; // 2 at creation: the modem's and the worker's

    // The worker's alone.
    gateway_mode mode;
    char **lines; // the current page text, wrapped
    int32_t line_count;
    char **links; // link n is links[n - 1]
    int32_t link_count;
    uint32_t web_links; // 1 when the links came from a fetched page: only http and https ones are followed
    int32_t top; // index of the first line shown
    char *history[GATEWAY_HISTORY_BACK + 1]; // 0: the current page's address; 1..history_top: earlier, oldest first
    int32_t history_top;
    char edit_line[256];
    int32_t edit_len;
    uint32_t after_cr; // the last line ended with CR: one LF on an empty line is its second half
};

// The outside services, as the addresses the targets start from. One table of built-in defaults; tests point
// every entry at a server of their own.
struct gateway_hosts {
    const char *wiki_api; // the encyclopedia's API host, no trailing '/'
    const char *news_hn; // front page of the first news site
    const char *news_npr; // front page of the text-only radio news site
    const char *news_cnn; // front page of the lite news site
    const char *search; // the web search's host over plain HTTP, no trailing '/'
};

extern const gateway_hosts gateway_default_hosts;

// Replaces the table (null: the built-in defaults again). Only while no session exists.
void gateway_set_hosts(const gateway_hosts *hosts);
const gateway_hosts *gateway_current_hosts(void);

// The Hall of Fame path set with gateway_set_hof_file.
const char *gateway_hof_file(void);

// The folder set with gateway_set_local_folder ("" for none).
const char *gateway_local_folder(void);

// A session record without a worker, holding one reference (the caller's): the terminal runs on the calling
// thread. gateway_open builds on it. Null when out of memory.
gateway_session *gateway_new(int cols, int rows);

// Sessions created and not yet freed (by either side).
int gateway_sessions_alive(void);

// What the worker writes first: the banner and the menu.
void gateway_greet(gateway_session *s);

// Runs the line editor over `count` bytes of input, executing each line that ends.
void gateway_feed(gateway_session *s, const char *bytes, size_t count);

// Appends `text` to the output with every LF sent as CR LF.
void gateway_write(gateway_session *s, const char *text);

// Writes "Error: " and the message wrapped to the columns, each line ended, then the prompt "#>".
void gateway_write_error(gateway_session *s, const char *message);

void gateway_show_menu(gateway_session *s);
void gateway_show_page(gateway_session *s);

// Opens a target (a prompt keyword, "hof:", "wiki:" + title or an address) and shows its first page, or writes
// the error and keeps the page. `record` is 0 only for the back command: the page being left is then not
// recorded, and the back entry being returned to is taken off the history once the fetch has succeeded.
void gateway_open_target(gateway_session *s, const char *target, int record);

// Appends the target as it is opened: "hof:", "wiki:" titles and "http://", "https://" and "file://" addresses
// as they are (prefixes matched exactly, case included), anything else with "http://" in front.
void gateway_full_address(const char *target, text_buf *out);

// Appends `text` in form encoding: letters, digits and "-._~" as they are, a space as '+', every other byte as
// "%XX".
void url_encode_append(text_buf *buf, const char *text);

// Wraps `text` to the session's columns into a new array of heap lines (free each and the array with free()).
void wrap_lines(const gateway_session *s, const char *text, char ***lines, int32_t *count);
void gateway_free_lines(char **lines, int32_t count);

// Decodes the JSON string whose opening quote is at `p`, appending it to `buf` as UTF-8. Returns the position
// after the closing quote, or null when `p` does not hold a quote or the text ends inside the string.
const char *json_read_string(const char *p, text_buf *buf);
