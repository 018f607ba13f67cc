// libcurl version of the gateway's HTTP(S) fetch, plus local "file://" reads.
#include "platform/http.h"

#include <cerrno>
#include <climits>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

static const char *const http_user_agent = "Mozilla/5.0 (compatible; pondrel-gateway/1.0; text-only handheld terminal)";

// Address limits, in UTF-16 units so that every platform refuses the same addresses.
constexpr size_t http_max_url_units = 2047;
constexpr size_t http_max_host_chars = 255;
constexpr size_t http_max_path_units = 1799;
constexpr size_t http_max_final_units = 2047;

// The same number of hops a browser's or the system's HTTP stack allows before giving up on a loop.
constexpr int http_max_redirects = 10;

static int http_started = 0; // 0 not yet, 1 started, -1 failed

int http_startup(void)
{
    if (http_started == 0)
        http_started = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK ? 1 : -1;
    return http_started > 0 ? 0 : -1;
}

http_limits http_default_limits(void)
{
    http_limits limits;
    // Name lookup, connection and TLS handshake share one budget in curl; 10 s keeps each of them within the
    // 10 s that a lookup or a connection may take.
    limits.connect_timeout_ms = http_connect_timeout_ms;
    limits.receive_timeout_ms = http_receive_timeout_ms;
    limits.ca_file = nullptr;
    limits.total_timeout_ms = http_total_timeout_ms;
    limits.file_folder = nullptr;
    return limits;
}

static void http_message(char *message, size_t size, const char *format, const char *arg)
{
    if (message && size > 0)
        std::snprintf(message, size, format, arg);
}

static void http_copy_cut(char *out, size_t size, const char *text)
{
    if (out && size > 0)
        std::snprintf(out, size, "%s", text);
}

// Length of UTF-8 text in UTF-16 units; stray bytes count one unit each, as a lenient converter would give them.
static size_t http_utf16_units(const char *text)
{
    size_t units = 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p) {
        if ((*p & 0xC0) == 0x80)
            continue;
        units += *p >= 0xF0 ? 2 : 1;
    }
    return units;
}

static bool http_has_prefix(const char *text, const char *prefix)
{
    return strncasecmp(text, prefix, std::strlen(prefix)) == 0;
}

// True when `real` (a resolved path) is the resolved folder `root` or lies inside it.
static bool http_path_inside(const char *real, const char *root)
{
    const size_t n = std::strlen(root);
    if (std::strncmp(real, root, n) != 0)
        return false;
    return (n > 0 && root[n - 1] == '/') || real[n] == '/' || real[n] == 0;
}

// Resolves a "file://" path for a read confined to `folder`: 1 with the resolved path in `real` when it lies
// inside, 0 when it is missing but would lie inside (its folder does), -1 when it is refused. A missing path
// outside is refused too, so that the answer tells nothing about files elsewhere.
static int http_confine(const char *path, const char *folder, char *real)
{
    char root[PATH_MAX];
    if (!folder[0] || !::realpath(folder, root))
        return -1;
    if (::realpath(path, real))
        return http_path_inside(real, root) ? 1 : -1;
    char parent[PATH_MAX];
    std::snprintf(parent, sizeof parent, "%s", path);
    char *slash = std::strrchr(parent, '/');
    if (slash == parent)
        slash[1] = 0;
    else if (slash)
        *slash = 0;
    else
        std::snprintf(parent, sizeof parent, "%s", ".");
    char real_parent[PATH_MAX];
    if (!::realpath(parent, real_parent))
        return -1;
    return http_path_inside(real_parent, root) ? 0 : -1;
}

static int http_get_file(const char *path, const char *folder, char **body, uint64_t *length, char *message,
                         size_t message_size)
{
    // A typed address reads only what lies in the program's own folder: the console's code types addresses
    // too, and must not reach the user's other files.
    char real[PATH_MAX];
    int open_flags = 0;
    const char *open_path = path;
    if (folder) {
        const int confined = http_confine(path, folder, real);
        if (confined < 0) {
            http_message(message, message_size, "file refused (outside the data folder): %s", path);
            return -1;
        }
        // The resolved path itself, and not followed if a link appeared there since.
        open_path = confined > 0 ? real : path;
        open_flags = O_NOFOLLOW;
    }
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer and hang the worker. Only regular
    // files are read; a device or FIFO could block or never end.
    int fd = ::open(open_path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | open_flags);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0)
            ::close(fd);
        http_message(message, message_size, "cannot open %s", path);
        return -1;
    }
    char *data = static_cast<char *>(std::malloc(http_max_body + 1));
    if (!data) {
        ::close(fd);
        http_message(message, message_size, "%s", "out of memory");
        return -1;
    }
    size_t total = 0;
    while (total < http_max_body) {
        ssize_t n = ::read(fd, data + total, http_max_body - total);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        total += static_cast<size_t>(n);
    }
    ::close(fd);
    data[total] = 0;
    *body = data;
    *length = total;
    return 0;
}

