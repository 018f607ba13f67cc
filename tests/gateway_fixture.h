// The gateway's terminal driven on the test's own thread: bytes typed in, bytes written out.
#pragma once

#include "link/gateway_internal.h"

#include <string>
#include <vector>

namespace gwtest {

inline const std::string menu_text = "\r\n\r\nPONDREL WEB GATEWAY\r\n"
                                     "1 Wikipedia search\r\n"
                                     "2 Hacker News\r\n"
                                     "3 NPR text news\r\n"
                                     "4 CNN lite\r\n"
                                     "5 FrogFind web search\r\n"
                                     "6 Type a web address\r\n"
                                     "7 Handheld High Scores\r\n"
                                     "Q hang up\r\n#>";

// A session without a worker: every typed line is handled before type() returns.
struct terminal {
    gateway_session *s;
    explicit terminal(int cols = 31, int rows = 9)
        : s(gateway_new(cols, rows))
    { }
    ~terminal() { gateway_release(s); }
    terminal(const terminal &) = delete;
    terminal &operator=(const terminal &) = delete;

    std::string take()
    {
        std::string out;
        uint8_t buf[512];
        size_t n;
        while ((n = gateway_take_output(s, buf, sizeof buf)) > 0)
            out.append(reinterpret_cast<char *>(buf), n);
        return out;
    }
    // Types the bytes and returns everything written in answer.
    std::string type(const std::string &bytes)
    {
        take();
        gateway_feed(s, bytes.data(), bytes.size());
        return take();
    }
    std::vector<std::string> lines() const { return std::vector<std::string>(s->lines, s->lines + s->line_count); }
    std::vector<std::string> links() const { return std::vector<std::string>(s->links, s->links + s->link_count); }
    std::string address() const { return s->history[0] ? s->history[0] : ""; }
};

// Lets typed "file://" addresses read the files in `path` for the scope of the object.
struct local_folder {
    explicit local_folder(const std::string &path) { gateway_set_local_folder(path.c_str()); }
    ~local_folder() { gateway_set_local_folder(nullptr); }
    local_folder(const local_folder &) = delete;
    local_folder &operator=(const local_folder &) = delete;
};

// True when the output holds `line` as a whole line.
inline bool shows(const std::string &out, const std::string &line)
{
    return out.find("\r\n" + line + "\r\n") != std::string::npos;
}

} // namespace gwtest
