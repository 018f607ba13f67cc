// The frame runner, end to end through synthetic firmware: the LCD picture, timers
// and their interrupts, the clock timer, and the UART in both directions.
#include "console_fixture.h"

using namespace console_test;

namespace {

// What a firmware's run leaves behind: a run in frames must leave what the same run
// step by step leaves, each step a run of its own.
struct run_seen {
    uint64_t cycles;
    std::vector<uint8_t> nvram, page;
    uint32_t timer_fields[12];
    uint32_t tim0_irqs, tim1_irqs, tim1_matches, clk_ticks;
};

run_seen seen_now()
{
    run_seen v;
    const console_state &s = console_record;
    v.cycles = console_counters.cycles;
    v.nvram.assign(s.extended_ram, s.extended_ram + CONSOLE_NVRAM_SIZE);
    v.page.assign(s.register_page, s.register_page + 0x100);
    v.page[REG_IR0] &= 0xFE; // the frame end's LCDC request, never enabled
    const uint32_t fields[12] = {s.tim0_enabled, s.tim0_cycles, s.tim0_tick,   s.tim0_compare,
                                 s.tim1_enabled, s.tim1_cycles, s.tim1_tick,   s.tim1_compare,
                                 s.clkt_enabled, s.clkt_cycles, s.clkt_period, s.register_page[REG_CLKT]};
    memcpy(v.timer_fields, fields, sizeof fields);
    v.tim0_irqs = console_counters.tim0_irqs;
    v.tim1_irqs = console_counters.tim1_irqs;
    v.tim1_matches = console_counters.tim1_matches;
    v.clk_ticks = console_counters.clk_ticks;
    return v;
}

void expect_same_run(const run_seen &steps, const run_seen &frames)
{
    EXPECT_EQ(steps.cycles, frames.cycles);
    EXPECT_EQ(steps.nvram, frames.nvram);
    EXPECT_EQ(steps.page, frames.page);
    for (int i = 0; i < 12; i++)
        EXPECT_EQ(steps.timer_fields[i], frames.timer_fields[i]) << "field " << i;
    EXPECT_EQ(steps.tim0_irqs, frames.tim0_irqs);
    EXPECT_EQ(steps.tim1_irqs, frames.tim1_irqs);
    EXPECT_EQ(steps.tim1_matches, frames.tim1_matches);
    EXPECT_EQ(steps.clk_ticks, frames.clk_ticks);
}

class Frame : public ConsoleTest {
protected:
    // Runs in frames from start() until at least cycles have run (with the audio heard or
    // not), then from start() again step by step as far, each step a run of its own: both
    // must leave the same. Returns what the frames left.
    template <class Start> run_seen frames_match_steps(Start start, uint64_t cycles, int audio_wanted = 1)
    {
        start();
        console_set_audio_wanted(audio_wanted);
        while (console_counters.cycles < cycles)
            console_run_frame();
        const run_seen frames = seen_now();
        console_set_audio_wanted(1);
        start();
        while (console_counters.cycles < frames.cycles)
            step();
        expect_same_run(seen_now(), frames);
        return frames;
    }
};


// The LCC value is written by the firmware; the video RAM is filled by the test.
TEST_F(Frame, LcdPictureForEachShadeRowAndPage)
{
    static const uint8_t shade_rows[4][4] = {{4, 3, 2, 0}, {4, 3, 1, 0}, {4, 3, 1, 0}, {4, 2, 1, 0}};
    for (int page = 0; page < 2; page++) {
        for (int row = 0; row < 4; row++) {
            SCOPED_TRACE(testing::Message() << "page " << page << " row " << row);
            uint8_t lcc = (uint8_t)(0x80 | (page << 6) | (row << 4));
            sm85::Asm a = firmware();
            a.mov_R_i(REG_LCC, lcc);
            load_spinning(a);
            uint8_t *vram = console_record.vram + page * 8192;
            for (int i = 0; i < 8192; i++)
                vram[i] = (uint8_t)(i * 37 + (i >> 7));
            // The other page must not show.
            memset(console_record.vram + (1 - page) * 8192, 0xFF, 8192);
            console_run_frame();
            const uint8_t *shades = console_frame_buffer();
            for (int y = 0; y < 160; y++) {
                for (int x = 0; x < 200; x++) {
                    uint8_t b = vram[40 * x + y / 4];
                    int v = (b >> (6 - 2 * (y % 4))) & 3;
                    ASSERT_EQ(shades[200 * y + x], shade_rows[row][v]) << x << "," << y;
                }
            }
        }
    }
}

TEST_F(Frame, LcdColumnByteGivesFourRowsTopFirst)
{
    sm85::Asm a = firmware();
    a.mov_R_i(REG_LCC, 0xC0);
    load_spinning(a);
    console_record.vram[8192] = 0x1B;
    console_run_frame();
    const uint8_t *shades = console_frame_buffer();
    EXPECT_EQ(shades[0], 4);
    EXPECT_EQ(shades[200], 3);
    EXPECT_EQ(shades[400], 2);
    EXPECT_EQ(shades[600], 0);
    EXPECT_EQ(shades[1], 4);
}

// The picture is drawn when asked for; a state load first draws the frame it replaces,
// so the picture asked for afterwards is still the last frame's, not the loaded video RAM.
TEST_F(Frame, PictureAskedForAfterAStateLoadShowsTheFrameBeforeIt)
{
    sm85::Asm a = firmware();
    load_spinning(a);
    console_record.register_page[REG_LCC] = 0x80;
    console_record.vram[0] = 0xC0; // top-left pixel value 3: shade 0
    std::vector<uint8_t> image(savestate_size());
    ASSERT_EQ(savestate_write(image.data(), image.size()), 0);
    console_record.vram[0] = 0x00; // value 0: shade 4
    console_run_frame();
    ASSERT_EQ(savestate_read(image.data(), image.size()), 0);
    EXPECT_EQ(console_frame_buffer()[0], 4);
    console_run_frame();
    EXPECT_EQ(console_frame_buffer()[0], 0);
}

TEST_F(Frame, DisplayOffStillCountsAndRaisesLcdc)
{
    sm85::Asm a = firmware();
    a.mov_R_i(REG_LCC, 0x30);
    a.movw_rr_i(0, 0xA123);
    a.mov_pp_r(sm85::at(0), 1); // one video RAM write in the first frame
    load_spinning(a);
    memset(console_record.vram, 0, sizeof console_record.vram);
    console_run_frame();
    for (uint32_t i = 0; i < CONSOLE_SHADE_BUFFER_SIZE; i++)
        ASSERT_EQ(console_frame_buffer()[i], 4);
    EXPECT_EQ(console_counters.frames, 1u);
    EXPECT_EQ(console_counters.vram_frames, 1u);
    EXPECT_EQ(reg(REG_IR0) & 0x01, 0x01);
    console_run_frame();
    EXPECT_EQ(console_counters.frames, 2u);
    EXPECT_EQ(console_counters.vram_frames, 1u);
}

// Video RAM written all through a frame: every byte lands, and each frame counts once,
// only when it wrote; a write between frames counts for the next one.
TEST_F(Frame, FramesThatWriteVideoRamCountOnceEachAndEveryByteLands)
{
    sm85::Asm a = firmware();
    a.mov_r_i(1, 0x5A);
    a.movw_rr_i(2, 0xA000);
    a.label("loop");
    a.bbc_R(0x80, 0, "loop"); // writes only while the test sets bit 0 of 0x80
    a.mov_pp_r(sm85::at_inc(2), 1);
    a.cmpw_R_i(sm85::rr_address(2), 0xA000 + 3000);
    a.br(sm85::cc::c, "loop");
    a.movw_rr_i(2, 0xA000);
    a.jmp("loop");
    load(a);
    memset(console_record.vram, 0, sizeof console_record.vram);
    const uint8_t writes[] = {1, 0, 1, 1, 0};
    const uint32_t counted[] = {1, 1, 2, 3, 4};
    for (int f = 0; f < 5; f++) {
        console_record.register_page[0x80] = writes[f];
        console_run_frame();
        EXPECT_EQ(console_counters.vram_frames, counted[f]) << "frame " << f;
        if (f == 3)
            cpu_write_byte(0xA000 + 5000, 0x77);
    }
    for (int i = 0; i < 3000; i++)
        ASSERT_EQ(console_record.vram[i], 0x5A) << i;
    EXPECT_EQ(console_record.vram[3000], 0);
    EXPECT_EQ(console_record.vram[5000], 0x77);
}

TEST_F(Frame, LcdcInterruptEntersItsHandlerOncePerFrame)
{
    sm85::Asm a = firmware({{IRQ_LCDC, "lcdc"}});
    a.mov_R_i(REG_IE0, 0x01);
    a.ei();
    a.label("spin");
    a.halt();
    a.br("spin");
    a.label("lcdc");
    a.inc_R(0x90);
    a.iret();
    load(a);
    for (int i = 0; i < 5; i++)
        console_run_frame();
    // The fifth frame's interrupt is still pending.
    EXPECT_EQ(reg(0x90), 4);
    EXPECT_EQ(irq_taken_count[IRQ_LCDC], 4u);
    EXPECT_GT(console_counters.halted_cycles, 0u);
    EXPECT_LT(console_counters.halted_cycles, console_counters.cycles);
}

TEST_F(Frame, TimerZeroCountsBetweenMatches)
{
    // A 1-cycle tick with compare 3: a match every 3 cycles. The count is read at
    // 6, 14, 22, 30 and 38 cycles after the enabling step began.
    sm85::Asm a = firmware();
    a.mov_R_i(REG_TM0D, 3);
    a.mov_R_i(REG_TM0C, 0x80);
    for (int i = 0; i < 5; i++) {
        a.mov_r_R(0, REG_TM0D);
        a.mov_R_r(0x90 + i, 0);
    }
    load_spinning(a);
    ASSERT_TRUE(run_to(a, "spin"));
    const uint8_t expected[5] = {0, 2, 1, 0, 2};
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(reg(0x90 + i), expected[i]) << i;
    // 6 + 40 cycles since the timer started.
    EXPECT_EQ(console_counters.tim0_irqs, 46u / 3);
    EXPECT_EQ(reg(REG_IR0) & 0x40, 0x40);
    EXPECT_EQ(irq_taken_count[IRQ_TIM0], 0u); // interrupts never enabled
}

TEST_F(Frame, TimerInterruptsReachTheirHandlers)
{
    sm85::Asm a = firmware({{IRQ_TIM0, "tim0"}, {IRQ_TIM1, "tim1"}});
    a.mov_R_i(REG_TM0D, 0);
    a.mov_R_i(REG_TM0C, 0x81); // every 1024 cycles
    a.mov_R_i(REG_TM1D, 4);
    a.mov_R_i(REG_TM1C, 0x81); // every 4 x 1024 cycles
    a.mov_R_i(REG_IE0, 0x40);
    a.mov_R_i(REG_IE1, 0x40);
    a.ei();
    a.label("spin");
    a.halt();
    a.br("spin");
    a.label("tim0");
    a.incw_R(0x90);
    a.iret();
    a.label("tim1");
    a.incw_R(0x92);
    a.iret();
    load(a);
    console_run_frame();
    console_run_frame();
    uint32_t t0 = reg(0x90) * 256 + reg(0x91);
    uint32_t t1 = reg(0x92) * 256 + reg(0x93);
    uint64_t cycles = console_counters.cycles;
    EXPECT_NEAR((double)console_counters.tim0_irqs, cycles / 1024.0, 1.0);
    EXPECT_NEAR((double)console_counters.tim1_irqs, cycles / 4096.0, 1.0);
    EXPECT_EQ(console_counters.tim1_irqs, console_counters.tim1_matches);
    EXPECT_NEAR((double)t0, (double)console_counters.tim0_irqs, 1.0);
    EXPECT_NEAR((double)t1, (double)console_counters.tim1_irqs, 1.0);
    EXPECT_EQ(t0, irq_taken_count[IRQ_TIM0]);
    EXPECT_EQ(t1, irq_taken_count[IRQ_TIM1]);
}

TEST_F(Frame, ClockTimerTicksOncePerSecond)
{
    console_set_cpu_clock(1000000);
    console_set_refresh_override(1.0); // one frame = one emulated second
    sm85::Asm a = firmware();
    a.mov_R_i(REG_CLKT, 0x80);
    load_spinning(a);
    EXPECT_EQ(console_record.cycles_per_frame, 1000000u);
    for (int i = 0; i < 3; i++)
        console_run_frame();
    EXPECT_EQ(reg(REG_CLKT), 0x83);
    EXPECT_EQ(console_counters.clk_ticks, 3u);
    EXPECT_EQ(reg(REG_IR1) & 0x10, 0x10);

    // Bits 5-0 wrap from 63 to 0; bits 7-6 stay.
    // A tick is due when the count reaches the period exactly (the loop's
    // branch step is 8 cycles).
    console_record.register_page[REG_CLKT] = 0xFF;
    console_record.clkt_cycles = console_record.clkt_period - 16;
    EXPECT_EQ(step(), 8u);
    EXPECT_EQ(reg(REG_CLKT), 0xFF);
    EXPECT_EQ(step(), 8u);
    EXPECT_EQ(reg(REG_CLKT), 0xC0);
    EXPECT_EQ(console_record.clkt_cycles, 0u);
}

static uint64_t tx_at_cycles;
static int tx_calls;
static uint8_t tx_value;
static void *tx_user_seen;
static uint8_t tx_urts_seen;
static uint8_t tx_ir0_seen;

static void record_tx(uint8_t byte, void *user)
{
    tx_at_cycles = console_counters.cycles;
    tx_calls++;
    tx_value = byte;
    tx_user_seen = user;
    tx_urts_seen = console_record.register_page[REG_URTS];
    tx_ir0_seen = console_record.register_page[REG_IR0];
}

TEST_F(Frame, TransmittedByteReachesTheCallbackAfterItsByteTime)
{
    struct {
        uint8_t urtc;
        bool timer;
        uint64_t at;
    } cases[] = {
        // 11 bits of 512 cycles: 5,632 cycles counted in whole steps from the URTT write
        // (6 cycles) on, then 8-cycle branches: 6 + 704 x 8 >= 5,632.
        {0x18, false, 12 + 704 * 8},
        // The same bit time from timer 0 (tick 1, compare 15): 16 x 32 cycles.
        {0x18, true, 24 + 704 * 8},
        // 10 bits: 6 + 640 x 8 >= 5,120.
        {0x1C, false, 12 + 640 * 8},
        // Bit 0 set, bit 2 set: 11 bits.
        {0x1D, false, 12 + 704 * 8},
        // Bit 0 set, bit 2 clear: 12 bits, 6,144 cycles.
        {0x11, false, 12 + 768 * 8},
    };
    int marker = 0;
    for (auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "URTC " << std::hex << (int)c.urtc << " timer " << c.timer);
        sm85::Asm a = firmware();
        if (c.timer) {
            a.mov_R_i(REG_TM0D, 15);
            a.mov_R_i(REG_TM0C, 0x80);
        }
        a.mov_R_i(REG_URTC, c.urtc);
        a.mov_R_i(REG_URTT, 0x41);
        load_spinning(a);
        tx_calls = 0;
        console_set_serial_tx(record_tx, &marker);
        uint64_t base = console_counters.cycles; // statistics run on across resets
        console_run_frame();
        EXPECT_EQ(tx_calls, 1);
        EXPECT_EQ(tx_value, 0x41);
        EXPECT_EQ(tx_user_seen, &marker);
        EXPECT_EQ(tx_at_cycles - base, c.at);
        // Ready before the callback, interrupt after it.
        EXPECT_EQ(tx_urts_seen & 0x02, 0x02);
        EXPECT_EQ(tx_ir0_seen & 0x08, 0);
        EXPECT_EQ(reg(REG_IR0) & 0x08, 0x08);
    }
}

