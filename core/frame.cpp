// The frame runner: CPU steps for one frame's budget, with timers, clock timer,
// sound and UART advanced after every step, then the LCD picture; and the sync point.
#include <cstring>

#include "core/console_internal.h"

// Timers, clock timer, sound and UART after a step of n cycles.
static inline void peripherals_step(uint32_t n)
{
    console_state &s = console_record;
    uint8_t *rp = s.register_page;
    timers_step(n);
    sound_queue_step(n);
    if (s.tx_busy || (rp[REG_URTC] & 0x08))
        uart_advance(n);
}

static inline void run_step(const uint32_t *halted)
{
    console_state &s = console_record;
    uint32_t was_halted = *halted;
    int result = cpu_step();
    uint32_t n = result > 0 ? (uint32_t)result : 2;

    console_counters.cycles += n;
    if (was_halted)
        console_counters.halted_cycles += n;
    peripherals_step(n);
    s.frame_cycles += n;
}

// Steps spent halted while nothing can wake the CPU: each would only find no
// interrupt to take, call the halt hook and cost 4 cycles. With no DMA transfer
// pending (nothing but the CPU can start one) the halt hook does nothing, so only
// the peripherals advance, step by step as before. Every wake-up goes through a
// raised request, which clears the halt and ends the run.
static inline void run_idle_steps(const uint32_t *halted)
{
    console_state &s = console_record;
    if (s.register_page[REG_DMC] & 0x80)
        return;
    if (!cpu_halted_idle())
        return;
    do {
        console_counters.cycles += 4;
        console_counters.halted_cycles += 4;
        peripherals_step(4);
        s.frame_cycles += 4;
    } while (s.frame_cycles < s.cycles_per_frame && *halted);
}

// The one sync point: everything that runs behind the CPU (the timers between ticks,
// the queued sound steps) is brought up to the CPU's time. Called before a register
// with effects changes, before the transmit callback, around save states and at the
// frame end; it changes no result, only when the work is done.
void console_sync(void)
{
    timers_catch_up();
    sound_flush();
}

void console_run_frame(void)
{
    // Nobody asked for the last frame's picture before this one: it is never drawn.
    lcd_picture_drop();
    if (!console_images.bios_loaded) {
        memset(console_shades, 4, sizeof console_shades);
        return;
    }
    // Images may have been loaded or freed, or a state loaded, since the last frame.
    console_remap();
    console_state &s = console_record;
    const uint32_t *halted = cpu_halted_flag();
    // The record may have changed since the last frame (a state load, a reset, a
    // front end writing the register page).
    timers_reset();
    cpu_register_page_changed();
    do {
        run_step(halted);
        if (s.frame_cycles < s.cycles_per_frame && *halted)
            run_idle_steps(halted);
    } while (s.frame_cycles < s.cycles_per_frame);
    s.frame_cycles -= s.cycles_per_frame;
    console_sync();

    lcd_picture_later();
    console_counters.frames++;
    if (console_outside.vram_written) {
        console_counters.vram_frames++;
        console_outside.vram_written = 0;
    }
    cpu_set_irq(IRQ_LCDC, 1);
}
