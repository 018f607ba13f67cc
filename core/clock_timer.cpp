// The clock timer: CLKT counts seconds (or minutes) of the CPU clock in its low six bits.
#include "core/console_internal.h"

void clock_timer_write(uint8_t v)
{
    console_state &s = console_record;
    uint8_t *rp = s.register_page;
    if (v & 0x80) {
        s.clkt_enabled = 1;
        s.clkt_cycles = 0;
        // Bit 6 stretches the tick from one second to one minute.
        s.clkt_period = console_outside.cpu_clock_hz * ((v & 0x40) ? 60u : 1u);
        rp[REG_CLKT] = v;
    } else {
        s.clkt_enabled = 0;
        rp[REG_CLKT] = v & 0x40;
    }
}

void clock_timer_advance(uint32_t n)
{
    console_state &s = console_record;
    if (!s.clkt_enabled)
        return;
    s.clkt_cycles = console_add_saturating(s.clkt_cycles, n);
    if (s.clkt_cycles >= s.clkt_period) {
        s.clkt_cycles -= s.clkt_period;
        uint8_t *rp = s.register_page;
        uint8_t v = rp[REG_CLKT];
        rp[REG_CLKT] = (uint8_t)((v & 0xC0) | ((v + 1) & 0x3F));
        cpu_set_irq(IRQ_CK, 1);
        console_counters.clk_ticks++;
    }
}

uint32_t clock_timer_cycles_to_tick(void)
{
    const console_state &s = console_record;
    if (!s.clkt_enabled)
        return 0xFFFFFFFFu;
    return s.clkt_cycles < s.clkt_period ? s.clkt_period - s.clkt_cycles : 0;
}
