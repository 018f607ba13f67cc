// The frame runner: CPU steps for one frame's budget, with timers, clock timer,
// sound and UART advanced after every step, then the LCD picture.
#include <cstring>

#include "core/console_internal.h"

// Counters in the record are 32 bits; a byte time can be longer than that (slow
// timer 0 settings), so the counters stop at the top instead of wrapping.
static inline uint32_t add_saturating(uint32_t a, uint32_t b) {
    uint32_t sum = a + b;
    return sum < a ? 0xFFFFFFFFu : sum;
}

uint64_t console_uart_bit_cycles(void) {
    const console_state& s = console_record;
    uint64_t p;
    if (s.tim0_enabled && s.tim0_tick != 0) {
        // Timer 0 is the UART's baud generator.
        p = (uint64_t)s.tim0_tick * ((uint64_t)s.tim0_compare + 1) * 32;
    } else {
        p = console_outside.cpu_clock_hz / 9600;
    }
    return p < 8 ? 8 : p;
}

uint64_t console_uart_byte_cycles(void) {
    uint8_t urtc = console_record.register_page[REG_URTC];
    uint64_t bits = 10 + (urtc & 0x01) + ((urtc & 0x04) ? 0 : 1);
    uint64_t cycles = bits * console_uart_bit_cycles();
    // The running counters are 32-bit and stop at their top, so a longer byte time
    // is cut there to let the byte complete at all.
    return cycles > 0xFFFFFFFFu ? 0xFFFFFFFFu : cycles;
}

static inline void timer_advance(uint32_t n, uint32_t& cycles, uint32_t tick, uint8_t compare,
                                 uint8_t& count, bool is_timer1) {
    cycles += n;
    while (cycles >= tick) {
        cycles -= tick;
        unsigned c = count + 1u;
        if (c >= compare) {
            count = 0;
            if (is_timer1) {
                console_counters.tim1_matches++;
                cpu_set_irq(IRQ_TIM1, 1);
                console_counters.tim1_irqs++;
            } else {
                cpu_set_irq(IRQ_TIM0, 1);
                console_counters.tim0_irqs++;
            }
        } else {
            count = (uint8_t)c;
        }
    }
}

static void uart_step(uint32_t n) {
    console_state& s = console_record;
    uint8_t* rp = s.register_page;
    if (s.tx_busy) {
        s.tx_cycles = add_saturating(s.tx_cycles, n);
        if (s.tx_cycles >= console_uart_byte_cycles()) {
            s.tx_busy = 0;
            rp[REG_URTS] |= 0x02;
            if (console_outside.tx_callback) {
                // The callback may look at the record or change settings the sound reads.
                sound_flush();
                timers_catch_up();
                cpu_register_page_changed();
                console_outside.tx_callback(s.tx_byte, console_outside.tx_user);
            }
            cpu_set_irq(IRQ_UART, 1);
        }
    }
    if (!(rp[REG_URTC] & 0x08)) return;
    if (s.rx_busy) {
        s.rx_cycles = add_saturating(s.rx_cycles, n);
    } else if (console_serial.read != console_serial.write) {
        s.rx_byte = console_serial.queue[console_serial.read];
        console_serial.read = (uint16_t)(console_serial.read + 1);
        s.rx_busy = 1;
        rp[REG_URTS] |= 0x20;
        s.rx_cycles = n;
    } else {
        return;
    }
    if (s.rx_cycles >= console_uart_byte_cycles()) {
        s.rx_busy = 0;
        uint8_t status = rp[REG_URTS];
        if (status & 0x01) status |= 0x10;  // the previous byte was never read: overrun
        status = (uint8_t)((status & ~0x20) | 0x01);
        rp[REG_URTS] = status;
        rp[REG_URTR] = s.rx_byte;
        cpu_set_irq(IRQ_UART, 1);
    }
}

// Timers and clock timer after n cycles.
static inline void timers_advance(uint32_t n) {
    console_state& s = console_record;
    uint8_t* rp = s.register_page;
    if (s.tim0_enabled && s.tim0_tick != 0) {
        timer_advance(n, s.tim0_cycles, s.tim0_tick, s.tim0_compare, rp[REG_TM0D], false);
    }
    if (s.tim1_enabled && s.tim1_tick != 0) {
        timer_advance(n, s.tim1_cycles, s.tim1_tick, s.tim1_compare, rp[REG_TM1D], true);
    }
    if (s.clkt_enabled) {
        s.clkt_cycles = add_saturating(s.clkt_cycles, n);
        if (s.clkt_cycles >= s.clkt_period) {
            s.clkt_cycles -= s.clkt_period;
            uint8_t v = rp[REG_CLKT];
            rp[REG_CLKT] = (uint8_t)((v & 0xC0) | ((v + 1) & 0x3F));
            cpu_set_irq(IRQ_CK, 1);
            console_counters.clk_ticks++;
        }
    }
}

// Between ticks the timers and the clock timer only count, and nothing but their own
// ticks reads the counts, so the cycles of steps that bring no tick are kept aside in
// timer_pending and added at once in the step that brings one: the same sums, the
// same ticks in the same steps. timer_quiet is how many cycles may gather before the
// nearest tick; 0 makes the next step recompute it. Any write to a timer register
// first adds what is pending (timers_catch_up), and so does the frame end.
static uint32_t timer_pending;
static uint32_t timer_quiet;

