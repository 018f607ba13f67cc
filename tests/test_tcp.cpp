// The modem's TCP client against servers on 127.0.0.1.
#include "platform/tcp.h"
#include "support/loopback_server.h"

#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace {

// Waits for the socket to become ready instead of sleeping: the client's calls never wait themselves.
bool wait_ready(net_conn *conn, short events, int timeout_ms = 5000)
{
    pollfd p = {static_cast<int>(conn->socket), events, 0};
    return ::poll(&p, 1, timeout_ms) > 0;
}

// Polls a started connection the way the modem does until it settles.
int settle(net_conn *conn)
{
    for (int i = 0; i < 500; ++i) {
        int r = net_connect_done(conn);
        if (r != 0)
            return r;
        wait_ready(conn, POLLOUT, 10);
    }
    return 0;
}

std::string receive_some(net_conn *conn)
{
    uint8_t buf[256];
    if (!wait_ready(conn, POLLIN))
        return std::string();
    int n = net_recv(conn, buf, sizeof buf);
    return n > 0 ? std::string(reinterpret_cast<char *>(buf), static_cast<size_t>(n)) : std::string();
}

void echo(int fd, loopback::server &)
{
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0)
        if (!loopback::write_all(fd, buf, static_cast<size_t>(n)))
            return;
}

TEST(Tcp, EchoRoundTripWithoutBlocking)
{
    net_startup();
    loopback::server srv(echo);
    ASSERT_TRUE(srv.ok());
    char message[128] = "untouched";
    net_conn *conn = net_connect("127.0.0.1", srv.port(), message, sizeof message);
    ASSERT_NE(conn, nullptr) << message;
    EXPECT_STREQ(message, "untouched");
    ASSERT_EQ(settle(conn), 1);
    EXPECT_EQ(conn->connected, 1);
    EXPECT_EQ(net_connect_done(conn), 1); // stays connected

    uint8_t buf[64];
    EXPECT_EQ(net_recv(conn, buf, sizeof buf), 0); // nothing waiting is not a closed peer
    EXPECT_EQ(net_recv(conn, buf, 0), 0);
    EXPECT_EQ(net_send(conn, "x", 0), 0);

    const char text[] = "ATDT hello";
    EXPECT_EQ(net_send(conn, text, 10), 10);
    std::string got;
    while (got.size() < 10) {
        std::string part = receive_some(conn);
        if (part.empty())
            break;
        got += part;
    }
    EXPECT_EQ(got, "ATDT hello");
    net_close(conn);
}

TEST(Tcp, OrderlyCloseByPeerIsMinusOne)
{
    loopback::server srv([](int fd, loopback::server &) { loopback::write_all(fd, "bye"); });
    ASSERT_TRUE(srv.ok());
    net_conn *conn = net_connect("127.0.0.1", srv.port(), nullptr, 0);
    ASSERT_NE(conn, nullptr);
    ASSERT_EQ(settle(conn), 1);
    EXPECT_EQ(receive_some(conn), "bye");
    uint8_t buf[16];
    ASSERT_TRUE(wait_ready(conn, POLLIN));
    EXPECT_EQ(net_recv(conn, buf, sizeof buf), -1);
    net_close(conn);
}

TEST(Tcp, RefusedConnectionIsAFailureNotASuccess)
{
    loopback::refusing_port refused;
    ASSERT_NE(refused.port(), 0);
    char message[64] = "";
    net_conn *conn = net_connect("127.0.0.1", refused.port(), message, sizeof message);
    if (!conn) {
        // The refusal came back before connect() returned.
        EXPECT_STREQ(message, "connection refused");
        return;
    }
    // Usually it comes later: connect() only reported that it was under way.
    EXPECT_EQ(settle(conn), -1);
    EXPECT_EQ(conn->connected, 0);
    net_close(conn);
}

TEST(Tcp, PortsAboveTheRangeCannotResolve)
{
    // 65,559 would otherwise wrap round to port 23.
    for (unsigned port : {65536u, 65536u + 23u, 70000u, UINT_MAX}) {
        char message[64] = "";
        EXPECT_EQ(net_connect("127.0.0.1", port, message, sizeof message), nullptr) << port;
        EXPECT_STREQ(message, "cannot resolve 127.0.0.1") << port;
    }
    char small[8];
    EXPECT_EQ(net_connect("127.0.0.1", 65536, small, sizeof small), nullptr);
    EXPECT_STREQ(small, "cannot ");
    EXPECT_EQ(net_connect(nullptr, 65536, nullptr, 0), nullptr);
}

TEST(Tcp, SendsStopAtAFullBufferInsteadOfBlocking)
{
    loopback::server srv([](int, loopback::server &self) { self.wait_for_stop(); }); // never reads
    ASSERT_TRUE(srv.ok());
    net_conn *conn = net_connect("127.0.0.1", srv.port(), nullptr, 0);
    ASSERT_NE(conn, nullptr);
    ASSERT_EQ(settle(conn), 1);
    static uint8_t chunk[65536];
    long long total = 0;
    int last = 1;
    while (total < (512LL << 20)) {
        last = net_send(conn, chunk, sizeof chunk);
        if (last <= 0)
            break;
        EXPECT_LE(last, static_cast<int>(sizeof chunk));
        total += last;
    }
    EXPECT_EQ(last, 0);
    EXPECT_GT(total, 0);
    net_close(conn);
}

TEST(Tcp, SendToAVanishedPeerFailsWithoutSignal)
{
    // With SIGPIPE at its default a send on a dead connection would end this program.
    std::signal(SIGPIPE, SIG_DFL);
    loopback::server srv([](int, loopback::server &) {});
    ASSERT_TRUE(srv.ok());
    net_conn *conn = net_connect("127.0.0.1", srv.port(), nullptr, 0);
    ASSERT_NE(conn, nullptr);
    ASSERT_EQ(settle(conn), 1);
    uint8_t buf[16];
    ASSERT_TRUE(wait_ready(conn, POLLIN));
    EXPECT_EQ(net_recv(conn, buf, sizeof buf), -1);
    int r = 0;
    for (int i = 0; i < 100 && r >= 0; ++i) {
        r = net_send(conn, "data", 4);
        if (r >= 0)
            wait_ready(conn, POLLERR, 20); // the peer's reset arrives after the first send
    }
    EXPECT_EQ(r, -1);
    net_close(conn);
    net_close(nullptr);
}

} // namespace