TEST_F(Frame, TransmitterOffSendsNothing)
{
    sm85::Asm a = firmware();
    a.mov_R_i(REG_URTT, 0x41);
    a.mov_R_i(REG_URTC, 0x10);
    load_spinning(a);
    tx_calls = 0;
    console_set_serial_tx(record_tx, nullptr);
    console_run_frame();
    EXPECT_EQ(tx_calls, 0);
    // A null callback drops the byte but the transmitter still finishes.
    sm85::Asm b = firmware();
    b.mov_R_i(REG_URTC, 0x10);
    b.mov_R_i(REG_URTT, 0x41);
    load_spinning(b);
    console_set_serial_tx(nullptr, nullptr);
    console_run_frame();
    EXPECT_EQ(console_record.tx_busy, 0);
    EXPECT_EQ(reg(REG_IR0) & 0x08, 0x08);
}

TEST_F(Frame, ReceivedBytesArriveOneByteTimeApart)
{
    sm85::Asm a = firmware();
    a.mov_R_i(REG_URTC, 0x08); // receiver on, 11 bits: 5,632 cycles a byte
    load_spinning(a);
    const uint8_t bytes[] = {'A', 'B'};
    ASSERT_EQ(serial_rx_push(bytes, 2), 2u);

    // The URTC write's step takes the first byte and counts its own 6 cycles.
    EXPECT_EQ(step(), 6u);
    EXPECT_EQ(console_record.rx_busy, 1);
    EXPECT_EQ(reg(REG_URTS) & 0x20, 0x20);
    EXPECT_EQ(serial_rx_space(), 65534u);
    steps(703); // 6 + 703 x 8 = 5,630
    EXPECT_EQ(reg(REG_URTS) & 0x01, 0);
    step();
    EXPECT_EQ(reg(REG_URTS) & 0x21, 0x01);
    EXPECT_EQ(reg(REG_URTR), 'A');
    EXPECT_EQ(reg(REG_IR0) & 0x08, 0x08);
    EXPECT_EQ(console_record.rx_busy, 0);

    // The next step takes the second byte; it completes 704 steps of 8 later.
    step();
    EXPECT_EQ(console_record.rx_busy, 1);
    EXPECT_EQ(serial_rx_space(), 65535u);
    steps(702);
    EXPECT_EQ(reg(REG_URTR), 'A');
    step();
    EXPECT_EQ(reg(REG_URTR), 'B');
    // 'A' was never read: overrun.
    EXPECT_EQ(reg(REG_URTS) & 0x11, 0x11);
}

