// The virtual modem: command lines and their answers, dialling, and the online line against telnet hosts that
// the tests start on 127.0.0.1. Time is what the tests hand to modem_poll.
#include "link/modem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "core/console.h"
#include "link/gateway_internal.h"
#include "platform/tcp.h"
#include "gateway_fixture.h"
#include "support/gated_resolver.h"
#include "support/loopback_server.h"

namespace {

modem_state &state()
{
    return *modem_state_block();
}

// Everything the modem has queued for the console since the last call.
std::string take_output()
{
    modem_state &m = state();
    std::string out;
    while (m.console_ring_read != m.console_ring_write) {
        out += static_cast<char>(m.console_ring[m.console_ring_read]);
        m.console_ring_read = (m.console_ring_read + 1) & (MODEM_RING_SIZE - 1);
    }
    return out;
}

// A literal with the zero bytes and 0xFF in it, all of it.
template <size_t N>
std::string raw(const char (&text)[N])
{
    return std::string(text, N - 1);
}

void type(const std::string &bytes)
{
    for (char c : bytes)
        modem_tx_byte(static_cast<uint8_t>(c), nullptr);
}

// Fills the core's receive queue so that modem_poll delivers nothing and the answers stay readable in the ring.
void block_console_queue()
{
    static const uint8_t filler[4096] = {};
    while (serial_rx_space() > 0)
        serial_rx_push(filler, sizeof filler);
}

struct ModemTest : ::testing::Test {
    void SetUp() override
    {
        unsetenv("PONDREL_MODEM_LOG");
        console_init();
        block_console_queue();
        modem_init(nullptr, nullptr);
    }
    void TearDown() override { modem_shutdown(); }
};

// A telnet host on 127.0.0.1: the test reads and writes the accepted connection itself.
struct host {
    std::mutex lock;
    std::condition_variable changed;
    int fd = -1;
    loopback::server server{[this](int accepted, loopback::server &self) {
        {
            std::lock_guard<std::mutex> hold(lock);
            fd = accepted;
        }
        changed.notify_all();
        self.wait_for_stop();
    }};

    int connection()
    {
        std::unique_lock<std::mutex> hold(lock);
        changed.wait_for(hold, std::chrono::seconds(5), [this] { return fd >= 0; });
        return fd;
    }
    std::string address() const { return "127.0.0.1:" + std::to_string(server.port()); }

