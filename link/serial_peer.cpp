// The serial peer choice and the calls routed to the chosen peer.
#include "link/serial_peer.h"

#include <cmath>
#include <cstring>

#include "core/images.h"
#include "link/modem.h"
#include "link/weblink.h"

peer_kind peer_choose(int weblink_enabled)
{
    if (!weblink_enabled)
        return PEER_MODEM;
    char title[16];
    cart_get_title(0, title, sizeof title);
    return std::strcmp(title, PEER_WEBLINK_TITLE) == 0 ? PEER_WEBLINK : PEER_MODEM;
}

serial_tx_callback peer_tx_callback(peer_kind kind)
{
    switch (kind) {
    case PEER_MODEM: return modem_tx_byte;
    case PEER_WEBLINK: return weblink_tx_byte;
    default: return nullptr;
    }
}

void peer_route_byte(peer_kind kind, uint8_t byte)
{
    const serial_tx_callback callback = peer_tx_callback(kind);
    if (callback)
        callback(byte, nullptr);
}

void peer_tick(peer_kind kind, uint32_t now_ms)
{
    if (kind == PEER_MODEM)
        modem_poll(now_ms);
    else if (kind == PEER_WEBLINK)
        weblink_tick(now_ms);
}

const char *peer_status_text(peer_kind kind)
{
    if (kind == PEER_WEBLINK)
        return weblink_status_text();
    return kind == PEER_MODEM ? modem_status_text() : nullptr;
}

uint32_t peer_emulated_ms(uint64_t frames, double refresh_rate)
{
    const double ms = std::floor(static_cast<double>(frames) * 1000.0 / refresh_rate);
    // A rate of 0 or a figure beyond 64 bits has no sensible time; 0 keeps the peers' differences sane.
    if (!(ms > 0) || ms >= 1.8e19)
        return 0;
    return static_cast<uint32_t>(static_cast<uint64_t>(ms));
}
