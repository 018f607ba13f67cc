// The Web Link: the PC side of the score upload that the "PCConnect" cartridge runs over the
// serial port. The module asks the cartridge for START, reads its 640-byte score table,
// saves it into the Hall of Fame (link/hof.h), answers with a short text for the cartridge
// to show, ends the link, and keeps a one-line status text for the window title.
//
// Use, all on the thread that runs the console's frames:
//   weblink_init(prefix)                       once at start-up (the Hall of Fame prefix)
//   weblink_cartridge_present()                after each cartridge load: 1 = make it the peer
//   weblink_reset()                            at each cartridge load (desktop program)
//   console_set_serial_tx(weblink_tx_byte, 0)  while the Web Link is the peer
//   weblink_tick(now_ms)                       once per frame or loop pass, emulated milliseconds
//   weblink_status_text()                      null, or the line for the window title
// Nothing needs releasing at exit: the module holds no heap memory, file or thread.
//
// Every exchange is started by the PC: a two-byte message (a command byte and its bitwise
// complement), or a framed text message; the cartridge's answer is expected at the start of
// the receive buffer, which is emptied just before each message the PC sends.
//
// PONDREL_WEBLINK_LOG (any value) sends a debug line per event to standard error.
#pragma once

#include <cstddef>
#include <cstdint>

enum weblink_phase : uint32_t {
    WEBLINK_IDLE = 0,
    WEBLINK_RECEIVER_ON = 1,
    WEBLINK_WAITING_FOR_START = 2,
    WEBLINK_READING_SCORES = 3,
    WEBLINK_SAVING = 4, // text message sent, waiting for its acknowledgement
    WEBLINK_ENDING = 5,
    WEBLINK_DONE = 6,
    WEBLINK_FAILED = 7,
};

enum : int {
    WEBLINK_PREFIX_SIZE = 1024,
    WEBLINK_RX_SIZE = 1024,
    WEBLINK_STATUS_SIZE = 96,
    WEBLINK_TEXT_COLUMNS = 25, // the cartridge's rows; no line breaks are sent
    WEBLINK_LAYOUT_MAX = 255, // characters of a laid-out text
    WEBLINK_TEXT_MAX = 250, // text bytes of one message
    WEBLINK_TABLE_REPLY = 643, // 06 F9, the 640-byte table, checksum
    WEBLINK_MAX_ATTEMPTS = 3, // table reads per session
};

// Intervals in milliseconds; each is waited out when the time since its start is above it.
enum : uint32_t {
    WEBLINK_RECEIVER_SETTLE_MS = 500, // receiver on, before the first START request
    WEBLINK_START_REPEAT_MS = 2000, // START request repeated while unanswered
    WEBLINK_READ_TIMEOUT_MS = 5000, // score table
    WEBLINK_ACK_TIMEOUT_MS = 3000, // acknowledgement of the text message
    WEBLINK_SHOW_TEXT_MS = 5000, // after the acknowledgement, before the end of link
    WEBLINK_END_TIMEOUT_MS = 3000, // confirmation of the end of link
    WEBLINK_RESTART_MS = 4000, // done or failed, receiver still on: a new session
};

// The console side of the link: the UART control register (bit 3 = receiver enabled) and the
// serial receive queue. The core's own functions unless a test puts others in place.
struct weblink_console {
    uint8_t (*control)(void);
    size_t (*push)(const uint8_t *bytes, size_t count);
};
// Null puts the core's functions back.
void weblink_set_console(const weblink_console *console);

// 1 when the slot-0 cartridge's header title is exactly "PCConnect".
int weblink_cartridge_present(void);

// Zeroes the whole state, the session count included, and keeps dir (null counts as "") as the
// Hall of Fame prefix, prepended unchanged to the file names. A prefix of more than 1,023
// characters is not kept cut (that would name some other file): the module then saves nothing,
// answers every upload with the could-not-write text, and this returns -1; else 0.
int weblink_init(const char *dir);

// Back to idle with everything cleared except the prefix and the session count.
void weblink_reset(void);

// Serial transmit callback: one byte that the console sent. user is ignored.
void weblink_tx_byte(uint8_t byte, void *user);

// One protocol step at the caller's millisecond clock (may wrap at 32 bits).
void weblink_tick(uint32_t now_ms);

// The status line, or null while there is none.
const char *weblink_status_text(void);

// Sessions that ended with a save that did not fail.
uint32_t weblink_sessions(void);

// Lays text out for the cartridge's 25-column rows into out (at least 256 bytes): words are
// separated by one space, a word that does not fit the rest of a row moves to the next by
// padding the row with spaces, and a word longer than a row runs on into the next. At most
// 255 characters. Returns the length.
size_t weblink_layout_text(const char *text, char *out);
