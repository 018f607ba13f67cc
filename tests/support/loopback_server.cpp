/*
 * Runs the peers that network tests talk to: a threaded TCP server with a pluggable handler, a
 * bound port that refuses, and an HTTPS server in a python3 child, with helpers to read requests,
 * send data and make certificates. In the TCP server one thread accepts and starts a worker for
 * each connection, and a mutex guards the state they share with the test. Stopping shuts the open
 * connections down, wakes the accepting thread through a pipe and then joins the threads, in that
 * order.
 */
#include "support/loopback_server.h"

#include "support/files.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace loopback {

static int bind_loopback(uint16_t *port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port; getsockname then fills in the chosen one.
    a.sin_port = 0;
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
        ::close(fd);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return fd;
}

server::server(handler on_connection)
    : on_connection_(std::move(on_connection))
{
    if (::pipe2(wake_, O_CLOEXEC) != 0)
        return;
    int fd = bind_loopback(&port_);
    if (fd < 0)
        return;
    if (::listen(fd, 64) != 0) {
        ::close(fd);
        return;
    }
    // Set only once the socket listens, so ok() stays false after an earlier failure. The thread
    // starts last because it uses the pipe and this descriptor.
    listen_fd_ = fd;
    acceptor_ = std::thread([this] { accept_loop(); });
}

server::~server()
{
    // The threads are joined before the descriptors are closed, so the accept loop cannot poll a
    // number that has been closed or reused.
    stop();
    if (listen_fd_ >= 0)
        ::close(listen_fd_);
    for (int fd : wake_)
        if (fd >= 0)
            ::close(fd);
}