    // Reads until `count` bytes came or the connection stays quiet for a while.
    std::string read(size_t count)
    {
        std::string got;
        const int s = connection();
        while (got.size() < count) {
            pollfd p = {s, POLLIN, 0};
            if (::poll(&p, 1, 3000) <= 0)
                break;
            char buf[4096];
            const ssize_t n = ::read(s, buf, std::min(sizeof buf, count - got.size()));
            if (n <= 0)
                break;
            got.append(buf, static_cast<size_t>(n));
        }
        return got;
    }
    // True when the modem's side closed the connection.
    bool closed()
    {
        const int s = connection();
        pollfd p = {s, POLLIN, 0};
        if (::poll(&p, 1, 3000) <= 0)
            return false;
        char c;
        return ::read(s, &c, 1) == 0;
    }
    void write(const std::string &bytes) { loopback::write_all(connection(), bytes); }
};

// Waits on the modem's socket (never on the clock) while polling with the same time, until pred holds.
template <typename Pred>
bool pump(uint32_t now_ms, Pred pred)
{
    for (int i = 0; i < 300; i++) {
        modem_poll(now_ms);
        if (pred())
            return true;
        if (state().tcp_conn) {
            pollfd p = {static_cast<int>(state().tcp_conn->socket), POLLIN, 0};
            ::poll(&p, 1, 10);
        }
    }
    return false;
}

// Dials the host and waits for the line to come up at the given time.
void go_online(host &h, uint32_t now_ms)
{
    type("ATDT" + h.address() + "\r");
    ASSERT_EQ(state().mode, MODEM_DIALLING);
    ASSERT_TRUE(pump(now_ms, [] { return state().mode == MODEM_ONLINE; })) << take_output();
    ASSERT_GE(h.connection(), 0);
    take_output();
}

TEST_F(ModemTest, CommandLinesAndTheirAnswers)
{
    const std::string spaces253(253, ' ');
    struct row {
        std::string typed;
        std::string answer;
    } rows[] = {
        {"AT\r", "AT\r\r\nOK\r\n"},
        {"  at\n", "  at\n\r\nOK\r\n"},
        {"A T\rTA\r\r", "A T\rTA\r\r"},
        {"ATE0\rAT\r", "ATE0\r\r\nOK\r\n\r\nOK\r\n"},
        {"ATE\rAT\r", "ATE\r\r\nOK\r\n\r\nOK\r\n"},
        {"ATE0Z\rAT\r", "ATE0Z\r\r\nOK\r\nAT\r\r\nOK\r\n"},
        {"AT&E0\rAT\r", "AT&E0\r\r\nOK\r\nAT\r\r\nOK\r\n"},
        {"ATV0\rATV\r", "ATV0\r0\rATV\r\r\nOK\r\n"},
        {"ATQ1\rAT\rATI\rATQ0\r", "ATQ1\rAT\rATI\r\r\npondrel virtual mATQ0\r\r\nOK\r\n"},
        {"ATI\r", "ATI\r\r\npondrel virtual m\r\nOK\r\n"},
        {"ATS0=1E0\rAT\r", "ATS0=1E0\r\r\nOK\r\n\r\nOK\r\n"},
        {"AT&F&D2X9\\N3%C1\r", "AT&F&D2X9\\N3%C1\r\r\nOK\r\n"},
        {"AX\bT\x7f"
         "T\r",
         "AX\bT\x7f"
         "T\r\r\nOK\r\n"},
        {"\b\bAT\r", "\b\bAT\r\r\nOK\r\n"},
        {"ATO\rATH0\r", "ATO\r\r\nOK\r\nATH0\r\r\nOK\r\n"},
        // 255 characters fit: the E0 after AT and 253 blanks is dropped (still echoed), echo stays on.
        {"AT" + spaces253 + "E0\rAT\r", "AT" + spaces253 + "E0\r\r\nOK\r\nAT\r\r\nOK\r\n"},
        // One blank fewer: the E fits and its 0 does not, so E stands alone and turns echo off.
        {"AT" + spaces253.substr(1) + "E0\rAT\r", "AT" + spaces253.substr(1) + "E0\r\r\nOK\r\n\r\nOK\r\n"},
    };
    for (const row &r : rows) {
        modem_init(nullptr, nullptr);
        type(r.typed);
        EXPECT_EQ(take_output(), r.answer) << r.typed;
        EXPECT_EQ(modem_status_text(), nullptr);
    }
}

TEST_F(ModemTest, DialFailuresAnswerNoCarrier)
{
    loopback::refusing_port refused;
    const std::string refused_target = "127.0.0.1:" + std::to_string(refused.port());
    struct row {
        const char *phonebook;
        std::string typed;
        const char *status; // null: unchanged (none yet)
    } rows[] = {
        {"", "ATDT127.0.0.1:\r", nullptr},
        {"", "ATDT127.0.0.1:0\r", nullptr},
        {"", "ATDT:23\r", nullptr},
        {"", "ATDT127.0.0.1:-5\r", nullptr},
        // Above the port range: refused by the TCP client, never wrapped into a valid port.
        {"", "ATDT127.0.0.1:65536\r", "modem: cannot resolve 127.0.0.1 (127.0.0.1:65536)"},
        {"", "ATDT127.0.0.1:4294967319\r", "modem: cannot resolve 127.0.0.1 (127.0.0.1:4294967319)"},
        {"9=127.0.0.1:18446744073709551639", "ATDT9\r",
         "modem: cannot resolve 127.0.0.1 (127.0.0.1:18446744073709551639)"},
    };
    for (const row &r : rows) {
        modem_init(nullptr, r.phonebook);
        type("ATE0\r");
        take_output();
        type(r.typed);
        EXPECT_EQ(take_output(), "\r\nNO CARRIER\r\n") << r.typed;
        EXPECT_EQ(state().mode, MODEM_COMMAND) << r.typed;
        EXPECT_EQ(state().tcp_conn, nullptr);
        if (r.status)
            EXPECT_STREQ(modem_status_text(), r.status) << r.typed;
        else
            EXPECT_EQ(modem_status_text(), nullptr) << r.typed;
    }

    // A refused port: either connect() says so at once, or the dial ends at the next poll.
    modem_init(nullptr, nullptr);
    type("ATE0\r");
    take_output();
    type("ATDT" + refused_target + "\r");
    if (state().mode == MODEM_DIALLING) {
        EXPECT_TRUE(pump(10, [] { return state().mode == MODEM_COMMAND; }));
        EXPECT_STREQ(modem_status_text(), "modem: no answer");
    } else {
        EXPECT_EQ(modem_status_text(), "modem: connection refused (" + refused_target + ")");
    }
    EXPECT_EQ(take_output(), "\r\nNO CARRIER\r\n");
}

TEST_F(ModemTest, TargetsFromPhoneBookAddressOrDefault)
{
    host h;
    ASSERT_TRUE(h.server.ok());
    const std::string addr = h.address();
    const std::string book = "123=x,5551234=" + addr + ",777=builtin";
    struct row {
        const char *default_target;
        std::string typed;
        std::string target; // of the log line
    } rows[] = {
        {nullptr, "ATDT 555-1234\r", addr},
        {nullptr, "atdp5551234 ATH\r", addr},
        {nullptr, "ATD" + addr + "  \r", addr},
        {addr.c_str(), "ATDT\r", addr},
        {addr.c_str(), "ATDbuiltin\r", addr},
        // One dial modifier is dropped, the second is dial text (and no digit).
        {addr.c_str(), "ATDtT\r", addr},
    };
    for (const row &r : rows) {
        setenv("PONDREL_MODEM_LOG", "", 1);
        modem_init(r.default_target, book.c_str());
        type("ATE0\r");
        take_output();
        testing::internal::CaptureStderr();
        type(r.typed);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("-> " + r.target + "\n"), std::string::npos) << r.typed << log;
        EXPECT_EQ(state().mode, MODEM_DIALLING) << r.typed;
        EXPECT_STREQ(modem_status_text(), ("modem: dialling " + r.target).c_str());
        // Nothing after the D runs, and no OK follows.
        EXPECT_EQ(take_output(), "") << r.typed;
        ASSERT_TRUE(pump(0, [] { return state().mode == MODEM_ONLINE; }));
        EXPECT_EQ(take_output(), "\r\nCONNECT 9600\r\n");
        EXPECT_STREQ(modem_status_text(), "modem: online");
        modem_shutdown();
    }
    unsetenv("PONDREL_MODEM_LOG");
}