struct http_transfer {
    char *data;
    size_t length;
    bool headers_done; // the final response's headers have all arrived
    long status; // status of the response whose headers are arriving
};

static size_t http_on_header(char *text, size_t size, size_t count, void *user)
{
    http_transfer *t = static_cast<http_transfer *>(user);
    size_t n = size * count;
    if (n >= 5 && std::memcmp(text, "HTTP/", 5) == 0) {
        const char *space = static_cast<const char *>(std::memchr(text, ' ', n));
        t->status = space ? std::strtol(space + 1, nullptr, 10) : 0;
    } else if ((n == 2 && text[0] == '\r' && text[1] == '\n') || (n == 1 && text[0] == '\n')) {
        // An interim 1xx answer is followed by the real one; only the latter counts as the response.
        if (t->status >= 200)
            t->headers_done = true;
    }
    return n;
}

static size_t http_on_body(char *data, size_t size, size_t count, void *user)
{
    http_transfer *t = static_cast<http_transfer *>(user);
    size_t n = size * count;
    size_t room = http_max_body - t->length;
    size_t take = n < room ? n : room;
    std::memcpy(t->data + t->length, data, take);
    t->length += take;
    // Taking less than offered stops the transfer: the rest of a long document is not wanted.
    return take;
}

static bool http_is_web_address(const char *url)
{
    return http_has_prefix(url, "http://") || http_has_prefix(url, "https://");
}

// A page fetched over https must not hand the reader on to plain http, where it could be altered unseen.
static bool http_is_downgrade(const char *from, const char *to)
{
    return http_has_prefix(from, "https://") && http_has_prefix(to, "http://");
}

static bool http_is_redirect(long status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

struct http_address {
    char *request; // the address to ask for, without user name, password or fragment
    char *host;
};

// Splits and checks a web address; false for anything that is not a well-formed http or https address within
// the limits.
static bool http_split(const char *url, http_address *out)
{
    out->request = nullptr;
    out->host = nullptr;
    if (http_utf16_units(url) > http_max_url_units)
        return false;
    CURLU *u = curl_url();
    if (!u)
        return false;
    bool ok = false;
    char *scheme = nullptr, *path = nullptr, *query = nullptr;
    do {
        // Spaces and non-ASCII characters, common in links of real pages, are sent percent-encoded as a
        // browser does; control characters still make the address bad.
        if (curl_url_set(u, CURLUPART_URL, url, CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE | CURLU_URLENCODE) !=
            CURLUE_OK)
            break;
        if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK)
            break;
        if (strcasecmp(scheme, "http") != 0 && strcasecmp(scheme, "https") != 0)
            break;
        if (curl_url_get(u, CURLUPART_HOST, &out->host, 0) != CURLUE_OK)
            break;
        size_t host_len = std::strlen(out->host);
        if (host_len == 0 || host_len > http_max_host_chars)
            break;
        if (curl_url_get(u, CURLUPART_PATH, &path, 0) != CURLUE_OK)
            break;
        size_t path_units = http_utf16_units(path);
        if (curl_url_get(u, CURLUPART_QUERY, &query, 0) == CURLUE_OK)
            path_units += 1 + http_utf16_units(query);
        if (path_units > http_max_path_units)
            break;
        // Credentials in an address are not sent anywhere, and a fragment never leaves the client.
        curl_url_set(u, CURLUPART_USER, nullptr, 0);
        curl_url_set(u, CURLUPART_PASSWORD, nullptr, 0);
        curl_url_set(u, CURLUPART_OPTIONS, nullptr, 0);
        curl_url_set(u, CURLUPART_FRAGMENT, nullptr, 0);
        if (curl_url_get(u, CURLUPART_URL, &out->request, 0) != CURLUE_OK)
            break;
        ok = true;
    } while (false);
    curl_free(scheme);
    curl_free(path);
    curl_free(query);
    curl_url_cleanup(u);
    if (!ok) {
        curl_free(out->request);
        curl_free(out->host);
        out->request = nullptr;
        out->host = nullptr;
    }
    return ok;
}

