// Blocking HTTP(S) GET and local file reads for the web gateway's worker thread.
#pragma once

#include <cstddef>
#include <cstdint>

// Largest body handed back; a longer document is cut here without a message.
constexpr size_t http_max_body = 3145728;

// One-time set-up of the HTTP library for the whole process. Call it on the main thread before any thread that
// may fetch exists (the library's global set-up is not safe to race with fetches). Later calls do nothing.
// Returns 0 on success, -1 when the library cannot start (fetches then fail with "network unavailable").
int http_startup(void);

// Fetches one document: an "http://" or "https://" address (redirects followed, TLS certificates verified, proxy
// settings taken from the environment), or a local regular file for an address beginning with "file://" (any
// regular file: for addresses the program makes itself; see http_limits.file_folder for typed ones).
// On success returns 0 and stores a heap block of http_max_body + 1 bytes holding the body and a 0 byte behind
// it (the caller frees it with free()), the body's length, and, for web addresses, the address the document
// finally came from (`final_url` may be null or `final_size` 0, then nothing is written). A final address longer
// than 2,047 UTF-16 units, or one that does not fit `final_size`, fails the fetch with "bad address".
// On failure returns -1 with a one-line message in `message` (cut to `message_size`) and allocates nothing.
// The response's status code is not looked at: an error page is returned like any other document.
int http_get(const char *url, char **body, uint64_t *length, char *final_url, size_t final_size, char *message,
             size_t message_size);

// The limits a fetch runs under. The programs always use http_default_limits(); tests shorten the time-outs and
// add their own certificate authority through http_get_with().
struct http_limits {
    long connect_timeout_ms; // name resolution, connect and TLS handshake together
    long receive_timeout_ms; // longest stretch without any data arriving
    const char *ca_file; // a PEM file of trusted authorities instead of the system's, or null
    long total_timeout_ms; // the whole fetch, redirects included: a server that trickles cannot hold it longer
    // Where "file://" addresses may read: null, any regular file; otherwise only regular files inside this
    // folder once ".." and links are resolved ("" names no folder, so every file is refused). A refused
    // address fails with "file refused (outside the data folder): <path>".
    const char *file_folder;
};

// The time-outs of every fetch the programs make.
constexpr long http_connect_timeout_ms = 10000;
constexpr long http_receive_timeout_ms = 20000;
constexpr long http_total_timeout_ms = 60000;

http_limits http_default_limits(void);

int http_get_with(const http_limits *limits, const char *url, char **body, uint64_t *length, char *final_url,
                  size_t final_size, char *message, size_t message_size);