TEST_F(Frame, ReadingTheReceivedByteAvoidsOverrun)
{
    sm85::Asm a = firmware({{IRQ_UART, "uart"}});
    a.mov_R_i(REG_IE0, 0x08);
    a.mov_R_i(REG_URTC, 0x08);
    a.movw_rr_i(0, 0x0100);
    a.ei();
    a.label("spin");
    a.halt();
    a.br("spin");
    a.label("uart");
    a.bbc_R(REG_URTS, 0, "done");
    a.mov_r_R(2, REG_URTR);
    a.mov_pp_r(sm85::at_inc(0), 2);
    a.label("done");
    a.iret();
    load(a);
    const char *text = "Hello, console";
    serial_rx_push((const uint8_t *)text, strlen(text));
    for (int i = 0; i < 2; i++)
        console_run_frame();
    EXPECT_EQ(std::string((const char *)console_record.register_page + 0x100, strlen(text)), text);
}

TEST_F(Frame, ReceiverOffLeavesTheQueueAndDropsTheByteInFlight)
{
    sm85::Asm a = firmware();
    load_spinning(a);
    const uint8_t bytes[] = {'C'};
    serial_rx_push(bytes, 1);
    console_run_frame();
    EXPECT_EQ(serial_rx_space(), 65534u); // URTC bit 3 clear: nothing taken

    bus_write(REG_URTC, 0x08);
    step();
    EXPECT_EQ(console_record.rx_busy, 1);
    steps(10);
    bus_write(REG_URTC, 0x00);
    EXPECT_EQ(console_record.rx_busy, 0);
    EXPECT_EQ(reg(REG_URTS) & 0x21, 0);
    bus_write(REG_URTC, 0x08);
    console_run_frame();
    EXPECT_EQ(serial_rx_space(), 65535u);
    EXPECT_EQ(reg(REG_URTS) & 0x01, 0); // the byte is gone, not put back
}

