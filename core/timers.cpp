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

// The whole ticks in n cycles. Every prescaler setting gives a tick of a power of two
// cycles, which takes a shift instead of a division; a tick from a loaded state may be
// any other nonzero value.
static inline uint32_t whole_ticks(uint32_t n, uint32_t tick)
{
    if ((tick & (tick - 1)) == 0)
        return n >> __builtin_ctz(tick);
    return n / tick;
}

// Advances a timer by n cycles: every whole tick adds one to the count, and the tick
// that brings the count to the compare value clears it and raises the interrupt. The
// ticks of a long stretch are taken at once, with the result of taking them one by one.
// A tick of one cycle and a stretch of at most one match (the usual case when a timer
// runs at its event) need no division.
static inline void timer_advance(uint32_t n, uint32_t &cycles, uint32_t tick, uint8_t compare, uint8_t &count,
                                 bool is_timer1)
{
    uint32_t ticks;
    if (tick == 1) {
        ticks = cycles + n;
        cycles = 0;
    } else {
        cycles += n;
        if (cycles < tick)
            return;
        ticks = cycles / tick;
        cycles -= ticks * tick;
    }
    uint32_t first = count + 1u >= compare ? 1u : (uint32_t)compare - count; // ticks to the first match
    if (ticks < first) {
        count = (uint8_t)(count + ticks);
        return;
    }
    uint32_t period = compare > 1 ? compare : 1u; // ticks from one match to the next
    uint32_t rest = ticks - first;
    uint32_t matches = 1;
    if (rest >= period) {
        matches += rest / period;
        rest %= period;
    }
    count = (uint8_t)rest;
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

// The three units that count behind the CPU: timer 0, timer 1 and the clock timer.
// Each takes the cycles gathered in timer_lag.pending only when its own next event is
// reached (or before a read of the counts): until then it stays at the time it was last
// brought to. The times are counted on the units' own clock, the cycles they have been
// given since timers_reset (a frame is far shorter than 2^31 cycles and its start
// resets them, so the clock cannot wrap): now is the clock, at[k] the time unit k is
// at, event[k] the time of its next event (NEVER when it is stopped or its event lies
// beyond 2^32; 0 makes the next step advance it and find the event again).
enum : unsigned { UNIT_TIM0, UNIT_TIM1, UNIT_CLKT, UNIT_COUNT };
static_assert(SYNC_TIMER0 == 1u << UNIT_TIM0 && SYNC_TIMER1 == 1u << UNIT_TIM1 && SYNC_CLOCK_TIMER == 1u << UNIT_CLKT);
static const uint32_t NEVER = 0xFFFFFFFFu;
static struct {
    uint32_t now;
    uint32_t at[UNIT_COUNT];
    uint32_t event[UNIT_COUNT];
} unit_clock;

static inline void unit_advance(unsigned k, uint32_t n)
{
    console_state &s = console_record;
    uint8_t *rp = s.register_page;
    switch (k) {
    case UNIT_TIM0:
        if (s.tim0_enabled && s.tim0_tick != 0)
            timer_advance(n, s.tim0_cycles, s.tim0_tick, s.tim0_compare, rp[REG_TM0D], false);
        return;
    case UNIT_TIM1:
        if (s.tim1_enabled && s.tim1_tick != 0)
            timer_advance(n, s.tim1_cycles, s.tim1_tick, s.tim1_compare, rp[REG_TM1D], true);
        return;
    default: clock_timer_advance(n); return;
    }
}

// Cycles until the unit's next event (its next interrupt), NEVER when it is stopped.
static inline uint32_t unit_due(unsigned k)
{
    const console_state &s = console_record;
    const uint8_t *rp = s.register_page;
    switch (k) {
    case UNIT_TIM0:
        if (!s.tim0_enabled || s.tim0_tick == 0)
            return NEVER;
        return timer_cycles_to_match(s.tim0_cycles, s.tim0_tick, s.tim0_compare, rp[REG_TM0D]);
    case UNIT_TIM1:
        if (!s.tim1_enabled || s.tim1_tick == 0)
            return NEVER;
        return timer_cycles_to_match(s.tim1_cycles, s.tim1_tick, s.tim1_compare, rp[REG_TM1D]);
    default: return clock_timer_cycles_to_tick();
    }
}

// The time of the unit's next event, found from the time it is at.
static inline uint32_t unit_event(unsigned k)
{
    const uint32_t due = unit_due(k);
    const uint32_t at = unit_clock.at[k];
    return due < NEVER - at ? at + due : NEVER;
}

// Brings unit k, whose event the clock has reached, up to the clock and finds its next
// event.
static inline void unit_run(unsigned k)
{
    const uint32_t now = unit_clock.now;
    const uint32_t n = now - unit_clock.at[k];
    unit_clock.at[k] = now;
    unit_advance(k, n);
    unit_clock.event[k] = unit_event(k);
}

static inline uint32_t nearest_event(void)
{
    const uint32_t *e = unit_clock.event;
    const uint32_t a = e[UNIT_TIM0] < e[UNIT_TIM1] ? e[UNIT_TIM0] : e[UNIT_TIM1];
    return a < e[UNIT_CLKT] ? a : e[UNIT_CLKT];
}

// Every unit whose event the clock, now at now, has reached.
static void run_units(uint32_t now)
{
    if (now >= unit_clock.event[UNIT_TIM0])
        unit_run(UNIT_TIM0);
    if (now >= unit_clock.event[UNIT_TIM1])
        unit_run(UNIT_TIM1);
    if (now >= unit_clock.event[UNIT_CLKT])
        unit_run(UNIT_CLKT);
    timer_lag.quiet = nearest_event() - now;
}

// Adds total cycles to the clock; each unit whose event it reaches advances by all it
// is behind by and finds its next one. timer_lag.quiet becomes the cycles that may
// gather before the nearest event.
void timers_run(uint32_t total)
{
    const uint32_t now = unit_clock.now + total;
    unit_clock.now = now;
    run_units(now);
}


// TM0D, TM1D or CLKT (unit k) as the CPU sees it now.
static inline uint8_t read_unit(unsigned k, uint16_t a)
{
    console_state &s = console_record;
    const uint8_t *rp = s.register_page;
    // The time of the start of the current step.
    const uint32_t now = unit_clock.now + timer_lag.pending + console_cycles_untaken();
    if (now >= unit_clock.event[k]) {
        console_sync_blocks(1u << k);
        return rp[a];
    }
    // Short of the unit's next event the clock timer's count stays, and a timer's count
    // goes up by its whole ticks.
    const uint32_t n = now - unit_clock.at[k];
    if (k == UNIT_TIM0 && s.tim0_enabled && s.tim0_tick != 0)
        return (uint8_t)(rp[a] + whole_ticks(s.tim0_cycles + n, s.tim0_tick));
    if (k == UNIT_TIM1 && s.tim1_enabled && s.tim1_tick != 0)
        return (uint8_t)(rp[a] + whole_ticks(s.tim1_cycles + n, s.tim1_tick));
    return rp[a];
}

uint8_t timers_read(uint16_t a)
{
    switch (a) {
    case REG_TM0D: return read_unit(UNIT_TIM0, a);
    case REG_TM1D: return read_unit(UNIT_TIM1, a);
    default: return read_unit(UNIT_CLKT, a);
    }
}

uint8_t timers_read_tm0d(uint16_t)
{
    return read_unit(UNIT_TIM0, REG_TM0D);
}

uint8_t timers_read_tm1d(uint16_t)
{
    return read_unit(UNIT_TIM1, REG_TM1D);
}

uint8_t timers_read_clkt(uint16_t)
{
    return read_unit(UNIT_CLKT, REG_CLKT);
}

// What timers_catch_up and timers_changed do, inlined where the units are known.
static inline void catch_up(unsigned units)
{
    // Fewer cycles than the nearest event needs are pending: this only moves the counts
    // of the units asked for, and every event is as many cycles nearer.
    const uint32_t pending = timer_lag.pending;
    timer_lag.pending = 0;
    timer_lag.quiet -= pending;
    const uint32_t now = unit_clock.now + pending;
    unit_clock.now = now;
    for (unsigned k = 0; k < UNIT_COUNT; k++) {
        if (!(units >> k & 1u))
            continue;
        const uint32_t n = now - unit_clock.at[k];
        if (n == 0)
            continue;
        unit_clock.at[k] = now;
        unit_advance(k, n);
    }
}

static inline void changed(unsigned units)
{
    // A unit's next event counts from the time it is at, which the write did not move.
    for (unsigned k = 0; k < UNIT_COUNT; k++) {
        if (units >> k & 1u)
            unit_clock.event[k] = unit_event(k);
    }
    const uint32_t next = nearest_event();
    timer_lag.quiet = next > unit_clock.now ? next - unit_clock.now : 0;
}

void timers_catch_up(unsigned units)
{
    catch_up(units);
}

void timers_changed(unsigned units)
{
    changed(units);
}

// As the bus's writers of the other blocks do, with the unit known here: the steps taken
// and the unit brought up to the CPU, the write, the unit's next event, and the run's
// limit. (Timer 0's registers also move the UART's baud rate: the bus writes those
// through the general path.)
void timers_write_timer1_synced(uint16_t a, uint8_t v)
{
    console_sync_blocks(0);
    catch_up(SYNC_TIMER1);
    timers_write(a, v);
    changed(SYNC_TIMER1);
    console_timing_changed(0);
}

void timers_write_clock_synced(uint16_t, uint8_t v)
{
    console_sync_blocks(0);
    catch_up(SYNC_CLOCK_TIMER);
    clock_timer_write(v);
    changed(SYNC_CLOCK_TIMER);
    console_timing_changed(0);
}

void timers_reset(void)
{
    timer_lag.pending = 0;
    timer_lag.quiet = 0;
    unit_clock.now = 0;
    for (unsigned k = 0; k < UNIT_COUNT; k++) {
        unit_clock.at[k] = 0;
        unit_clock.event[k] = 0;
    }
}
