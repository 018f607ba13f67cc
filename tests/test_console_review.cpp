// A second reading of the console core: register side effects, banking, timer and
// UART timing, the picture, the mix and the blitter's wrap rules, in the corners the
// first round of tests leaves open.
#include <cmath>

#include "console_fixture.h"

using namespace console_test;

namespace {

class Review : public ConsoleTest {
protected:
    // Firmware that only loops on an 8-cycle branch, so every step is 8 cycles.
    void load_spin(const std::vector<uint8_t>& external = {}) {
        sm85::Asm a = firmware();
        load_spinning(a, external);
    }
};

// ---- record, settings and the bus

TEST_F(Review, ResetPictureStaysBlankUntilTheGameWritesLcc) {
    // The reset leaves 0xB0 in the LCC copy but 0 in register 0x30, and the picture
    // follows the register: display off.
    load_spin();
    memset(console_record.vram, 0xFF, CONSOLE_VRAM_SIZE);
    console_run_frame();
    for (uint32_t i = 0; i < CONSOLE_SHADE_BUFFER_SIZE; i++) ASSERT_EQ(console_frame_buffer()[i], 4) << i;
    bus_write(REG_LCC, 0x80);
    console_run_frame();
    EXPECT_EQ(console_frame_buffer()[0], 0);
}

TEST_F(Review, ClockChangeEntersEachUseAtItsOwnTime) {
    load_spin();
    console_set_cpu_clock(2 * CONSOLE_DEFAULT_CPU_CLOCK);
    // The budget waits for the next reset or LCD timing write; the rate follows at once.
    EXPECT_EQ(console_record.cycles_per_frame, 82287u);
    EXPECT_DOUBLE_EQ(console_refresh_rate(), 2.0 * (double)CONSOLE_DEFAULT_CPU_CLOCK / 82287.0);
    // The sound steps wait for the next reset.
    EXPECT_EQ(console_record.sg0_step, CONSOLE_DEFAULT_CPU_CLOCK);
    // The clock-timer period is fixed at the CLKT write.
    console_set_cpu_clock(CONSOLE_DEFAULT_CPU_CLOCK);
    bus_write(REG_CLKT, 0x80);
    console_set_cpu_clock(1000000);
    EXPECT_EQ(console_record.clkt_period, CONSOLE_DEFAULT_CPU_CLOCK);
    bus_write(REG_CLKT, 0xC0);
    EXPECT_EQ(console_record.clkt_period, 60000000u);
    // An override enters the budget at an LCD write with the clock of that moment.
    console_set_refresh_override(60.0);
    bus_write(REG_LCDV, 0x27);
    EXPECT_EQ(console_record.cycles_per_frame, 20000u);  // 16,667 is below the floor
    console_set_cpu_clock(2 * CONSOLE_DEFAULT_CPU_CLOCK);
    bus_write(REG_LCDH, 0x07);
    EXPECT_EQ(console_record.cycles_per_frame, 163840u);
    console_reset();
    EXPECT_EQ(console_record.cycles_per_frame, 163840u);
    EXPECT_EQ(console_record.sg1_step, 2 * CONSOLE_DEFAULT_CPU_CLOCK);
}

TEST_F(Review, WindowMappingsByBankAndSlot) {
    std::vector<uint8_t> ext(CONSOLE_EXTERNAL_IMAGE_SIZE);
    for (size_t i = 0; i < ext.size(); i++) ext[i] = (uint8_t)(0x40 | (i >> 13));
    load_spin(ext);
    insert_cart(0, [](uint32_t i) { return (uint8_t)(i >> 13); });
    insert_cart(1, [](uint32_t i) { return (uint8_t)((i >> 13) ^ 0x33); });
    struct Case {
        uint8_t p3;
        uint16_t mmu;
        uint8_t value;
        uint8_t source;        // expected bank_source of the window
        uint32_t offset;       // expected bank_offset
        uint8_t first, last;   // expected bytes at the window's first and last address
    };
    const Case cases[] = {
        // A firmware bank is taken whatever the selected slot.
        {0x40, REG_MMU1, 7, 0, 7 * 8192, 0x47, 0x47},
        {0x40, REG_MMU2, 31, 0, 31 * 8192, 0x40 | 31, 0x40 | 31},
        {0x40, REG_MMU3, 32, 1, 32 * 8192, 32, 32},
        {0x80, REG_MMU4, 255, 2, 255 * 8192, 255 ^ 0x33, 255 ^ 0x33},
        {0x80, REG_MMU1, 0, 0, 0, 0x40, 0x40},
        // Nothing selected: a cartridge bank keeps the window's last mapping.
        {0xC0, REG_MMU1, 100, 0, 0, 0x40, 0x40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "P3 " << std::hex << (int)c.p3 << " MMU " << c.mmu << " = " << std::dec
                                        << (int)c.value);
        bus_write(REG_P3, c.p3);
        bus_write(c.mmu, c.value);
        int w = c.mmu - REG_MMU0;
        EXPECT_EQ(reg(c.mmu), c.value);
        EXPECT_EQ(console_record.bank_source[w], c.source);
        EXPECT_EQ(console_record.bank_offset[w], c.offset);
        EXPECT_EQ(bus_read((uint16_t)(w * 8192)), c.first);
        EXPECT_EQ(bus_read((uint16_t)(w * 8192 + 8191)), c.last);
    }
    // Window 0 and the area above the windows are not banked.
    EXPECT_EQ(console_record.bank_source[0], 0);
    EXPECT_EQ(console_record.bank_offset[0], 0u);
}

TEST_F(Review, StylusAnswersOnlyItsOwnColumnAndRow) {
    load_spin();
    for (int column = 0; column < 13; column++) {
        for (int row = 0; row < 10; row++) {
            // Both edges of each column and row.
            console_set_stylus(16 * column + (row & 1 ? 15 : 0), 16 * row + (column & 1 ? 0 : 15), 1);
            for (int k = 0; k < 13; k++) {
                SCOPED_TRACE(testing::Message() << "stylus column " << column << " row " << row << " key " << k);
                uint32_t key = ~(1u << (k + 2)) & 0xFFFF;
                bus_write(REG_P0, 0x5A);
                bus_write(REG_P2, (uint8_t)(key >> 8));
                bus_write(REG_P1, (uint8_t)key);
                if (k == column) {
                    uint32_t rows = 0x3FFu & ~(1u << row);
                    ASSERT_EQ(reg(REG_P0), rows & 0xFF);
                    ASSERT_EQ(reg(REG_P1), (uint8_t)((key & 0xFC) | (rows >> 8)));
                } else {
                    ASSERT_EQ(reg(REG_P0), 0xFF);
                    ASSERT_EQ(reg(REG_P1), (uint8_t)key);
                }
            }
        }
    }
}

TEST_F(Review, SerialQueueWrapsAtSixteenBits) {
    // Positions near the top of the 16-bit range: the bytes still arrive in order.
    load_spin();
    console_serial.read = console_serial.write = 65530;
    uint8_t bytes[12];
    for (int i = 0; i < 12; i++) bytes[i] = (uint8_t)(0xA0 + i);
    ASSERT_EQ(serial_rx_push(bytes, 12), 12u);
    EXPECT_EQ(console_serial.write, 6);
    EXPECT_EQ(serial_rx_space(), 65523u);
    // Timer 0 as a fast baud generator: 32 cycles a bit, 10 bits a byte.
    bus_write(REG_TM0D, 0);
    bus_write(REG_TM0C, 0x80);
    bus_write(REG_URTC, 0x0C);
    std::vector<uint8_t> got;
    for (int i = 0; i < 1000 && got.size() < 12; i++) {
        step();
        if (reg(REG_URTS) & 0x01) got.push_back(bus_read(REG_URTR));
    }
    ASSERT_EQ(got.size(), 12u);
    for (int i = 0; i < 12; i++) EXPECT_EQ(got[i], bytes[i]) << i;
    EXPECT_EQ(reg(REG_URTS) & 0x10, 0);  // every byte was read in time
    EXPECT_EQ(serial_rx_space(), 65535u);
}

// ---- timers and the clock timer

TEST_F(Review, TimerCompareValues) {
    // A 1-cycle tick and 8-cycle steps: 40 ticks in five steps.
    struct { uint8_t compare; uint32_t irqs; uint8_t count; } cases[] = {
        {0, 40, 0}, {1, 40, 0}, {2, 20, 0}, {3, 13, 1}, {7, 5, 5}, {40, 1, 0}, {41, 0, 40}, {255, 0, 40},
    };
    for (auto& c : cases) {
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

TEST_F(Review, TimerOneTicksWithThePrescalerOfItsMode) {
    struct { int mode; uint8_t control; uint32_t tick; } cases[] = {
        {0, 0x81, 1024}, {1, 0x81, 512}, {2, 0x82, 2048}, {1, 0x80, 1}, {2, 0x80, 2}, {5, 0x80, 1},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " control " << std::hex << (int)c.control);
        console_set_timer_mode(c.mode);
        load_spin();
        console_reset_stats();
        bus_write(REG_TM1D, 2);
        bus_write(REG_TM1C, c.control);
        steps(300);  // 2,400 cycles
        uint32_t ticks = 2400 / c.tick;
        EXPECT_EQ(console_counters.tim1_irqs, ticks / 2);
        EXPECT_EQ(console_counters.tim1_matches, ticks / 2);
        EXPECT_EQ(reg(REG_TM1D), ticks % 2);
        EXPECT_EQ(console_record.tim1_cycles, 2400 % c.tick);
        EXPECT_EQ(console_counters.tim0_irqs, 0u);
    }
    console_set_timer_mode(0);
}

TEST_F(Review, TimerControlWriteRestartsAndStops) {
    load_spin();
    bus_write(REG_TM0D, 0);
    bus_write(REG_TM0C, 0x81);  // a match every 1,024 cycles
    steps(100);                 // 800 cycles
    EXPECT_EQ(console_record.tim0_cycles, 800u);
    // Set up again: the accumulated cycles and the count start over.
    console_record.register_page[REG_TM0D] = 0x33;
    bus_write(REG_TM0C, 0x81);
    EXPECT_EQ(console_record.tim0_cycles, 0u);
    EXPECT_EQ(reg(REG_TM0D), 0);
    EXPECT_EQ(console_record.tim0_compare, 0);  // the compare value stays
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

TEST_F(Review, StoppedClockTimerDoesNotTick) {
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

// ---- UART

static int tx_calls;
static uint8_t tx_last;
static void count_tx(uint8_t byte, void*) {
    tx_calls++;
    tx_last = byte;
}

TEST_F(Review, UrttWriteMidByteRestartsWithTheNewByte) {
    load_spin();
    tx_calls = 0;
    console_set_serial_tx(count_tx, nullptr);
    bus_write(REG_URTC, 0x1C);  // 10 bits of 512 cycles: 5,120 cycles
    bus_write(REG_URTT, 0x41);
    steps(100);
    bus_write(REG_URTT, 0x42);
    EXPECT_EQ(console_record.tx_cycles, 0u);
    steps(639);  // 5,112 cycles since the second write
    EXPECT_EQ(tx_calls, 0);
    EXPECT_EQ(reg(REG_URTS) & 0x02, 0);
    step();
    EXPECT_EQ(tx_calls, 1);
    EXPECT_EQ(tx_last, 0x42);
    EXPECT_EQ(reg(REG_URTS) & 0x02, 0x02);
    steps(1000);
    EXPECT_EQ(tx_calls, 1);
}

TEST_F(Review, TransmitterSwitchedOffMidByteSendsNothing) {
    load_spin();
    tx_calls = 0;
    console_set_serial_tx(count_tx, nullptr);
    bus_write(REG_URTC, 0x10);
    bus_write(REG_URTT, 0x41);
    steps(10);
    bus_write(REG_URTC, 0x00);
    EXPECT_EQ(console_record.tx_busy, 0);
    EXPECT_EQ(reg(REG_URTS) & 0x02, 0x02);
    bus_write(REG_URTC, 0x10);  // switching back on does not resume the byte
    steps(1000);
    EXPECT_EQ(tx_calls, 0);
    EXPECT_EQ(reg(REG_IR0) & 0x08, 0);
}

TEST_F(Review, ByteTimeFollowsTheUrtcOfEachStep) {
    load_spin();
    tx_calls = 0;
    console_set_serial_tx(count_tx, nullptr);
    bus_write(REG_URTC, 0x11);  // 12 bits: 6,144 cycles
    bus_write(REG_URTT, 0x41);
    steps(600);                 // 4,800 cycles
    bus_write(REG_URTC, 0x1C);  // still sending, now 10 bits: 5,120 cycles
    EXPECT_EQ(console_record.tx_busy, 1);
    steps(39);
    EXPECT_EQ(tx_calls, 0);
    step();
    EXPECT_EQ(tx_calls, 1);
}

TEST_F(Review, ReceiveByteTimeFollowsTimerZero) {
    load_spin();
    bus_write(REG_TM0D, 0);
    bus_write(REG_TM0C, 0x80);  // 32 cycles a bit
    bus_write(REG_URTC, 0x0C);  // receiver on, 10 bits: 320 cycles
    const uint8_t byte = 'Z';
    serial_rx_push(&byte, 1);
    steps(39);  // 312 cycles, counted from the step that took the byte
    EXPECT_EQ(console_record.rx_busy, 1);
    EXPECT_EQ(reg(REG_URTS) & 0x21, 0x20);
    step();
    EXPECT_EQ(console_record.rx_busy, 0);
    EXPECT_EQ(reg(REG_URTS) & 0x21, 0x01);
    EXPECT_EQ(reg(REG_URTR), 'Z');
    EXPECT_EQ(serial_baud_rate(), CONSOLE_DEFAULT_CPU_CLOCK / 32);
}

// ---- sound

TEST_F(Review, ResetClearsTheResamplerFilter) {
    console_reset();
    console_set_audio_rate(51200);
    bus_write(REG_SGC, 0x88);
    bus_write(REG_SGDA, 0xFF);
    for (int i = 0; i < 10; i++) sound_step(96);
    ASSERT_EQ(drain().size(), 10u);
    // The filter's memory of the loud level must not leak past the reset.
    console_reset();
    for (int i = 0; i < 3; i++) sound_step(96);
    std::vector<int16_t> samples = drain();
    ASSERT_EQ(samples.size(), 3u);
    for (int16_t s : samples) EXPECT_EQ(s, 0);
}

TEST_F(Review, AudioRingWrapsAround) {
    auto run = [&](size_t start) {
        console_reset();
        console_audio.read = console_audio.write = start;
        console_set_audio_rate(51200);
        bus_write(REG_SGC, 0x88);
        bus_write(REG_SGDA, 0xE0);
        for (int i = 0; i < 20; i++) sound_step(96);
        return drain();
    };
    std::vector<int16_t> plain = run(0);
    std::vector<int16_t> wrapped = run(CONSOLE_AUDIO_RING_SIZE - 7);
    ASSERT_EQ(plain.size(), 20u);
    EXPECT_EQ(wrapped, plain);
    EXPECT_EQ(console_audio.read, 13u);
}

TEST_F(Review, ResamplerFollowsTheClockLive) {
    console_reset();
    console_set_audio_rate(50000);
    console_set_cpu_clock(1000000);  // one sample every 20 cycles
    for (int i = 0; i < 100; i++) sound_step(10);
    EXPECT_EQ(drain().size(), 50u);
    console_set_cpu_clock(CONSOLE_DEFAULT_CPU_CLOCK);
    for (int i = 0; i < 100; i++) sound_step(10);
    // The phase left from before counts on: 1,000 cycles at 50 kHz of 4.9152 MHz.
    EXPECT_EQ(drain().size(), 10u);
}

TEST_F(Review, MixOfAllSourcesInItsOrder) {
    struct Case {
        uint8_t sgc, dac, l0, s0, l1, s1, l2;
        uint16_t period2;
        uint16_t lfsr;
        int noise_switch;
        bool noise_heard;
    };
    const Case cases[] = {
        {0x00, 0x90, 31, 15, 16, 3, 0, 0, 0x7FFF, 1, false},  // channels mix even when off
        {0x83, 0x00, 7, 0, 29, 12, 31, 0, 0x7FFF, 1, false},   // noise without a period is silent
        {0x84, 0x80, 0, 8, 0, 8, 20, 0x1000, 0x7FFF, 1, true},
        {0x84, 0x80, 0, 8, 0, 8, 20, 0x1000, 0x7FFE, 1, true},
        {0x87, 0xC3, 13, 4, 22, 11, 9, 0x1000, 0x2AAA, 1, true},
        {0x84, 0x80, 0, 8, 0, 8, 20, 0x1000, 0x7FFF, 0, false},  // switched off
        {0x04, 0x80, 0, 8, 0, 8, 20, 0x1000, 0x7FFF, 1, false},  // sound off
        {0xFF, 0x3A, 0x3F, 1, 0xE5, 14, 0xFF, 0x1000, 0x0001, 1, true},  // levels use bits 4-0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "SGC " << std::hex << (int)c.sgc << " DAC " << (int)c.dac << " LFSR "
                                        << c.lfsr);
        console_reset();
        console_set_audio_rate(51200);
        console_set_noise_enabled(c.noise_switch);
        console_state& s = console_record;
        s.sgc_copy = c.sgc;
        s.dac_level = c.dac;
        s.sg0l_copy = c.l0;
        s.sg0_sample = c.s0;
        s.sg1l_copy = c.l1;
        s.sg1_sample = c.s1;
        s.sg2l_copy = c.l2;
        s.sg2_period = c.period2;  // 8,192 cycles a shift: none within the sample
        s.noise_lfsr = c.lfsr;
        sound_step(96);
        double m = (c.dac - 128) * 0.0078125 * 0.5;
        m = m + (c.l0 & 31) / 31.0 * ((c.s0 - 7.5) / 7.5) * 0.25;
        m = m + (c.l1 & 31) / 31.0 * ((c.s1 - 7.5) / 7.5) * 0.25;
        if (c.noise_heard) {
            double amount = 0.15 * (c.l2 & 31) / 31;
            m = (c.lfsr & 1) ? m + amount : m - amount;
        }
        std::vector<int16_t> samples = drain();
        ASSERT_EQ(samples.size(), 1u);
        // The first sample after a reset: the filter passes the step's average whole.
        double x = (0.0 + m * 96) / 96;
        EXPECT_EQ(samples[0], (int16_t)(x * 26000.0));
        EXPECT_EQ(s.noise_lfsr, c.lfsr);
    }
    console_set_noise_enabled(1);
}

TEST_F(Review, DacFollowsSgdaOnlyInDacMode) {
    struct { uint8_t sgc; bool taken; } cases[] = {
        {0x88, true}, {0xF8, true}, {0x98, true}, {0x08, false}, {0x80, false},
        {0x89, false}, {0x8A, false}, {0x8C, false}, {0x8F, false},
    };
    console_reset();
    uint32_t taken = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "SGC " << std::hex << (int)c.sgc);
        console_record.dac_level = 0x80;
        bus_write(REG_SGC, c.sgc);
        bus_write(REG_SGDA, 0x11);
        EXPECT_EQ(console_record.sgda_copy, 0x11);
        EXPECT_EQ(reg(REG_SGDA), 0x11);
        EXPECT_EQ(console_record.dac_level, c.taken ? 0x11 : 0x80);
        taken += c.taken;
        EXPECT_EQ(console_counters.pcm_samples, taken);
        bus_write(REG_SGDA, 0x00);  // keeps sgda_copy honest for the next case
        taken += c.taken;
    }
}

TEST_F(Review, ChannelOneRestartsOnItsOwnEnableBit) {
    console_reset();
    console_state& s = console_record;
    for (int i = 0; i < 16; i++) bus_write(REG_SG1W + i, (uint8_t)(0x10 * (15 - i) + i));
    bus_write(REG_SG1TL, 1);
    bus_write(REG_SGC, 0x81);  // channel 0 only
    s.sg1_cycles = s.sg1_step - 1;
    sound_step(1);
    EXPECT_EQ(s.sg1_step, 2u);
    EXPECT_EQ(s.sg1_index, 64);  // not restarted
    EXPECT_EQ(s.sg1_sample, 8);
    bus_write(REG_SGC, 0x82);
    sound_step(1);
    EXPECT_EQ(s.sg1_index, 64);
    sound_step(1);
    EXPECT_EQ(s.sg1_index, 1);
    EXPECT_EQ(s.sg1_sample, 0);   // sample 0: low nibble of byte 0
    sound_step(2);
    EXPECT_EQ(s.sg1_sample, 15);  // sample 1: high nibble of byte 0
    sound_step(2);
    EXPECT_EQ(s.sg1_sample, 1);   // sample 2: low nibble of byte 1
    // Sound off (bit 7 clear) does not restart either.
    bus_write(REG_SGC, 0x02);
    sound_step(2 * 29);
    EXPECT_EQ(s.sg1_index, 32);
    sound_step(4);
    EXPECT_EQ(s.sg1_index, 32);
}

// ---- DMA

class ReviewDma : public Review {
protected:
    std::vector<uint8_t> ext;
    uint8_t* page(int p) { return console_record.vram + p * 8192; }

