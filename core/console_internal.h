// What only the core's own files share: the module-level state blocks of the one
// console, the image buffers the loaders fill, and the bus, sound and DMA entry points.
// Programs and link peers use core/console.h alone.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/console.h"

// The console record (saved in states).
extern console_state console_record;

// Firmware and cartridge images. The loaders own the filling; console_unload_roms
// frees the heap buffers. After changing any pointer here (or loading a state), call
// console_remap so the bus sees the change at once; frames also remap at their start.
struct console_image_block {
    uint8_t internal_image[CONSOLE_INTERNAL_IMAGE_SIZE]; // CPU 0x1000-0x1FFF
    uint8_t *external_image; // CONSOLE_EXTERNAL_IMAGE_SIZE bytes on the heap, or null
    uint8_t *cart_slots[2]; // CONSOLE_CART_IMAGE_SIZE bytes each on the heap, or null (empty)
    int bios_loaded; // frames run the CPU only while set
};
extern console_image_block console_images;

// Settings and inputs kept outside the record (never saved, kept by console_reset).
struct console_outside_block {
    uint32_t cpu_clock_hz;
    double refresh_override; // 0 = none
    int timer_mode;
    double audio_rate;
    int noise_enabled;
    serial_tx_callback tx_callback;
    void *tx_user;
    int button_word;
    int stylus_x;
    int stylus_y;
    int stylus_down;
    int vram_written; // set by CPU and DMA writes to video RAM, cleared at frame end
};
extern console_outside_block console_outside;

// Output samples; holds at most CONSOLE_AUDIO_RING_SIZE - 1.
struct console_audio_block {
    int16_t ring[CONSOLE_AUDIO_RING_SIZE];
    size_t write;
    size_t read;
    // Resampler state.
    double phase;
    double sum;
    uint32_t counted;
    double y_previous;
    double x_previous;
};
extern console_audio_block console_audio;

// Bytes waiting for the UART receiver; holds at most CONSOLE_SERIAL_RX_SIZE - 1.
struct console_serial_block {
    uint8_t queue[CONSOLE_SERIAL_RX_SIZE];
    uint16_t write;
    uint16_t read;
};
extern console_serial_block console_serial;

extern uint8_t console_shades[CONSOLE_SHADE_BUFFER_SIZE];
extern console_stats console_counters;

// True when the cartridge slot (0 or 1) holds an image.
inline bool console_slot_present(unsigned slot)
{
    return slot < 2 && console_images.cart_slots[slot] != nullptr;
}

// The bus: the CPU's read and write hooks.
uint8_t bus_read(uint16_t address);
void bus_write(uint16_t address, uint8_t value);
// The bus's table of plain-memory read pages (null = side effects, ask bus_read),
// which the CPU reads directly; rebuilt in place by console_remap and bank writes.
const uint8_t *const *bus_read_pages(void);
// The bus's table of plain-memory write pages (null = ask bus_write), which the CPU
// writes directly: the register page above 0x100 and extended RAM always, video RAM
// from the first write of a frame on (that write notes the frame as one that wrote
// video RAM); rebuilt by console_remap.
uint8_t *const *bus_write_pages(void);
// A byte per register page address, nonzero where bus_write only stores the byte.
const uint8_t *bus_plain_register_writes(void);
// A byte per register page address, nonzero where bus_read only returns the byte.
const uint8_t *bus_plain_register_reads(void);
// The bus's hooks for the registers with effects, by register page address (null where
// an access only loads or stores the byte): what bus_write and bus_read do for them.
const cpu_write_hook *bus_register_writers(void);
const cpu_read_hook *bus_register_readers(void);
// Sends video RAM writes through bus_write again, so that the next one is noted.
void bus_watch_vram(void);
// Rebuilds the bus's table of plain-memory pages from the record's window mapping
// and the present images.
void console_remap(void);
// Frame budget for a fixed refresh rate, with the floor and bounds every path shares.
uint32_t console_budget_for_rate(double hz);

// Counters in the record are 32 bits; a byte time can be longer than that (slow
// timer 0 settings), so the counters stop at the top instead of wrapping.
inline uint32_t console_add_saturating(uint32_t a, uint32_t b)
{
    uint32_t sum = a + b;
    return sum < a ? 0xFFFFFFFFu : sum;
}

