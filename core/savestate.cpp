// Save states: the console record and the CPU record behind a small header. A load checks the
// image first and copies nothing unless every check passes, so a refused image leaves the
// running console exactly as it was.
#include "core/savestate.h"

#include "core/console_internal.h"
#include "core/cpu.h"

#include <cstring>

namespace {

constexpr uint8_t slot_none_from = 128; // selected_slot values of 128 and above mean none
constexpr uint32_t firmware_offset_max = 31 * 8192; // last 8 KB bank of the 256 KB external image
constexpr uint32_t cart_offset_max = 255 * 8192; // last 8 KB bank of the 2 MB slot image
constexpr uint8_t dmbr_max = 0x7F;

// Bounds of what the running console can produce, checked so that a damaged or hand-made state
// cannot stall the frame loop (its counters are run down by loops of one tick or one step each)
// or leave sound and timers in states no program could reach.
// The longest frame the LCD registers give: 191 lines of 1,800 cycles.
constexpr uint32_t frame_budget_lcd_max = (160 + 31) * (250 + 50 * 31);
// The smallest budget the console makes: the reset rate at the slowest clock (16,741 cycles).
constexpr uint32_t frame_budget_min = (uint32_t)((double)(int)CONSOLE_MIN_CPU_CLOCK / CONSOLE_RESET_REFRESH_HZ + 0.5);
constexpr uint32_t timer_tick_max = 65536; // largest prescaler
constexpr uint32_t clkt_period_min = CONSOLE_MIN_CPU_CLOCK; // one second at the slowest clock
constexpr uint64_t clkt_period_max = 60ull * CONSOLE_MAX_CPU_CLOCK;
constexpr uint32_t sound_step_max = CONSOLE_MAX_CPU_CLOCK; // the reset step is the CPU clock
constexpr uint32_t noise_cycles_max = 2u * 0xFFFFu; // twice the largest noise period
constexpr uint8_t wave_index_end = 32; // index after the last sample
constexpr uint8_t wave_index_reset = 64; // a channel stopped by the reset

bool slot_present(unsigned slot)
{
    return slot < 2 && console_images.cart_slots[slot] != nullptr;
}

bool frame_budget_ok(const console_state &s)
{
    if (s.frame_cycles >= s.cycles_per_frame)
        return false;
    // A fixed frame rate set by the user may make longer frames; the one in force is
    // accepted too.
    uint32_t longest = frame_budget_lcd_max;
    const double hz = console_outside.refresh_override;
    if (hz > 0.0 && console_budget_for_rate(hz) > longest)
        longest = console_budget_for_rate(hz);
    return s.cycles_per_frame >= frame_budget_min && s.cycles_per_frame <= longest;
}

bool timer_ok(uint32_t tick, uint32_t cycles)
{
    return tick <= timer_tick_max && (tick == 0 || cycles < tick);
}

bool channel_ok(uint32_t step, uint32_t cycles, uint8_t index, uint8_t sample)
{
    if (step > sound_step_max || (step != 0 && cycles >= step))
        return false;
    if (index > wave_index_end && index != wave_index_reset)
        return false;
    return sample <= 15;
}

// The checks added to the memory-mapping ones: counters and indexes a running console keeps
// within these bounds.
bool timing_ok(const console_state &s)
{
    if (!frame_budget_ok(s))
        return false;
    if (!timer_ok(s.tim0_tick, s.tim0_cycles) || !timer_ok(s.tim1_tick, s.tim1_cycles))
        return false;
    if (s.clkt_enabled &&
        (s.clkt_period < clkt_period_min || s.clkt_period > clkt_period_max || s.clkt_cycles >= s.clkt_period))
        return false;
    if (!channel_ok(s.sg0_step, s.sg0_cycles, s.sg0_index, s.sg0_sample) ||
        !channel_ok(s.sg1_step, s.sg1_cycles, s.sg1_index, s.sg1_sample))
        return false;
    if (s.sg2_cycles >= noise_cycles_max || s.noise_lfsr > 0x7FFF)
        return false;
    return true;
}

bool mapping_ok(const console_state &s)
{
    if (s.selected_slot < slot_none_from) {
        if (s.selected_slot > 1 || !slot_present(s.selected_slot))
            return false;
    }
    for (int w = 1; w <= 4; w++) {
        uint8_t source = s.bank_source[w];
        if (source > 2)
            return false;
        if (source != 0 && !slot_present(source - 1u))
            return false;
        if (s.bank_offset[w] > (source == 0 ? firmware_offset_max : cart_offset_max))
            return false;
    }
    // Windows 0 and 5-7 are never banked; the console leaves their entries 0.
    if (s.bank_source[0] || s.bank_source[5] || s.bank_source[6] || s.bank_source[7] || s.bank_offset[0])
        return false;
    return s.register_page[REG_DMBR] <= dmbr_max;
}

} // namespace

size_t savestate_size(void)
{
    return SAVESTATE_HEADER_SIZE + sizeof(console_state) + cpu_state_size();
}

int savestate_write(uint8_t *buf, size_t size)
{
    if (size < savestate_size())
        return -1;
    // The image holds the console as of the CPU's time.
    console_sync();
    lcd_picture_now();
    uint32_t magic = SAVESTATE_MAGIC, record = sizeof(console_state);
    memcpy(buf, &magic, 4);
    memcpy(buf + 4, &record, 4);
    memcpy(buf + SAVESTATE_HEADER_SIZE, &console_record, sizeof(console_state));
    cpu_save_state(buf + SAVESTATE_CPU_OFFSET);
    return 0;
}

int savestate_read(const uint8_t *image, size_t size)
{
    if (size < savestate_size())
        return -1;
    uint32_t magic, record;
    memcpy(&magic, image, 4);
    memcpy(&record, image + 4, 4);
    if (magic != SAVESTATE_MAGIC || record != sizeof(console_state))
        return -1;
    // Checked on a copy: the live record is not touched until the whole image has passed.
    static console_state candidate;
    memcpy(&candidate, image + SAVESTATE_HEADER_SIZE, sizeof candidate);
    if (!mapping_ok(candidate) || !timing_ok(candidate))
        return -1;
    // Work still owed to the replaced console is done first, to its record, and the
    // picture of its last frame is drawn from its video RAM.
    console_sync();
    lcd_picture_now();
    console_record = candidate;
    lcd_frame_end_forget();
    timers_reset();
    uart_lag_reset();
    cpu_load_state(image + SAVESTATE_CPU_OFFSET);
    console_remap();
    return 0;
}
