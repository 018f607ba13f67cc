// The UART: transmitter and receiver with their registers, the byte time, and the
// queue of bytes waiting for the receiver.
#include "core/console_internal.h"

uint64_t console_uart_bit_cycles(void)
{
    const console_state &s = console_record;
    uint64_t p;
    if (s.tim0_enabled && s.tim0_tick != 0) {
        // Timer 0 is the UART's baud generator.
        p = (uint64_t)s.tim0_tick * ((uint64_t)s.tim0_compare + 1) * 32;
    } else {
        p = console_outside.cpu_clock_hz / 9600;
    }
    return p < 8 ? 8 : p;
}

uint64_t console_uart_byte_cycles(void)
{
    uint8_t urtc = console_record.register_page[REG_URTC];
    uint64_t bits = 10 + (urtc & 0x01) + ((urtc & 0x04) ? 0 : 1);
    uint64_t cycles = bits * console_uart_bit_cycles();
    // The running counters are 32-bit and stop at their top, so a longer byte time
    // is cut there to let the byte complete at all.
    return cycles > 0xFFFFFFFFu ? 0xFFFFFFFFu : cycles;
}

uint8_t uart_read(uint16_t a)
{
    uint8_t *rp = console_record.register_page;
    if (a == REG_URTR) {
        rp[REG_URTS] &= (uint8_t)~0x01;
        return rp[REG_URTR];
    }
    // URTS: reading clears the error bits.
    uint8_t status = rp[REG_URTS];
    rp[REG_URTS] = status & (uint8_t)~0x1C;
    return status;
}

void uart_write(uint16_t a, uint8_t v)
{
    console_state &s = console_record;
    uint8_t *rp = s.register_page;
    switch (a) {
    case REG_URTT:
        rp[a] = v;
        if (rp[REG_URTC] & 0x10) {
            s.tx_byte = v;
            s.tx_busy = 1;
            s.tx_cycles = 0;
            rp[REG_URTS] &= (uint8_t)~0x02;
        }
        return;
    case REG_URTC:
        if (!(v & 0x10)) {
            s.tx_busy = 0;
            rp[REG_URTS] |= 0x02;
        }
        if (!(v & 0x08)) {
            s.rx_busy = 0;
            rp[REG_URTS] &= (uint8_t)~0x21;
        }
        rp[a] = v;
        return;
    default: return; // URTR and URTS keep what the UART put there
    }
}

// Advances the UART by total cycles, the last step's cycles being last: a byte that
// starts waiting for the receiver in this call starts with the last step alone.
static void uart_advance(uint32_t total, uint32_t last)
{
    console_state &s = console_record;
    uint8_t *rp = s.register_page;
    if (s.tx_busy) {
        s.tx_cycles = console_add_saturating(s.tx_cycles, total);
        if (s.tx_cycles >= console_uart_byte_cycles()) {
            s.tx_busy = 0;
            rp[REG_URTS] |= 0x02;
            if (console_outside.tx_callback) {
                // The callback may look at the record, save a state or change settings.
                console_sync();
                cpu_register_page_changed();
                console_outside.tx_callback(s.tx_byte, console_outside.tx_user);
            }
            cpu_set_irq(IRQ_UART, 1);
        }
    }
    if (!(rp[REG_URTC] & 0x08))
        return;
    if (s.rx_busy) {
        s.rx_cycles = console_add_saturating(s.rx_cycles, total);
    } else if (console_serial.read != console_serial.write) {
        s.rx_byte = console_serial.queue[console_serial.read];
        console_serial.read = (uint16_t)(console_serial.read + 1);
        s.rx_busy = 1;
        rp[REG_URTS] |= 0x20;
        s.rx_cycles = last;
    } else {
        return;
    }
    if (s.rx_cycles >= console_uart_byte_cycles()) {
        s.rx_busy = 0;
        uint8_t status = rp[REG_URTS];
        if (status & 0x01)
            status |= 0x10; // the previous byte was never read: overrun
        status = (uint8_t)((status & ~0x20) | 0x01);
        rp[REG_URTS] = status;
        rp[REG_URTR] = s.rx_byte;
        cpu_set_irq(IRQ_UART, 1);
    }
}

uart_lag_block uart_lag;

// Cycles that may gather before the UART does more than count: the end of the byte
// being sent or received, or at once when a byte waits for an idle receiver. The
// counts in between are seen only by save states, which catch the UART up first.
static uint32_t uart_quiet(void)
{
    const console_state &s = console_record;
    const uint8_t urtc = s.register_page[REG_URTC];
    uint32_t q = 0xFFFFFFFFu;
    if (!s.tx_busy && !(urtc & 0x08))
        return q;
    uint64_t byte = console_uart_byte_cycles();
    if (s.tx_busy)
        q = s.tx_cycles < byte ? (uint32_t)(byte - s.tx_cycles) : 0;
    if (urtc & 0x08) {
        if (s.rx_busy) {
            uint32_t d = s.rx_cycles < byte ? (uint32_t)(byte - s.rx_cycles) : 0;
            if (d < q)
                q = d;
        } else if (console_serial.read != console_serial.write) {
            q = 0;
        }
    }
    return q;
}

void uart_run(uint32_t total, uint32_t last)
{
    uart_advance(total, last);
    uart_lag.quiet = uart_quiet();
}

void uart_catch_up(void)
{
    uint32_t pending = uart_lag.pending;
    uart_lag.pending = 0;
    // Fewer cycles than the next event needs: this only moves the counts, and the
    // event is as many cycles nearer.
    if (pending != 0) {
        uart_advance(pending, pending);
        uart_lag.quiet -= pending;
    }
}

void uart_lag_reset(void)
{
    uart_lag.pending = 0;
    uart_lag.quiet = 0;
}

void uart_reset(void)
{
    console_serial.write = 0;
    console_serial.read = 0;
}

void console_set_serial_tx(serial_tx_callback callback, void *user)
{
    console_outside.tx_callback = callback;
    console_outside.tx_user = user;
}

size_t serial_rx_space(void)
{
    return (uint16_t)(console_serial.read - console_serial.write - 1);
}

size_t serial_rx_push(const uint8_t *bytes, size_t count)
{
    if (!bytes)
        return 0;
    size_t taken = 0;
    while (taken < count) {
        uint16_t next = (uint16_t)(console_serial.write + 1);
        if (next == console_serial.read)
            break;
        console_serial.queue[console_serial.write] = bytes[taken++];
        console_serial.write = next;
    }
    return taken;
}

uint32_t serial_baud_rate(void)
{
    return (uint32_t)((uint64_t)console_outside.cpu_clock_hz / console_uart_bit_cycles());
}

uint8_t serial_control(void)
{
    return console_record.register_page[REG_URTC];
}
