// Servers for the network tests. Everything listens on 127.0.0.1 only, on a port the system picks.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace loopback {

// A TCP server on 127.0.0.1. Each accepted connection runs the handler on a thread of its own; the connection
// is closed when the handler returns. stop() (also run by the destructor) wakes every handler that waits in
// read, write or wait_for_stop() and joins all threads.
class server {
public:
    using handler = std::function<void(int fd, server &self)>;

    explicit server(handler on_connection);
    ~server();
    server(const server &) = delete;
    server &operator=(const server &) = delete;

    bool ok() const { return listen_fd_ >= 0; }
    uint16_t port() const { return port_; }
    void stop();

    // For a handler that plays a peer which never answers: returns only when the server stops.
    void wait_for_stop();

    // Request heads recorded by handlers (through record()), in arrival order.
    void record(const std::string &head);
    std::vector<std::string> recorded();
    int connections();

private:
    void accept_loop();
    void serve(int fd);

    handler on_connection_;
    int listen_fd_ = -1;
    int wake_[2] = {-1, -1};
    uint16_t port_ = 0;
    std::thread acceptor_;
    std::mutex lock_;
    std::condition_variable stopped_cv_;
    bool stopping_ = false;
    std::set<int> open_fds_;
    std::vector<std::thread> workers_;
    std::vector<std::string> recorded_;
    int connections_ = 0;
};

// A port on 127.0.0.1 that refuses connections: bound (so that nothing else takes it) but not listening.
class refusing_port {
public:
    refusing_port();
    ~refusing_port();
    refusing_port(const refusing_port &) = delete;
    refusing_port &operator=(const refusing_port &) = delete;
    uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

// Reads an HTTP request head (up to and including the empty line); empty when the peer closed first.
std::string read_request(int fd);
// The request target of a head: "GET /x?y=1 HTTP/1.1" gives "/x?y=1".
std::string request_target(const std::string &head);
// The value of a header in a head (name matched without regard to case), or empty.
std::string header_value(const std::string &head, const std::string &name);
bool write_all(int fd, const void *data, size_t size);
bool write_all(int fd, const std::string &text);

// A handler for a host that floods: it sends `pattern` over and over, as fast as the connection takes it,
// until the peer goes away or the server stops, and adds what it sent to *sent.
server::handler flood(const std::string &pattern, std::atomic<uint64_t> *sent);

// Test certificates: a certificate authority made for the test and a server certificate for 127.0.0.1 that it
// signed, made with the openssl command-line tool in `dir`.
struct test_pki {
    bool ok = false;
    std::string ca_file; // the authority's certificate (PEM)
    std::string cert_file; // the server's certificate (PEM)
    std::string key_file; // the server's key (PEM)
    std::string error;
};
test_pki make_test_pki(const std::string &dir);

// An HTTPS server on 127.0.0.1 (python3's http.server and ssl modules in a child process). GET /redirect?<url>
// answers 302 with Location <url>; any other path answers 200 with the body "secure <path>".
class https_server {
public:
    https_server(const std::string &cert_file, const std::string &key_file);
    ~https_server();
    https_server(const https_server &) = delete;
    https_server &operator=(const https_server &) = delete;
    bool ok() const { return port_ != 0; }
    uint16_t port() const { return port_; }

private:
    pid_t pid_ = -1;
    uint16_t port_ = 0;
};

} // namespace loopback
