// The gateway's HTTP(S) fetch against servers the test starts on 127.0.0.1, and local file reads.
#include "platform/http.h"
#include "support/files.h"
#include "support/loopback_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// A proxy named in the environment would carry the test's requests away from loopback.
const bool proxies_cleared = [] {
    for (const char *name :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
        unsetenv(name);
    return true;
}();

// Once, before any fetch and on the main thread, as the programs do.
const bool http_started = http_startup() == 0;

const http_limits quick = {2000, 1000, nullptr, http_total_timeout_ms, nullptr};

struct fetch_result {
    int rc = -2;
    std::string body;
    uint64_t length = 0;
    bool terminated = false; // a 0 byte follows the body
    std::string final_url;
    std::string message;
};

fetch_result fetch(const std::string &url, const http_limits *limits = &quick, size_t final_size = 1024,
                   size_t message_size = 160)
{
    fetch_result r;
    char *body = nullptr;
    std::vector<char> final_url(final_size + 1, 0), message(message_size + 1, 0);
    std::strcpy(final_url.data(), final_size >= 5 ? "keep" : "");
    r.rc = http_get_with(limits, url.c_str(), &body, &r.length, final_size ? final_url.data() : nullptr, final_size,
                         message.data(), message_size);
    if (r.rc == 0 && body) {
        r.body.assign(body, static_cast<size_t>(r.length));
        r.terminated = body[r.length] == 0;
        std::free(body);
    }
    r.final_url = final_url.data();
    r.message = message.data();
    return r;
}

uint8_t pattern_byte(size_t i)
{
    return static_cast<uint8_t>((i * 7 + i / 251) % 253);
}

std::string pattern(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>(pattern_byte(i));
    return s;
}

std::string response(int status, const std::string &body, const std::string &extra = std::string())
{
    return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n" + extra + "\r\n" + body;
}

// The web server of these tests; each path plays one kind of server.
void web(int fd, loopback::server &self)
{
    std::string head = loopback::read_request(fd);
    if (head.empty())
        return;
    self.record(head);
    std::string target = loopback::request_target(head);
    auto starts = [&](const char *p) { return target.compare(0, std::strlen(p), p) == 0; };

    if (target == "/missing") {
        loopback::write_all(fd, response(404, "<h1>no such page</h1>"));
    } else if (target == "/broken") {
        loopback::write_all(fd, response(500, "server trouble"));
    } else if (starts("/chain/")) {
        int n = std::atoi(target.c_str() + 7);
        if (n == 0)
            loopback::write_all(fd, response(200, "arrived"));
        else
            loopback::write_all(fd, response(302, "on", "Location: /chain/" + std::to_string(n - 1) + "\r\n"));
    } else if (starts("/status/")) {
        int code = std::atoi(target.c_str() + 8);
        loopback::write_all(fd, response(code, "status body", "Location: /landing\r\n"));
    } else if (target == "/to-ftp") {
        loopback::write_all(fd, response(302, "redirect body", "Location: ftp://127.0.0.1/file\r\n"));
    } else if (target == "/to-long") {
        loopback::write_all(fd, response(302, "", "Location: /" + std::string(2100, 'l') + "\r\n"));
    } else if (target == "/loop") {
        loopback::write_all(fd, response(302, "", "Location: /loop\r\n"));
    } else if (target == "/big") {
        loopback::write_all(fd, response(200, pattern(5 << 20)));
    } else if (target == "/big-unsized") {
        // No length given: the document ends when the server closes.
        loopback::write_all(fd, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
        loopback::write_all(fd, pattern(5 << 20));
    } else if (target == "/ua") {
        loopback::write_all(fd, response(200, loopback::header_value(head, "User-Agent")));
    } else if (target == "/silent") {
        self.wait_for_stop();
    } else if (target == "/hangup") {
        // Closes without a word.
    } else if (target == "/cut") {
        loopback::write_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789");
    } else if (target == "/stall") {
        loopback::write_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789");
        self.wait_for_stop();
    } else if (target == "/trickle") {
        loopback::write_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n");
        for (char c : std::string("0123456789")) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20)); // a slow server, still well in time
            loopback::write_all(fd, &c, 1);
        }
    } else if (target == "/drip-head" || target == "/drip-body") {
        // Fast enough for every receive time-out, but never done: only the overall deadline ends the fetch.
        loopback::write_all(fd, target == "/drip-head" ? "HTTP/1.1 200 OK\r\nX-Slow: "
                                                       : "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n");
        while (loopback::write_all(fd, "ab"))
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } else {
        loopback::write_all(fd, response(200, "target=" + target));
    }
}