TEST_F(ModemTest, LogLinesFollowTheEnvironment)
{
    setenv("PONDREL_MODEM_LOG", "", 1);
    modem_init(":1", nullptr);
    testing::internal::CaptureStderr();
    type("ATE0\rATDtT5\rATQ1\rAT\r");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[modem] ATE0\n[modem] -> OK\n[modem] ATDtT5\n[modem] dial 'T5' -> :1\n[modem] -> NO CARRIER\n"
              "[modem] ATQ1\n[modem] AT\n");
    // A dial the TCP client refuses logs its message.
    modem_init(nullptr, nullptr);
    testing::internal::CaptureStderr();
    type("ATDT127.0.0.1:65536\r");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[modem] ATDT127.0.0.1:65536\n[modem] dial '127.0.0.1:65536' -> 127.0.0.1:65536\n"
              "[modem] cannot resolve 127.0.0.1\n[modem] -> NO CARRIER\n");
    unsetenv("PONDREL_MODEM_LOG");
    modem_init(":1", nullptr);
    testing::internal::CaptureStderr();
    type("ATD\r");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(ModemTest, NameLookupsNeverStallTheModem)
{
    gated_resolver::scoped resolver(20);
    setenv("PONDREL_MODEM_LOG", "", 1);
    modem_init(nullptr, nullptr);
    type("ATE0\r");
    take_output();

    // A name server that never answers: the dial waits as a connection would, and times out the same way.
    testing::internal::CaptureStderr();
    modem_poll(1000);
    type("ATDTslow.example:2323\r");
    ASSERT_TRUE(gated_resolver::asked_for("slow.example", "2323"));
    EXPECT_EQ(gated_resolver::returned(), 0) << "the dial waited for the lookup";
    EXPECT_EQ(state().mode, MODEM_DIALLING);
    EXPECT_STREQ(modem_status_text(), "modem: dialling slow.example:2323");
    modem_poll(16000);
    EXPECT_EQ(state().mode, MODEM_DIALLING);
    EXPECT_EQ(take_output(), "");
    modem_poll(16001);
    EXPECT_EQ(state().mode, MODEM_COMMAND);
    EXPECT_EQ(take_output(), "\r\nNO CARRIER\r\n");
    EXPECT_STREQ(modem_status_text(), "modem: no answer");
    EXPECT_EQ(state().tcp_conn, nullptr);

    // A lookup that fails reads as it always did once its answer is in.
    gated_resolver::open(false);
    type("ATDTbbs:23\r");
    for (int i = 0; i < 1000 && state().mode == MODEM_DIALLING; i++) {
        modem_poll(17000);
        usleep(1000);
    }
    EXPECT_EQ(take_output(), "\r\nNO CARRIER\r\n");
    EXPECT_STREQ(modem_status_text(), "modem: cannot resolve bbs (bbs:23)");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[modem] ATDTslow.example:2323\n[modem] dial 'slow.example:2323' -> slow.example:2323\n"
              "[modem] -> NO CARRIER\n[modem] ATDTbbs:23\n[modem] dial 'bbs:23' -> bbs:23\n"
              "[modem] cannot resolve bbs\n[modem] -> NO CARRIER\n");
    unsetenv("PONDREL_MODEM_LOG");
}