static void timers_measure(void) {
    const console_state& s = console_record;
    uint32_t q = 0xFFFFFFFFu;
    if (s.tim0_enabled && s.tim0_tick != 0) {
        uint32_t d = s.tim0_cycles < s.tim0_tick ? s.tim0_tick - s.tim0_cycles : 0;
        if (d < q) q = d;
    }
    if (s.tim1_enabled && s.tim1_tick != 0) {
        uint32_t d = s.tim1_cycles < s.tim1_tick ? s.tim1_tick - s.tim1_cycles : 0;
        if (d < q) q = d;
    }
    if (s.clkt_enabled) {
        uint32_t d = s.clkt_cycles < s.clkt_period ? s.clkt_period - s.clkt_cycles : 0;
        if (d < q) q = d;
    }
    timer_quiet = q;
}

void timers_catch_up(void) {
    uint32_t pending = timer_pending;
    timer_pending = 0;
    timer_quiet = 0;
    // Fewer cycles than the nearest tick needs: this only adds to the counts.
    if (pending != 0) timers_advance(pending);
}

// Timers, clock timer, sound and UART after a step of n cycles.
static inline void peripherals_step(uint32_t n) {
    console_state& s = console_record;
    uint8_t* rp = s.register_page;
    // A frame is far shorter than 2^31 cycles, so the sum cannot wrap.
    uint32_t total = timer_pending + n;
    if (total < timer_quiet) {
        timer_pending = total;
    } else {
        timer_pending = 0;
        timers_advance(total);
        timers_measure();
    }
    sound_queue_step(n);
    if (s.tx_busy || (rp[REG_URTC] & 0x08)) uart_step(n);
}

static inline void run_step(const uint32_t* halted) {
    console_state& s = console_record;
    uint32_t was_halted = *halted;
    int result = cpu_step();
    uint32_t n = result > 0 ? (uint32_t)result : 2;

    console_counters.cycles += n;
    if (was_halted) console_counters.halted_cycles += n;
    peripherals_step(n);
    s.frame_cycles += n;
}

// Steps spent halted while nothing can wake the CPU: each would only find no
// interrupt to take, call the halt hook and cost 4 cycles. With no DMA transfer
// pending (nothing but the CPU can start one) the halt hook does nothing, so only
// the peripherals advance, step by step as before. Every wake-up goes through a
// raised request, which clears the halt and ends the run.
static inline void run_idle_steps(const uint32_t* halted) {
    console_state& s = console_record;
    if (s.register_page[REG_DMC] & 0x80) return;
    if (!cpu_halted_idle()) return;
    do {
        console_counters.cycles += 4;
        console_counters.halted_cycles += 4;
        peripherals_step(4);
        s.frame_cycles += 4;
    } while (s.frame_cycles < s.cycles_per_frame && *halted);
}

// Shade of each 2-bit pixel for the four settings of LCC bits 5-4.
static const uint8_t shade_rows[4][4] = {
    {4, 3, 2, 0},
    {4, 3, 1, 0},
    {4, 3, 1, 0},
    {4, 2, 1, 0},
};

static void render(void) {
    uint8_t lcc = console_record.register_page[REG_LCC];
    if (!(lcc & 0x80)) {
        memset(console_shades, 4, sizeof console_shades);
        return;
    }
    const uint8_t* page = console_record.vram + ((lcc & 0x40) ? 8192 : 0);
    const uint8_t* shade = shade_rows[(lcc >> 4) & 3];
    // Video RAM holds the LCD by columns, 40 bytes of four pixels each, top pixel
    // in the high bits.
    for (uint32_t x = 0; x < CONSOLE_LCD_WIDTH; x++) {
        const uint8_t* column = page + 40 * x;
        uint8_t* out = console_shades + x;
        for (uint32_t k = 0; k < 40; k++) {
            uint8_t b = column[k];
            out[(4 * k + 0) * CONSOLE_LCD_WIDTH] = shade[b >> 6];
            out[(4 * k + 1) * CONSOLE_LCD_WIDTH] = shade[(b >> 4) & 3];
            out[(4 * k + 2) * CONSOLE_LCD_WIDTH] = shade[(b >> 2) & 3];
            out[(4 * k + 3) * CONSOLE_LCD_WIDTH] = shade[b & 3];
        }
    }
}

void console_run_frame(void) {
    if (!console_images.bios_loaded) {
        memset(console_shades, 4, sizeof console_shades);
        return;
    }
    // Images may have been loaded or freed, or a state loaded, since the last frame.
    console_remap();
    console_state& s = console_record;
    const uint32_t* halted = cpu_halted_flag();
    // The record may have changed since the last frame (a state load, a reset, a
    // front end writing the register page).
    timer_pending = 0;
    timer_quiet = 0;
    cpu_register_page_changed();
    do {
        run_step(halted);
        if (s.frame_cycles < s.cycles_per_frame && *halted) run_idle_steps(halted);
    } while (s.frame_cycles < s.cycles_per_frame);
    s.frame_cycles -= s.cycles_per_frame;
    timers_catch_up();
    sound_flush();

    render();
    console_counters.frames++;
    if (console_outside.vram_written) {
        console_counters.vram_frames++;
        console_outside.vram_written = 0;
    }
    cpu_set_irq(IRQ_LCDC, 1);
}
