// The CPU and the console's peripherals on arbitrary code: the input's code runs from internal RAM, with a
// cartridge in slot 0 whose bytes the input gives too, for a few frames. Input layout:
//   byte 0: bits 1-0 frames - 1, bit 2 cartridge present, bit 3 transmitted bytes come back to the receiver,
//           bit 4 nobody reads the audio, bits 6-5 CPU clock (default, alternative, 1 MHz, 20 MHz),
//           bit 7 a fixed frame rate of 75 Hz;
//   byte 1: bits 1-0 timer mode, bits 3-2 audio rate (48,000, 44,100, 22,050.5 or 8,000 Hz), bit 4 noise off,
//           bit 5 stylus down;
//   bytes 2-3: the buttons (big-endian); bytes 4-5: stylus x and y;
//   byte 6: how many bytes at the input's end wait in the serial receive queue;
//   then up to 896 bytes of internal RAM (CPU 0x0080-0x03FF, where the reset jumps to), then the cartridge's
//   bytes from its first bank that the windows reach (image offset 256 KB, CPU 0x2000 with P3 = 0x40 and
//   MMU1 = 32).
// The firmware's vectors lead into RAM: source k's handler is at 0x0300 + 16k.
//
// Checked: every frame ends, within the longest budget the console can make; the state the console is in
// after each frame is one that a state load accepts, and reads back byte for byte. Frames run while fewer
// than a bound of cycles has run, so each input is quick.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/console.h"
#include "core/console_internal.h"
#include "core/savestate.h"

namespace {

constexpr size_t header_size = 7;
constexpr uint16_t ram_start = 0x80, ram_end = 0x400;
constexpr uint32_t cart_base = 32u * 8192;
constexpr size_t cart_max = 64 * 1024;
constexpr uint64_t cycles_bound = 120000;
// The longest frame the LCD registers give, and a step's most cycles past a budget.
constexpr uint32_t lcd_budget_max = (160 + 31) * (250 + 50 * 31);
constexpr uint32_t step_max = 64;

uint8_t *cart; // slot 0's image while the input has a cartridge: 0xFF but where an input wrote
size_t cart_written;
std::vector<uint8_t> state, again;
bool loopback;

void echo(uint8_t byte, void *)
{
    if (loopback)
        serial_rx_push(&byte, 1);
}

void start()
{
    console_init();
    uint8_t *fw = console_images.internal_image;
    memset(fw, 0xFF, CONSOLE_INTERNAL_IMAGE_SIZE); // NOPs
    for (unsigned k = 0; k < 16; k++) {
        uint16_t handler = (uint16_t)(0x0300 + 16 * k);
        fw[2 * k] = (uint8_t)(handler >> 8);
        fw[2 * k + 1] = (uint8_t)handler;
    }
    // At the reset address: JMP T,0x0080.
    fw[0x20] = 0x98;
    fw[0x21] = 0x00;
    fw[0x22] = 0x80;
    console_images.external_image = (uint8_t *)malloc(CONSOLE_EXTERNAL_IMAGE_SIZE);
    for (uint32_t i = 0; i < CONSOLE_EXTERNAL_IMAGE_SIZE; i++)
        console_images.external_image[i] = (uint8_t)(i * 7 + (i >> 8)); // something for DMA and windows to read
    console_images.bios_loaded = 1;
    cart = (uint8_t *)malloc(CONSOLE_CART_IMAGE_SIZE);
    memset(cart, 0xFF, CONSOLE_CART_IMAGE_SIZE);
    console_set_serial_tx(echo, nullptr);
    state.resize(savestate_size());
    again.resize(savestate_size());
}

void settings(const uint8_t *h)
{
    static const uint32_t clocks[4] = {CONSOLE_DEFAULT_CPU_CLOCK, 5529600, 1000000, 20000000};
    static const double rates[4] = {48000.0, 44100.0, 22050.5, 8000.0};
    console_set_cpu_clock(clocks[(h[0] >> 5) & 3]);
    console_set_refresh_override((h[0] & 0x80) ? 75.0 : 0.0);
    console_set_audio_wanted(!(h[0] & 0x10));
    loopback = (h[0] & 0x08) != 0;
    console_set_timer_mode(h[1] & 3);
    console_set_audio_rate(rates[(h[1] >> 2) & 3]);
    console_set_noise_enabled(!(h[1] & 0x10));
    console_set_buttons((h[2] << 8 | h[3]) & 0xFFF);
    console_set_stylus(h[4], h[5], (h[1] >> 5) & 1);
}

// The longest frame the console can make under the settings in force.
uint32_t longest_budget()
{
    double hz = console_outside.refresh_override;
    uint32_t fixed = hz > 0.0 ? console_budget_for_rate(hz) : 0;
    return fixed > lcd_budget_max ? fixed : lcd_budget_max;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = false;
    if (!started) {
        start();
        started = true;
    }
    if (size < header_size)
        return 0;
    const uint8_t *h = data;
    settings(h);
    size_t serial = h[6];
    size_t rest = size - header_size;
    if (serial > rest)
        serial = rest;
    rest -= serial;
    const uint8_t *body = data + header_size;
    size_t ram = rest < (size_t)(ram_end - ram_start) ? rest : (size_t)(ram_end - ram_start);
    size_t cart_bytes = rest - ram;
    if (cart_bytes > cart_max)
        cart_bytes = cart_max;

    // Only what the last input touched is put back: the cartridge bytes it wrote and the extended RAM
    // (which a reset keeps); the reset clears the rest.
    memset(cart + cart_base, 0xFF, cart_written);
    cart_written = 0;
    if (h[0] & 0x04) {
        memcpy(cart + cart_base, body + ram, cart_bytes);
        cart_written = cart_bytes;
        console_images.cart_slots[0] = cart;
    } else {
        console_images.cart_slots[0] = nullptr;
    }
    memset(console_nvram(), 0, console_nvram_size());
    console_reset();
    console_reset_stats();
    memcpy(console_record.register_page + ram_start, body, ram);
    serial_rx_push(data + size - serial, serial);

    const unsigned frames = 1 + (h[0] & 3);
    const uint32_t longest = longest_budget();
    int16_t samples[4096];
    uint64_t before = 0;
    for (unsigned f = 0; f < frames && before < cycles_bound; f++) {
        console_run_frame();
        console_stats stats;
        console_get_stats(&stats);
        if (stats.cycles - before > (uint64_t)longest + step_max)
            abort(); // a frame ran past the longest budget
        before = stats.cycles;
        if (console_record.cycles_per_frame > longest)
            abort(); // a budget no setting makes
        while (audio_read_samples(samples, 4096) != 0) {
        }
        // Whatever state the console is in, a state load takes it back as it is.
        if (savestate_write(state.data(), state.size()) != 0 || savestate_read(state.data(), state.size()) != 0)
            abort();
        savestate_write(again.data(), again.size());
        if (state != again)
            abort();
    }
    (void)console_frame_buffer();
    return 0;
}