TEST_F(ModemTest, ADottedHostNameWithoutPortIsDialledOnPort23)
{
    // Not a number (it has a dot), so the name itself is dialled, on the telnet port.
    gated_resolver::scoped resolver(20);
    gated_resolver::open(false);
    type("ATE0\rATDTbbs.example\r");
    EXPECT_TRUE(gated_resolver::asked_for("bbs.example", "23"));
    EXPECT_EQ(gated_resolver::asked(), std::vector<std::string>{"bbs.example:23"});
}

TEST_F(ModemTest, AByteWhileDiallingCancelsTheDial)
{
    host h;
    type("ATE0\rATDT" + h.address() + "\r");
    take_output();
    ASSERT_EQ(state().mode, MODEM_DIALLING);
    type("x");
    EXPECT_EQ(take_output(), "\r\nNO CARRIER\r\n");
    EXPECT_EQ(state().mode, MODEM_COMMAND);
    EXPECT_EQ(state().tcp_conn, nullptr);
    EXPECT_STREQ(modem_status_text(), ("modem: dialling " + h.address()).c_str());
    EXPECT_TRUE(h.closed());
}

TEST_F(ModemTest, OnlineDataBothWaysWithTelnet)
{
    host h;
    go_online(h, 5000);
    type(std::string("a\xff"
                     "b",
                     3));
    modem_poll(5000);
    EXPECT_EQ(h.read(4), std::string("a\xff\xff"
                                     "b",
                                     4));

    // Options asked of us are refused; echo and suppress-go-ahead offers taken, other offers refused;
    // WONT and DONT, subnegotiations and other commands get nothing. IAC IAC is one data byte.
    h.write(raw("x\xff\xfd\x18\xff\xfb\x01\xff\xfb\x03\xff\xfb\x1f\xff\xfc\x05\xff\xfe\x05"
                "\xff\xfa\x18\x01secret\xff\x01more\xff\xf0y\xff\xff\xff\xf1z"));
    std::string seen;
    ASSERT_TRUE(pump(5000, [&] {
        seen += take_output();
        return seen.size() >= 4;
    }));
    EXPECT_EQ(seen, std::string("xy\xff"
                                "z",
                                4));
    EXPECT_EQ(h.read(12), std::string("\xff\xfc\x18\xff\xfd\x01\xff\xfd\x03\xff\xfe\x1f", 12));
    EXPECT_EQ(state().telnet_state, 0);

    // A telnet command split over two reads keeps its parser state.
    h.write(std::string("\xff", 1));
    ASSERT_TRUE(pump(5000, [] { return state().telnet_state == 1; }));
    h.write(std::string("\xfd\x20", 2));
    ASSERT_TRUE(pump(5000, [] { return state().telnet_state == 0; }));
    EXPECT_EQ(h.read(3), std::string("\xff\xfc\x20", 3));

    // The host hangs up.
    ::shutdown(h.connection(), SHUT_RDWR);
    ASSERT_TRUE(pump(5000, [] { return state().mode == MODEM_COMMAND; }));
    EXPECT_EQ(take_output(), "\r\nNO CARRIER\r\n");
    EXPECT_STREQ(modem_status_text(), "modem: line closed");
    EXPECT_EQ(state().tcp_conn, nullptr);
}