    void SetUp() override {
        Review::SetUp();
        ext.resize(CONSOLE_EXTERNAL_IMAGE_SIZE);
        for (size_t i = 0; i < ext.size(); i++) ext[i] = (uint8_t)(i * 11 + (i >> 10));
        load_spin(ext);
    }

    void regs(uint8_t x1, uint8_t y1, uint8_t dx, uint8_t dy, uint8_t x2, uint8_t y2, uint8_t pal, uint8_t bank,
              uint8_t vp) {
        bus_write(REG_DMX1, x1);
        bus_write(REG_DMY1, y1);
        bus_write(REG_DMDX, dx);
        bus_write(REG_DMDY, dy);
        bus_write(REG_DMX2, x2);
        bus_write(REG_DMY2, y2);
        bus_write(REG_DMPL, pal);
        bus_write(REG_DMBR, bank);
        bus_write(REG_DMVP, vp);
    }
};

uint8_t px(const uint8_t* area, uint32_t offset, int pixel) {
    return (area[offset] >> (6 - 2 * pixel)) & 3;
}

TEST_F(ReviewDma, RomSourceWrapsWithinItsSixteenKilobytes) {
    // Lines 255 and 256 of bank 3: the second is the bank's first line, not bank 4's.
    memset(page(1), 0, 8192);
    regs(0, 255, 7, 1, 0, 0, 0xE4, 3, 0x02);
    bus_write(REG_DMC, 0x83);
    dma_run();
    const uint8_t* bank = ext.data() + 3 * 16384;
    for (int x = 0; x < 8; x++) {
        EXPECT_EQ(px(page(1), x / 4, x & 3), px(bank, 255 * 64 + x / 4, x & 3)) << x;
        EXPECT_EQ(px(page(1), 40 + x / 4, x & 3), px(bank, x / 4, x & 3)) << x;
    }
}

TEST_F(ReviewDma, ExtendedRamSourceWrapsAtEightKilobytes) {
    uint8_t* xr = console_record.extended_ram;
    for (int i = 0; i < 8192; i++) xr[i] = (uint8_t)(i * 5 + 1);
    memset(page(0), 0, 8192);
    regs(0, 130, 7, 0, 0, 0, 0xE4, 0, 0x00);  // 130 x 64 = 8,320: offset 128
    bus_write(REG_DMC, 0x85);
    dma_run();
    for (int x = 0; x < 8; x++) EXPECT_EQ(px(page(0), x / 4, x & 3), px(xr, 128 + x / 4, x & 3)) << x;
}

TEST_F(ReviewDma, DestinationRunsOnPastTheLineEnd) {
    // Pixels 156-163 of a 160-pixel line: the last four land at the start of the
    // next line, since the destination only counts bytes.
    memset(page(0), 0, 8192);
    page(0)[0] = 0x1B;  // pixels 0, 1, 2, 3
    page(0)[1] = 0xE4;  // pixels 3, 2, 1, 0 (the 0 stays transparent)
    memset(page(1), 0, 8192);
    regs(0, 0, 7, 0, 156, 10, 0xE4, 0, 0x02);
    bus_write(REG_DMC, 0x80);
    dma_run();
    const uint8_t expected[8] = {0, 1, 2, 3, 3, 2, 1, 0};
    for (int i = 0; i < 4; i++) EXPECT_EQ(px(page(1), 10 * 40 + 39, i), expected[i]) << i;
    for (int i = 0; i < 4; i++) EXPECT_EQ(px(page(1), 11 * 40, i), expected[4 + i]) << i;
}

TEST_F(ReviewDma, ModesTakeTheirPagesFromDmvp) {
    struct { uint8_t dmc, vp; int src_page, dst_page; } cases[] = {
        {0x81, 0x00, 0, 0}, {0x81, 0x01, 1, 0}, {0x81, 0x02, 0, 1}, {0x81, 0x03, 1, 1},
        {0x85, 0x01, -1, 0}, {0x85, 0x02, -1, 1},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "DMC " << std::hex << (int)c.dmc << " DMVP " << (int)c.vp);
        memset(console_record.vram, 0, CONSOLE_VRAM_SIZE);
        memset(console_record.extended_ram, 0, CONSOLE_NVRAM_SIZE);
        page(0)[0] = 0x40;                     // page 0 line 0: pixel 0 = 1
        page(1)[0] = 0x80;                     // page 1 line 0: pixel 0 = 2
        console_record.extended_ram[0] = 0xC0;  // extended RAM line 0: pixel 0 = 3
        regs(0, 0, 0, 0, 0, 100, 0xE4, 0, c.vp);
        bus_write(REG_DMC, c.dmc);
        dma_run();
        uint8_t want = c.src_page < 0 ? 3 : (uint8_t)(c.src_page + 1);
        EXPECT_EQ(px(page(c.dst_page), 4000, 0), want);
        EXPECT_EQ(page(1 - c.dst_page)[4000], 0);
    }
}

