// Timers 0 and 1: their control and data registers, their advance and the lag the
// frame runner keeps them at between ticks.
#include "core/console_internal.h"

timer_lag_block timer_lag;

static const uint32_t prescaler_cycles[8] = {2, 1024, 2048, 4096, 8192, 16384, 32768, 65536};

static void timer_setup(uint8_t v, uint8_t* enabled, uint32_t* cycles, uint32_t* tick, uint8_t* count) {
    uint32_t base = prescaler_cycles[v & 7];
    uint32_t t;
    switch (console_outside.timer_mode) {
    case 2: t = base; break;
    case 1: t = base / 2; break;
    default: t = (v & 7) == 0 ? 1 : base; break;
    }
    *enabled = (uint8_t)(v >> 7);
    *tick = t;
    *cycles = 0;
    *count = 0;
}

void timers_write(uint16_t a, uint8_t v) {
    console_state& s = console_record;
    uint8_t* rp = s.register_page;
    switch (a) {
    case REG_TM0C:
        timer_setup(v, &s.tim0_enabled, &s.tim0_cycles, &s.tim0_tick, &rp[REG_TM0D]);
        rp[a] = v;
        return;
    case REG_TM1C:
        timer_setup(v, &s.tim1_enabled, &s.tim1_cycles, &s.tim1_tick, &rp[REG_TM1D]);
        rp[a] = v;
        return;
    case REG_TM0D:
        s.tim0_compare = v;
        rp[a] = 0;
        return;
    case REG_TM1D:
        s.tim1_compare = v;
        rp[a] = 0;
        return;
    default: return;
    }
}

static inline void timer_advance(uint32_t n, uint32_t& cycles, uint32_t tick, uint8_t compare, uint8_t& count,
                                 bool is_timer1) {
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

// Timers and clock timer after n cycles, in this order.
static void timers_advance(uint32_t n) {
    console_state& s = console_record;
    uint8_t* rp = s.register_page;
    if (s.tim0_enabled && s.tim0_tick != 0) {
        timer_advance(n, s.tim0_cycles, s.tim0_tick, s.tim0_compare, rp[REG_TM0D], false);
    }
    if (s.tim1_enabled && s.tim1_tick != 0) {
        timer_advance(n, s.tim1_cycles, s.tim1_tick, s.tim1_compare, rp[REG_TM1D], true);
    }
    clock_timer_advance(n);
}

// Cycles that may gather before the nearest tick of either timer or the clock timer.
static uint32_t timers_quiet(void) {
    const console_state& s = console_record;
    uint32_t q = clock_timer_cycles_to_tick();
    if (s.tim0_enabled && s.tim0_tick != 0) {
        uint32_t d = s.tim0_cycles < s.tim0_tick ? s.tim0_tick - s.tim0_cycles : 0;
        if (d < q) q = d;
    }
    if (s.tim1_enabled && s.tim1_tick != 0) {
        uint32_t d = s.tim1_cycles < s.tim1_tick ? s.tim1_tick - s.tim1_cycles : 0;
        if (d < q) q = d;
    }
    return q;
}

void timers_run(uint32_t total) {
    timers_advance(total);
    timer_lag.quiet = timers_quiet();
}

void timers_catch_up(void) {
    uint32_t pending = timer_lag.pending;
    timer_lag.pending = 0;
    timer_lag.quiet = 0;
    // Fewer cycles than the nearest tick needs: this only adds to the counts.
    if (pending != 0) timers_advance(pending);
}

void timers_reset(void) {
    timer_lag.pending = 0;
    timer_lag.quiet = 0;
}
