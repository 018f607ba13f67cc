#include "link/weblink.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "core/console.h"
#include "core/images.h"
#include "link/hof.h"

namespace {

struct weblink_state {
    char prefix[WEBLINK_PREFIX_SIZE]; // Hall of Fame prefix; reset keeps it
    uint32_t phase; // weblink_phase
    uint32_t now; // last tick's time, also printed in log lines
    uint32_t phase_start; // when the current phase's wait began
    uint32_t last_send; // when the last message went out (START repeat)
    uint8_t rx[WEBLINK_RX_SIZE]; // bytes from the console since the last send
    uint64_t rx_count;
    int32_t retries; // failed table reads in this session
    uint32_t sessions; // reset keeps it
    int32_t result; // rows saved, -1 log not written, -2 checksum mismatch
    int32_t acknowledged; // the cartridge has acknowledged the text message
    char status[WEBLINK_STATUS_SIZE];
    char last_result[WEBLINK_STATUS_SIZE]; // the last done line, shown while waiting again
};

weblink_state wl;

// The prefix given at start-up did not fit: nothing is saved rather than saving under a cut
// prefix, which would name some other file. Outside the block, like the prefix it belongs to.
bool wl_prefix_refused;

// The receiver bit of the previous tick; -1 until the first tick, so that tick always logs
// it. Neither init nor reset clears it.
int wl_receiver_memo = -1;

const weblink_console wl_core_console = {serial_control, serial_rx_push};
weblink_console wl_console = wl_core_console;

const char text_not_written[] = "COULD NOT WRITE THE HALL OF FAME FILE";
const char text_no_new[] = "HALL OF FAME CHECKED - NO NEW SCORES";

__attribute__((format(printf, 1, 2))) void weblink_log(const char *fmt, ...)
{
    // Looked up per line, so the log can be switched on while the program runs.
    if (!std::getenv("PONDREL_WEBLINK_LOG"))
        return;
    char line[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    std::fprintf(stderr, "[weblink %6u] %s\n", wl.now, line);
}

void enter(weblink_phase phase)
{
    wl.phase = phase;
    wl.phase_start = wl.now;
}

// Every message empties the receive buffer first: the answer is expected at its start.
void send(const uint8_t *bytes, size_t count)
{
    wl.rx_count = 0;
    wl.last_send = wl.now;
    wl_console.push(bytes, count);
}

void send_command(uint8_t command, bool logged)
{
    const uint8_t message[2] = {command, static_cast<uint8_t>(~command)};
    send(message, sizeof message);
    if (logged)
        weblink_log("send %02X %02X", message[0], message[1]);
}

bool received(uint8_t command)
{
    return wl.rx_count >= 2 && wl.rx[0] == command && wl.rx[1] == static_cast<uint8_t>(~command);
}

// The complement of the low byte of the sum, so that a whole message sums to 0xFF.
uint8_t checksum(const uint8_t *bytes, size_t count)
{
    unsigned sum = 0;
    for (size_t i = 0; i < count; i++)
        sum += bytes[i];
    return static_cast<uint8_t>(~sum);
}

void fail_attempt(void)
{
    if (wl.retries++ < WEBLINK_MAX_ATTEMPTS - 1) {
        enter(WEBLINK_WAITING_FOR_START);
        send_command(0x01, true);
    } else {
        weblink_log("giving up");
        enter(WEBLINK_FAILED);
        wl.rx_count = 0;
    }
}

void send_text_message(const char *text)
{
    char laid_out[WEBLINK_LAYOUT_MAX + 1];
    size_t length = weblink_layout_text(text, laid_out);
    if (length > WEBLINK_TEXT_MAX)
        length = WEBLINK_TEXT_MAX;
    uint8_t message[WEBLINK_TEXT_MAX + 4];
    message[0] = 0x0B;
    message[1] = 0xF4;
    std::memcpy(message + 2, laid_out, length);
    message[2 + length] = 0x01;
    message[3 + length] = checksum(message, 3 + length);
    send(message, length + 4);
    weblink_log("send text \"%s\"", laid_out);
}

void take_table(void)
{
    const uint8_t expected = checksum(wl.rx, WEBLINK_TABLE_REPLY - 1);
    const uint8_t got = wl.rx[WEBLINK_TABLE_REPLY - 1];
    if (got != expected) {
        weblink_log("table checksum %02X, expected %02X", got, expected);
        wl.result = -2;
        fail_attempt();
        return;
    }
    wl.result = wl_prefix_refused ? -1 : hof_save_table(wl.prefix, wl.rx + 2, static_cast<int64_t>(std::time(nullptr)));
    weblink_log("table received, %d new or changed record(s)", wl.result);

    char text[128];
    if (wl.result < 0)
        std::snprintf(text, sizeof text, "%s", text_not_written);
    else if (wl.result == 0)
        std::snprintf(text, sizeof text, "%s", text_no_new);
    else
        std::snprintf(text, sizeof text, "%d SCORE%s SAVED TO THE PONDREL HALL OF FAME!", wl.result,
                      wl.result == 1 ? "" : "S");
    enter(WEBLINK_SAVING);
    wl.acknowledged = 0;
    send_text_message(text);
}

void read_scores(uint32_t elapsed)
{
    if (wl.rx_count < 2) {
        if (elapsed > WEBLINK_READ_TIMEOUT_MS)
            fail_attempt();
    } else if (wl.rx[0] != 0x06 || wl.rx[1] != 0xF9) {
        // A wrong reply cannot become right by waiting.
        weblink_log("unexpected reply %02X %02X", wl.rx[0], wl.rx[1]);
        fail_attempt();
    } else if (wl.rx_count < WEBLINK_TABLE_REPLY) {
        if (elapsed > WEBLINK_READ_TIMEOUT_MS)
            fail_attempt();
    } else {
        take_table();
    }
}

void set_status(void)
{
    switch (wl.phase) {
    case WEBLINK_WAITING_FOR_START:
        std::snprintf(wl.status, sizeof wl.status, "%s",
                      wl.last_result[0] ? wl.last_result : "Web Link: waiting for START");
        break;
    case WEBLINK_READING_SCORES: std::snprintf(wl.status, sizeof wl.status, "Web Link: reading scores"); break;
    case WEBLINK_SAVING:
    case WEBLINK_ENDING: std::snprintf(wl.status, sizeof wl.status, "Web Link: saving"); break;
    case WEBLINK_DONE:
        // A log that could not be written must not read as an upload with nothing new in it.
        if (wl.result > 0)
            std::snprintf(wl.status, sizeof wl.status, "Web Link: %d score%s saved to the Hall of Fame", wl.result,
                          wl.result == 1 ? "" : "s");
        else if (wl.result < 0)
            std::snprintf(wl.status, sizeof wl.status, "Web Link: could not write the Hall of Fame file");
        else
            std::snprintf(wl.status, sizeof wl.status, "Web Link: no new scores");
        std::memcpy(wl.last_result, wl.status, sizeof wl.last_result);
        break;
    case WEBLINK_FAILED: std::snprintf(wl.status, sizeof wl.status, "Web Link: link failed"); break;
    default: wl.status[0] = '\0'; break;
    }
}

} // namespace

void weblink_set_console(const weblink_console *console)
{
    wl_console = console ? *console : wl_core_console;
}

int weblink_cartridge_present(void)
{
    char title[16];
    cart_get_title(0, title, sizeof title);
    return std::strcmp(title, "PCConnect") == 0 ? 1 : 0;
}

int weblink_init(const char *dir)
{
    std::memset(&wl, 0, sizeof wl);
    if (!dir)
        dir = "";
    wl_prefix_refused = std::strlen(dir) >= sizeof wl.prefix;
    if (wl_prefix_refused)
        return -1;
    std::memcpy(wl.prefix, dir, std::strlen(dir) + 1);
    return 0;
}

void weblink_reset(void)
{
    const uint32_t sessions = wl.sessions;
    std::memset(reinterpret_cast<char *>(&wl) + sizeof wl.prefix, 0, sizeof wl - sizeof wl.prefix);
    wl.sessions = sessions;
}

void weblink_tx_byte(uint8_t byte, void *user)
{
    (void)user;
    if (wl.rx_count < WEBLINK_RX_SIZE)
        wl.rx[wl.rx_count++] = byte;
}

void weblink_tick(uint32_t now_ms)
{
    wl.now = now_ms;
    const bool receiver = (wl_console.control() & 0x08) != 0;
    if (static_cast<int>(receiver) != wl_receiver_memo) {
        weblink_log("receiver %s (URTC=%02X)", receiver ? "on" : "off", wl_console.control());
        wl_receiver_memo = receiver;
    }
    // Unsigned, so a clock that wraps still gives the right interval.
    const uint32_t elapsed = now_ms - wl.phase_start;

    switch (wl.phase) {
    case WEBLINK_IDLE:
        if (receiver) {
            enter(WEBLINK_RECEIVER_ON);
            wl.rx_count = 0;
            wl.retries = 0;
        }
        wl.status[0] = '\0';
        return;
    case WEBLINK_RECEIVER_ON:
        if (!receiver) {
            enter(WEBLINK_IDLE);
            wl.rx_count = 0;
        } else if (elapsed > WEBLINK_RECEIVER_SETTLE_MS) {
            enter(WEBLINK_WAITING_FOR_START);
            send_command(0x01, true);
        }
        break;
    case WEBLINK_WAITING_FOR_START:
        if (received(0x02)) {
            weblink_log("link established");
            enter(WEBLINK_READING_SCORES);
            send_command(0x05, true);
        } else if (!receiver) {
            enter(WEBLINK_IDLE);
            wl.rx_count = 0;
        } else if (now_ms - wl.last_send > WEBLINK_START_REPEAT_MS) {
            // No time-out here: the cartridge waits for its user to press START.
            send_command(0x01, false);
        }
        break;
    case WEBLINK_READING_SCORES: read_scores(elapsed); break;
    case WEBLINK_SAVING:
        if (received(0x0C) && !wl.acknowledged) {
            // The cartridge now shows the text; give its user time to read it.
            wl.acknowledged = 1;
            wl.phase_start = now_ms;
        } else if ((wl.acknowledged && elapsed > WEBLINK_SHOW_TEXT_MS) ||
                   (!wl.acknowledged && elapsed > WEBLINK_ACK_TIMEOUT_MS)) {
            wl.acknowledged = 0;
            enter(WEBLINK_ENDING);
            send_command(0x03, true);
        }
        break;
    case WEBLINK_ENDING:
        if (received(0x04) || elapsed > WEBLINK_END_TIMEOUT_MS) {
            if (wl.result >= 0)
                wl.sessions++;
            weblink_log("link terminated");
            enter(WEBLINK_DONE);
            wl.rx_count = 0;
        }
        break;
    case WEBLINK_DONE:
    case WEBLINK_FAILED:
    default:
        if (!receiver) {
            enter(WEBLINK_IDLE);
            wl.rx_count = 0;
        } else if (elapsed > WEBLINK_RESTART_MS) {
            wl.retries = 0;
            enter(WEBLINK_WAITING_FOR_START);
            send_command(0x01, true);
        }
        break;
    }
    set_status();
}

const char *weblink_status_text(void)
{
    return wl.status[0] ? wl.status : nullptr;
}

uint32_t weblink_sessions(void)
{
    return wl.sessions;
}

size_t weblink_layout_text(const char *text, char *out)
{
    size_t length = 0;
    unsigned column = 0;
    const char *p = text ? text : "";
    for (;;) {
        while (*p == ' ')
            p++;
        size_t word = 0;
        while (p[word] && p[word] != ' ')
            word++;
        if (word == 0)
            break;
        if (column != 0) {
            if (column + 1 + word <= WEBLINK_TEXT_COLUMNS) {
                out[length++] = ' ';
                column++;
            } else {
                // Pad the row so that the word starts the next one.
                size_t pad = WEBLINK_TEXT_COLUMNS - column;
                if (pad > WEBLINK_LAYOUT_MAX - length)
                    pad = WEBLINK_LAYOUT_MAX - length;
                std::memset(out + length, ' ', pad);
                length += pad;
                column = 0;
            }
        }
        if (length >= WEBLINK_LAYOUT_MAX)
            break;
        for (size_t i = 0; i < word && length < WEBLINK_LAYOUT_MAX; i++) {
            out[length++] = p[i];
            column = (column + 1) % WEBLINK_TEXT_COLUMNS;
        }
        p += word;
        if (*p == '\0' || length >= WEBLINK_LAYOUT_MAX)
            break;
    }
    out[length] = '\0';
    return length;
}
