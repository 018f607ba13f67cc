// The console's module-level state, its lifecycle, the settings kept outside the
// record, the inputs, the serial receive queue and the audio ring reader.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/console_internal.h"

console_state console_record;
console_image_block console_images;
console_outside_block console_outside = {
    CONSOLE_DEFAULT_CPU_CLOCK,  // cpu_clock_hz
    0.0,                        // refresh_override
    0,                          // timer_mode
    48000.0,                    // audio_rate
    1,                          // noise_enabled
    nullptr,                    // tx_callback
    nullptr,                    // tx_user
    0,                          // button_word
    0, 0, 0,                    // stylus
    0,                          // vram_written
};
console_audio_block console_audio;
console_serial_block console_serial;
uint8_t console_shades[CONSOLE_SHADE_BUFFER_SIZE];
console_stats console_counters;

void console_init(void) {
    sound_queue.count = 0;
    memset(&console_record, 0, sizeof console_record);
    cpu_init(bus_read, bus_write, dma_run);
    // The register page keeps the window mirror, the interrupt registers, SYS, CKC,
    // the stack pointer, PS0 and PS1 as plain bytes, and the read pages are exactly
    // what bus_read serves without side effects, so the CPU may use both directly.
    cpu_set_register_page(console_record.register_page);
    cpu_set_read_pages(bus_read_pages());
    console_remap();
}

static void audio_clear(void) {
    console_audio.write = 0;
    console_audio.read = 0;
    console_audio.phase = 0.0;
    console_audio.sum = 0.0;
    console_audio.counted = 0;
    console_audio.y_previous = 0.0;
    console_audio.x_previous = 0.0;
}

void console_reset(void) {
    // Steps the sound has not run yet belong to the time before the reset.
    sound_flush();
    console_state& s = console_record;
    uint8_t kept[CONSOLE_NVRAM_SIZE];
    memcpy(kept, s.extended_ram, sizeof kept);
    memset(&s, 0, sizeof s);
    memcpy(s.extended_ram, kept, sizeof kept);

    s.selected_slot = CONSOLE_NO_SLOT;
    double rate = console_outside.refresh_override > 0.0 ? console_outside.refresh_override
                                                         : CONSOLE_RESET_REFRESH_HZ;
    s.cycles_per_frame = console_budget_for_rate(rate);

    // Both wavetable channels start stopped, with a first step of one emulated second.
    s.noise_lfsr = 0x7FFF;
    s.dac_level = 0x80;
    s.sg0_index = 64;
    s.sg1_index = 64;
    s.sg0_sample = 8;
    s.sg1_sample = 8;
    s.sg0_step = console_outside.cpu_clock_hz;
    s.sg1_step = console_outside.cpu_clock_hz;

    console_remap();
    // The CPU writes its register reset values through the bus, keypad and
    // cartridge side effects included.
    cpu_reset();

    for (int w = 1; w <= 4; w++) {
        s.bank_source[w] = 0;
        s.bank_offset[w] = 0;
    }
    s.selected_slot = CONSOLE_NO_SLOT;
    s.lcc_copy = 0xB0;
    s.lcdh_copy = 0x07;
    s.lcdv_copy = 0x27;
    console_remap();

    audio_clear();
    console_serial.write = 0;
    console_serial.read = 0;
    memset(console_shades, 4, sizeof console_shades);
}

void console_unload_roms(void) {
    for (int slot = 0; slot < 2; slot++) {
        free(console_images.cart_slots[slot]);
        console_images.cart_slots[slot] = nullptr;
    }
    free(console_images.external_image);
    console_images.external_image = nullptr;
    console_images.bios_loaded = 0;
    console_remap();
}

const uint8_t* console_frame_buffer(void) { return console_shades; }

double console_refresh_rate(void) {
    return (double)console_outside.cpu_clock_hz / (double)console_record.cycles_per_frame;
}

uint8_t* console_nvram(void) { return console_record.extended_ram; }
size_t console_nvram_size(void) { return CONSOLE_NVRAM_SIZE; }
uint8_t* console_registers(void) { return console_record.register_page; }

void console_set_cpu_clock(uint32_t hz) {
    if (hz < CONSOLE_MIN_CPU_CLOCK) hz = CONSOLE_MIN_CPU_CLOCK;
    if (hz > CONSOLE_MAX_CPU_CLOCK) hz = CONSOLE_MAX_CPU_CLOCK;
    console_outside.cpu_clock_hz = hz;
}

uint32_t console_cpu_clock(void) { return console_outside.cpu_clock_hz; }

double console_set_refresh_override(double hz) {
    // Negative values and NaN both mean "no override".
    console_outside.refresh_override = hz > 0.0 ? hz : 0.0;
    return console_outside.refresh_override;
}

void console_set_timer_mode(int mode) { console_outside.timer_mode = mode; }

void console_set_audio_rate(double hz) {
    // An infinite or absurdly high rate would make the resampler loop without end
    // (the phase never drops below the clock), so such rates are refused as well.
    if (hz > 1000.0 && std::isfinite(hz) && hz <= 1.0e9) console_outside.audio_rate = hz;
}

void console_set_noise_enabled(int on) { console_outside.noise_enabled = on; }

void console_set_buttons(int button_word) { console_outside.button_word = button_word; }

void console_set_stylus(int x, int y, int down) {
    if (x < 0) x = 0;
    if (x > (int)CONSOLE_LCD_WIDTH - 1) x = CONSOLE_LCD_WIDTH - 1;
    if (y < 0) y = 0;
    if (y > (int)CONSOLE_LCD_HEIGHT - 1) y = CONSOLE_LCD_HEIGHT - 1;
    console_outside.stylus_x = x;
    console_outside.stylus_y = y;
    console_outside.stylus_down = down ? 1 : 0;
}

void console_set_serial_tx(serial_tx_callback callback, void* user) {
    console_outside.tx_callback = callback;
    console_outside.tx_user = user;
}

size_t serial_rx_space(void) {
    return (uint16_t)(console_serial.read - console_serial.write - 1);
}

size_t serial_rx_push(const uint8_t* bytes, size_t count) {
    if (!bytes) return 0;
    size_t taken = 0;
    while (taken < count) {
        uint16_t next = (uint16_t)(console_serial.write + 1);
        if (next == console_serial.read) break;
        console_serial.queue[console_serial.write] = bytes[taken++];
        console_serial.write = next;
    }
    return taken;
}

uint32_t serial_baud_rate(void) {
    return (uint32_t)((uint64_t)console_outside.cpu_clock_hz / console_uart_bit_cycles());
}

uint8_t serial_control(void) { return console_record.register_page[REG_URTC]; }

size_t audio_read_samples(int16_t* out, size_t max) {
    if (!out) return 0;
    size_t copied = 0;
    size_t read = console_audio.read;
    while (copied < max && read != console_audio.write) {
        out[copied++] = console_audio.ring[read];
        read = (read + 1) % CONSOLE_AUDIO_RING_SIZE;
    }
    console_audio.read = read;
    return copied;
}

void console_get_stats(console_stats* out) {
    if (out) *out = console_counters;
}

void console_reset_stats(void) { memset(&console_counters, 0, sizeof console_counters); }
