// The virtual Hayes-style modem at the far end of the console's serial port: AT command mode, dialling a TCP
// host or the built-in web gateway, the online line with the "+++" escape and minimal telnet handling, and the
// delivery of everything it says into the core's serial receive queue. One instance, main thread only; it has
// no clock of its own and takes the time from the caller of modem_poll.
#pragma once

#include <cstddef>
#include <cstdint>

struct net_conn;
struct gateway_session;

enum modem_mode : int32_t {
    MODEM_COMMAND = 0,
    MODEM_DIALLING = 1,
    MODEM_ONLINE = 2,
};

enum : uint32_t {
    MODEM_CMD_LINE_SIZE = 256,
    MODEM_TARGET_SIZE = 256,
    MODEM_PHONEBOOK_SIZE = 2048,
    MODEM_RING_SIZE = 65536,
    MODEM_LINE_PENDING_SIZE = 8192,
    MODEM_STATUS_SIZE = 512,
    MODEM_DIAL_TIMEOUT_MS = 15000,
    MODEM_GUARD_MS = 1000,
    MODEM_CHUNK = 512,
    // Bytes read from a TCP host in one poll, whatever they turn out to be: telnet commands and
    // subnegotiations never reach the console, so without this bound a host sending nothing else would
    // keep a poll reading for as long as it liked. Far above what the console's UART can take in a frame.
    MODEM_READ_PER_POLL = 4096,
    MODEM_GATEWAY_COLS = 31,
    MODEM_GATEWAY_ROWS = 9,
};

// Telnet parser states.
enum : int32_t {
    TELNET_DATA = 0,
    TELNET_IAC = 1,
    TELNET_OPTION = 2,
    TELNET_SUB = 3,
    TELNET_SUB_IAC = 4,
};

struct modem_state {
    int32_t mode; // a modem_mode
    int32_t echo; // E flag
    int32_t verbose; // V flag: result codes as words
    int32_t quiet; // Q flag: no result codes at all
    char cmd_line[MODEM_CMD_LINE_SIZE]; // the line being typed, not terminated while typing
    int32_t cmd_len; // 0 to 255
    char default_target[MODEM_TARGET_SIZE];
    char phonebook[MODEM_PHONEBOOK_SIZE];
    net_conn *tcp_conn;
    gateway_session *session;
    uint32_t dial_started_ms;
    uint8_t console_ring[MODEM_RING_SIZE]; // holds at most 65,535 bytes
    uint32_t console_ring_read;
    uint32_t console_ring_write;
    uint8_t line_pending[MODEM_LINE_PENDING_SIZE]; // console bytes for the line, 0xFF doubled
    uint32_t line_pending_len;
    uint32_t last_tx_ms;
    int32_t plus_count; // '+' of a possible escape, counted
    uint32_t last_poll_ms;
    int32_t telnet_state;
    uint8_t telnet_cmd;
    char status[MODEM_STATUS_SIZE];
    int32_t log_enabled;
    // The '+' of the current run that really sit at the end of line_pending: a '+' typed while the buffer is
    // full is counted but not stored, and the escape must never take real data in its place.
    int32_t plus_stored;
    // The target of the TCP dial under way, for the status line of a dial that fails while the host name is
    // still being looked up.
    char dial_target[MODEM_TARGET_SIZE];
};

// Zeroes the modem; echo and word results on, quiet off; the default dial target ("builtin" when null or
// empty, at most 255 characters) and the phone book ("" when null, at most 2,047). PONDREL_MODEM_LOG switches
// on the "[modem] " lines on standard error. Returns what net_startup gives (callers may ignore it).
int modem_init(const char *default_target, const char *phonebook);

// The serial transmit callback: one byte the console sent. The user data is not used.
void modem_tx_byte(uint8_t byte, void *user);

// One step of the line side, with the caller's milliseconds (differences taken modulo 2^32): dial completion
// and time-out, the escape, gateway and TCP traffic, and delivery into the core's serial receive queue.
void modem_poll(uint32_t now_ms);

// The status line for a window title, or null until the first status was written.
const char *modem_status_text(void);

// Closes a held TCP connection or gateway session; everything else stays as it is.
void modem_shutdown(void);

// The modem's state block, for the front ends and the tests to look at.
modem_state *modem_state_block(void);
