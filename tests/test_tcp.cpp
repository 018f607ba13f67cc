// The modem's TCP client against servers on 127.0.0.1.
#include "platform/tcp.h"
#include "support/gated_resolver.h"
#include "support/loopback_server.h"

#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <arpa/inet.h>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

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

// "localhost" may stand for ::1 and 127.0.0.1; a server on 127.0.0.1 only is reached whichever comes first.
TEST(Tcp, LocalhostReachesAServerOnIpv4Only)
{
    loopback::server srv(echo);
    ASSERT_TRUE(srv.ok());
    char message[128] = "";
    net_conn *conn = net_connect("localhost", srv.port(), message, sizeof message);
    ASSERT_NE(conn, nullptr) << message;
    ASSERT_EQ(settle(conn), 1);
    EXPECT_EQ(net_send(conn, "ping", 4), 4);
    EXPECT_EQ(receive_some(conn), "ping");
    net_close(conn);
}

// An address list made by hand, as a lookup could give it.
struct address_list {
    std::vector<sockaddr_storage> addrs;
    std::vector<addrinfo> nodes;

    void add(int family, uint16_t port, int socktype = SOCK_STREAM)
    {
        sockaddr_storage ss = {};
        socklen_t len;
        if (family == AF_INET6) {
            auto *a = reinterpret_cast<sockaddr_in6 *>(&ss);
            a->sin6_family = AF_INET6;
            a->sin6_port = htons(port);
            a->sin6_addr = in6addr_loopback;
            len = sizeof(sockaddr_in6);
        } else {
            auto *a = reinterpret_cast<sockaddr_in *>(&ss);
            a->sin_family = AF_INET;
            a->sin_port = htons(port);
            a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            len = sizeof(sockaddr_in);
        }
        addrs.push_back(ss);
        addrinfo ai = {};
        ai.ai_family = family;
        ai.ai_socktype = socktype;
        ai.ai_addrlen = len;
        nodes.push_back(ai);
    }

    const addrinfo *head()
    {
        for (size_t i = 0; i < nodes.size(); ++i) {
            nodes[i].ai_addr = reinterpret_cast<sockaddr *>(&addrs[i]);
            nodes[i].ai_next = i + 1 < nodes.size() ? &nodes[i + 1] : nullptr;
        }
        return nodes.empty() ? nullptr : &nodes[0];
    }
};

