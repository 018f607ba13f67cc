// POSIX sockets version of the modem's TCP client.
#include "platform/tcp.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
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

    // Only the first address is tried: the modem has one attempt per dial.
    int fd = ::socket(list->ai_family, list->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, list->ai_protocol);
    if (fd < 0) {
        freeaddrinfo(list);
        net_message(message, size, "%s", "socket() failed");
        return nullptr;
    }
    // The modem writes a few bytes per poll; without this they would wait for Nagle's coalescing delay.
    int one = 1;
    (void)setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

    int rc = ::connect(fd, list->ai_addr, list->ai_addrlen);
    int err = rc == 0 ? 0 : errno;
    freeaddrinfo(list);
    if (rc != 0 && !net_would_block(err)) {
        ::close(fd);
        net_message(message, size, "%s", "connection refused");
        return nullptr;
    }

    net_conn *conn = static_cast<net_conn *>(std::calloc(1, sizeof(net_conn)));
    if (!conn) {
        ::close(fd);
        net_message(message, size, "%s", "socket() failed");
        return nullptr;
    }
    conn->socket = static_cast<uint64_t>(fd);
    conn->connected = rc == 0 ? 1 : 0;
    return conn;
}

int net_connect_done(net_conn *conn)
{
    if (!conn)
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
    if (p.revents & (POLLERR | POLLHUP | POLLNVAL))
        return -1;
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(net_fd(conn), SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0)
        return -1;
    conn->connected = 1;
    return 1;
}

int net_recv(net_conn *conn, void *buffer, int size)
{
    if (!conn)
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
    if (!conn)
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
    if (!conn)
        return;
    ::close(net_fd(conn));
    std::free(conn);
}
