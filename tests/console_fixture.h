// Shared fixture of the console tests: a console with synthetic firmware put straight
// into the image buffers, and helpers to run single steps through the frame runner.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/console_internal.h"
#include "support/sm85_asm.h"

namespace console_test {

// Vector address of each interrupt source.
inline uint16_t vector_of(unsigned source)
{
    static const uint16_t vectors[IRQ_SOURCE_COUNT] = {0x101E, 0x1000, 0x1002, 0x1006, 0x1008, 0x100E,
                                                       0x1012, 0x1016, 0x101A, 0x101C, 0x101E};
    return vectors[source];
}

struct Handler {
    unsigned source;
    const char *label;
};

// Starts firmware at 0x1000: the vector table (every unnamed vector points to a
// plain IRET), then code from the reset address 0x1020 on.
inline sm85::Asm firmware(std::initializer_list<Handler> handlers = {})
{
    sm85::Asm a(0x1000);
    for (uint16_t v = 0x1000; v < 0x1020; v += 2) {
        const char *target = "unused_irq";
        for (const Handler &h : handlers) {
            if (vector_of(h.source) == v)
                target = h.label;
        }
        a.dw(sm85::Ref(target));
    }
    a.org(0x1020);
    return a;
}

// Restores every setting kept outside the record to its start-up value.
inline void restore_defaults()
{
    console_set_cpu_clock(CONSOLE_DEFAULT_CPU_CLOCK);
    console_set_refresh_override(0);
    console_set_timer_mode(0);
    console_outside.audio_rate = 48000.0;
    console_set_noise_enabled(1);
    console_set_serial_tx(nullptr, nullptr);
    console_set_buttons(0);
    console_set_stylus(0, 0, 0);
    console_outside.vram_written = 0;
}

class ConsoleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        restore_defaults();
        console_unload_roms();
        memset(console_images.internal_image, 0, sizeof console_images.internal_image);
        console_init();
        console_reset_stats();
        memset(irq_taken_count, 0, sizeof irq_taken_count);
    }

    void TearDown() override
    {
        console_unload_roms();
        restore_defaults();
    }

    // Puts the firmware (ending with the default handler) into the internal image,
    // an external image of 0xFF with the given bytes at its start, and resets.
    void load(sm85::Asm &a, const std::vector<uint8_t> &external = {})
    {
        a.label("unused_irq");
        a.iret();
        std::vector<uint8_t> image = a.image(CONSOLE_INTERNAL_IMAGE_SIZE);
        ASSERT_TRUE(a.ok()) << a.error();
        memcpy(console_images.internal_image, image.data(), image.size());
        if (!console_images.external_image) {
            console_images.external_image = (uint8_t *)malloc(CONSOLE_EXTERNAL_IMAGE_SIZE);
        }
        memset(console_images.external_image, 0xFF, CONSOLE_EXTERNAL_IMAGE_SIZE);
        if (!external.empty())
            memcpy(console_images.external_image, external.data(), external.size());
        console_images.bios_loaded = 1;
        console_reset();
    }

    // Firmware that only loops on an 8-cycle branch, so every step is 8 cycles.
    void load_spin(const std::vector<uint8_t> &external = {})
    {
        sm85::Asm a = firmware();
        load_spinning(a, external);
    }

    // Ends the program with a loop on itself labelled "spin", then loads it as load() does.
    void load_spinning(sm85::Asm &a, const std::vector<uint8_t> &external = {})
    {
        a.label("spin");
        a.br("spin");
        load(a, external);
    }

    // A cartridge in a slot: byte i is fill(i).
    template <typename F>
    void insert_cart(int slot, F fill)
    {
        uint8_t *image = (uint8_t *)malloc(CONSOLE_CART_IMAGE_SIZE);
        for (uint32_t i = 0; i < CONSOLE_CART_IMAGE_SIZE; i++)
            image[i] = fill(i);
        free(console_images.cart_slots[slot]);
        console_images.cart_slots[slot] = image;
        console_remap();
    }

    // Runs exactly one CPU step through the frame runner by shrinking the frame
    // budget to one cycle; returns the step's cycles. The frame end raises LCDC.
    uint32_t step()
    {
        uint64_t before = console_counters.cycles;
        console_record.cycles_per_frame = 1;
        console_record.frame_cycles = 0;
        console_run_frame();
        console_record.frame_cycles = 0;
        return (uint32_t)(console_counters.cycles - before);
    }

    void steps(int count)
    {
        for (int i = 0; i < count; i++)
            step();
    }

    // Steps until pc reaches the label's address (at most limit steps).
    bool run_to(sm85::Asm &a, const char *label, int limit = 100000)
    {
        uint16_t target = a.addr(label);
        for (int i = 0; i < limit; i++) {
            if (cpu_pc() == target)
                return true;
            step();
        }
        return cpu_pc() == target;
    }

    uint8_t reg(uint16_t address) { return console_record.register_page[address]; }

    // Every queued audio sample, oldest first.
    std::vector<int16_t> drain()
    {
        std::vector<int16_t> out;
        int16_t buf[1024];
        while (size_t n = audio_read_samples(buf, 1024))
            out.insert(out.end(), buf, buf + n);
        return out;
    }
};

} // namespace console_test
