// Fuzzes the Web Link's PC side with what a cartridge may send and when, over a hand-edited Hall of Fame log. The
// input is a script: a flag byte, then (taken from the end) the steps, each an operation and its operands, played
// against a stand-in for the console's UART register and receive queue; the log as it stands at the start and
// the cartridge's score table come from the input's start. The cartridge in the script answers each request the
// right way, with damaged or cut replies, or with any bytes at all, while the receiver goes on and off and the
// clock jumps (and wraps). It checks that
//   - every message the PC sends is one the protocol has: a command and its complement, or a text message
//     with its end byte and checksum whose text is the layout of one of the three fixed texts;
//   - a saved table's rows are in the log as the text tells, and saving the same table twice changes nothing:
//     the second text says that there are no new scores and the log stays as it was;
//   - the status line is bounded and the text layout keeps every word of its text in order.
#include <fuzzer/FuzzedDataProvider.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "link/hof.h"
#include "link/weblink.h"

namespace {

using bytes = std::vector<uint8_t>;

std::string prefix, log_path;
uint8_t urtc; // the console's UART control register: bit 3 = receiver on
std::vector<bytes> sent; // the PC's messages not looked at yet
bytes since_send; // what the cartridge sent since the PC's last message: the Web Link's receive buffer
bytes last_request; // the PC's last message, which an honest cartridge answers

void check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "fuzz_weblink: %s\n", what);
        std::abort();
    }
}

uint8_t fake_control(void)
{
    return urtc;
}

size_t fake_push(const uint8_t *data, size_t count)
{
    sent.emplace_back(data, data + count);
    last_request.assign(data, data + count);
    since_send.clear();
    return count;
}

void cartridge_sends(const bytes &b)
{
    for (uint8_t c : b) {
        weblink_tx_byte(c, nullptr);
        if (since_send.size() < WEBLINK_RX_SIZE)
            since_send.push_back(c);
    }
}

bool get_file(const std::string &path, std::string *text)
{
    text->clear();
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        text->append(buf, n);
    std::fclose(f);
    return true;
}

int rows_in_log()
{
    int count = 0;
    std::free(hof_read_log(log_path.c_str(), &count));
    return count;
}

// The rows of a log as the next save leaves its old part (a last line without its line feed is read only once
// that save has ended it); the log then holds `text` as it is.
int rows_once_ended(const std::string &text)
{
    const bool open = !text.empty() && text.back() != '\n';
    std::FILE *f = std::fopen(log_path.c_str(), "wb");
    check(f != nullptr, "cannot write the log");
    std::fwrite(text.data(), 1, text.size(), f);
    if (open)
        std::fputc('\n', f);
    std::fclose(f);
    const int rows = rows_in_log();
    if (open)
        check(truncate(log_path.c_str(), static_cast<off_t>(text.size())) == 0, "cannot write the log");
    return rows;
}

std::string laid_out(const char *text)
{
    char out[WEBLINK_LAYOUT_MAX + 1];
    size_t n = weblink_layout_text(text, out);
    return std::string(out, n < WEBLINK_TEXT_MAX ? n : WEBLINK_TEXT_MAX);
}

// The result a text message reports (rows saved, or -1 for the could-not-write text); aborts on any other text.
int text_result(const std::string &text)
{
    if (text == laid_out("COULD NOT WRITE THE HALL OF FAME FILE"))
        return -1;
    if (text == laid_out("HALL OF FAME CHECKED - NO NEW SCORES"))
        return 0;
    for (int n = 1; n <= HOF_RECORD_COUNT; n++) {
        char saved[128];
        std::snprintf(saved, sizeof saved, "%d SCORE%s SAVED TO THE PONDREL HALL OF FAME!", n, n == 1 ? "" : "S");
        if (text == laid_out(saved))
            return n;
    }
    check(false, "a text message that is none of the fixed texts");
    return 0;
}

bytes table_reply(const bytes &table)
{
    bytes reply = {0x06, 0xF9};
    reply.insert(reply.end(), table.begin(), table.end());
    unsigned sum = 0;
    for (uint8_t b : reply)
        sum += b;
    reply.push_back(static_cast<uint8_t>(~sum));
    return reply;
}

// What the script knows of the uploads so far.
struct uploads {
    bytes last_saved; // the table of the last save that worked, empty before the first
    std::string log; // the log as it stands after the last save (at first, as the input gave it)
    int rows; // the rows it holds
};

// One tick and the checks of what it sent.
void tick(uint32_t now, uploads *u)
{
    bytes before = since_send; // the receive buffer this tick judges
    size_t first = sent.size();
    weblink_tick(now);
    for (size_t i = first; i < sent.size(); i++) {
        const bytes &m = sent[i];
        if (m.size() == 2) {
            check((m[0] == 0x01 || m[0] == 0x05 || m[0] == 0x03) && m[1] == static_cast<uint8_t>(~m[0]),
                  "a command that the protocol does not have");
            continue;
        }
        check(m.size() >= 4 && m.size() <= WEBLINK_TEXT_MAX + 4 && m[0] == 0x0B && m[1] == 0xF4 &&
                  m[m.size() - 2] == 0x01,
              "a message that is neither a command nor a text message");
        unsigned sum = 0;
        for (uint8_t b : m)
            sum += b;
        check((sum & 0xFF) == 0xFF, "a text message whose checksum is wrong");
        std::string text(m.begin() + 2, m.end() - 2);
        for (unsigned char c : text)
            check(c >= 0x20 && c < 0x7F, "a text message with a byte the cartridge cannot show");
        int result = text_result(text);
        // The table this text answers is the one in the receive buffer the tick found.
        check(before.size() >= WEBLINK_TABLE_REPLY && before[0] == 0x06 && before[1] == 0xF9,
              "a text message without a table before it");
        bytes table(before.begin() + 2, before.begin() + 2 + HOF_TABLE_SIZE);
        std::string log;
        get_file(log_path, &log);
        if (result < 0)
            continue; // the log could not be written: nothing to compare
        int rows = rows_in_log();
        check(log.compare(0, u->log.size(), u->log) == 0, "a save changed the log's old bytes");
        check(rows == u->rows + result, "the log did not gain the rows the text tells");
        if (table == u->last_saved)
            check(result == 0 && log == u->log, "saving the same table twice changed the log");
        u->last_saved = table;
        u->log = log;
        u->rows = rows;
    }
    sent.clear();
    const char *status = weblink_status_text();
    check(status == nullptr || (status[0] != '\0' && std::strlen(status) < WEBLINK_STATUS_SIZE),
          "a status line that is empty or too long");
}