// The blocks that run behind the CPU, for the sync point.
enum : unsigned {
    SYNC_TIMER0 = 1,
    SYNC_TIMER1 = 2,
    SYNC_CLOCK_TIMER = 4,
    SYNC_TIMERS = SYNC_TIMER0 | SYNC_TIMER1 | SYNC_CLOCK_TIMER,
    SYNC_UART = 8,
    SYNC_SOUND = 16,
    SYNC_ALL = SYNC_TIMERS | SYNC_UART | SYNC_SOUND,
};
// The one sync point: brings the named blocks up to the CPU's time, after the steps of
// the current run (which also bring the frame's cycle count up to date). Whoever is
// about to look at or change what a block holds calls it for that block first; a block
// left behind keeps its lag, which it takes on later with the same result.
void console_sync_blocks(unsigned blocks);
// The cycles of the current run's steps that the sync point has not yet taken.
inline uint32_t console_cycles_untaken(void)
{
    return cpu_log_cycles();
}
inline void console_sync(void)
{
    console_sync_blocks(SYNC_ALL);
}
// After a write that may move the next event of the named blocks (the timers' bits,
// SYNC_UART) or the frame's end (TIMING_FRAME_END): the timers find their next event
// at once, the UART at the next step, and the CPU's run ends no later than the step
// that reaches the nearest of them (after this step if the UART or the frame's end
// changed).
enum : unsigned { TIMING_FRAME_END = 32 };
void console_timing_changed(unsigned blocks);

// Each peripheral block: its register writes, its advance by the cycles of a step,
// its reset (after console_reset has cleared the record).
//
// Timers 0 and 1 (TM0C, TM0D, TM1C, TM1D). Between interrupts the timers and the
// clock timer only count, and only reads of TM0D, TM1D and CLKT see the counts, so the
// cycles of steps that bring no interrupt are kept aside in timer_lag.pending and
// added at once in the step that brings one (to the timer whose interrupt it is; the
// others keep gathering), or before such a read: the same counts, the same interrupts
// in the same steps. timer_lag.quiet is how many cycles may gather before the nearest
// interrupt; 0 makes the next step recompute it. timers_catch_up adds what is pending.
struct timer_lag_block {
    uint32_t pending;
    uint32_t quiet;
};
extern timer_lag_block timer_lag;
void timers_write(uint16_t address, uint8_t value);
void timers_run(uint32_t cycles); // sets timer_lag.quiet
// TM0D, TM1D or CLKT as the CPU sees it now: worked out from the cycles the timer is
// behind by, or read after it catches up when those reach its next event.
uint8_t timers_read(uint16_t address);
// The same for one register each (the bus's readers of them); the address is ignored.
uint8_t timers_read_tm0d(uint16_t address);
uint8_t timers_read_tm1d(uint16_t address);
uint8_t timers_read_clkt(uint16_t address);
// The named timers (SYNC_TIMER0, SYNC_TIMER1, SYNC_CLOCK_TIMER) brought up to the CPU.
void timers_catch_up(unsigned units);
// After a write to the named timers: they find their next interrupt again, and
// timer_lag.quiet the nearest of all.
void timers_changed(unsigned units);
// A write to TM1C or TM1D, or to CLKT, with the sync and the timing change around it
// that the bus's writers do (the bus's writers of those registers).
void timers_write_timer1_synced(uint16_t address, uint8_t value);
void timers_write_clock_synced(uint16_t address, uint8_t value);
void timers_reset(void); // forgets the lag: the record may have changed
inline void timers_step(uint32_t n)
{
    // A frame is far shorter than 2^31 cycles, so the sum cannot wrap.
    uint32_t total = timer_lag.pending + n;
    if (total < timer_lag.quiet) {
        timer_lag.pending = total;
    } else {
        timer_lag.pending = 0;
        timers_run(total);
    }
}
// The clock timer (CLKT).
void clock_timer_write(uint8_t value);
void clock_timer_advance(uint32_t n);
uint32_t clock_timer_cycles_to_tick(void); // 0xFFFFFFFF when stopped
// The UART (URTT, URTR, URTS, URTC) and its receive queue.
uint8_t uart_read(uint16_t address); // URTR or URTS, with their read side effects
void uart_write(uint16_t address, uint8_t value);
// Like the timers, the UART runs behind the CPU while it only counts: uart_step adds
// a run of steps (total cycles, the last step's cycles last) and advances the UART
// only in the step that reaches its next event; uart_catch_up adds what is pending.
struct uart_lag_block {
    uint32_t pending;
    uint32_t quiet;
};
extern uart_lag_block uart_lag;
void uart_run(uint32_t total, uint32_t last);
void uart_catch_up(void);
void uart_lag_reset(void); // forgets the lag: the record may have changed
inline void uart_step(uint32_t n, uint32_t last)
{
    uint32_t total = uart_lag.pending + n;
    if (total < uart_lag.quiet) {
        uart_lag.pending = total;
    } else {
        uart_lag.pending = 0;
        uart_run(total, last);
    }
}
void uart_reset(void);
// Cycles one UART byte takes with the current URTC and timer 0, and the cycles per bit.
uint64_t console_uart_bit_cycles(void);
uint64_t console_uart_byte_cycles(void);
// The LCD controller's timing and picture (LCC, LCDH, LCDV).
void lcd_write(uint16_t address, uint8_t value);
void lcd_render(void);
void lcd_reset(void);
// The cycles left in the frame: 0 once its cycles have reached the budget, or once a
// write has shrunk the budget below them (the frame then ends after that step, whatever
// later writes do to the budget).
uint32_t lcd_frame_left(void);
// Takes the frame's length off its cycles at its end, leaving the excess for the next.
void lcd_frame_end(void);
// Forgets a shrink noted outside a frame's steps (a state load replaces the frame).
void lcd_frame_end_forget(void);
// The picture drawn lazily: the frame end only notes that a picture is due; it is drawn
// when asked for (console_frame_buffer) or before what it shows changes (a state
// load), and dropped when the next frame starts, whose end brings a newer one.
void lcd_picture_later(void);
void lcd_picture_now(void);
void lcd_picture_drop(void);
// The keypad matrix (P1, P2).
void keypad_write(uint16_t address, uint8_t value);
// The sound registers 0x40-0x4F and the wave RAM, after console_sync_blocks(SYNC_SOUND);
// SGDA needs no sync (a DAC level is noted among the queued steps).
void sound_write(uint16_t address, uint8_t value);
void sound_write_dac(uint16_t address, uint8_t value); // SGDA's alone (the bus's writer of it)
void sound_reset(void);