TEST_F(ModemTest, EscapeGuardTimes)
{
    struct row {
        uint32_t before; // silence before the first '+'
        std::string typed;
        uint32_t after; // silence after the last byte
        bool escapes;
        std::string line; // what the host received, between the leading x and the final z
    } rows[] = {
        {1001, "+++", 1001, true, ""},     {1000, "+++", 1001, false, "+++"}, {1001, "+++", 1000, false, "+++"},
        {1001, "++a", 1001, false, "++a"}, {1001, "++++", 1001, true, "+"},   {1001, "++", 1001, false, "++"},
        {1001, "+", 3000, false, "+"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.typed + " " + std::to_string(r.before) + "/" + std::to_string(r.after));
        host h;
        modem_init(nullptr, nullptr);
        const uint32_t t0 = 100000;
        go_online(h, t0);
        type("x");
        modem_poll(t0);
        modem_poll(t0 + r.before);
        type(r.typed);
        modem_poll(t0 + r.before + r.after);
        EXPECT_EQ(state().mode, r.escapes ? MODEM_COMMAND : MODEM_ONLINE);
        EXPECT_EQ(take_output(), r.escapes ? "\r\nOK\r\n" : "");
        if (r.escapes) {
            // The line is still held: ATO goes back to it.
            EXPECT_NE(state().tcp_conn, nullptr);
            type("ATO\r");
            EXPECT_EQ(take_output(), "ATO\r\r\nCONNECT 9600\r\n");
        }
        type("z");
        modem_poll(t0 + r.before + r.after);
        EXPECT_EQ(h.read(r.line.size() + 2), "x" + r.line + "z");
        modem_shutdown();
    }
}

TEST_F(ModemTest, HangUpAndRedialAfterTheEscape)
{
    host first, second;
    go_online(first, 0);
    modem_poll(2000);
    type("+++");
    modem_poll(4000);
    type("ATH\r");
    EXPECT_EQ(take_output(), "\r\nOK\r\nATH\r\r\nOK\r\n");
    EXPECT_TRUE(first.closed());
    EXPECT_EQ(state().tcp_conn, nullptr);
    EXPECT_STREQ(modem_status_text(), "modem: online");

    host third;
    go_online(second, 5000);
    modem_poll(7000);
    type("+++");
    modem_poll(9000);
    take_output();
    // A new dial closes the held line first.
    type("ATDT" + third.address() + "\r");
    EXPECT_TRUE(second.closed());
    ASSERT_TRUE(pump(9000, [] { return state().mode == MODEM_ONLINE; }));
}