class Http : public ::testing::Test {
protected:
    loopback::server srv{web};
    std::string base() const { return "http://127.0.0.1:" + std::to_string(srv.port()); }
};

TEST_F(Http, PathsAndQueriesAreRequestedAsWritten)
{
    ASSERT_TRUE(srv.ok());
    struct {
        std::string path; // after the host and port
        std::string target; // what the server must see
        std::string final_path;
    } cases[] = {
        {"", "/", "/"},
        {"/x?y=1", "/x?y=1", "/x?y=1"},
        {"/a/b.html?q=two%20words&n=3", "/a/b.html?q=two%20words&n=3", "/a/b.html?q=two%20words&n=3"},
        {"/page#section", "/page", "/page"}, // a fragment never leaves the client
        {"/two words/\xC3\xA9", "/two%20words/%c3%a9", "/two%20words/%c3%a9"}, // encoded as a browser would
    };
    for (const auto &c : cases) {
        fetch_result r = fetch(base() + c.path);
        ASSERT_EQ(r.rc, 0) << c.path << ": " << r.message;
        EXPECT_EQ(r.body, "target=" + c.target);
        EXPECT_EQ(r.length, r.body.size());
        EXPECT_TRUE(r.terminated);
        EXPECT_EQ(r.final_url, base() + c.final_path);
    }
    std::vector<std::string> heads = srv.recorded();
    ASSERT_EQ(heads.size(), 5u);
    EXPECT_EQ(heads[1].compare(0, 21, "GET /x?y=1 HTTP/1.1\r\n"), 0) << heads[1];
}

TEST_F(Http, SendsTheUserAgent)
{
    fetch_result r = fetch(base() + "/ua");
    ASSERT_EQ(r.rc, 0) << r.message;
    EXPECT_EQ(r.body, "Mozilla/5.0 (compatible; pondrel-gateway/1.0; text-only handheld terminal)");
}

TEST_F(Http, ErrorStatusesStillGiveTheirPage)
{
    EXPECT_EQ(fetch(base() + "/missing").body, "<h1>no such page</h1>");
    fetch_result r = fetch(base() + "/broken");
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.body, "server trouble");
}

TEST_F(Http, RedirectsAreFollowedAndTheFinalAddressReported)
{
    fetch_result r = fetch(base() + "/chain/3");
    ASSERT_EQ(r.rc, 0) << r.message;
    EXPECT_EQ(r.body, "arrived");
    EXPECT_EQ(r.final_url, base() + "/chain/0");
    EXPECT_EQ(srv.recorded().size(), 4u);

    for (int code : {301, 302, 303, 307, 308}) {
        r = fetch(base() + "/status/" + std::to_string(code));
        EXPECT_EQ(r.body, "target=/landing") << code;
        EXPECT_EQ(r.final_url, base() + "/landing") << code;
    }
    // Not a redirect to follow, whatever its Location says.
    r = fetch(base() + "/status/300");
    EXPECT_EQ(r.body, "status body");
    EXPECT_EQ(r.final_url, base() + "/status/300");
}

TEST_F(Http, RedirectsThatCannotBeFollowedCannotReach)
{
    fetch_result r = fetch(base() + "/to-ftp");
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.message, "could not reach 127.0.0.1");
    EXPECT_EQ(r.final_url, "keep");

    r = fetch(base() + "/loop");
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.message, "could not reach 127.0.0.1");
    EXPECT_EQ(srv.recorded().size(), 12u); // the ftp redirect, then the loop's request and ten redirects
}

TEST_F(Http, LongDocumentsAreCutAtThreeMegabytes)
{
    // Three megabytes take a while under the sanitizers on a busy machine: the short test time-outs would end the
    // fetch early and make this a test of the machine's load.
    const http_limits roomy = {20000, 20000, nullptr, http_total_timeout_ms, nullptr};
    for (const char *path : {"/big", "/big-unsized"}) {
        fetch_result r = fetch(base() + path, &roomy);
        ASSERT_EQ(r.rc, 0) << path << ": " << r.message;
        ASSERT_EQ(r.length, 3145728u) << path;
        EXPECT_TRUE(r.terminated);
        EXPECT_TRUE(r.body == pattern(3145728)) << path;
    }
}