TEST_F(ReviewDma, VideoRamToExtendedRamFlipped) {
    // Mode 3 with both flips: the source walks right to left and bottom to top,
    // the destination in 64-byte lines left to right and top to bottom.
    memset(console_record.extended_ram, 0, CONSOLE_NVRAM_SIZE);
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 8; x++) {
            uint32_t off = (uint32_t)((20 + y) * 40 + x / 4);
            int shift = 6 - 2 * (x & 3);
            page(1)[off] = (uint8_t)((page(1)[off] & ~(3 << shift)) | (((x + y) % 3 + 1) << shift));
        }
    regs(7, 22, 7, 2, 4, 5, 0xE4, 0, 0x01);
    bus_write(REG_DMC, 0x9F);
    dma_run();
    const uint8_t* xr = console_record.extended_ram;
    for (int line = 0; line < 3; line++)
        for (int i = 0; i < 8; i++) {
            int sx = 7 - i, sy = 22 - line;
            uint8_t want = (uint8_t)((sx + (sy - 20)) % 3 + 1);
            int dx = 4 + i;
            EXPECT_EQ(px(xr, (uint32_t)((5 + line) * 64 + dx / 4), dx & 3), want) << line << "," << i;
        }
}

TEST_F(ReviewDma, PendingTransferReadsItsRegistersAtTheHaltAndCanBeCancelled) {
    // Registers changed after the start but before the halt are the ones used.
    sm85::Asm a = firmware();
    a.mov_R_i(REG_DMX1, 0);
    a.mov_R_i(REG_DMY1, 0);
    a.mov_R_i(REG_DMDX, 3);
    a.mov_R_i(REG_DMDY, 0);
    a.mov_R_i(REG_DMX2, 0);
    a.mov_R_i(REG_DMY2, 0);
    a.mov_R_i(REG_DMVP, 0x02);
    a.mov_R_i(REG_DMPL, 0xE4);
    a.mov_R_i(REG_DMC, 0x81);
    a.mov_R_i(REG_DMPL, 0x1B);  // inverted, set after the start
    a.halt();
    load_spinning(a);
    memset(console_record.vram, 0, CONSOLE_VRAM_SIZE);
    page(0)[0] = 0x1B;
    console_run_frame();
    EXPECT_EQ(console_counters.dma_runs, 1u);
    EXPECT_EQ(page(1)[0], 0xE4);

    // A start bit cleared before the halt cancels the transfer.
    sm85::Asm b = firmware();
    b.mov_R_i(REG_DMDX, 3);
    b.mov_R_i(REG_DMVP, 0x02);
    b.mov_R_i(REG_DMPL, 0xE4);
    b.mov_R_i(REG_DMC, 0x81);
    b.mov_R_i(REG_DMC, 0x01);
    b.halt();
    load_spinning(b);
    console_reset_stats();
    memset(console_record.vram, 0, CONSOLE_VRAM_SIZE);
    page(0)[0] = 0x1B;
    console_run_frame();
    EXPECT_EQ(console_counters.dma_runs, 0u);
    EXPECT_EQ(page(1)[0], 0);
    EXPECT_EQ(reg(REG_IR0) & 0x80, 0);
}

