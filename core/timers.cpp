// Timers 0 and 1: their control and data registers, their advance and the lag the
// frame runner keeps them at between ticks.
#include "core/console_internal.h"

timer_lag_block timer_lag;

static const uint32_t prescaler_cycles[8] = {2, 1024, 2048, 4096, 8192, 16384, 32768, 65536};

static void timer_setup(uint8_t v, uint8_t *enabled, uint32_t *cycles, uint32_t *tick, uint8_t *count)
{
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

void timers_write(uint16_t a, uint8_t v)
{
    console_state &s = console_record;
    uint8_t *rp = s.register_page;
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

// Advances a timer by n cycles: every whole tick adds one to the count, and the tick
// that brings the count to the compare value clears it and raises the interrupt. The
// ticks of a long stretch are taken at once, with the result of taking them one by one.
static inline void timer_advance(uint32_t n, uint32_t &cycles, uint32_t tick, uint8_t compare, uint8_t &count,
                                 bool is_timer1)
{
    cycles += n;
    if (cycles < tick)
        return;
    uint32_t ticks = cycles / tick;
    cycles -= ticks * tick;
    uint32_t first = count + 1u >= compare ? 1u : (uint32_t)compare - count; // ticks to the first match
    if (ticks < first) {
        count = (uint8_t)(count + ticks);
        return;
    }
    uint32_t period = compare > 1 ? compare : 1u; // ticks from one match to the next
    uint32_t rest = ticks - first;
    uint32_t matches = 1 + rest / period;
    count = (uint8_t)(rest % period);
    if (is_timer1) {
        console_counters.tim1_matches += matches;
        cpu_set_irq(IRQ_TIM1, 1);
        console_counters.tim1_irqs += matches;
    } else {
        cpu_set_irq(IRQ_TIM0, 1);
        console_counters.tim0_irqs += matches;
    }
}

// Cycles until a timer's next match (its next interrupt).
static inline uint32_t timer_cycles_to_match(uint32_t cycles, uint32_t tick, uint8_t compare, uint8_t count)
{
    if (cycles >= tick)
        return 0;
    uint32_t first = count + 1u >= compare ? 1u : (uint32_t)compare - count;
    return (first - 1) * tick + (tick - cycles);
}

// Timers and clock timer after n cycles, in this order.
static void timers_advance(uint32_t n)
{
    console_state &s = console_record;
    uint8_t *rp = s.register_page;
    if (s.tim0_enabled && s.tim0_tick != 0) {
        timer_advance(n, s.tim0_cycles, s.tim0_tick, s.tim0_compare, rp[REG_TM0D], false);
    }
    if (s.tim1_enabled && s.tim1_tick != 0) {
        timer_advance(n, s.tim1_cycles, s.tim1_tick, s.tim1_compare, rp[REG_TM1D], true);
    }
    clock_timer_advance(n);
}

// Cycles that may gather before the nearest interrupt of either timer or the clock
// timer. The counts in between are only read through TM0D and TM1D, whose reads catch
// the timers up first.
static uint32_t timers_quiet(void)
{
    const console_state &s = console_record;
    const uint8_t *rp = s.register_page;
    uint32_t q = clock_timer_cycles_to_tick();
    if (s.tim0_enabled && s.tim0_tick != 0) {
        uint32_t d = timer_cycles_to_match(s.tim0_cycles, s.tim0_tick, s.tim0_compare, rp[REG_TM0D]);
        if (d < q)
            q = d;
    }
    if (s.tim1_enabled && s.tim1_tick != 0) {
        uint32_t d = timer_cycles_to_match(s.tim1_cycles, s.tim1_tick, s.tim1_compare, rp[REG_TM1D]);
        if (d < q)
            q = d;
    }
    return q;
}

void timers_run(uint32_t total)
{
    timers_advance(total);
    timer_lag.quiet = timers_quiet();
}

void timers_catch_up(void)
{
    uint32_t pending = timer_lag.pending;
    timer_lag.pending = 0;
    // Fewer cycles than the nearest interrupt needs: this only moves the counts, and
    // the interrupt is as many cycles nearer.
    if (pending != 0) {
        timers_advance(pending);
        timer_lag.quiet -= pending;
    }
}

void timers_reset(void)
{
    timer_lag.pending = 0;
    timer_lag.quiet = 0;
}