TEST_F(Http, SilentOrVanishingServersCannotBeReached)
{
    loopback::refusing_port refused;
    for (std::string url :
         {base() + "/silent", base() + "/hangup", "http://127.0.0.1:" + std::to_string(refused.port()) + "/"}) {
        auto start = std::chrono::steady_clock::now();
        fetch_result r = fetch(url);
        EXPECT_EQ(r.rc, -1) << url;
        EXPECT_EQ(r.message, "could not reach 127.0.0.1") << url;
        EXPECT_EQ(r.final_url, "keep");
        // The shortened receive time-out ended the wait, not the default 20 s.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << url;
    }
}

// Once the headers are in, a failure while reading is no error: what came is the document.
TEST_F(Http, ABodyCutOffByTheServerIsKept)
{
    fetch_result r = fetch(base() + "/cut");
    ASSERT_EQ(r.rc, 0) << r.message;
    EXPECT_EQ(r.body, "0123456789");
}

TEST_F(Http, ABodyThatStallsIsKeptAfterTheReceiveTimeOut)
{
    // The speed check looks back over a few seconds, so this one takes several seconds even with the shortened
    // time-out.
    fetch_result r = fetch(base() + "/stall");
    ASSERT_EQ(r.rc, 0) << r.message;
    EXPECT_EQ(r.body, "0123456789");
}

TEST_F(Http, TricklingServersAreCutOffAtTheDeadline)
{
    EXPECT_GE(http_default_limits().total_timeout_ms, 10000);
    http_limits deadline = quick;
    deadline.receive_timeout_ms = 60000;
    deadline.total_timeout_ms = 400;
    fetch_result head = fetch(base() + "/drip-head", &deadline);
    EXPECT_EQ(head.rc, -1);
    EXPECT_EQ(head.message, "could not reach 127.0.0.1");
    // Once the headers are in, the deadline ends the body like any other failure while reading.
    fetch_result body = fetch(base() + "/drip-body", &deadline);
    ASSERT_EQ(body.rc, 0) << body.message;
    EXPECT_LT(body.length, 1000000u);
    std::string expected;
    while (expected.size() < body.length)
        expected += "ab";
    EXPECT_EQ(body.body, expected.substr(0, body.length));
}

TEST_F(Http, ASlowServerWithinTheTimeOutsIsRead)
{
    fetch_result r = fetch(base() + "/trickle");
    ASSERT_EQ(r.rc, 0) << r.message;
    EXPECT_EQ(r.body, "0123456789");
}

TEST_F(Http, FetchesOnSeveralThreadsAtOnce)
{
    // The gateway fetches on worker threads; calls share nothing.
    ASSERT_TRUE(http_started);
    std::vector<fetch_result> results(4);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&, i] { results[i] = fetch(base() + "/t" + std::to_string(i)); });
    for (std::thread &t : threads)
        t.join();
    for (size_t i = 0; i < results.size(); ++i)
        EXPECT_EQ(results[i].body, "target=/t" + std::to_string(i));
}

TEST_F(Http, BadAddresses)
{
    std::string port = std::to_string(srv.port());
    const std::string cases[] = {
        "",
        "ftp://127.0.0.1:" + port + "/x",
        "FILE:///etc/hostname", // only the exact lower-case prefix names a file
        "127.0.0.1:" + port + "/x",
        "http://",
        "http://127.0.0.1:" + port + "/tab\tin",
        "http://" + std::string(256, 'a') + "/",
        "http://127.0.0.1:" + port + "/" + std::string(1799, 'p'), // path of 1,800 characters
        "http://127.0.0.1:" + port + "/x?" + std::string(1797, 'q'),
        "http://127.0.0.1:" + port + "/#" + std::string(2100, 'f'), // over 2,047 units in all
    };
    for (const std::string &url : cases) {
        fetch_result r = fetch(url);
        EXPECT_EQ(r.rc, -1) << url;
        EXPECT_EQ(r.message, "bad address") << url;
        EXPECT_EQ(r.final_url, "keep");
    }
    EXPECT_TRUE(srv.recorded().empty());

    // Just inside the limits (with room for the final address, which is as long).
    std::string path = "/" + std::string(1798, 'p');
    fetch_result r = fetch("http://127.0.0.1:" + port + path, &quick, 4096);
    EXPECT_EQ(r.rc, 0) << r.message;
    EXPECT_EQ(r.body, "target=" + path);
    std::string url = "http://127.0.0.1:" + port + "/#";
    fetch_result f = fetch(url + std::string(2047 - url.size(), 'f'));
    EXPECT_EQ(f.rc, 0) << f.message;
}

