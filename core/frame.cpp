// The frame runner: CPU steps for one frame's budget, with timers, clock timer, sound
// and UART brought along (each as late as gives the same result), then the LCD
// picture; and the sync point.
#include <cstring>

#include "core/console_internal.h"

// Timers, clock timer, sound and UART after a step of n cycles.
static inline void peripherals_step(uint32_t n)
{
    timers_step(n);
    sound_queue_step(n);
    uart_step(n, n);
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

// The cycles of the logged steps counted, and the steps handed to the sound queue (the
// log is the queue's own array). Answers the steps the log and the queue now hold: at
// SOUND_QUEUE_SIZE the queue is full, for the caller to run it (sound_flush) before
// more steps are logged.
static inline unsigned logged_steps_counted(uint32_t cycles)
{
    cpu_step_log &log = cpu_log;
    console_counters.cycles += cycles;
    console_record.frame_cycles += cycles;
    if (sound_queue.audio_unwanted) {
        sound_queue.unheard_cycles += cycles;
        log.count = 0;
        return 0;
    }
    const unsigned queued = log.count;
    sound_queue.count = queued;
    return queued;
}

// Steps the CPU has run (cpu_run) are accounted for here, all at once: the counters,
// the timers, the sound queue (the log is the queue's own array) and the UART. A run
// stops at the step that reaches the frame's end or the nearest event of the timers
// or the UART, so the steps of a run change only counts until its last one, and the
// blocks see the same steps as they would one by one.
static void take_logged_steps(void)
{
    cpu_step_log &log = cpu_log;
    uint32_t cycles = cpu_log_cycles();
    if (cycles == 0)
        return;
    uint32_t last = log.steps[log.count - 1];
    // Taken first: the blocks below may reach the sync point again.
    cpu_log_cycles_taken();
    if (logged_steps_counted(cycles) == SOUND_QUEUE_SIZE)
        sound_flush();
    timers_step(cycles);
    uart_step(cycles, last);
}

// Cycles the CPU may run before the nearest event of the timers or the UART.
static inline uint32_t cycles_to_next_event(void)
{
    uint32_t to_timers = timer_lag.quiet > timer_lag.pending ? timer_lag.quiet - timer_lag.pending : 0;
    uint32_t to_uart = uart_lag.quiet > uart_lag.pending ? uart_lag.quiet - uart_lag.pending : 0;
    return to_timers < to_uart ? to_timers : to_uart;
}

// A run's limit: the frame's end, the nearest event, or before the log's room runs out
// (no step takes fewer than 2 cycles, so the log cannot fill before it).
static inline uint32_t run_limit(uint32_t frame_left, uint32_t to_event, uint32_t logged)
{
    const uint32_t limit = to_event < frame_left ? to_event : frame_left;
    const uint32_t room = 2u * (SOUND_QUEUE_SIZE - logged);
    return limit < room ? limit : room;
}

// The log set up for a run from the current time, with every step's cycles logged
// straight into the sound queue.
static inline void run_limit_set(void)
{
    cpu_step_log &log = cpu_log;
    log.steps = sound_queue.steps;
    log.capacity = SOUND_QUEUE_SIZE;
    log.count = sound_queue.audio_unwanted ? 0 : sound_queue.count;
    cpu_log_start(run_limit(lcd_frame_left(), cycles_to_next_event(), log.count));
}

// Runs the CPU until the frame's end, the UART's next event, or a halt.
static inline void run_steps(void)
{
    run_limit_set();
    cpu_run();
    take_logged_steps();
}

// Steps spent halted while nothing can wake the CPU: each would only find no
// interrupt to take, call the halt hook and cost 4 cycles. With no DMA transfer
// pending (nothing but the CPU can start one) the halt hook does nothing, so only
// the peripherals advance, step by step as before. Every wake-up goes through a
// raised request, which clears the halt and ends the run. Measured: without it a
// firmware that waits in HALT takes 3.7 times the host instructions per frame.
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

// The one sync point: what runs behind the CPU (the steps of the current run, and of
// the timers, the UART between events and the queued sound steps those asked for) is
// brought up to the CPU's time. Called for everything before the transmit callback,
// around save states and at the frame end, and for the blocks a register write
// touches before it; it changes no result, only when the work is done.
void console_sync_blocks(unsigned blocks)
{
    take_logged_steps();
    if (blocks & SYNC_TIMERS)
        timers_catch_up(blocks & SYNC_TIMERS);
    if (blocks & SYNC_UART)
        uart_catch_up();
    if (blocks & SYNC_SOUND)
        sound_flush();
}

void console_timing_changed(unsigned blocks)
{
    if (blocks & SYNC_TIMERS)
        timers_changed(blocks & SYNC_TIMERS);
    if (blocks & SYNC_UART)
        uart_lag.quiet = 0;
    if (blocks & TIMING_FRAME_END) {
        cpu_log_end_run();
        return;
    }
    // The run ends at the step that reaches the nearest event as it now stands.
    const uint32_t to_event = cycles_to_next_event();
    if (to_event < cpu_log_limit())
        cpu_log_set_limit(to_event);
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
    const uint32_t *halted = cpu_halted_flag();
    // The record may have changed since the last frame (a state load, a reset, a
    // front end writing the register page).
    timers_reset();
    uart_lag_reset();
    cpu_register_page_changed();
    do {
        if (*halted) {
            run_step(halted);
            if (lcd_frame_left() != 0 && *halted)
                run_idle_steps(halted);
        } else {
            run_steps();
        }
    } while (lcd_frame_left() != 0);
    lcd_frame_end();
    console_sync();

    lcd_picture_later();
    console_counters.frames++;
    if (console_outside.vram_written) {
        console_counters.vram_frames++;
        console_outside.vram_written = 0;
        bus_watch_vram();
    }
    cpu_set_irq(IRQ_LCDC, 1);
}
