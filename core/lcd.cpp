// The LCD controller: its timing registers set the frame budget, LCC picks the page and
// the shades, and the picture is drawn from video RAM into the shade buffer.
#include <cstring>

#include "core/console_internal.h"

// Frame budgets above this would let the 32-bit frame cycle counter wrap when a
// step is added to it.
static const uint32_t max_frame_budget = 0x7FFFFFFFu;
static const uint32_t min_frame_budget = 20000;

uint32_t console_budget_for_rate(double hz)
{
    double cycles = (double)console_outside.cpu_clock_hz / hz + 0.5;
    // Written so that NaN falls to the floor.
    if (!(cycles >= (double)min_frame_budget))
        return min_frame_budget;
    if (cycles >= (double)max_frame_budget)
        return max_frame_budget;
    return (uint32_t)cycles;
}

// The budget that a write shrank below the cycles the frame had already run, which ends
// the frame after the current step whatever later writes do to the budget; 0 when no
// write has done so since the frame began.
static uint32_t clamped_budget;

static void update_frame_budget(void)
{
    console_state &s = console_record;
    uint32_t budget;
    if (console_outside.refresh_override > 0.0) {
        budget = console_budget_for_rate(console_outside.refresh_override);
    } else {
        // Lines per frame times cycles per line.
        budget = (160u + (s.lcdv_copy & 0x1Fu)) * (250u + 50u * (s.lcdh_copy & 0x1Fu));
        if (budget < min_frame_budget)
            budget = min_frame_budget;
    }
    s.cycles_per_frame = budget;
    // A budget shrunk below what this frame has already run ends the frame after
    // the current step.
    if (s.frame_cycles >= budget) {
        s.frame_cycles = budget - 1;
        clamped_budget = budget;
    }
}

uint32_t lcd_frame_left(void)
{
    const console_state &s = console_record;
    if (clamped_budget != 0 || s.frame_cycles >= s.cycles_per_frame)
        return 0;
    return s.cycles_per_frame - s.frame_cycles;
}

void lcd_frame_end(void)
{
    console_state &s = console_record;
    // A later write may have raised the budget above what the frame ran: the frame then
    // lasts the budget that cut it short, and only its last step's excess carries over.
    const uint32_t length = s.frame_cycles >= s.cycles_per_frame ? s.cycles_per_frame : clamped_budget;
    s.frame_cycles = s.frame_cycles > length ? s.frame_cycles - length : 0;
    clamped_budget = 0;
}

void lcd_frame_end_forget(void)
{
    clamped_budget = 0;
}

void lcd_write(uint16_t a, uint8_t v)
{
    console_state &s = console_record;
    uint8_t *rp = s.register_page;
    switch (a) {
    case REG_LCC:
        if ((rp[REG_LCC] ^ v) & 0x40)
            console_counters.page_flips++;
        s.lcc_copy = v;
        break;
    case REG_LCDH: s.lcdh_copy = v; break;
    case REG_LCDV: s.lcdv_copy = v; break;
    default: return;
    }
    update_frame_budget();
    rp[a] = v;
}

// Shade of each 2-bit pixel for the four settings of LCC bits 5-4.
static const uint8_t shade_rows[4][4] = {
    {4, 3, 2, 0},
    {4, 3, 1, 0},
    {4, 3, 1, 0},
    {4, 2, 1, 0},
};

// The picture of the last frame is drawn only when someone asks for it: a frame that
// follows before anyone looks replaces it unseen.
static bool picture_pending;

void lcd_render(void)
{
    uint8_t lcc = console_record.register_page[REG_LCC];
    if (!(lcc & 0x80)) {
        memset(console_shades, 4, sizeof console_shades);
        return;
    }
    const uint8_t *page = console_record.vram + ((lcc & 0x40) ? 8192 : 0);
    const uint8_t *shade = shade_rows[(lcc >> 4) & 3];
    // Video RAM holds the LCD by columns, 40 bytes of four pixels each, top pixel
    // in the high bits.
    for (uint32_t x = 0; x < CONSOLE_LCD_WIDTH; x++) {
        const uint8_t *column = page + 40 * x;
        uint8_t *out = console_shades + x;
        for (uint32_t k = 0; k < 40; k++) {
            uint8_t b = column[k];
            out[(4 * k + 0) * CONSOLE_LCD_WIDTH] = shade[b >> 6];
            out[(4 * k + 1) * CONSOLE_LCD_WIDTH] = shade[(b >> 4) & 3];
            out[(4 * k + 2) * CONSOLE_LCD_WIDTH] = shade[(b >> 2) & 3];
            out[(4 * k + 3) * CONSOLE_LCD_WIDTH] = shade[b & 3];
        }
    }
}

// The timing the console starts with and a blank picture; the register page itself
// was cleared by the caller.
void lcd_reset(void)
{
    console_state &s = console_record;
    double rate = console_outside.refresh_override > 0.0 ? console_outside.refresh_override : CONSOLE_RESET_REFRESH_HZ;
    s.cycles_per_frame = console_budget_for_rate(rate);
    s.lcc_copy = 0xB0;
    s.lcdh_copy = 0x07;
    s.lcdv_copy = 0x27;
    clamped_budget = 0;
    memset(console_shades, 4, sizeof console_shades);
    picture_pending = false;
}

void lcd_picture_later(void)
{
    picture_pending = true;
}

void lcd_picture_drop(void)
{
    picture_pending = false;
}

void lcd_picture_now(void)
{
    if (!picture_pending)
        return;
    picture_pending = false;
    lcd_render();
}

const uint8_t *console_frame_buffer(void)
{
    lcd_picture_now();
    return console_shades;
}

double console_refresh_rate(void)
{
    return (double)console_outside.cpu_clock_hz / (double)console_record.cycles_per_frame;
}