TEST_F(Http, MessageAndFinalAddressAreCutToTheirBuffers)
{
    fetch_result r = fetch("gopher://127.0.0.1/", &quick, 1024, 4);
    EXPECT_EQ(r.message, "bad");
    r = fetch(base() + "/hello", &quick, 0);
    EXPECT_EQ(r.rc, 0);
}

TEST_F(Http, FinalAddressThatDoesNotFitFailsTheFetch)
{
    // A cut address, or the requested one in its place, would resolve the page's links against a wrong base.
    std::string url = base() + "/hello";
    fetch_result r = fetch(url, &quick, url.size());
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.message, "bad address");
    EXPECT_EQ(r.final_url, "keep");
    r = fetch(url, &quick, url.size() + 1);
    EXPECT_EQ(r.rc, 0) << r.message;
    EXPECT_EQ(r.final_url, url);
    // Redirected past the fetch's own limit on addresses.
    r = fetch(base() + "/to-long", &quick, 4096);
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.message, "bad address");
}

TEST_F(Http, ProxyFromTheEnvironmentIsUsed)
{
    loopback::refusing_port nowhere;
    std::string url = "http://127.0.0.1:" + std::to_string(nowhere.port()) + "/via?proxy=1";
    setenv("http_proxy", base().c_str(), 1);
    fetch_result r = fetch(url);
    unsetenv("http_proxy");
    ASSERT_EQ(r.rc, 0) << r.message;
    // A proxy is asked for the whole address.
    EXPECT_EQ(r.body, "target=" + url);
}

TEST(HttpFile, LocalFiles)
{
    testfs::scoped_dir scratch("http-file");
    const std::string &dir = scratch.path;
    std::string small = dir + "/page.txt";
    ASSERT_TRUE(testfs::write_text(small, "line one\r\nline two\n"));
    fetch_result r = fetch("file://" + small);
    ASSERT_EQ(r.rc, 0) << r.message;
    EXPECT_EQ(r.body, "line one\r\nline two\n"); // raw bytes, no newline translation
    EXPECT_TRUE(r.terminated);
    EXPECT_EQ(r.final_url, "keep"); // the caller keeps the address it asked for

    std::string big = dir + "/big.bin";
    std::string content = pattern(5 << 20);
    ASSERT_TRUE(testfs::write_file(big, std::vector<uint8_t>(content.begin(), content.end())));
    r = fetch("file://" + big);
    ASSERT_EQ(r.rc, 0) << r.message;
    ASSERT_EQ(r.length, 3145728u);
    EXPECT_TRUE(r.terminated);
    EXPECT_TRUE(r.body == content.substr(0, 3145728));

    std::string empty = dir + "/empty";
    ASSERT_TRUE(testfs::write_text(empty, ""));
    r = fetch("file://" + empty);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.length, 0u);
    EXPECT_TRUE(r.terminated);
}

TEST(HttpFile, OnlyRegularFilesAreRead)
{
    testfs::scoped_dir scratch("http-nonfile");
    const std::string &dir = scratch.path;
    std::string fifo = dir + "/pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A FIFO without a writer would block an ordinary open for good; a device could stream for ever.
    for (std::string path : {dir + "/does-not-exist", dir + "/%41", fifo, dir, std::string("/dev/zero")}) {
        fetch_result r = fetch("file://" + path);
        EXPECT_EQ(r.rc, -1) << path;
        EXPECT_EQ(r.message, "cannot open " + path);
        EXPECT_EQ(r.final_url, "keep");
    }
}