static int http_get_web(const http_limits *limits, const char *url, char **body, uint64_t *length, char *final_url,
                        size_t final_size, char *message, size_t message_size)
{
    http_address address;
    if (!http_split(url, &address)) {
        http_message(message, message_size, "%s", "bad address");
        return -1;
    }
    CURL *h = curl_easy_init();
    if (!h) {
        curl_free(address.request);
        curl_free(address.host);
        http_message(message, message_size, "%s", "network unavailable");
        return -1;
    }
    http_transfer t = {};
    t.data = static_cast<char *>(std::malloc(http_max_body + 1));
    if (!t.data) {
        curl_easy_cleanup(h);
        curl_free(address.request);
        curl_free(address.host);
        http_message(message, message_size, "%s", "out of memory");
        return -1;
    }

    long receive_s = (limits->receive_timeout_ms + 999) / 1000;
    curl_easy_setopt(h, CURLOPT_URL, address.request);
    curl_easy_setopt(h, CURLOPT_USERAGENT, http_user_agent);
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    // The fetch runs on a worker thread: no signals for time-outs.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are followed below, one hop at a time, so that each hop's scheme can be checked.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (limits->ca_file)
        curl_easy_setopt(h, CURLOPT_CAINFO, limits->ca_file);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, limits->connect_timeout_ms);
    // The receive time-out: give up once less than a byte a second has come in for that long. curl judges the
    // speed over its last few seconds, so a stall after a burst of data is noticed up to five seconds later.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, receive_s > 0 ? receive_s : 1L);
    // Through a proxy, its answer to CONNECT is not the document's response.
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, http_on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, http_on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);

    // One deadline for the whole fetch: each hop gets what is left of it. When it passes after a response's
    // headers, what came of the body is kept, as for any other failure while reading.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limits->total_timeout_ms);
    bool reached = false;
    for (int hop = 0;; ++hop) {
        t.length = 0;
        t.headers_done = false;
        t.status = 0;
        long left_ms = static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
        if (left_ms <= 0)
            break;
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, left_ms);
        curl_easy_perform(h);
        // Once the headers are in, a failure while reading the body is no error: what came is the document.
        if (!t.headers_done)
            break;
        char *next = nullptr;
        char *current = nullptr;
        curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &next);
        curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &current);
        // A refused downgrade is not followed: the redirect's own response is then the document.
        if (!http_is_redirect(t.status) || !next || !current || http_is_downgrade(current, next)) {
            reached = true;
            break;
        }
        // A redirect to another kind of address, or one hop too many, is a failed fetch.
        if (!http_is_web_address(next) || hop == http_max_redirects)
            break;
        curl_easy_setopt(h, CURLOPT_URL, next);
    }
    if (!reached) {
        http_message(message, message_size, "could not reach %s", address.host);
        std::free(t.data);
        curl_easy_cleanup(h);
        curl_free(address.request);
        curl_free(address.host);
        return -1;
    }

    t.data[t.length] = 0;
    char *effective = nullptr;
    curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective);
    const char *reached_url = effective ? effective : url;
    // The caller resolves the page's links against this address: a cut one, or the requested one in its place,
    // would send them to the wrong place, so an address that does not fit fails the fetch.
    if (http_utf16_units(reached_url) > http_max_final_units ||
        (final_url && final_size > 0 && std::strlen(reached_url) >= final_size)) {
        http_message(message, message_size, "%s", "bad address");
        std::free(t.data);
        curl_easy_cleanup(h);
        curl_free(address.request);
        curl_free(address.host);
        return -1;
    }
    if (final_url && final_size > 0)
        http_copy_cut(final_url, final_size, reached_url);
    *body = t.data;
    *length = t.length;
    curl_easy_cleanup(h);
    curl_free(address.request);
    curl_free(address.host);
    return 0;
}

int http_get_with(const http_limits *limits, const char *url, char **body, uint64_t *length, char *final_url,
                  size_t final_size, char *message, size_t message_size)
{
    if (!url || !body || !length) {
        http_message(message, message_size, "%s", "bad address");
        return -1;
    }
    // Only the exact lower-case prefix names a file; the rest is the path as written, without decoding.
    http_limits defaults = http_default_limits();
    if (std::strncmp(url, "file://", 7) == 0)
        return http_get_file(url + 7, (limits ? limits : &defaults)->file_folder, body, length, message,
                             message_size);
    return http_get_web(limits ? limits : &defaults, url, body, length, final_url, final_size, message, message_size);
}

int http_get(const char *url, char **body, uint64_t *length, char *final_url, size_t final_size, char *message,
             size_t message_size)
{
    http_limits limits = http_default_limits();
    return http_get_with(&limits, url, body, length, final_url, final_size, message, message_size);
}