TEST_F(ReviewDma, RomSourceFollowsTheSlotSelectedAtTheTransfer) {
    insert_cart(0, [](uint32_t) { return (uint8_t)0x55; });  // every pixel 1
    insert_cart(1, [](uint32_t) { return (uint8_t)0xAA; });  // every pixel 2
    memset(console_record.vram, 0, CONSOLE_VRAM_SIZE);
    page(0)[0] = 0xFF;  // the fallback's first pixels: 3
    struct { uint8_t p3; bool drop_slot1, drop_firmware; uint8_t bank; uint8_t want; } cases[] = {
        {0x40, false, false, 20, 1},
        {0x80, false, false, 20, 2},
        {0x80, false, false, 3, (uint8_t)((ext[3 * 16384] >> 6) & 3)},
        // The selected slot emptied after its selection: video RAM instead.
        {0x80, true, false, 20, 3},
        // No firmware image: the ROM source reads 0xFF.
        {0x80, false, true, 3, 3},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "P3 " << std::hex << (int)c.p3 << " bank " << std::dec << (int)c.bank);
        bus_write(REG_P3, c.p3);
        if (c.drop_slot1) {
            free(console_images.cart_slots[1]);
            console_images.cart_slots[1] = nullptr;
            EXPECT_EQ(console_record.selected_slot, 1);
        }
        if (c.drop_firmware) {
            free(console_images.external_image);
            console_images.external_image = nullptr;
        }
        regs(0, 0, 0, 0, 0, 50, 0xE4, c.bank, 0x02);
        bus_write(REG_DMC, 0x83);
        dma_run();
        EXPECT_EQ(px(page(1), 50 * 40, 0), c.want);
        page(1)[50 * 40] = 0;
    }
}

TEST_F(Review, AFrameAlwaysRunsAtLeastOneStep) {
    // A frame entered with its budget already spent (as a state can hold it)
    // still runs one step and carries the rest.
    load_spin();
    console_record.frame_cycles = console_record.cycles_per_frame + 100;
    console_run_frame();
    EXPECT_EQ(console_counters.cycles, 8u);
    EXPECT_EQ(console_record.frame_cycles, 108u);
    EXPECT_EQ(console_counters.frames, 1u);
}

}  // namespace