// A port on ::1 that refuses connections (bound, not listening); 0 when the machine has no IPv6 loopback, and
// then the attempt fails in another way, which serves as well.
struct refusing_port6 {
    int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
    uint16_t port = 0;
    refusing_port6()
    {
        sockaddr_in6 a = {};
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_loopback;
        socklen_t len = sizeof a;
        if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
            port = ntohs(a.sin6_port);
    }
    ~refusing_port6()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

TEST(Tcp, EachAddressIsTriedInTurn)
{
    loopback::server srv(echo);
    ASSERT_TRUE(srv.ok());
    loopback::refusing_port refused, refused2;
    refusing_port6 refused6;
    const int no_socket_type = 12345; // socket() fails for it
    struct attempt {
        int family;
        uint16_t port;
        int socktype;
    };
    struct {
        const char *name;
        std::vector<attempt> list;
        bool reaches;
    } cases[] = {
        {"v6 refused, then v4", {{AF_INET6, refused6.port, SOCK_STREAM}, {AF_INET, srv.port(), SOCK_STREAM}}, true},
        {"refused, then served", {{AF_INET, refused.port(), SOCK_STREAM}, {AF_INET, srv.port(), SOCK_STREAM}}, true},
        {"no socket, then served", {{AF_INET, srv.port(), no_socket_type}, {AF_INET, srv.port(), SOCK_STREAM}}, true},
        {"refused twice", {{AF_INET, refused.port(), SOCK_STREAM}, {AF_INET, refused2.port(), SOCK_STREAM}}, false},
    };
    for (auto &c : cases) {
        address_list list;
        for (const attempt &a : c.list)
            list.add(a.family, a.port, a.socktype);
        char message[64] = "";
        net_conn *conn = net_connect_addresses(list.head(), message, sizeof message);
        if (!c.reaches) {
            // Refused at once by every address, or later on the polls.
            if (!conn) {
                EXPECT_STREQ(message, "connection refused") << c.name;
                continue;
            }
            EXPECT_EQ(settle(conn), -1) << c.name;
            EXPECT_EQ(net_connect_done(conn), -1) << c.name; // stays failed
            uint8_t buf[4];
            EXPECT_EQ(net_recv(conn, buf, sizeof buf), -1) << c.name;
            EXPECT_EQ(net_send(conn, "x", 1), -1) << c.name;
            net_close(conn);
            continue;
        }
        ASSERT_NE(conn, nullptr) << c.name << ": " << message;
        ASSERT_EQ(settle(conn), 1) << c.name;
        EXPECT_EQ(net_send(conn, "hi", 2), 2) << c.name;
        EXPECT_EQ(receive_some(conn), "hi") << c.name;
        net_close(conn);
    }
}

TEST(Tcp, TheLastFailureIsReported)
{
    loopback::refusing_port refused;
    address_list no_socket;
    no_socket.add(AF_INET, refused.port(), 12345);
    char message[64] = "";
    EXPECT_EQ(net_connect_addresses(no_socket.head(), message, sizeof message), nullptr);
    EXPECT_STREQ(message, "socket() failed");
    EXPECT_EQ(net_connect_addresses(nullptr, message, sizeof message), nullptr);
    EXPECT_STREQ(message, "connection refused");
}

TEST(Tcp, NamesAreLookedUpBesideTheCaller)
{
    loopback::server srv(echo);
    ASSERT_TRUE(srv.ok());
    gated_resolver::scoped resolver(20);

    // A name server that does not answer: the connection is pending, and nothing waits for the lookup.
    char message[128] = "untouched";
    net_conn *conn = net_connect("slow.example", srv.port(), message, sizeof message);
    ASSERT_NE(conn, nullptr) << message;
    EXPECT_STREQ(message, "untouched");
    ASSERT_TRUE(gated_resolver::asked_for("slow.example", std::to_string(srv.port())));
    EXPECT_EQ(gated_resolver::returned(), 0) << "net_connect waited for the lookup";
    EXPECT_EQ(net_connect_done(conn), 0);
    EXPECT_EQ(net_connect_done(conn), 0);
    uint8_t buf[4];
    EXPECT_EQ(net_recv(conn, buf, sizeof buf), -1);
    // Once the answer comes, the connection is made to what it named.
    gated_resolver::open(true);
    ASSERT_EQ(settle(conn), 1);
    EXPECT_EQ(net_send(conn, "ping", 4), 4);
    EXPECT_EQ(receive_some(conn), "ping");
    char failure[64] = "untouched";
    net_connect_failure(conn, failure, sizeof failure);
    EXPECT_STREQ(failure, "");
    net_close(conn);

    // A lookup that fails gives the message a failed lookup always gave, cut to the caller's buffer.
    gated_resolver::open(false);
    conn = net_connect("nowhere.example", 23, nullptr, 0);
    ASSERT_NE(conn, nullptr);
    ASSERT_EQ(settle(conn), -1);
    EXPECT_EQ(net_connect_done(conn), -1);
    net_connect_failure(conn, failure, sizeof failure);
    EXPECT_STREQ(failure, "cannot resolve nowhere.example");
    net_connect_failure(conn, failure, 8);
    EXPECT_STREQ(failure, "cannot ");
    net_close(conn);

    // A connection given up while its lookup runs is closed at once; the lookup ends on its own later.
    gated_resolver::close();
    conn = net_connect("gone.example", 23, nullptr, 0);
    ASSERT_NE(conn, nullptr);
    ASSERT_TRUE(gated_resolver::asked_for("gone.example", "23"));
    net_close(conn);
    const int before = gated_resolver::returned();
    gated_resolver::open(true);
    for (int i = 0; i < 1000 && gated_resolver::returned() == before; i++)
        usleep(1000);
    EXPECT_EQ(gated_resolver::returned(), before + 1);
}

} // namespace