TEST_F(Frame, SlowBaudRatesCountPast32Bits)
{
    // Timer 0 at its slowest: a byte takes longer than 2^32 cycles; the counters
    // stop at their top instead of wrapping, so the byte completes.
    sm85::Asm a = firmware();
    load_spinning(a);
    bus_write(REG_TM0C, 0x87);
    bus_write(REG_TM0D, 255);
    bus_write(REG_URTC, 0x10);
    bus_write(REG_URTT, 0x55);
    tx_calls = 0;
    console_set_serial_tx(record_tx, nullptr);
    console_record.tx_cycles = 0xFFFFFFF0u;
    steps(4);
    EXPECT_EQ(tx_calls, 1);
    EXPECT_EQ(console_record.tx_cycles, 0xFFFFFFFFu);
}

TEST_F(Frame, ResetPictureStaysBlankUntilTheGameWritesLcc)
{
    // The reset leaves 0xB0 in the LCC copy but 0 in register 0x30, and the picture
    // follows the register: display off.
    load_spin();
    memset(console_record.vram, 0xFF, CONSOLE_VRAM_SIZE);
    console_run_frame();
    for (uint32_t i = 0; i < CONSOLE_SHADE_BUFFER_SIZE; i++)
        ASSERT_EQ(console_frame_buffer()[i], 4) << i;
    bus_write(REG_LCC, 0x80);
    console_run_frame();
    EXPECT_EQ(console_frame_buffer()[0], 0);
}