TEST(HttpFile, AFolderConfinesFileAddresses)
{
    // The data folder with a page, a sub-folder and links; a file of the user's beside it.
    testfs::scoped_dir scratch("http-confined");
    const std::string data = scratch / "data", secret = scratch / "secret.txt";
    ASSERT_TRUE(std::filesystem::create_directories(data + "/sub"));
    ASSERT_TRUE(testfs::write_text(secret, "the user's own"));
    ASSERT_TRUE(testfs::write_text(data + "/page.txt", "page"));
    ASSERT_TRUE(testfs::write_text(data + "/sub/deep.txt", "deep"));
    ASSERT_EQ(::symlink((data + "/page.txt").c_str(), (data + "/inner-link").c_str()), 0);
    ASSERT_EQ(::symlink(secret.c_str(), (data + "/outer-link").c_str()), 0);
    ASSERT_EQ(::symlink(scratch.path.c_str(), (data + "/up").c_str()), 0);
    ASSERT_EQ(mkfifo((data + "/pipe").c_str(), 0600), 0);
    const std::string refused = "file refused (outside the data folder): ";
    struct row {
        std::string path;
        const char *folder; // "D" stands for the data folder
        std::string body; // empty: fails with `message`
        std::string message;
    } rows[] = {
        {data + "/page.txt", "D", "page", ""},
        {data + "/sub/deep.txt", "D", "deep", ""},
        {data + "/sub/../page.txt", "D", "page", ""},
        {data + "/inner-link", "D", "page", ""},
        {secret, "D", "", refused + secret},
        {data + "/../secret.txt", "D", "", refused + data + "/../secret.txt"},
        {data + "/outer-link", "D", "", refused + data + "/outer-link"},
        {data + "/up/secret.txt", "D", "", refused + data + "/up/secret.txt"},
        {"/etc/passwd", "D", "", refused + "/etc/passwd"},
        // Missing files: inside the folder they are just missing; elsewhere refused, present or not.
        {data + "/missing.txt", "D", "", "cannot open " + data + "/missing.txt"},
        {scratch / "missing.txt", "D", "", refused + scratch.path + "/missing.txt"},
        {data + "/pipe", "D", "", "cannot open " + data + "/pipe"},
        {data, "D", "", "cannot open " + data},
        // No folder at all: nothing is read.
        {data + "/page.txt", "", "", refused + data + "/page.txt"},
        {data + "/page.txt", nullptr, "page", ""},
        {secret, nullptr, "the user's own", ""},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.path + " in " + (r.folder ? r.folder : "(any)"));
        http_limits limits = quick;
        limits.file_folder = r.folder && std::strcmp(r.folder, "D") == 0 ? data.c_str() : r.folder;
        const fetch_result got = fetch("file://" + r.path, &limits);
        if (r.body.empty()) {
            EXPECT_EQ(got.rc, -1);
            EXPECT_EQ(got.message, r.message);
        } else {
            EXPECT_EQ(got.rc, 0) << got.message;
            EXPECT_EQ(got.body, r.body);
        }
    }
}

class Https : public ::testing::Test {
protected:
    void SetUp() override
    {
        pki = loopback::make_test_pki(scratch.path);
        ASSERT_TRUE(pki.ok) << pki.error;
        server = std::make_unique<loopback::https_server>(pki.cert_file, pki.key_file);
        ASSERT_TRUE(server->ok()) << "python3 could not start the HTTPS server";
        trusted = quick;
        trusted.ca_file = pki.ca_file.c_str();
    }
    std::string base() const { return "https://127.0.0.1:" + std::to_string(server->port()); }

    testfs::scoped_dir scratch{"https"};
    loopback::test_pki pki;
    std::unique_ptr<loopback::https_server> server;
    http_limits trusted = {};
};

TEST_F(Https, VerifiedWithTheTestAuthority)
{
    fetch_result r = fetch(base() + "/page?q=1", &trusted);
    ASSERT_EQ(r.rc, 0) << r.message;
    EXPECT_EQ(r.body, "secure /page?q=1");
    EXPECT_EQ(r.final_url, base() + "/page?q=1");

    r = fetch(base(), &trusted);
    ASSERT_EQ(r.rc, 0) << r.message;
    EXPECT_EQ(r.body, "secure /");
}

TEST_F(Https, UntrustedCertificateCannotReach)
{
    // The programs' own fetch trusts only the system's authorities.
    char *body = nullptr;
    uint64_t length = 0;
    char final_url[64] = "keep", message[160] = "";
    EXPECT_EQ(
        http_get((base() + "/page").c_str(), &body, &length, final_url, sizeof final_url, message, sizeof message), -1);
    EXPECT_EQ(body, nullptr);
    EXPECT_STREQ(message, "could not reach 127.0.0.1");
    EXPECT_STREQ(final_url, "keep");
}

TEST_F(Https, RedirectsStayOnHttps)
{
    fetch_result r = fetch(base() + "/redirect?" + base() + "/next", &trusted);
    ASSERT_EQ(r.rc, 0) << r.message;
    EXPECT_EQ(r.body, "secure /next");
    EXPECT_EQ(r.final_url, base() + "/next");

    // Stepping down to plain http is refused: the redirect itself is the document.
    loopback::server plain(web);
    std::string down = base() + "/redirect?http://127.0.0.1:" + std::to_string(plain.port()) + "/x";
    r = fetch(down, &trusted);
    ASSERT_EQ(r.rc, 0) << r.message;
    EXPECT_EQ(r.body, "moved");
    EXPECT_EQ(r.final_url, down);
    EXPECT_EQ(plain.connections(), 0);
}

} // namespace
