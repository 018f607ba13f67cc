// Which serial peer plays the far end of the console's serial port, and the calls both programs make to it:
// the transmitted bytes routed to it, its tick, its status text, and the emulated milliseconds it is given.
// The desktop program and the headless runner share this, so the choice is made by the same rule in both.
#pragma once

#include <cstdint>

#include "core/console.h"

enum peer_kind : int32_t {
    PEER_NONE = 0, // nobody: bytes are dropped, nothing is ticked
    PEER_MODEM = 1, // the virtual modem (every cartridge but the Web Link's, and no cartridge)
    PEER_WEBLINK = 2, // the Web Link's PC side, for its own cartridge
};

// Header title of the Web Link cartridge.
inline constexpr char PEER_WEBLINK_TITLE[] = "PCConnect";

// The peer for the cartridge now in slot 0: the Web Link when weblink_enabled is set and the slot-0 header
// title is exactly "PCConnect", else the modem. Call it after every cartridge load (and restart).
peer_kind peer_choose(int weblink_enabled);

// The serial transmit callback of a peer, to install with console_set_serial_tx; null for PEER_NONE.
serial_tx_callback peer_tx_callback(peer_kind kind);

// Hands one byte the console transmitted to the peer (for a router that reads the peer at every byte).
void peer_route_byte(peer_kind kind, uint8_t byte);

// One tick of the peer with the caller's milliseconds; nothing for PEER_NONE.
void peer_tick(peer_kind kind, uint32_t now_ms);

// The peer's status line for a window title, or null when it has none.
const char *peer_status_text(peer_kind kind);

// Emulated milliseconds at the start of frame `frames`: frames x 1000 / refresh_rate, truncated, wrapping at
// 32 bits like any tick count (the peers take differences modulo 2^32).
uint32_t peer_emulated_ms(uint64_t frames, double refresh_rate);