TEST_F(Frame, TimerCompareValues)
{
    // A 1-cycle tick and 8-cycle steps: 40 ticks in five steps.
    struct {
        uint8_t compare;
        uint32_t irqs;
        uint8_t count;
    } cases[] = {
        {0, 40, 0}, {1, 40, 0}, {2, 20, 0}, {3, 13, 1}, {7, 5, 5}, {40, 1, 0}, {41, 0, 40}, {255, 0, 40},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "compare " << (int)c.compare);
        load_spin();
        console_reset_stats();
        bus_write(REG_TM0D, c.compare);
        bus_write(REG_TM0C, 0x80);
        steps(5);
        EXPECT_EQ(console_counters.tim0_irqs, c.irqs);
        EXPECT_EQ(bus_read(REG_TM0D), c.count);
        EXPECT_EQ(reg(REG_IR0) & 0x40, c.irqs ? 0x40 : 0);
        EXPECT_EQ(console_counters.tim1_irqs, 0u);
    }
}

TEST_F(Frame, TimerOneTicksWithThePrescalerOfItsMode)
{
    struct {
        int mode;
        uint8_t control;
        uint32_t tick;
    } cases[] = {
        {0, 0x81, 1024}, {1, 0x81, 512}, {2, 0x82, 2048}, {1, 0x80, 1}, {2, 0x80, 2}, {5, 0x80, 1},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " control " << std::hex << (int)c.control);
        console_set_timer_mode(c.mode);
        load_spin();
        console_reset_stats();
        bus_write(REG_TM1D, 2);
        bus_write(REG_TM1C, c.control);
        steps(300); // 2,400 cycles
        uint32_t ticks = 2400 / c.tick;
        EXPECT_EQ(console_counters.tim1_irqs, ticks / 2);
        EXPECT_EQ(console_counters.tim1_matches, ticks / 2);
        EXPECT_EQ(reg(REG_TM1D), ticks % 2);
        EXPECT_EQ(console_record.tim1_cycles, 2400 % c.tick);
        EXPECT_EQ(console_counters.tim0_irqs, 0u);
    }
    console_set_timer_mode(0);
}

TEST_F(Frame, TimerControlWriteRestartsAndStops)
{
    load_spin();
    bus_write(REG_TM0D, 0);
    bus_write(REG_TM0C, 0x81); // a match every 1,024 cycles
    steps(100); // 800 cycles
    EXPECT_EQ(console_record.tim0_cycles, 800u);
    // Set up again: the accumulated cycles and the count start over.
    console_record.register_page[REG_TM0D] = 0x33;
    bus_write(REG_TM0C, 0x81);
    EXPECT_EQ(console_record.tim0_cycles, 0u);
    EXPECT_EQ(reg(REG_TM0D), 0);
    EXPECT_EQ(console_record.tim0_compare, 0); // the compare value stays
    steps(127);
    EXPECT_EQ(console_counters.tim0_irqs, 0u);
    step();
    EXPECT_EQ(console_counters.tim0_irqs, 1u);
    // A compare write resets the count but not the accumulated cycles.
    bus_write(REG_TM0D, 5);
    steps(64);
    EXPECT_EQ(console_record.tim0_cycles, 512u);
    // Bit 7 clear stops the timer.
    bus_write(REG_TM0C, 0x01);
    EXPECT_EQ(console_record.tim0_enabled, 0);
    steps(300);
    EXPECT_EQ(console_counters.tim0_irqs, 1u);
    EXPECT_EQ(console_record.tim0_cycles, 0u);
}

