// The serial peer choice shared by both programs, and the emulated milliseconds handed to the peers.
#include "link/serial_peer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/images.h"
#include "link/modem.h"

namespace {

// A slot image with the cartridge header and the given title bytes.
std::vector<uint8_t> cartridge(const char *title)
{
    // Bytes after the title stay zero, so a short title is followed by zeros rather than by
    // spaces. The copy leaves out the terminator for the same reason.
    std::vector<uint8_t> image(0x40100, 0x00);
    std::memcpy(image.data() + CART_HEADER_SIGNATURE_AT, CART_HEADER_SIGNATURE, 8);
    image[CART_HEADER_MARK_AT] = CART_HEADER_MARK;
    std::memcpy(image.data() + CART_HEADER_TITLE_AT, title, std::strlen(title));
    return image;
}

// The title must match in full and in case, though trailing spaces are ignored: "PCConnecT" and
// "PCConnec" both give the modem. The right cartridge also gives the modem when the link is
// disabled.
TEST(SerialPeer, WebLinkOnlyForItsCartridgeAndWhenEnabled)
{
    console_init();
    char msg[256];
    struct row {
        const char *title; // null: empty slot
        int enabled;
        peer_kind peer;
    } rows[] = {
        {nullptr, 1, PEER_MODEM},     {"PCConnect", 1, PEER_WEBLINK}, {"PCConnect   ", 1, PEER_WEBLINK},
        {"PCConnect", 0, PEER_MODEM}, {"PCConnecT", 1, PEER_MODEM},   {"PCConnec", 1, PEER_MODEM},
        {"Internet", 1, PEER_MODEM},
    };
    for (const row &r : rows) {
        // Empties the slot first, so the null row sees no cartridge from an earlier test.
        cart_unload(0);
        if (r.title) {
            const std::vector<uint8_t> image = cartridge(r.title);
            ASSERT_EQ(cart_install_image(0, image.data(), image.size(), msg, sizeof msg), 0) << msg;
        }
        EXPECT_EQ(peer_choose(r.enabled), r.peer) << (r.title ? r.title : "(none)") << " " << r.enabled;
    }
    cart_unload(0);
    console_unload_roms();
}

TEST(SerialPeer, RoutingReachesTheChosenPeerOnly)
{
    console_init();
    modem_init(nullptr, nullptr);
    EXPECT_EQ(peer_tx_callback(PEER_MODEM), &modem_tx_byte);
    EXPECT_EQ(peer_tx_callback(PEER_NONE), nullptr);
    for (char c : std::string("AT\r"))
        peer_route_byte(PEER_MODEM, static_cast<uint8_t>(c));
    for (char c : std::string("AT\r")) {
        peer_route_byte(PEER_WEBLINK, static_cast<uint8_t>(c));
        peer_route_byte(PEER_NONE, static_cast<uint8_t>(c));
    }
    // Measured before any tick: the modem's answer reaches the receive queue only when the modem
    // itself is ticked, so the other two ticks must leave the space alone.
    const size_t room = serial_rx_space();
    peer_tick(PEER_NONE, 1);
    peer_tick(PEER_WEBLINK, 2);
    EXPECT_EQ(serial_rx_space(), room);
    // Still 0 after ticks carrying 1 and 2, so neither was passed on to the modem.
    EXPECT_EQ(modem_state_block()->last_poll_ms, 0u);
    peer_tick(PEER_MODEM, 3);
    EXPECT_EQ(modem_state_block()->last_poll_ms, 3u);
    // The echo and one OK: the modem heard "AT\r" once.
    EXPECT_EQ(room - serial_rx_space(), 3u + 6u);
    EXPECT_EQ(peer_status_text(PEER_MODEM), nullptr);
}

TEST(SerialPeer, EmulatedMillisecondsOfAFrame)
{
    // Fractions are cut off: one frame is 16.74 ms and gives 16. The time comes from the total
    // frame count, so the loss does not add up: 3,000 frames give 50,224, not 3,000 * 16 = 48,000.
    // A rate of 0 gives 0.
    struct row {
        uint64_t frames;
        double rate;
        uint32_t ms;
    } rows[] = {
        {0, 59.732155, 0},
        {1, 59.732155, 16},
        {60, 59.732155, 1004},
        {3000, 59.732155, 50224},
        {200, 200.0, 1000},
        {1, 0.0, 0},
        // Past 2^32 ms the clock wraps like any tick count.
        {4294967296ull + 5, 1000.0, 5},
    };
    for (const row &r : rows)
        EXPECT_EQ(peer_emulated_ms(r.frames, r.rate), r.ms) << r.frames << " at " << r.rate;
}

} // namespace
