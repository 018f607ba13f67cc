// The keypad and stylus: one matrix whose columns P1/P2 drive and whose rows P0 and
// P1 bits 1-0 read back, active low.
#include "core/console_internal.h"

static void keypad_scan(void)
{
    uint8_t *rp = console_record.register_page;
    uint32_t key = rp[REG_P1] | (uint32_t)rp[REG_P2] << 8;
    int b = console_outside.button_word;
    if (key == 0x7FFF) {
        rp[REG_P0] = (uint8_t)~b;
        rp[REG_P1] =
            (uint8_t)((rp[REG_P1] & 0xFC) | ((b & CONSOLE_BUTTON_B) ? 0 : 1) | ((b & CONSOLE_BUTTON_C) ? 0 : 2));
        return;
    }
    if (key == 0xFFFF) {
        rp[REG_P0] =
            (uint8_t)((rp[REG_P0] & 0xFC) | ((b & CONSOLE_BUTTON_D) ? 0 : 2) | ((b & CONSOLE_BUTTON_POWER) ? 0 : 1));
        rp[REG_P1] = 0xFF;
        return;
    }
    uint32_t low = ~key & 0xFFFF;
    // Stylus columns: exactly one low line among P1 bits 2-7 and P2 bits 0-6.
    if (low == 0 || (low & (low - 1)) != 0 || (low & 0x7FFC) == 0)
        return;
    int k = __builtin_ctz(low) - 2;
    const console_outside_block &o = console_outside;
    if (o.stylus_down && o.stylus_x / 16 == k) {
        uint32_t rows = 0x3FFu & ~(1u << (o.stylus_y / 16));
        rp[REG_P0] = (uint8_t)(rows & 0xFF);
        rp[REG_P1] = (uint8_t)((rp[REG_P1] & 0xFC) + (rows >> 8));
    } else {
        rp[REG_P0] = 0xFF;
    }
}

// P1 or P2: the columns change and the rows answer at once.
void keypad_write(uint16_t a, uint8_t v)
{
    console_record.register_page[a] = v;
    keypad_scan();
}

void console_set_buttons(int button_word)
{
    console_outside.button_word = button_word;
}

void console_set_stylus(int x, int y, int down)
{
    if (x < 0)
        x = 0;
    if (x > (int)CONSOLE_LCD_WIDTH - 1)
        x = CONSOLE_LCD_WIDTH - 1;
    if (y < 0)
        y = 0;
    if (y > (int)CONSOLE_LCD_HEIGHT - 1)
        y = CONSOLE_LCD_HEIGHT - 1;
    console_outside.stylus_x = x;
    console_outside.stylus_y = y;
    console_outside.stylus_down = down ? 1 : 0;
}
