// Outgoing TCP for the virtual modem: one connection at a time, started with a blocking name lookup and then
// completed, read and written without ever blocking the main loop. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

struct addrinfo;
struct net_address;

struct net_conn {
    uint64_t socket; // the socket's handle (a file descriptor here); net_no_socket once every address failed
    int32_t connected; // 1 once the connection is known to be complete, else 0
    int32_t next; // the address to try when the current attempt fails
    int32_t count; // addresses looked up
    net_address *addresses;
};

constexpr uint64_t net_no_socket = UINT64_MAX;

// Makes the socket functions usable for the process. Nothing needs starting on POSIX, so this always gives 0;
// callers may ignore the result (a failure would show up later as a failed connect).
int net_startup(void);

// Looks the host up (blocking), then starts a non-blocking connection to its first address; when an attempt
// fails (here or on a later net_connect_done), the next address is tried, so a name with both an IPv6 and an
// IPv4 address reaches a server that listens on only one of them. Returns a new connection, or none with a
// one-line message in `message` (cut to `size`) for the last failure: "cannot resolve <host>", "socket() failed"
// or "connection refused".
net_conn *net_connect(const char *host, unsigned port, char *message, size_t size);

// net_connect after the lookup: tries the addresses of `list` (copied; the caller keeps it) in turn.
net_conn *net_connect_addresses(const addrinfo *list, char *message, size_t size);

// Polls a started connection without waiting: 1 connected, 0 still pending (possibly on the next address),
// -1 failed on every address.
int net_connect_done(net_conn *conn);

// Bytes received (above 0), 0 when nothing is waiting, -1 when the peer closed the connection or it failed.
int net_recv(net_conn *conn, void *buffer, int size);

// Bytes accepted (0 up to `count`; partial sends happen), 0 when sending would block, -1 on failure.
int net_send(net_conn *conn, const void *data, int count);

// Closes the socket and frees the record; does nothing for none.
void net_close(net_conn *conn);