// The timers run behind the CPU between their interrupts, each catching up alone when
// its count is read or its registers written. Whole frames must see exactly what the
// same firmware sees one step per frame, where every step brings every timer along.
TEST_F(Frame, TimersBehindTheCpuCountAsTheyDoStepByStep)
{
    auto program = [] {
        sm85::Asm a = firmware({{IRQ_TIM0, "tim0"}, {IRQ_TIM1, "tim1"}, {IRQ_CK, "ck"}});
        a.mov_R_i(REG_TM0D, 37);
        a.mov_R_i(REG_TM0C, 0x80); // a match every 37 cycles
        a.mov_R_i(REG_TM1D, 2);
        a.mov_R_i(REG_TM1C, 0x81); // every 2 x 1024 cycles
        a.mov_R_i(REG_CLKT, 0x80); // every second of the 1 MHz clock
        a.mov_R_i(REG_IE0, 0x40);
        a.mov_R_i(REG_IE1, 0x50);
        a.movw_rr_i(2, 0xE000);
        a.ei();
        a.label("main");
        // Each count read into the log in extended RAM.
        for (uint16_t reg : {REG_TM0D, REG_TM1D, REG_CLKT}) {
            a.mov_r_R(0, reg);
            a.mov_pp_r(sm85::at_inc(2), 0);
        }
        a.inc_R(0x80);
        a.mov_r_R(1, 0x80); // a delay of 1-8 passes
        a.and_R_i(0x01, 7);
        a.inc_R(0x01);
        a.label("delay");
        a.dbnz(1, "delay");
        a.bbc_R(0x80, 3, "no_tm1d");
        a.mov_r_R(0, 0x80); // compare 0-3: the next match may come nearer
        a.and_R_i(0x00, 3);
        a.mov_R_r(REG_TM1D, 0);
        a.label("no_tm1d");
        a.bbc_R(0x80, 5, "no_tm0d");
        a.mov_R_i(REG_TM0D, 29);
        a.label("no_tm0d");
        a.bbc_R(0x81, 0, "no_tm1c");
        a.mov_R_i(REG_TM1C, 0x81);
        a.label("no_tm1c");
        a.cmpw_R_i(sm85::rr_address(2), 0xFF00);
        a.br(sm85::cc::c, "main");
        a.movw_rr_i(2, 0xE000);
        a.inc_R(0x81);
        a.br("main");
        a.label("tim0");
        a.inc_R(0x90);
        a.iret();
        a.label("tim1");
        a.inc_R(0x91);
        a.iret();
        a.label("ck");
        a.inc_R(0x92);
        a.iret();
        return a;
    };
    // Frames run on past the timers' events within one CPU run, with the audio heard
    // and unheard (the steps are then only summed), and with a timer 0 tick of three
    // cycles, as only a loaded state can hold, whose counts take a division.
    const struct {
        int audio_wanted;
        uint32_t tim0_tick; // 0: as TM0C sets it
    } cases[] = {{1, 0}, {0, 0}, {1, 3}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "audio wanted " << c.audio_wanted << " tick " << c.tim0_tick);
        // Up to the main loop step by step, then the tick set.
        auto start = [&] {
            SetUp();
            console_set_cpu_clock(CONSOLE_MIN_CPU_CLOCK);
            sm85::Asm a = program();
            load(a);
            const uint32_t budget = console_record.cycles_per_frame;
            ASSERT_TRUE(run_to(a, "main"));
            console_record.cycles_per_frame = budget;
            if (c.tim0_tick != 0)
                console_record.tim0_tick = c.tim0_tick;
        };
        EXPECT_GE(frames_match_steps(start, 2200000, c.audio_wanted).clk_ticks, 2u);
    }
}