// Puts a local socket pair in place of the held TCP line (its buffers hold what is written, which a loopback TCP
// connection may move along at its own pace); returns the host's end.
int swap_line_for_socket_pair()
{
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0)
        return -1;
    const int line = static_cast<int>(state().tcp_conn->socket);
    ::dup2(pair[0], line);
    ::close(pair[0]);
    return pair[1];
}

int bytes_waiting(int fd)
{
    int n = -1;
    ::ioctl(fd, FIONREAD, &n);
    return n;
}

TEST_F(ModemTest, EscapeNeverTakesDataForPlusSignsThatWereNotStored)
{
    host h;
    go_online(h, 0);
    // The line must take nothing while the test fills the modem's buffer. A local socket pair stands in for
    // the connection: its sender's buffer, once full, stays full for good while nobody reads the other end
    // (unlike a TCP socket, whose buffers the system may grow or drain at will).
    const int far = swap_line_for_socket_pair();
    ASSERT_GE(far, 0);
    static uint8_t chunk[4096];
    while (net_send(state().tcp_conn, chunk, sizeof chunk) > 0) {
    }
    ASSERT_EQ(net_send(state().tcp_conn, chunk, 1), 0);

    std::string data;
    for (int i = 0; i < 8191; i++)
        data += static_cast<char>('a' + i % 26);
    type(data);
    modem_poll(0);
    ASSERT_EQ(state().line_pending_len, 8191u);
    modem_poll(1500);
    ASSERT_EQ(state().line_pending_len, 8191u);
    // The buffer is full: the three '+' are counted for the escape but not stored.
    type("+++");
    EXPECT_EQ(state().plus_count, 3);
    EXPECT_EQ(state().line_pending_len, 8191u);
    modem_poll(3000);
    EXPECT_EQ(take_output(), "\r\nOK\r\n");
    EXPECT_EQ(state().mode, MODEM_COMMAND);
    ASSERT_EQ(state().line_pending_len, 8191u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(state().line_pending), 8191), data);
    ::close(far);
}

TEST_F(ModemTest, AFloodOfBytesThatNeverReachTheConsoleIsReadAFixedAmountPerPoll)
{
    // Telnet commands and a subnegotiation that never ends give the console nothing: only the bound per poll
    // ends the poll's reading while the host keeps sending.
    struct row {
        const char *name;
        std::string head, repeated;
    } rows[] = {
        {"IAC NOP pairs", "", raw("\xff\xf1")},
        {"endless IAC SB", raw("\xff\xfa\x18"), "payload "},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        host h;
        modem_init(nullptr, nullptr);
        go_online(h, 0);
        const int far = swap_line_for_socket_pair();
        ASSERT_GE(far, 0);
        std::string flood = r.head;
        while (flood.size() < 64 * 1024)
            flood += r.repeated;
        ASSERT_TRUE(loopback::write_all(far, flood));
        ASSERT_EQ(bytes_waiting(static_cast<int>(state().tcp_conn->socket)), static_cast<int>(flood.size()));
        for (int poll = 1; poll <= 3; poll++) {
            modem_poll(0);
            EXPECT_EQ(bytes_waiting(static_cast<int>(state().tcp_conn->socket)),
                      static_cast<int>(flood.size()) - poll * MODEM_READ_PER_POLL);
        }
        EXPECT_EQ(take_output(), "");
        EXPECT_EQ(state().mode, MODEM_ONLINE);
        // The line still works: data after the flood reaches the console once the flood has been read.
        ASSERT_TRUE(loopback::write_all(far, r.head.empty() ? "ok" : raw("\xff\xf0ok")));
        std::string seen;
        for (int i = 0; i < 40 && seen.size() < 2; i++) {
            modem_poll(0);
            seen += take_output();
        }
        EXPECT_EQ(seen, "ok");
        ::close(far);
        modem_shutdown();
    }
}

