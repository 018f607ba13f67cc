// Serial side of a headless run: which function hears the bytes the console transmits,
// which peer is ticked after each frame, and the scripted bytes fed to the receiver.
#include <cstdio>
#include <cstring>

#include "headless/headless.h"

namespace {

// Peer ticked after every frame with the emulated milliseconds at the start of that frame.
typedef void (*peer_tick_fn)(uint32_t now_ms);

struct serial_block {
    serial_tx_callback tx;
    peer_tick_fn tick;
};

serial_block serial;

} // namespace

void serial_setup(const headless_options *o)
{
    // PEER SEAM: the modem (--modem, --phonebook) and the Web Link (--weblink with the
    // "PCConnect" cartridge) are wired in here once the link peers exist; their options
    // are read already. Until then the console's transmitted bytes are logged with
    // --serial-raw and dropped otherwise, and no peer is ticked.
    serial.tx = o->serial_raw ? serial_tx_log : nullptr;
    serial.tick = nullptr;
}

serial_tx_callback serial_chosen_callback(void)
{
    return serial.tx;
}

void serial_feed_frame(const headless_options *o, int frame)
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

void serial_tick_frame(int frame)
{
    if (!serial.tick)
        return;
    // Truncated to whole milliseconds; the peers' clocks wrap at 32 bits like any tick count.
    const double ms = frame * 1000.0 / console_refresh_rate();
    serial.tick(ms > 0 && ms < 1.8e19 ? static_cast<uint32_t>(static_cast<uint64_t>(ms)) : 0);
}
