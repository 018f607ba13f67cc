// POSIX sockets version of the modem's TCP client.
#include "platform/tcp.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

static void net_message(char *message, size_t size, const char *format, const char *arg)
{
    if (message && size > 0)
        std::snprintf(message, size, format, arg);
}

// Errors that only mean "not yet": the call is to be tried again on a later poll.
static bool net_would_block(int err)
{
    return err == EAGAIN || err == EWOULDBLOCK || err == EINPROGRESS || err == EINTR;
}

static int net_fd(const net_conn *conn)
{
    return static_cast<int>(conn->socket);
}

int net_startup(void)
{
    // POSIX sockets need no start-up; SIGPIPE is kept away per call with MSG_NOSIGNAL instead of a process-wide
    // signal setting.
    return 0;
}

struct net_address {
    int family;
    int socktype;
    int protocol;
    socklen_t length;
    sockaddr_storage addr;
};

// Why the last attempt failed, for net_connect's message.
enum net_failure { NET_NO_SOCKET, NET_REFUSED };

// Closes the current attempt's socket, if any.
static void net_drop_socket(net_conn *conn)
{
    if (conn->socket != net_no_socket)
        ::close(net_fd(conn));
    conn->socket = net_no_socket;
}

// Starts a connection to the next untried address, moving on past those that fail at once. True when one is
// connected or under way; false when none is left, with the last failure in `failure`.
static bool net_try_next(net_conn *conn, net_failure *failure)
{
    net_drop_socket(conn);
    *failure = NET_REFUSED;
    while (conn->next < conn->count) {
        const net_address &a = conn->addresses[conn->next++];
        int fd = ::socket(a.family, a.socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a.protocol);
        if (fd < 0) {
            *failure = NET_NO_SOCKET;
            continue;
        }
        // The modem writes a few bytes per poll; without this they would wait for Nagle's coalescing delay.
        int one = 1;
        (void)setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        int rc = ::connect(fd, reinterpret_cast<const sockaddr *>(&a.addr), a.length);
        if (rc == 0 || net_would_block(errno)) {
            conn->socket = static_cast<uint64_t>(fd);
            conn->connected = rc == 0 ? 1 : 0;
            return true;
        }
        ::close(fd);
        *failure = NET_REFUSED;
    }
    return false;
}

static void net_free(net_conn *conn)
{
    net_drop_socket(conn);
    std::free(conn->addresses);
    std::free(conn);
}

net_conn *net_connect_addresses(const addrinfo *list, char *message, size_t size)
{
    int count = 0;
    for (const addrinfo *a = list; a; a = a->ai_next)
        if (a->ai_addr && a->ai_addrlen <= sizeof(sockaddr_storage))
            ++count;
    net_conn *conn = static_cast<net_conn *>(std::calloc(1, sizeof(net_conn)));
    net_address *addresses =
        static_cast<net_address *>(std::calloc(static_cast<size_t>(count > 0 ? count : 1), sizeof(net_address)));
    if (!conn || !addresses) {
        std::free(conn);
        std::free(addresses);
        net_message(message, size, "%s", "socket() failed");
        return nullptr;
    }
    for (const addrinfo *a = list; a; a = a->ai_next) {
        if (!a->ai_addr || a->ai_addrlen > sizeof(sockaddr_storage))
            continue;
        net_address &to = addresses[conn->count++];
        to.family = a->ai_family;
        to.socktype = a->ai_socktype;
        to.protocol = a->ai_protocol;
        to.length = a->ai_addrlen;
        std::memcpy(&to.addr, a->ai_addr, a->ai_addrlen);
    }
    conn->addresses = addresses;
    conn->socket = net_no_socket;
    net_failure failure;
    if (!net_try_next(conn, &failure)) {
        net_free(conn);
        net_message(message, size, "%s", failure == NET_NO_SOCKET ? "socket() failed" : "connection refused");
        return nullptr;
    }
    return conn;
}

net_conn *net_connect(const char *host, unsigned port, char *message, size_t size)
{
    if (!host)
        host = "";
    // The C library would take a larger number modulo 65,536 and quietly dial another port; such a port names
    // no service at all, so the lookup fails as for any unknown service.
    if (port > 65535) {
        net_message(message, size, "cannot resolve %s", host);
        return nullptr;
    }
    char port_text[16];
    std::snprintf(port_text, sizeof port_text, "%d", static_cast<int>(port));

    addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = 0;
    hints.ai_flags = 0;
    addrinfo *list = nullptr;
    if (getaddrinfo(host, port_text, &hints, &list) != 0 || !list) {
        if (list)
            freeaddrinfo(list);
        net_message(message, size, "cannot resolve %s", host);
        return nullptr;
    }
    net_conn *conn = net_connect_addresses(list, message, size);
    freeaddrinfo(list);
    return conn;
}

int net_connect_done(net_conn *conn)
{
    if (!conn || conn->socket == net_no_socket)
        return -1;
    if (conn->connected)
        return 1;
    // A zero time-out: this is a poll, never a wait. poll() rather than select(), which cannot hold a descriptor
    // numbered 1,024 or above.
    pollfd p = {};
    p.fd = net_fd(conn);
    p.events = POLLOUT;
    int n = ::poll(&p, 1, 0);
    if (n < 0)
        return errno == EINTR ? 0 : -1;
    if (n == 0 || p.revents == 0)
        return 0;
    int err = 0;
    socklen_t len = sizeof err;
    bool failed = (p.revents & (POLLERR | POLLHUP | POLLNVAL)) ||
                  getsockopt(net_fd(conn), SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0;
    if (!failed) {
        conn->connected = 1;
        return 1;
    }
    // This address failed: the next one is started, and polled from the next call on.
    net_failure failure;
    if (!net_try_next(conn, &failure))
        return -1;
    return conn->connected ? 1 : 0;
}

int net_recv(net_conn *conn, void *buffer, int size)
{
    if (!conn || conn->socket == net_no_socket)
        return -1;
    // A zero-length receive would answer 0, which here means the peer closed.
    if (!buffer || size <= 0)
        return 0;
    ssize_t n = ::recv(net_fd(conn), buffer, static_cast<size_t>(size), MSG_DONTWAIT);
    if (n > 0)
        return static_cast<int>(n);
    if (n == 0)
        return -1;
    return net_would_block(errno) ? 0 : -1;
}

int net_send(net_conn *conn, const void *data, int count)
{
    if (!conn || conn->socket == net_no_socket)
        return -1;
    if (!data || count <= 0)
        return 0;
    // MSG_NOSIGNAL: a peer that has gone away must give an error here, not a SIGPIPE that ends the emulator.
    ssize_t n = ::send(net_fd(conn), data, static_cast<size_t>(count), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0)
        return static_cast<int>(n);
    return net_would_block(errno) ? 0 : -1;
}

void net_close(net_conn *conn)
{
    if (conn)
        net_free(conn);
}