void server::accept_loop()
{
    for (;;) {
        pollfd p[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Checked before accepting, so a stop wins over a connection that is waiting.
        if (p[1].revents)
            return;
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        std::lock_guard<std::mutex> g(lock_);
        // stop() may already have gone through open_fds_; a connection accepted after that would
        // miss its shutdown and could block a handler for good.
        if (stopping_) {
            ::close(fd);
            return;
        }
        ++connections_;
        open_fds_.insert(fd);
        workers_.emplace_back([this, fd] { serve(fd); });
    }
}

void server::serve(int fd)
{
    on_connection_(fd, *this);
    // Erasing and closing under one lock keeps stop() from shutting down a descriptor number that
    // has since been given to something else.
    std::lock_guard<std::mutex> g(lock_);
    open_fds_.erase(fd);
    ::close(fd);
}

// Must not be called from a handler: it would wait for the handler's own thread to end. A later
// call, or one on a server that failed to start, returns at once.
void server::stop()
{
    {
        std::lock_guard<std::mutex> g(lock_);
        if (stopping_ || listen_fd_ < 0)
            return;
        stopping_ = true;
        // Wakes handlers blocked in a read or write; the descriptors stay open until each handler returns.
        for (int fd : open_fds_)
            ::shutdown(fd, SHUT_RDWR);
    }
    stopped_cv_.notify_all();
    // The byte is not read by the accept loop, so the pipe stays readable and the wake-up cannot
    // be lost, even if it comes before the poll.
    char b = 1;
    (void)!::write(wake_[1], &b, 1);
    // The accepting thread is the one that adds workers, so once it has ended the list is
    // complete.
    if (acceptor_.joinable())
        acceptor_.join();
    std::vector<std::thread> workers;
    {
        // The threads are moved out and joined without the lock, since serve() needs it to finish;
        // joining while holding it would deadlock.
        std::lock_guard<std::mutex> g(lock_);
        workers.swap(workers_);
    }
    for (std::thread &t : workers)
        t.join();
}

void server::wait_for_stop()
{
    std::unique_lock<std::mutex> g(lock_);
    // The condition is tested before sleeping, so a handler that gets here after the stop returns
    // at once.
    stopped_cv_.wait(g, [this] { return stopping_; });
}

void server::record(const std::string &head)
{
    std::lock_guard<std::mutex> g(lock_);
    recorded_.push_back(head);
}

std::vector<std::string> server::recorded()
{
    std::lock_guard<std::mutex> g(lock_);
    return recorded_;
}

int server::connections()
{
    std::lock_guard<std::mutex> g(lock_);
    return connections_;
}

refusing_port::refusing_port()
{
    // On failure the port stays 0.
    fd_ = bind_loopback(&port_);
}

refusing_port::~refusing_port()
{
    if (fd_ >= 0)
        ::close(fd_);
}

std::string read_request(int fd)
{
    std::string head;
    char c;
    // Reading one byte at a time leaves what follows the empty line, such as a body, on the
    // socket. A head that reaches 65536 bytes is returned without its end.
    while (head.size() < 65536) {
        ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return std::string();
        head += c;
        if (head.size() >= 4 && head.compare(head.size() - 4, 4, "\r\n\r\n") == 0)
            return head;
    }
    return head;
}

std::string request_target(const std::string &head)
{
    size_t a = head.find(' ');
    if (a == std::string::npos)
        return std::string();
    size_t b = head.find(' ', a + 1);
    if (b == std::string::npos)
        return std::string();
    return head.substr(a + 1, b - a - 1);
}

std::string header_value(const std::string &head, const std::string &name)
{
    // Starts at the first line break, so the request line is skipped. Each round then moves on to
    // the break that ends the current line, and the first matching header wins.
    size_t pos = head.find("\r\n");
    while (pos != std::string::npos) {
        size_t start = pos + 2;
        size_t end = head.find("\r\n", start);
        if (end == std::string::npos)
            break;
        std::string line = head.substr(start, end - start);
        size_t colon = line.find(':');
        // The colon must sit right after the name: for "Host", the line "Host: a" has it at 4 and
        // matches, while "Hosts: a" has it at 5 and does not.
        if (colon == name.size() && strncasecmp(line.c_str(), name.c_str(), name.size()) == 0) {
            size_t v = colon + 1;
            while (v < line.size() && line[v] == ' ')
                ++v;
            return line.substr(v);
        }
        pos = end;
    }
    return std::string();
}

bool write_all(int fd, const void *data, size_t size)
{
    const char *p = static_cast<const char *>(data);
    while (size > 0) {
        // MSG_NOSIGNAL turns a peer that has gone into an error return; SIGPIPE would end the
        // whole test program. A send may take part of the data, so the loop goes on with the rest.
        ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool write_all(int fd, const std::string &text)
{
    return write_all(fd, text.data(), text.size());
}

server::handler flood(const std::string &pattern, std::atomic<uint64_t> *sent)
{
    return [pattern, sent](int fd, server &) {
        std::string block;
        // Whole patterns are added until the block holds at least 64 KiB: 3 bytes give 65538. The
        // pattern must not be empty, or the block would never grow.
        while (block.size() < 64 * 1024)
            block += pattern;
        // A block counts once all of it has been sent, so a last one cut short is left out. The
        // counter must outlive the handler.
        while (write_all(fd, block))
            sent->fetch_add(block.size());
    };
}

static const char *openssl_program()
{
    return "/usr/bin/openssl";
}

test_pki make_test_pki(const std::string &dir)
{
    test_pki pki;
    pki.ca_file = dir + "/ca.pem";
    pki.cert_file = dir + "/server.pem";
    pki.key_file = dir + "/server.key";
    std::string ca_key = dir + "/ca.key", csr = dir + "/server.csr", ext = dir + "/server.ext";
    testfs::write_text(ext, "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
    // Each step needs files from the ones before: the authority signs itself, the server's key and
    // request are made, then the authority signs the request with the extensions written above.
    const std::vector<std::vector<std::string>> steps = {
        {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", ca_key,
         "-out", pki.ca_file, "-days", "2", "-subj", "/CN=pondrel test authority", "-addext",
         "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"},
        {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", pki.key_file, "-out",
         csr, "-subj", "/CN=127.0.0.1"},
        {"x509", "-req", "-in", csr, "-CA", pki.ca_file, "-CAkey", ca_key, "-set_serial", "2", "-days", "2", "-out",
         pki.cert_file, "-extfile", ext},
    };
    // Stops at the first failure, with ok still false and the tool's error output in the message.
    for (const std::vector<std::string> &args : steps) {
        testfs::run_result r = testfs::run(openssl_program(), args);
        if (r.status != 0) {
            pki.error = "openssl " + args[0] + " failed: " + r.err;
            return pki;
        }
    }
    pki.ok = true;
    return pki;
}

// Takes the certificate and key files as arguments. The port is printed after the socket is
// listening and wrapped in TLS, and flushed because output to a pipe is buffered.
static const char *https_script = R"PY(
import http.server, ssl, sys
class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'
    def do_GET(self):
        if self.path.startswith('/redirect?'):
            body = b'moved'
            self.send_response(302)
            self.send_header('Location', self.path[len('/redirect?'):])
        else:
            body = ('secure ' + self.path).encode()
            self.send_response(200)
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
class Server(http.server.ThreadingHTTPServer):
    def handle_error(self, request, address):
        pass
srv = Server(('127.0.0.1', 0), Handler)
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(sys.argv[1], sys.argv[2])
srv.socket = ctx.wrap_socket(srv.socket, server_side=True)
print(srv.server_address[1], flush=True)
srv.serve_forever()
)PY";

https_server::https_server(const std::string &cert_file, const std::string &key_file)
{
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return;
    // Taken before the fork so that the child can notice a parent that died before the death
    // signal was set up; no signal would come for that.
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) {
        ::close(out[0]);
        ::close(out[1]);
        return;
    }
    if (pid == 0) {
        // The server must not outlive a test that dies.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            _exit(1);
        // The copy made by dup2 lacks the close-on-exec flag, so it survives the exec while both
        // original pipe ends close.
        dup2(out[1], 1);
        int null_fd = ::open("/dev/null", O_RDWR);
        if (null_fd >= 0) {
            dup2(null_fd, 0);
            dup2(null_fd, 2);
        }
        const char *python = ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
        execlp(python, python, "-c", https_script, cert_file.c_str(), key_file.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    ::close(out[1]);
    pid_ = pid;
    // The parent's write end is closed by now, so a child that dies gives end of file here instead
    // of a wait for the full time.
    std::string line;
    char c;
    for (;;) {
        pollfd p = {out[0], POLLIN, 0};
        // Start-up of the interpreter; a generous bound only against a wedged child.
        if (::poll(&p, 1, 20000) <= 0)
            break;
        ssize_t n = ::read(out[0], &c, 1);
        if (n <= 0 || c == '\n')
            break;
        line += c;
    }
    ::close(out[0]);
    // An empty or unreadable line gives 0, which leaves ok() false; the child's number is kept, so
    // the destructor still ends it.
    int port = std::atoi(line.c_str());
    if (port > 0 && port < 65536)
        port_ = static_cast<uint16_t>(port);
}

https_server::~https_server()
{
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

} // namespace loopback