// Sound: advances the generators by n cycles, mixes, and feeds the resampler.
void sound_step(uint32_t n);
// The frame runner queues its steps' cycle counts here and the sound runs them in a
// batch, step by step with the same arithmetic, when the queue is full, at the frame
// end, and before anything that changes what the sound reads (a sound register write,
// the transmit callback, a reset); a DAC level is noted among the steps instead.
// Until then the generators and the resampler lag behind the CPU, which cannot read
// them. The queue's room also bounds a CPU run (the run logs into it), so it is large
// enough that runs seldom end for it.
enum : unsigned { SOUND_QUEUE_SIZE = 4096 };
// While nobody reads the audio (console_set_audio_wanted(0)) the steps are not queued
// one by one: only their sum is kept, and the generators advance by it (with the same
// boundaries, so the record ends up the same); the mixer and resampler do nothing.
struct console_sound_queue {
    uint32_t steps[SOUND_QUEUE_SIZE + 1]; // and the end mark the sound puts after the last
    unsigned count;
    // The DAC levels written among the queued steps, in order: each the position of the
    // step it comes before (the steps queued or logged at the write) times 256 plus the
    // level. The last level written before a step is the one that counts.
    uint32_t dac_levels[SOUND_QUEUE_SIZE + 1];
    unsigned dac_count;
    uint32_t unheard_cycles;
    int audio_unwanted;
};
extern console_sound_queue sound_queue;
void sound_flush(void);
inline void sound_queue_step(uint32_t n)
{
    if (sound_queue.audio_unwanted) {
        // A frame is far shorter than 2^31 cycles and every frame end flushes.
        sound_queue.unheard_cycles += n;
        return;
    }
    sound_queue.steps[sound_queue.count++] = n;
    if (sound_queue.count == SOUND_QUEUE_SIZE)
        sound_flush();
}
// The halt hook: runs a pending DMA transfer.
void dma_run(void);
