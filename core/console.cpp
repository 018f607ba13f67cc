// The console's module-level state, its lifecycle, the settings kept outside the
// record, the inputs, the serial receive queue and the audio ring reader.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/console_internal.h"

console_state console_record;
console_image_block console_images;
console_outside_block console_outside = {
    CONSOLE_DEFAULT_CPU_CLOCK, // cpu_clock_hz
    0.0, // refresh_override
    0, // timer_mode
    48000.0, // audio_rate
    1, // noise_enabled
    nullptr, // tx_callback
    nullptr, // tx_user
    0, // button_word
    0,
    0,
    0, // stylus
    0, // vram_written
};
console_audio_block console_audio;
console_serial_block console_serial;
uint8_t console_shades[CONSOLE_SHADE_BUFFER_SIZE];
console_stats console_counters;

void console_init(void)
{
    sound_queue.count = 0;
    sound_queue.unheard_cycles = 0;
    sound_queue.audio_unwanted = 0;
    memset(&console_record, 0, sizeof console_record);
    cpu_init(bus_read, bus_write, dma_run);
    // The register page keeps the window mirror, the interrupt registers, SYS, CKC,
    // the stack pointer, PS0 and PS1 as plain bytes, the read pages are exactly what
    // bus_read serves without side effects and the write pages what bus_write only
    // stores, so the CPU may use all three directly.
    cpu_set_register_page(console_record.register_page);
    cpu_set_read_pages(bus_read_pages());
    cpu_set_write_pages(bus_write_pages());
    cpu_set_plain_register_writes(bus_plain_register_writes());
    cpu_set_plain_register_reads(bus_plain_register_reads());
    cpu_set_register_writers(bus_register_writers());
    cpu_set_register_readers(bus_register_readers());
    console_remap();
}

void console_reset(void)
{
    // Work the blocks have not done yet belongs to the time before the reset.
    console_sync();
    timers_reset();
    uart_lag_reset();
    console_state &s = console_record;
    uint8_t kept[CONSOLE_NVRAM_SIZE];
    memcpy(kept, s.extended_ram, sizeof kept);
    memset(&s, 0, sizeof s);
    memcpy(s.extended_ram, kept, sizeof kept);

    s.selected_slot = CONSOLE_NO_SLOT;
    lcd_reset();
    sound_reset();
    uart_reset();
    console_remap();
    // The CPU writes its register reset values through the bus, keypad and
    // cartridge side effects included; the windows stay on firmware bank 0.
    cpu_reset();
    console_remap();
}

void console_unload_roms(void)
{
    for (int slot = 0; slot < 2; slot++) {
        free(console_images.cart_slots[slot]);
        console_images.cart_slots[slot] = nullptr;
    }
    free(console_images.external_image);
    console_images.external_image = nullptr;
    console_images.bios_loaded = 0;
    console_remap();
}

uint8_t *console_nvram(void)
{
    return console_record.extended_ram;
}
size_t console_nvram_size(void)
{
    return CONSOLE_NVRAM_SIZE;
}
uint8_t *console_registers(void)
{
    return console_record.register_page;
}

void console_set_cpu_clock(uint32_t hz)
{
    if (hz < CONSOLE_MIN_CPU_CLOCK)
        hz = CONSOLE_MIN_CPU_CLOCK;
    if (hz > CONSOLE_MAX_CPU_CLOCK)
        hz = CONSOLE_MAX_CPU_CLOCK;
    console_outside.cpu_clock_hz = hz;
}

uint32_t console_cpu_clock(void)
{
    return console_outside.cpu_clock_hz;
}

double console_set_refresh_override(double hz)
{
    // Negative values and NaN both mean "no override".
    console_outside.refresh_override = hz > 0.0 ? hz : 0.0;
    return console_outside.refresh_override;
}

void console_set_timer_mode(int mode)
{
    console_outside.timer_mode = mode;
}

void console_set_audio_rate(double hz)
{
    // An infinite or absurdly high rate would make the resampler loop without end
    // (the phase never drops below the clock), so such rates are refused as well.
    if (hz > 1000.0 && std::isfinite(hz) && hz <= 1.0e9)
        console_outside.audio_rate = hz;
}

void console_set_noise_enabled(int on)
{
    console_outside.noise_enabled = on;
}

size_t audio_read_samples(int16_t *out, size_t max)
{
    if (!out)
        return 0;
    // In at most two runs of whole samples: up to the write position, or to the end of
    // the ring and on from its start.
    size_t copied = 0;
    size_t read = console_audio.read;
    while (copied < max && read != console_audio.write) {
        const size_t end = console_audio.write > read ? console_audio.write : (size_t)CONSOLE_AUDIO_RING_SIZE;
        size_t n = end - read;
        if (n > max - copied)
            n = max - copied;
        memcpy(out + copied, console_audio.ring + read, n * sizeof *out);
        copied += n;
        read = (read + n) % CONSOLE_AUDIO_RING_SIZE;
    }
    console_audio.read = read;
    return copied;
}

void console_get_stats(console_stats *out)
{
    if (out)
        *out = console_counters;
}

void console_reset_stats(void)
{
    memset(&console_counters, 0, sizeof console_counters);
}
