// Serial side of a headless run: which function hears the bytes the console transmits,
// which peer is ticked after each frame, and the scripted bytes fed to the receiver.
#include <cstdio>
#include <cstring>

#include "headless/headless.h"
#include "link/gateway.h"
#include "link/hof.h"
#include "link/modem.h"
#include "link/serial_peer.h"
#include "link/weblink.h"

namespace {

// Decided once at start-up and kept for the whole run.
struct headless_serial_block {
    serial_tx_callback tx;
    peer_kind ticked;
};

headless_serial_block chosen;

} // namespace

void headless_serial_setup(const headless_options *o)
{
    // The modem is always made ready, whatever peer is chosen.
    modem_init(o->modem, o->phonebook);
    // The Web Link plays the far end only for its own cartridge, and only when asked for.
    const peer_kind peer = peer_choose(o->weblink != nullptr);
    if (peer == PEER_WEBLINK && weblink_init(o->weblink) != 0)
        std::fprintf(stderr, "Hall of Fame prefix too long (at most %d characters): the Web Link saves nothing\n",
                     WEBLINK_PREFIX_SIZE - 1);
    // The gateway's Hall of Fame page shows the prefix's text page, whichever peer plays the far end.
    if (o->weblink) {
        char txt[HOF_PATH_SIZE];
        if (hof_paths(o->weblink, nullptr, txt, nullptr, sizeof txt) != 0)
            std::fprintf(stderr, "%s: the gateway shows no Hall of Fame\n", hof_last_error());
        gateway_set_hof_file(txt);
        // Typed "file://" addresses read only what lies in the prefix's folder: the run's own data folder.
        const char *slash = std::strrchr(o->weblink, '/');
        char folder[4096];
        const int n = slash ? static_cast<int>(slash - o->weblink + 1) : 1;
        std::snprintf(folder, sizeof folder, "%.*s", n, slash ? o->weblink : ".");
        gateway_set_local_folder(static_cast<size_t>(n) < sizeof folder ? folder : nullptr);
    }
    chosen.tx = o->serial_raw ? serial_tx_log : peer_tx_callback(peer);
    // The raw log replaces the modem's line, yet the Web Link still keeps its time.
    chosen.ticked = (o->serial_raw && peer == PEER_MODEM) ? PEER_NONE : peer;
}

serial_tx_callback headless_serial_callback(void)
{
    return chosen.tx;
}

void headless_serial_feed(const headless_options *o, int frame)
{
    uint8_t bytes[HEADLESS_SERIAL_SEND_MAX];
    for (int i = 0; i < o->send_count; i++) {
        if (o->sends[i].frame != frame)
            continue;
        const char *p = o->sends[i].text;
        size_t n = 0;
        while (p[0] && p[1] && n < sizeof(bytes)) {
            if (p[0] == ' ') {
                p++;
                continue;
            }
            // Only the two characters of the pair are read, never one beyond it.
            char pair[3] = {p[0], p[1], 0};
            unsigned v;
            if (std::sscanf(pair, "%2x", &v) == 1)
                bytes[n++] = static_cast<uint8_t>(v);
            p += 2;
        }
        serial_rx_push(bytes, n);
        std::fprintf(stderr, "RX f=%d %zu bytes\n", frame, n);
    }
}

void headless_serial_tick(int frame)
{
    if (chosen.ticked == PEER_NONE || frame < 0)
        return;
    peer_tick(chosen.ticked, peer_emulated_ms(static_cast<uint64_t>(frame), console_refresh_rate()));
}