// Polls at the given time, collecting what reaches the ring, until `seen` ends with `end` (the gateway's worker
// answers on its own thread; this waits for that answer, not for a time).
bool gateway_until(uint32_t now_ms, std::string &seen, const std::string &end)
{
    for (int i = 0; i < 20000; i++) {
        modem_poll(now_ms);
        seen += take_output();
        if (seen.size() >= end.size() && seen.compare(seen.size() - end.size(), end.size(), end) == 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

TEST_F(ModemTest, BuiltInGatewayFromDialToGoodbye)
{
    setenv("PONDREL_MODEM_LOG", "", 1);
    modem_init(nullptr, "777=builtin");
    type("ATE0\r");
    take_output();
    testing::internal::CaptureStderr();
    type("ATD777\r");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[modem] ATD777\n[modem] dial '777' -> builtin\n[modem] -> CONNECT 9600\n");
    unsetenv("PONDREL_MODEM_LOG");
    // Connected at once, before any poll.
    EXPECT_EQ(take_output(), "\r\nCONNECT 9600\r\n");
    EXPECT_EQ(state().mode, MODEM_ONLINE);
    ASSERT_NE(state().session, nullptr);
    EXPECT_STREQ(modem_status_text(), "modem: online (built-in web gateway)");

    std::string seen;
    ASSERT_TRUE(gateway_until(0, seen, "#>")) << seen;
    EXPECT_EQ(seen, "\r\nCONNECTED TO PONDREL GATEWAY" + gwtest::menu_text);

    // The escape leaves the session held; ATO goes back to it and typing reaches the worker again.
    modem_poll(2000);
    type("+++");
    modem_poll(3500);
    EXPECT_EQ(take_output(), "\r\nOK\r\n");
    EXPECT_EQ(state().mode, MODEM_COMMAND);
    ASSERT_NE(state().session, nullptr);
    type("ATO\r");
    EXPECT_EQ(take_output(), "\r\nCONNECT 9600\r\n");
    type("m\r");
    seen.clear();
    ASSERT_TRUE(gateway_until(3500, seen, "#>")) << seen;
    EXPECT_EQ(seen, "m\r\n" + gwtest::menu_text);

    // Goodbye: the text reaches the ring, then NO CARRIER, and the session is gone from both sides.
    type("q\r");
    seen.clear();
    ASSERT_TRUE(gateway_until(3500, seen, "\r\nNO CARRIER\r\n")) << seen;
    EXPECT_EQ(seen, "q\r\n\r\nGoodbye!\r\n\r\nNO CARRIER\r\n");
    EXPECT_EQ(state().mode, MODEM_COMMAND);
    EXPECT_EQ(state().session, nullptr);
    EXPECT_STREQ(modem_status_text(), "modem: line closed");
    for (int i = 0; i < 20000 && gateway_sessions_alive() > 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(gateway_sessions_alive(), 0);
}

TEST_F(ModemTest, LineToTheGatewayIsPlainBytesWithoutHeldPlusSigns)
{
    // A session without a worker stands on the line, so what the modem hands over stays in its input.
    gateway_session *s = gateway_new(31, 9);
    ASSERT_NE(s, nullptr);
    state().session = s;
    state().mode = MODEM_ONLINE;
    auto input = [s] { return std::string(s->input.data, s->input.length); };
    modem_poll(1000);
    type(raw("a\xff"
             "b\xff\xff"));
    EXPECT_EQ(state().line_pending_len, 8u);
    modem_poll(2500);
    EXPECT_EQ(input(), raw("a\xff"
                           "b\xff\xff"));
    // '+' that may start an escape wait at the end of the buffer; the next byte lets them go.
    type("++");
    modem_poll(2600);
    EXPECT_EQ(input(), raw("a\xff"
                           "b\xff\xff"));
    type("c");
    modem_poll(2600);
    EXPECT_EQ(input(), raw("a\xff"
                           "b\xff\xff++c"));
    EXPECT_EQ(state().line_pending_len, 0u);
    // The modem's hang-up drops the only reference: the session is freed.
    modem_shutdown();
    EXPECT_EQ(state().session, nullptr);
}

TEST_F(ModemTest, GatewayOutputWaitsInTheSessionWhileTheRingIsFull)
{
    // 400 menus are far more than the ring holds: what does not fit stays in the session, none of it is lost.
    type("ATE0\rATD\r");
    std::string seen;
    ASSERT_TRUE(gateway_until(0, seen, "#>")) << seen;
    const int menus = 400;
    std::string typed, expected;
    for (int i = 0; i < menus; i++) {
        typed += "M\r";
        expected += "M\r\n" + gwtest::menu_text;
    }
    ASSERT_GT(expected.size(), size_t{MODEM_RING_SIZE});
    type(typed);
    // Polled without taking anything out, the ring fills up as far as whole pieces fit.
    modem_state &m = state();
    auto ring_used = [&m] { return (m.console_ring_write - m.console_ring_read) & (MODEM_RING_SIZE - 1); };
    for (int i = 0; i < 20000 && ring_used() < MODEM_RING_SIZE - MODEM_CHUNK; i++) {
        modem_poll(0);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_GE(ring_used(), MODEM_RING_SIZE - MODEM_CHUNK);
    seen.clear();
    for (int i = 0; i < 20000 && seen.size() < expected.size(); i++) {
        seen += take_output();
        modem_poll(0);
        if (seen.size() < expected.size())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    seen += take_output();
    EXPECT_TRUE(seen == expected) << seen.size() << " bytes of " << expected.size();
}

TEST_F(ModemTest, DialTimesOutAfterFifteenSeconds)
{
    // A listener whose queue is full leaves a new connection pending: the host never answers.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ::getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len);
    ASSERT_EQ(::listen(listener, 0), 0);
    std::vector<net_conn *> fillers;
    const std::string target = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    for (int i = 0; i < 4; i++)
        fillers.push_back(net_connect("127.0.0.1", ntohs(addr.sin_port), nullptr, 0));

    modem_poll(60000);
    type("ATE0\rATDT" + target + "\r");
    take_output();
    modem_poll(60000);
    if (state().mode != MODEM_DIALLING) {
        GTEST_SKIP() << "this system completed the connection at once";
    }
    modem_poll(75000);
    EXPECT_EQ(state().mode, MODEM_DIALLING);
    EXPECT_EQ(take_output(), "");
    modem_poll(75001);
    EXPECT_EQ(state().mode, MODEM_COMMAND);
    EXPECT_EQ(take_output(), "\r\nNO CARRIER\r\n");
    EXPECT_STREQ(modem_status_text(), "modem: no answer");
    for (net_conn *c : fillers)
        net_close(c);
    ::close(listener);
}

TEST_F(ModemTest, DeliveryFillsTheConsoleQueueAndWraps)
{
    console_reset(); // an empty receive queue
    const size_t room = serial_rx_space();
    modem_state &m = state();
    m.console_ring_read = m.console_ring_write = MODEM_RING_SIZE - 4;
    type("AT\r"); // 3 echoed bytes and 6 of OK, across the ring's end
    modem_poll(0);
    EXPECT_EQ(room - serial_rx_space(), 9u);
    EXPECT_EQ(m.console_ring_read, m.console_ring_write);

    // Only as much as the queue has room for; the rest waits in the ring.
    static const uint8_t filler[4096] = {};
    while (serial_rx_space() > 4)
        serial_rx_push(filler, std::min(sizeof filler, serial_rx_space() - 4));
    type("AT\r");
    modem_poll(0);
    EXPECT_EQ(serial_rx_space(), 0u);
    EXPECT_EQ(take_output(), "\nOK\r\n");
}

TEST_F(ModemTest, RingDropsWhatDoesNotFit)
{
    // ATI repeated far beyond 64 KB: the ring keeps 65,535 bytes and drops the rest.
    for (int i = 0; i < 4000; i++)
        type("ATI\r");
    const std::string out = take_output();
    EXPECT_EQ(out.size(), 65535u);
    EXPECT_EQ(out.substr(0, 8), "ATI\r\r\npo");
}

} // namespace