// A request left pending while masked is taken right after the instruction that
// unmasks it (EI, IRET, PS1 by address, the level lowered by MOV PS0 or by address) or
// enables it, in frames as step by step, where every step is a run of its own.
TEST_F(Frame, MaskedRequestsAreTakenWhereStepByStepTakesThem)
{
    auto program = [] {
        sm85::Asm a = firmware({{IRQ_TIM0, "tim0"}, {IRQ_TIM1, "tim1"}});
        a.mov_R_i(REG_TM0D, 23);
        a.mov_R_i(REG_TM0C, 0x80); // a match every 23 cycles
        a.mov_R_i(REG_TM1D, 1);
        a.mov_R_i(REG_TM1C, 0x81); // every 1024 cycles
        a.mov_sfr_i(REG_IE0, 0x40);
        a.mov_sfr_i(REG_IE1, 0x40);
        a.movw_rr_i(2, 0xE000);
        a.ei();
        auto log = [&a] {
            a.mov_r_R(0, 0x90);
            a.mov_pp_r(sm85::at_inc(2), 0);
            a.mov_r_R(0, 0x91);
            a.mov_pp_r(sm85::at_inc(2), 0);
        };
        auto wait = [&a](int n) {
            for (int i = 0; i < n; i++)
                a.inc_R(0x98);
        };
        a.label("main");
        a.di();
        wait(6);
        a.ei(); // TIM0 pending: taken after EI
        log();
        a.di();
        wait(6);
        a.mov_R_i(0x1F, 0x01); // PS1 by address, I set
        log();
        a.mov_ps0_i(0x07); // level 7 masks TIM1 (level 4), not TIM0
        wait(40);
        a.mov_ps0_i(0x00);
        log();
        a.mov_R_i(0x1E, 0x07); // the same by address
        wait(40);
        a.mov_R_i(0x1E, 0x00);
        log();
        a.mov_sfr_i(REG_IE0, 0x00); // TIM0 disabled, then enabled while pending
        wait(6);
        a.mov_sfr_i(REG_IE0, 0x40);
        log();
        a.cmpw_R_i(sm85::rr_address(2), 0xFF00);
        a.br(sm85::cc::nc, "wrap");
        a.jmp("main");
        a.label("wrap");
        a.movw_rr_i(2, 0xE000);
        a.jmp("main");
        a.label("tim0");
        a.inc_R(0x90);
        a.iret();
        a.label("tim1"); // long enough for TIM0 to be pending at IRET
        a.inc_R(0x91);
        for (int i = 0; i < 6; i++)
            a.inc_R(0x99);
        a.iret();
        return a;
    };
    auto start = [&] {
        SetUp();
        sm85::Asm a = program();
        load(a);
        const uint32_t budget = console_record.cycles_per_frame;
        ASSERT_TRUE(run_to(a, "main"));
        console_record.cycles_per_frame = budget;
    };
    EXPECT_GT(frames_match_steps(start, 600000).tim1_irqs, 100u);
}

// Timer 0 matching every few cycles while the CPU runs two-cycle steps, so that its
// matches often fall where a run's log fills up, and switched every 16 passes between
// its one-cycle tick and a prescaled one, whose matches come far apart (and only they
// are taken, counted by the handler): in frames as step by step, with the sound, which
// takes the logged steps, heard the same.
TEST_F(Frame, FrequentTimerMatchesAndTickChangesRunAsStepByStep)
{
    auto start = [&] {
        SetUp();
        sm85::Asm a = firmware({{IRQ_TIM0, "tim0"}});
        a.mov_R_i(REG_SGC, 0x88); // DAC mode
        a.mov_R_i(REG_TM0D, 5);
        a.mov_R_i(REG_TM0C, 0x80); // a match every 5 cycles
        a.ei();
        a.label("main");
        a.inc_R(0x80);
        a.mov_r_R(0, 0x80);
        a.and_R_i(0x00, 0x0F);
        a.br(sm85::cc::nz, "nops");
        a.bbs_R(0x80, 4, "slow");
        a.mov_sfr_i(REG_IE0, 0x00);
        a.mov_R_i(REG_TM0C, 0x80);
        a.br("nops");
        a.label("slow");
        a.mov_R_i(REG_TM0C, 0x81); // every 5 x 1024 cycles
        a.mov_sfr_i(REG_IR0, 0x00); // the requests of the fast matches dropped
        a.mov_sfr_i(REG_IE0, 0x40);
        a.label("nops");
        for (int i = 0; i < 150; i++)
            a.nop();
        a.mov_R_R(REG_SGDA, 0x80);
        a.jmp("main");
        a.label("tim0");
        a.incw_R(0x90);
        a.iret();
        load(a);
        const uint32_t budget = console_record.cycles_per_frame;
        ASSERT_TRUE(run_to(a, "main"));
        console_record.cycles_per_frame = budget;
    };
    const uint64_t cycles = 600000;
    start();
    std::vector<int16_t> frames_heard;
    while (console_counters.cycles < cycles) {
        console_run_frame();
        const std::vector<int16_t> more = drain();
        frames_heard.insert(frames_heard.end(), more.begin(), more.end());
    }
    const run_seen frames = seen_now();
    start();
    std::vector<int16_t> steps_heard;
    for (uint32_t i = 0; console_counters.cycles < frames.cycles; i++) {
        step();
        if (i % 4096 == 0 || console_counters.cycles >= frames.cycles) {
            const std::vector<int16_t> more = drain();
            steps_heard.insert(steps_heard.end(), more.begin(), more.end());
        }
    }
    expect_same_run(seen_now(), frames);
    EXPECT_TRUE(steps_heard == frames_heard);
    // Half the time at a match every 5 cycles, half at one or two per slow phase.
    const unsigned slow = frames.page[0x90] * 256u + frames.page[0x91];
    EXPECT_GT(frames.tim0_irqs, 40000u);
    EXPECT_GT(slow, 10u);
    EXPECT_LT(slow * 100, frames.tim0_irqs);
}