// The layout keeps every word in order; only spaces are added or dropped, until the text is cut at its end.
void check_layout(const std::string &text)
{
    std::string in = text.substr(0, std::strlen(text.c_str()));
    char out[WEBLINK_LAYOUT_MAX + 1];
    size_t n = weblink_layout_text(in.c_str(), out);
    check(n <= WEBLINK_LAYOUT_MAX, "a layout longer than its bound");
    std::string words_in, words_out;
    for (char c : in)
        if (c != ' ')
            words_in += c;
    for (size_t i = 0; i < n; i++)
        if (out[i] != ' ')
            words_out += out[i];
    check(words_in.compare(0, words_out.size(), words_out) == 0, "a layout changed the words of its text");
    if (n < WEBLINK_LAYOUT_MAX - WEBLINK_TEXT_COLUMNS)
        check(words_out == words_in, "a layout lost words before its bound");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    unsetenv("PONDREL_WEBLINK_LOG");
    const char *tmp = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
    std::string pattern = std::string(tmp) + "/fuzz_weblink.XXXXXX";
    std::vector<char> dir(pattern.begin(), pattern.end());
    dir.push_back('\0');
    check(mkdtemp(dir.data()) != nullptr, "cannot make a scratch folder");
    prefix = std::string(dir.data()) + "/";
    char tsv[HOF_PATH_SIZE];
    check(hof_paths(prefix.c_str(), tsv, nullptr, nullptr, HOF_PATH_SIZE) == 0, "the scratch folder's name is too long");
    log_path = tsv;
    static const weblink_console fake = {fake_control, fake_push};
    weblink_set_console(&fake);
    std::atexit([] {
        char txt[HOF_PATH_SIZE], html[HOF_PATH_SIZE];
        hof_paths(prefix.c_str(), nullptr, txt, html, HOF_PATH_SIZE);
        for (const std::string &f : {log_path, std::string(txt), std::string(html)})
            unlink(f.c_str());
        rmdir(prefix.c_str());
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    uint8_t flags = in.ConsumeIntegral<uint8_t>();
    uint32_t now = in.ConsumeIntegral<uint32_t>();
    std::string old_log = in.ConsumeRandomLengthString(1 << 14);
    bytes table = in.ConsumeBytes<uint8_t>(HOF_TABLE_SIZE);
    table.resize(HOF_TABLE_SIZE, 0);
    std::string layout_text = in.ConsumeRandomLengthString(512);
    check_layout(layout_text);

    int rows_before = 0;
    if (flags & 1)
        rows_before = rows_once_ended(old_log);
    else
        unlink(log_path.c_str());
    weblink_init(prefix.c_str());
    urtc = 0x10;
    sent.clear();
    since_send.clear();
    last_request.clear();
    uploads u;
    get_file(log_path, &u.log);
    u.rows = rows_before;

    for (int step = 0; step < 512 && in.remaining_bytes() > 0; step++) {
        switch (in.ConsumeIntegralInRange<int>(0, 7)) {
        case 0: // the receiver goes on or off
            urtc = in.ConsumeBool() ? 0x18 : 0x10;
            break;
        case 1: // time passes, across the protocol's waits
            now += in.ConsumeIntegralInRange<uint32_t>(0, 6000);
            tick(now, &u);
            break;
        case 2:
            tick(now, &u);
            break;
        case 3: // the cartridge answers the last request as it should
            if (last_request.empty())
                break;
            switch (last_request[0]) {
            case 0x01: cartridge_sends({0x02, 0xFD}); break;
            case 0x05: cartridge_sends(table_reply(table)); break;
            case 0x0B: cartridge_sends({0x0C, 0xF3}); break;
            case 0x03: cartridge_sends({0x04, 0xFB}); break;
            default: break;
            }
            break;
        case 4: { // any bytes at all
            size_t n = in.ConsumeIntegralInRange<size_t>(0, 64);
            cartridge_sends(in.ConsumeBytes<uint8_t>(n));
            break;
        }
        case 5: { // a table reply that is damaged, cut short or followed by more bytes
            bytes reply = table_reply(table);
            size_t at = in.ConsumeIntegralInRange<size_t>(0, reply.size() - 1);
            switch (in.ConsumeIntegralInRange<int>(0, 2)) {
            case 0: reply[at] ^= in.ConsumeIntegralInRange<uint8_t>(1, 255); break;
            case 1: reply.resize(at); break;
            default: reply.resize(reply.size() + at % 400, in.ConsumeIntegral<uint8_t>()); break;
            }
            cartridge_sends(reply);
            break;
        }
        case 6: // the clock jumps anywhere, and may wrap
            now += in.ConsumeIntegral<uint32_t>();
            tick(now, &u);
            break;
        default: // a cartridge load in the desktop program
            weblink_reset();
            since_send.clear();
            break;
        }
    }
    return 0;
}
