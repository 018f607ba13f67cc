// The virtual modem: command mode, dialling and result codes, then the online line with its escape, telnet
// handling and delivery to the console.
#include "link/modem.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/console.h"
#include "link/gateway.h"
#include "platform/tcp.h"

namespace {

// Turns the bytes the console sends into modem commands or line data, and gathers what the modem
// and the remote end say into a ring that feeds the console's serial input. One state block is
// driven from two sides: modem_tx_byte takes single bytes and acts by mode, while modem_poll moves
// dialling, escape, line traffic and delivery forward. Outgoing line data waits in line_pending
// between the two, and incoming data waits in console_ring. Time enters through modem_poll alone,
// so byte handling works with the time of the last poll.
modem_state modem;

const char WORD_OK[] = "OK";
const char WORD_CONNECT[] = "CONNECT 9600";
const char WORD_NO_CARRIER[] = "NO CARRIER";
const char IDENTIFICATION[] = "\r\npondrel virtual m";

// Telnet command bytes and two option numbers. WILL, WONT, DO and DONT are the consecutive values
// 0xFB to 0xFE, which telnet_byte relies on to recognise them with a single comparison.
enum : uint8_t {
    IAC = 0xFF,
    DONT = 0xFE,
    DO = 0xFD,
    WONT = 0xFC,
    WILL = 0xFB,
    SB = 0xFA,
    SE = 0xF0,
    OPT_ECHO = 1,
    OPT_SUPPRESS_GO_AHEAD = 3,
};

// Dialled numbers keep digits, '*' and '#', at most this many.
constexpr size_t NUMBER_MAX = 127;
// Ports are read with saturation: anything this large is refused by the TCP client, never wrapped.
constexpr unsigned PORT_SATURATED = 4294967295u;

void modem_log(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Writes nothing until modem_init has found the environment variable, because the flag lives in
// the zeroed state block.
void modem_log(const char *format, ...)
{
    if (!modem.log_enabled)
        return;
    std::fputs("[modem] ", stderr);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
}

void set_status(const char *format, ...) __attribute__((format(printf, 1, 2)));
void set_status(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::vsnprintf(modem.status, sizeof modem.status, format, args);
    va_end(args);
}

// One slot of the ring stays unused, so that equal indices can mean empty and nothing else. Full
// is therefore 65,535 bytes. The mask works as a modulo because MODEM_RING_SIZE is a power of two.
bool ring_full(void)
{
    return ((modem.console_ring_write + 1) & (MODEM_RING_SIZE - 1)) == modem.console_ring_read;
}

uint32_t ring_used(void)
{
    // The unsigned subtraction and the mask give the right count across the wrap: with write at 10
    // and read at 65,530 the result is 16.
    return (modem.console_ring_write - modem.console_ring_read) & (MODEM_RING_SIZE - 1);
}

// The extra 1 is the slot that ring_full keeps empty, so a caller that sees room for n bytes here
// can put n bytes without losing one.
uint32_t ring_free(void)
{
    return MODEM_RING_SIZE - 1 - ring_used();
}

// Puts bytes into the ring one at a time and stops at full: the rest is dropped.
void ring_put(const void *data, size_t count)
{
    const uint8_t *bytes = static_cast<const uint8_t *>(data);
    for (size_t i = 0; i < count; i++) {
        if (ring_full())
            return;
        modem.console_ring[modem.console_ring_write] = bytes[i];
        modem.console_ring_write = (modem.console_ring_write + 1) & (MODEM_RING_SIZE - 1);
    }
}

void ring_put_byte(uint8_t byte)
{
    ring_put(&byte, 1);
}

// A line counts as held in command mode too, after the escape, and while a TCP dial is still under
// way.
bool line_held(void)
{
    return modem.tcp_conn || modem.session;
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

bool is_letter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char upper(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

const char *skip_digits(const char *p)
{
    while (is_digit(*p))
        p++;
    return p;
}

// Copies at most max characters of text (stopping at its end or at stop, when given) into out, terminated.
void copy_cut(char *out, const char *text, size_t max, char stop = 0)
{
    // The terminator may land at out[max], so out needs max + 1 bytes; callers pass their buffer
    // size less 1.
    size_t n = 0;
    while (text[n] && n < max && (stop == 0 || text[n] != stop)) {
        out[n] = text[n];
        n++;
    }
    out[n] = 0;
}

// The digits, '*' and '#' of text up to end (or its terminator), at most NUMBER_MAX of them.
void filter_number(const char *text, const char *end, char out[NUMBER_MAX + 1])
{
    size_t n = 0;
    for (const char *p = text; *p && (!end || p < end) && n < NUMBER_MAX; p++)
        if (is_digit(*p) || *p == '*' || *p == '#')
            out[n++] = *p;
    out[n] = 0;
}

// The decimal number of the leading digits of text, saturating instead of overflowing; 0 without digits.
unsigned read_port(const char *text)
{
    unsigned long long value = 0;
    for (const char *p = text; is_digit(*p); p++) {
        value = value * 10 + static_cast<unsigned>(*p - '0');
        // Checking after each digit keeps value below 2^32 before the next multiplication, so the
        // 64-bit sum cannot overflow however many digits follow.
        if (value >= PORT_SATURATED)
            return PORT_SATURATED;
    }
    return static_cast<unsigned>(value);
}

// ---- shared by command mode and the line side

void modem_result(const char *word, int number)
{
    if (modem.quiet)
        return;
    char text[64];
    if (modem.verbose)
        std::snprintf(text, sizeof text, "\r\n%s\r\n", word);
    else
        std::snprintf(text, sizeof text, "%d\r", number);
    ring_put(text, std::strlen(text));
    modem_log("-> %s\n", word);
}

// Ends whichever line is held and returns to command mode without a result code; callers report
// one where it is due. Data still waiting for the line is discarded, and plus_stored goes to 0
// with it because it counts bytes at the end of that buffer. The console ring is left alone, so
// text already received still reaches the console.
void modem_hang_up(void)
{
    if (modem.tcp_conn) {
        net_close(modem.tcp_conn);
        modem.tcp_conn = nullptr;
    }
    if (modem.session) {
        gateway_close(modem.session);
        modem.session = nullptr;
    }
    modem.mode = MODEM_COMMAND;
    modem.line_pending_len = 0;
    modem.telnet_state = TELNET_DATA;
    modem.plus_stored = 0;
}

void result_ok(void)
{
    modem_result(WORD_OK, 0);
}
void result_connect(void)
{
    modem_result(WORD_CONNECT, 1);
}
void result_no_carrier(void)
{
    modem_result(WORD_NO_CARRIER, 3);
}

// Picks the target of a dial: the phone book entry of the dialled number, else an address typed in place of a
// number, else the default target.
void choose_target(const char *dial_text, char target[MODEM_TARGET_SIZE])
{
    char number[NUMBER_MAX + 1];
    filter_number(dial_text, nullptr, number);

    // Both sides are reduced to digits, '*' and '#' before comparing, so an entry
    // "555-1234=example.com:23" matches a dial of "5551234". Entries are separated by commas, one
    // without '=' is passed over, and the first match wins.
    const char *entry = modem.phonebook;
    while (*entry) {
        const char *end = std::strchr(entry, ',');
        if (!end)
            end = entry + std::strlen(entry);
        const char *equals = static_cast<const char *>(std::memchr(entry, '=', static_cast<size_t>(end - entry)));
        if (equals) {
            char entry_number[NUMBER_MAX + 1];
            filter_number(entry, equals, entry_number);
            if (std::strcmp(entry_number, number) == 0) {
                copy_cut(target, equals + 1, MODEM_TARGET_SIZE - 1, ',');
                return;
            }
        }
        // At the last entry this stays on the terminator, which ends the loop instead of stepping
        // past it.
        entry = *end ? end + 1 : end;
    }

    // A dot or a colon marks the text as an address. This comes after the phone book, so a
    // matching entry takes precedence over the typed text.
    if (std::strpbrk(dial_text, ".:")) {
        copy_cut(target, dial_text, MODEM_TARGET_SIZE - 1);
        size_t n = std::strlen(target);
        while (n > 0 && target[n - 1] == ' ')
            target[--n] = 0;
        return;
    }
    copy_cut(target, modem.default_target, MODEM_TARGET_SIZE - 1);
}

// A dial that the TCP client refused, at once or once the host's name had been looked up.
void dial_failed(const char *message, const char *target)
{
    modem_log("%s\n", message);
    set_status("modem: %s (%s)", message, target);
    result_no_carrier();
}

// Starts a TCP dial to "host" or "host:port", with port 23, telnet's own, when there is no colon.
// A successful start gives no result code yet: poll_dial reports the outcome later.
void dial_tcp(const char *target)
{
    char host[MODEM_TARGET_SIZE];
    unsigned port = 23;
    const char *colon = std::strrchr(target, ':');
    if (colon) {
        const size_t n = static_cast<size_t>(colon - target);
        std::memcpy(host, target, n);
        host[n] = 0;
        port = read_port(colon + 1);
    } else {
        copy_cut(host, target, MODEM_TARGET_SIZE - 1);
    }
    // An empty host (":23") or a port that reads as 0 ("host:" or "host:0") ends here without a
    // connection attempt.
    if (host[0] == 0 || port == 0) {
        result_no_carrier();
        return;
    }
    char message[128];
    message[0] = 0;
    net_conn *conn = net_connect(host, port, message, sizeof message);
    if (conn) {
        modem.tcp_conn = conn;
        modem.mode = MODEM_DIALLING;
        // The time-out is measured from the last poll, the most recent time the modem knows.
        modem.dial_started_ms = modem.last_poll_ms;
        copy_cut(modem.dial_target, target, MODEM_TARGET_SIZE - 1);
        set_status("modem: dialling %s", target);
        return;
    }
    dial_failed(message, target);
}

// D: hangs up a held line, picks the target and dials it. p is the text after the D.
void dial(const char *p)
{
    // Releasing the old line first means that a connection and a gateway session are never held
    // together.
    if (line_held())
        modem_hang_up();
    // One leading T or P, the tone or pulse choice of a Hayes dial command, is dropped, then the
    // spaces, so "DT 5551234" dials "5551234".
    if (*p == 'T' || *p == 't' || *p == 'P' || *p == 'p')
        p++;
    while (*p == ' ')
        p++;

    char target[MODEM_TARGET_SIZE];
    choose_target(p, target);
    modem_log("dial '%s' -> %s\n", p, target);

    // The gateway opens at once, so this path goes straight online and skips MODEM_DIALLING.
    if (std::strcmp(target, "builtin") == 0 || std::strcmp(target, "BUILTIN") == 0) {
        gateway_session *session = gateway_open(MODEM_GATEWAY_COLS, MODEM_GATEWAY_ROWS);
        if (!session) {
            result_no_carrier();
            return;
        }
        modem.session = session;
        modem.mode = MODEM_ONLINE;
        result_connect();
        set_status("modem: online (built-in web gateway)");
        return;
    }
    dial_tcp(target);
}

// Runs the typed line as a chain of commands in one pass and answers with a single OK at the end.
// D, and O with a held line, return early because they bring their own result. "ATE0V1" turns echo
// off, selects word results, then answers OK.
void execute_line(void)
{
    // command_byte stops storing at 255 characters, so the terminator always fits in the 256-byte
    // buffer.
    modem.cmd_line[modem.cmd_len] = 0;
    const char *p = modem.cmd_line;
    while (*p == ' ')
        p++;
    // A line that does not start with AT gets no answer. This also absorbs the empty line that a
    // line feed makes after a carriage return.
    if ((p[0] != 'A' && p[0] != 'a') || (p[1] != 'T' && p[1] != 't'))
        return;
    p += 2;
    modem_log("AT%s\n", p);

    while (*p) {
        const char c = upper(*p);
        switch (c) {
        case ' ': p++; break;
        // The rest of the line belongs to the number or address, so nothing after D is read as a
        // command.
        case 'D': dial(p + 1); return;
        case 'E':
            // Without a digit E means off, as does Q below, while V without a digit means on. One
            // digit at most is consumed.
            modem.echo = p[1] == '1';
            p += is_digit(p[1]) ? 2 : 1;
            break;
        case 'H':
            if (line_held())
                modem_hang_up();
            p = skip_digits(p + 1);
            break;
        case 'I':
            ring_put(IDENTIFICATION, std::strlen(IDENTIFICATION));
            p = skip_digits(p + 1);
            break;
        case 'O':
            p++;
            if (line_held()) {
                modem.mode = MODEM_ONLINE;
                result_connect();
                return;
            }
            break;
        case 'Q':
            modem.quiet = p[1] == '1';
            p += is_digit(p[1]) ? 2 : 1;
            break;
        case 'S':
            // Register settings are skipped and not stored: for "S0=1" everything up to the next
            // letter, space or end is passed over.
            p++;
            while (*p && !is_letter(*p) && *p != ' ')
                p++;
            break;
        case 'V':
            modem.verbose = p[1] != '0';
            p += is_digit(p[1]) ? 2 : 1;
            break;
        case 'Z':
            // Z restores these three flags only; a held line stays up.
            modem.echo = 1;
            modem.verbose = 1;
            modem.quiet = 0;
            p = skip_digits(p + 1);
            break;
        case '%':
        case '&':
        case '\\':
            p++;
            // These prefixes take a second character, as in "&K3". The check keeps p from stepping
            // over the terminator when the prefix ends the line.
            if (*p)
                p++;
            p = skip_digits(p);
            break;
        // An unhandled command is skipped with its digits and does not fail the line, so "ATX4M0"
        // answers OK.
        default: p = skip_digits(p + 1); break;
        }
    }
    result_ok();
}

void command_byte(uint8_t byte)
{
    // The echo goes out before the byte is acted on, so the carriage return that ends "ATE0" is
    // still echoed and stands ahead of the result.
    if (modem.echo)
        ring_put_byte(byte);
    if (byte == 8 || byte == 127) {
        if (modem.cmd_len > 0)
            modem.cmd_len--;
    } else if (byte == 13 || byte == 10) {
        execute_line();
        modem.cmd_len = 0;
    } else if (modem.cmd_len <= 254) {
        modem.cmd_line[modem.cmd_len++] = static_cast<char>(byte);
    }
}

// Queues one console byte for the line and tracks a possible "+++". A run of '+' starts counting
// only after more than MODEM_GUARD_MS of silence, so "+++" in the middle of flowing data is plain
// data. The silence test must come before last_tx_ms is renewed, or the gap would always read as
// 0.
void online_byte(uint8_t byte)
{
    if (byte == '+') {
        if (modem.plus_count > 0)
            modem.plus_count++;
        else if (modem.last_poll_ms - modem.last_tx_ms > MODEM_GUARD_MS)
            modem.plus_count = 1;
    } else {
        modem.plus_count = 0;
    }
    if (modem.plus_count == 0)
        modem.plus_stored = 0;
    modem.last_tx_ms = modem.last_poll_ms;

    // Room for two bytes is required, because 0xFF is stored twice. Past that the byte is dropped,
    // although a '+' has already been counted.
    if (modem.line_pending_len > MODEM_LINE_PENDING_SIZE - 2)
        return;
    modem.line_pending[modem.line_pending_len++] = byte;
    if (byte == 0xFF)
        modem.line_pending[modem.line_pending_len++] = byte;
    else if (modem.plus_count > 0)
        modem.plus_stored++;
}

// Bytes at the end of line_pending that are held back as a possible escape: only '+' really stored there.
uint32_t held_bytes(void)
{
    if (modem.plus_count <= 0)
        return 0;
    const int32_t held = modem.plus_count < modem.plus_stored ? modem.plus_count : modem.plus_stored;
    return static_cast<uint32_t>(held);
}

// Removes bytes that have been passed on; count must not exceed line_pending_len. The regions
// overlap, hence memmove.
void drop_pending_front(uint32_t count)
{
    std::memmove(modem.line_pending, modem.line_pending + count, modem.line_pending_len - count);
    modem.line_pending_len -= count;
}

void telnet_reply(uint8_t command, uint8_t option)
{
    const uint8_t reply[3] = {IAC, command, option};
    (void)net_send(modem.tcp_conn, reply, 3);
}

// Takes one byte from the host, passing data to the console and swallowing telnet commands. The
// state is kept in the modem, so a command split between two reads is still understood. Each call
// puts at most one byte into the ring, which poll_tcp counts on.
void telnet_byte(uint8_t b)
{
    switch (modem.telnet_state) {
    case TELNET_DATA:
        if (b == IAC)
            modem.telnet_state = TELNET_IAC;
        else
            ring_put_byte(b);
        break;
    case TELNET_IAC:
        if (b == IAC) {
            ring_put_byte(IAC);
            modem.telnet_state = TELNET_DATA;
        } else if (b >= WILL) {
            modem.telnet_cmd = b;
            modem.telnet_state = TELNET_OPTION;
        } else if (b == SB) {
            modem.telnet_state = TELNET_SUB;
        } else {
            modem.telnet_state = TELNET_DATA;
        }
        break;
    case TELNET_OPTION:
        // Every option asked of us is refused; of the host's offers only echo and suppress-go-ahead are taken.
        if (modem.telnet_cmd == DO)
            telnet_reply(WONT, b);
        else if (modem.telnet_cmd == WILL)
            telnet_reply((b == OPT_ECHO || b == OPT_SUPPRESS_GO_AHEAD) ? DO : DONT, b);
        modem.telnet_state = TELNET_DATA;
        break;
    case TELNET_SUB:
        if (b == IAC)
            modem.telnet_state = TELNET_SUB_IAC;
        break;
    // Inside a subnegotiation only IAC SE ends it; after IAC any other byte, a doubled 0xFF
    // included, leads back to skipping.
    default: modem.telnet_state = b == SE ? TELNET_DATA : TELNET_SUB; break;
    }
}

// Follows a dial under way until it connects, fails or exceeds 15,000 ms. The unsigned difference
// stays right when the millisecond count wraps.
void poll_dial(uint32_t now_ms)
{
    const int done = net_connect_done(modem.tcp_conn);
    if (done == 1) {
        modem.mode = MODEM_ONLINE;
        result_connect();
        set_status("modem: online");
    } else if (done < 0 || now_ms - modem.dial_started_ms > MODEM_DIAL_TIMEOUT_MS) {
        // A failure before any attempt was under way (the name could not be looked up, say) is reported as a
        // dial that failed at once; one that came later is a host that did not answer.
        char message[128];
        // The failure text has to be fetched before the hang-up, which closes the connection it
        // comes from.
        net_connect_failure(modem.tcp_conn, message, sizeof message);
        modem_hang_up();
        if (done < 0 && message[0]) {
            dial_failed(message, modem.dial_target);
            return;
        }
        set_status("modem: no answer");
        result_no_carrier();
    }
}

void poll_escape(uint32_t now_ms)
{
    // The run must also be followed by more than MODEM_GUARD_MS of silence; at exactly 1,000 ms
    // the escape does not fire yet.
    if (modem.mode != MODEM_ONLINE || modem.plus_count < 3 || now_ms - modem.last_tx_ms <= MODEM_GUARD_MS)
        return;
    // Three '+' are the escape; only those really stored are taken out, never data in their place.
    const uint32_t stored = static_cast<uint32_t>(modem.plus_stored);
    const uint32_t remove = stored < 3 ? stored : 3;
    modem.line_pending_len -= remove < modem.line_pending_len ? remove : modem.line_pending_len;
    modem.plus_count = 0;
    modem.plus_stored = 0;
    // The line itself stays open, so ATO can go back to it, and polls keep moving its data in
    // command mode.
    modem.mode = MODEM_COMMAND;
    result_ok();
}

void poll_gateway(void)
{
    uint8_t chunk[MODEM_CHUNK];
    // Output is taken only when a whole chunk fits, since ring_put would drop the excess. What is
    // not taken is left to a later poll.
    while (ring_free() >= MODEM_CHUNK) {
        const size_t n = gateway_take_output(modem.session, chunk, MODEM_CHUNK);
        if (n == 0)
            break;
        ring_put(chunk, n);
    }
    // A run of '+' at the end is kept back, so that a completed escape can still be withdrawn
    // before the other end sees it.
    const uint32_t held = held_bytes();
    if (modem.line_pending_len > held) {
        const uint32_t count = modem.line_pending_len - held;
        uint8_t plain[MODEM_LINE_PENDING_SIZE];
        size_t n = 0;
        for (uint32_t i = 0; i < count; i++) {
            plain[n++] = modem.line_pending[i];
            // Undoes the doubling made for telnet, because the gateway takes plain bytes: FF FF 41
            // becomes FF 41.
            if (modem.line_pending[i] == 0xFF && i + 1 < count && modem.line_pending[i + 1] == 0xFF)
                i++;
        }
        gateway_put_input(modem.session, plain, n);
        drop_pending_front(count);
    }
    // Hanging up comes before the result, and the session pointer must not be used after it.
    if (gateway_finished(modem.session)) {
        set_status("modem: line closed");
        modem_hang_up();
        result_no_carrier();
    }
}

void poll_tcp(void)
{
    uint8_t chunk[MODEM_CHUNK];
    // Reads at most eight chunks per poll. The room check covers the worst case, a chunk that is
    // all data.
    for (uint32_t asked = 0; asked < MODEM_READ_PER_POLL && ring_free() >= MODEM_CHUNK; asked += MODEM_CHUNK) {
        const int n = net_recv(modem.tcp_conn, chunk, MODEM_CHUNK);
        if (n < 0) {
            set_status("modem: line closed");
            modem_hang_up();
            result_no_carrier();
            break;
        }
        if (n == 0)
            break;
        for (int i = 0; i < n; i++)
            telnet_byte(chunk[i]);
    }
    const uint32_t held = held_bytes();
    // The read loop may have hung up, so the connection is tested again before sending.
    if (modem.tcp_conn && modem.line_pending_len > held) {
        const int sent = net_send(modem.tcp_conn, modem.line_pending, static_cast<int>(modem.line_pending_len - held));
        if (sent < 0) {
            modem_hang_up();
            result_no_carrier();
        } else if (sent > 0) {
            // A send may take only part of the data; the rest moves to the front for the next
            // poll.
            drop_pending_front(static_cast<uint32_t>(sent));
        }
    }
}

void deliver_to_console(void)
{
    while (modem.console_ring_read != modem.console_ring_write) {
        const size_t room = serial_rx_space();
        if (room == 0)
            return;
        // Hands over one contiguous run at a time: with read at 65,000 and write at 100, first 536
        // bytes up to the end of the array, then 100 from its start.
        const uint32_t end =
            modem.console_ring_write > modem.console_ring_read ? modem.console_ring_write : MODEM_RING_SIZE;
        size_t run = end - modem.console_ring_read;
        if (run > room)
            run = room;
        // The queue may accept less than offered, so the read index advances by what was taken and
        // the remainder waits for the next poll.
        const size_t taken = serial_rx_push(modem.console_ring + modem.console_ring_read, run);
        if (taken == 0)
            return;
        modem.console_ring_read = (modem.console_ring_read + static_cast<uint32_t>(taken)) & (MODEM_RING_SIZE - 1);
    }
}

} // namespace

int modem_init(const char *default_target, const char *phonebook)
{
    // Zero is also the value of MODEM_COMMAND and TELNET_DATA and makes the ring empty. Connection
    // pointers are cleared without being closed, so a held line has to be shut down beforehand.
    std::memset(&modem, 0, sizeof modem);
    modem.echo = 1;
    modem.verbose = 1;
    modem.quiet = 0;
    copy_cut(modem.default_target, (default_target && *default_target) ? default_target : "builtin",
             MODEM_TARGET_SIZE - 1);
    copy_cut(modem.phonebook, phonebook ? phonebook : "", MODEM_PHONEBOOK_SIZE - 1);
    modem.log_enabled = std::getenv("PONDREL_MODEM_LOG") != nullptr;
    return net_startup();
}

void modem_tx_byte(uint8_t byte, void *)
{
    switch (modem.mode) {
    // Any byte sent during a dial cancels it and is itself discarded, not kept as the start of a
    // command.
    case MODEM_DIALLING:
        modem_hang_up();
        result_no_carrier();
        break;
    case MODEM_ONLINE: online_byte(byte); break;
    default: command_byte(byte); break;
    }
}

void modem_poll(uint32_t now_ms)
{
    // The time is stored first because the bytes sent until the next poll are stamped with it.
    // Delivery comes last, so results and data produced in this step can reach the console in the
    // same step.
    modem.last_poll_ms = now_ms;
    if (modem.mode == MODEM_DIALLING)
        poll_dial(now_ms);
    poll_escape(now_ms);
    if (modem.session && modem.mode != MODEM_DIALLING)
        poll_gateway();
    if (modem.tcp_conn && modem.mode != MODEM_DIALLING)
        poll_tcp();
    deliver_to_console();
}

const char *modem_status_text(void)
{
    return modem.status[0] ? modem.status : nullptr;
}

void modem_shutdown(void)
{
    if (modem.tcp_conn) {
        net_close(modem.tcp_conn);
        modem.tcp_conn = nullptr;
    }
    if (modem.session) {
        gateway_close(modem.session);
        modem.session = nullptr;
    }
}

modem_state *modem_state_block(void)
{
    return &modem;
}