TEST_F(Frame, StoppedClockTimerDoesNotTick)
{
    load_spin();
    bus_write(REG_CLKT, 0x85);
    console_record.clkt_cycles = console_record.clkt_period - 8;
    step();
    EXPECT_EQ(reg(REG_CLKT), 0x86);
    EXPECT_EQ(console_counters.clk_ticks, 1u);
    EXPECT_EQ(reg(REG_IR1) & 0x10, 0x10);
    // Bit 7 clear: stopped, the count cleared, bit 6 kept.
    bus_write(REG_CLKT, 0x4A);
    EXPECT_EQ(reg(REG_CLKT), 0x40);
    console_record.clkt_cycles = console_record.clkt_period;
    steps(3);
    EXPECT_EQ(console_counters.clk_ticks, 1u);
    EXPECT_EQ(reg(REG_CLKT), 0x40);
}

TEST_F(Frame, AFrameAlwaysRunsAtLeastOneStep)
{
    // A frame entered with its budget already spent (as a state can hold it)
    // still runs one step and carries the rest.
    load_spin();
    console_record.frame_cycles = console_record.cycles_per_frame + 100;
    console_run_frame();
    EXPECT_EQ(console_counters.cycles, 8u);
    EXPECT_EQ(console_record.frame_cycles, 108u);
    EXPECT_EQ(console_counters.frames, 1u);
}

static int restart_tx_calls;
static uint8_t restart_tx_last;
static void count_restart_tx(uint8_t byte, void *)
{
    restart_tx_calls++;
    restart_tx_last = byte;
}

TEST_F(Frame, UrttWriteMidByteRestartsWithTheNewByte)
{
    load_spin();
    restart_tx_calls = 0;
    console_set_serial_tx(count_restart_tx, nullptr);
    bus_write(REG_URTC, 0x1C); // 10 bits of 512 cycles: 5,120 cycles
    bus_write(REG_URTT, 0x41);
    steps(100);
    bus_write(REG_URTT, 0x42);
    EXPECT_EQ(console_record.tx_cycles, 0u);
    steps(639); // 5,112 cycles since the second write
    EXPECT_EQ(restart_tx_calls, 0);
    EXPECT_EQ(reg(REG_URTS) & 0x02, 0);
    step();
    EXPECT_EQ(restart_tx_calls, 1);
    EXPECT_EQ(restart_tx_last, 0x42);
    EXPECT_EQ(reg(REG_URTS) & 0x02, 0x02);
    steps(1000);
    EXPECT_EQ(restart_tx_calls, 1);
}

TEST_F(Frame, TransmitterSwitchedOffMidByteSendsNothing)
{
    load_spin();
    restart_tx_calls = 0;
    console_set_serial_tx(count_restart_tx, nullptr);
    bus_write(REG_URTC, 0x10);
    bus_write(REG_URTT, 0x41);
    steps(10);
    bus_write(REG_URTC, 0x00);
    EXPECT_EQ(console_record.tx_busy, 0);
    EXPECT_EQ(reg(REG_URTS) & 0x02, 0x02);
    bus_write(REG_URTC, 0x10); // switching back on does not resume the byte
    steps(1000);
    EXPECT_EQ(restart_tx_calls, 0);
    EXPECT_EQ(reg(REG_IR0) & 0x08, 0);
}

TEST_F(Frame, ByteTimeFollowsTheUrtcOfEachStep)
{
    load_spin();
    restart_tx_calls = 0;
    console_set_serial_tx(count_restart_tx, nullptr);
    bus_write(REG_URTC, 0x11); // 12 bits: 6,144 cycles
    bus_write(REG_URTT, 0x41);
    steps(600); // 4,800 cycles
    bus_write(REG_URTC, 0x1C); // still sending, now 10 bits: 5,120 cycles
    EXPECT_EQ(console_record.tx_busy, 1);
    steps(39);
    EXPECT_EQ(restart_tx_calls, 0);
    step();
    EXPECT_EQ(restart_tx_calls, 1);
}

TEST_F(Frame, ReceiveByteTimeFollowsTimerZero)
{
    load_spin();
    bus_write(REG_TM0D, 0);
    bus_write(REG_TM0C, 0x80); // 32 cycles a bit
    bus_write(REG_URTC, 0x0C); // receiver on, 10 bits: 320 cycles
    const uint8_t byte = 'Z';
    serial_rx_push(&byte, 1);
    steps(39); // 312 cycles, counted from the step that took the byte
    EXPECT_EQ(console_record.rx_busy, 1);
    EXPECT_EQ(reg(REG_URTS) & 0x21, 0x20);
    step();
    EXPECT_EQ(console_record.rx_busy, 0);
    EXPECT_EQ(reg(REG_URTS) & 0x21, 0x01);
    EXPECT_EQ(reg(REG_URTR), 'Z');
    EXPECT_EQ(serial_baud_rate(), CONSOLE_DEFAULT_CPU_CLOCK / 32);
}

} // namespace
