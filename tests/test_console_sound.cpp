// Sound: the wavetable channels, noise, DAC, mix and resampler, bit for bit.
//
// At the default clock and an output rate of 51,200 Hz one sample is due every 96
// cycles exactly, which lets the tests line generator changes up with sample periods.
#include <cmath>
#include <utility>

#include "console_fixture.h"

using namespace console_test;

namespace {

class Sound : public ConsoleTest {
protected:
    // The samples gathered so far and everything the sound keeps, for runs that must
    // come out the same.
    struct kept {
        std::vector<int16_t> samples;
        std::vector<uint8_t> generators;
        double phase, sum, y_previous, x_previous;
        uint32_t counted;
    };
    void gather(kept &k)
    {
        sound_flush();
        std::vector<int16_t> part = drain();
        k.samples.insert(k.samples.end(), part.begin(), part.end());
    }
    static void finish(kept &k)
    {
        sound_flush();
        const uint8_t *from = &console_record.sgc_copy;
        const uint8_t *to = &console_record.dac_level + 1;
        k.generators.assign(from, to);
        k.phase = console_audio.phase;
        k.sum = console_audio.sum;
        k.y_previous = console_audio.y_previous;
        k.x_previous = console_audio.x_previous;
        k.counted = console_audio.counted;
    }
    static void expect_same(const kept &a, const kept &b)
    {
        EXPECT_GT(a.samples.size(), 50u);
        EXPECT_TRUE(a.samples == b.samples);
        EXPECT_TRUE(a.generators == b.generators);
        EXPECT_EQ(a.phase, b.phase);
        EXPECT_EQ(a.sum, b.sum);
        EXPECT_EQ(a.y_previous, b.y_previous);
        EXPECT_EQ(a.x_previous, b.x_previous);
        EXPECT_EQ(a.counted, b.counted);
    }
};

TEST_F(Sound, SilenceAfterResetIsZerosAtTheAudioRate)
{
    sm85::Asm a = firmware();
    load_spinning(a);
    console_run_frame();
    std::vector<int16_t> samples = drain();
    EXPECT_EQ(samples.size(), (size_t)(console_counters.cycles * 48000 / 4915200));
    for (int16_t s : samples)
        ASSERT_EQ(s, 0);

    console_set_audio_rate(8000);
    console_run_frame();
    samples = drain();
    EXPECT_NEAR((double)samples.size(), console_record.cycles_per_frame / 614.4, 1.0);
}

TEST_F(Sound, DacStepThroughTheFilter)
{
    console_set_audio_rate(51200);
    sm85::Asm a = firmware();
    a.mov_R_i(REG_SGC, 0x88); // 6 cycles
    for (int i = 0; i < 15; i++)
        a.mov_R_i(0x90, 0); // 90 cycles: the first sample is silence
    a.mov_R_i(REG_SGDA, 0xFF); // from cycle 96 on, m = 0.49609375
    load_spinning(a);
    console_run_frame();
    std::vector<int16_t> samples = drain();
    ASSERT_GT(samples.size(), 10u);
    EXPECT_EQ(samples[0], 0);
    // 0.49609375 x 0.995^(i-1) x 26,000, truncated toward zero.
    const int16_t decay[9] = {12898, 12833, 12769, 12705, 12642, 12579, 12516, 12453, 12391};
    for (size_t i = 1; i < 10; i++)
        EXPECT_EQ(samples[i], decay[i - 1]) << i;
    EXPECT_EQ(console_counters.pcm_samples, 1u);
}

TEST_F(Sound, ChannelStartsOneSecondAfterResetAndMixesAtItsLevel)
{
    console_reset();
    console_set_audio_rate(51200);
    for (int i = 0; i < 16; i++)
        bus_write(REG_SG0W + i, 0xFF); // every sample 15
    bus_write(REG_SG0L, 31);
    bus_write(REG_SG0TH, 0);
    bus_write(REG_SG0TL, 48); // 96 cycles a sample
    bus_write(REG_SGC, 0x81);
    // Until the first step of one second (51,200 periods of 96 cycles) the channel
    // holds its reset sample 8, which is mixed although it is "stopped".
    std::vector<int16_t> samples;
    for (int i = 0; i < 51200 + 3; i++) {
        sound_step(96);
        if (i % 1000 == 0) {
            std::vector<int16_t> part = drain();
            samples.insert(samples.end(), part.begin(), part.end());
        }
    }
    std::vector<int16_t> part = drain();
    samples.insert(samples.end(), part.begin(), part.end());
    ASSERT_EQ(samples.size(), 51203u);
    EXPECT_EQ(samples[0], 433); // sample 8 at full level: 0.25 / 15 x 26,000
    EXPECT_EQ(samples[51198], 0);
    EXPECT_EQ(samples[51199], 6066); // the step to sample 15: (0.25 - 0.25 / 15) x 26,000
    EXPECT_EQ(samples[51200], 6036); // and 0.995 times that
    EXPECT_EQ(console_record.sg0_step, 96u);
    EXPECT_EQ(console_record.sg0_sample, 15);
}

TEST_F(Sound, ChannelPassesRestartsAndStops)
{
    console_reset();
    for (int i = 0; i < 16; i++)
        bus_write(REG_SG0W + i, (uint8_t)((2 * i + 1) << 4 | (2 * i) % 16));
    auto sample = [](int i) { return (uint8_t)(i % 16); };
    console_state &s = console_record;
    bus_write(REG_SG0TL, 1);
    bus_write(REG_SGC, 0x81);
    // Bring the channel to a pass boundary.
    s.sg0_cycles = s.sg0_step - 1;
    sound_step(1);
    EXPECT_EQ(s.sg0_step, 2u);
    EXPECT_EQ(s.sg0_index, 1);
    EXPECT_EQ(s.sg0_sample, sample(0));
    // Period 1: each sample lasts 2 cycles.
    sound_step(1);
    EXPECT_EQ(s.sg0_sample, sample(0));
    sound_step(1);
    EXPECT_EQ(s.sg0_sample, sample(1));
    EXPECT_EQ(s.sg0_index, 2);
    // A new period waits for the end of the pass.
    bus_write(REG_SG0TL, 5);
    sound_step(8);
    EXPECT_EQ(s.sg0_index, 6);
    EXPECT_EQ(s.sg0_sample, sample(5));
    EXPECT_EQ(s.sg0_step, 2u);
    // Disabled: the pass ends, the last sample stays, nothing restarts.
    bus_write(REG_SGC, 0x80);
    sound_step(2 * 26);
    EXPECT_EQ(s.sg0_index, 32);
    EXPECT_EQ(s.sg0_sample, sample(31));
    sound_step(2);
    EXPECT_EQ(s.sg0_step, 10u);
    EXPECT_EQ(s.sg0_index, 32);
    EXPECT_EQ(s.sg0_sample, sample(31));
    // Enabled again: the restart waits for the next step boundary.
    bus_write(REG_SGC, 0x81);
    sound_step(9);
    EXPECT_EQ(s.sg0_index, 32);
    sound_step(1);
    EXPECT_EQ(s.sg0_index, 1);
    EXPECT_EQ(s.sg0_sample, sample(0));
    // Channel 1 is driven by its own enable bit.
    EXPECT_EQ(s.sg1_index, 64);
}

TEST_F(Sound, ChannelWithoutPeriodKeepsItsOneSecondStep)
{
    console_reset();
    console_state &s = console_record;
    bus_write(REG_SGC, 0x83);
    s.sg1_index = 30;
    s.sg1_cycles = s.sg1_step - 1;
    sound_step(1);
    EXPECT_EQ(s.sg1_index, 31);
    s.sg1_cycles = s.sg1_step - 1;
    sound_step(1);
    EXPECT_EQ(s.sg1_index, 32);
    s.sg1_cycles = s.sg1_step - 1;
    sound_step(1);
    EXPECT_EQ(s.sg1_index, 32); // never restarts
    EXPECT_EQ(s.sg1_step, 4915200u);
}

TEST_F(Sound, NoiseShiftsAndIsHeardOnlyWhenEnabled)
{
    console_reset();
    console_set_audio_rate(51200);
    console_state &s = console_record;
    bus_write(REG_SG2L, 31);
    bus_write(REG_SGC, 0x84);
    // Period 0: not counted, silent.
    sound_step(96);
    EXPECT_EQ(s.noise_lfsr, 0x7FFF);
    EXPECT_EQ(s.sg2_cycles, 0u);
    bus_write(REG_SG2TL, 1); // a shift every 2 cycles
    sound_step(10);
    EXPECT_EQ(s.noise_lfsr, 0x03FF);
    sound_step(86);
    std::vector<int16_t> samples = drain();
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_EQ(samples[0], 0);
    uint16_t v = 0x7FFF;
    for (int i = 0; i < 48; i++)
        v = (uint16_t)(((((v >> 1) ^ v) & 1) << 14) | (v >> 1));
    EXPECT_EQ(s.noise_lfsr, v);

    // With the switch off the register still shifts but nothing is heard.
    console_reset();
    console_set_audio_rate(51200);
    console_set_noise_enabled(0);
    bus_write(REG_SG2L, 31);
    bus_write(REG_SG2TL, 1);
    bus_write(REG_SGC, 0x84);
    sound_step(96);
    EXPECT_EQ(s.noise_lfsr, v);
    samples = drain();
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_EQ(samples[0], 0);

    // Switched on, a whole sample period at +0.15 (lfsr bit 0 held at 1 by a period
    // longer than the sample).
    console_reset();
    console_set_audio_rate(51200);
    console_set_noise_enabled(1);
    bus_write(REG_SG2L, 31);
    bus_write(REG_SG2TH, 0x10);
    bus_write(REG_SGC, 0x84);
    sound_step(96);
    samples = drain();
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_EQ(samples[0], 3900);
}

TEST_F(Sound, NoiseOutputFollowsTheShiftRegister)
{
    // Period 48: one shift per 96-cycle sample, so each sample holds one LFSR state.
    console_reset();
    console_set_audio_rate(51200);
    bus_write(REG_SG2L, 31);
    bus_write(REG_SG2TL, 48);
    bus_write(REG_SGC, 0x84);
    for (int i = 0; i < 40; i++)
        sound_step(96);
    std::vector<int16_t> samples = drain();
    ASSERT_EQ(samples.size(), 40u);
    // +-0.15 by bit 0 of each state of the register from 0x7FFF on, through the filter.
    const int16_t want[40] = {3900,  3880,  3861,  3841,  3822,  3803,  3784,  3765,  3746,  3727,
                              3709,  3690,  3672,  3653,  -4164, -4143, -4122, -4102, -4081, -4061,
                              -4040, -4020, -4000, -3980, -3960, -3940, -3921, -3901, 3917,  -3901,
                              -3882, -3862, -3843, -3824, -3805, -3786, -3767, -3748, -3729, -3710};
    for (int i = 0; i < 40; i++)
        EXPECT_EQ(samples[i], want[i]) << i;
}

TEST_F(Sound, SecondSampleDueInOneStepIsZeroInput)
{
    // 1 MHz and 250 kHz: an 8-cycle step makes two samples; the second has no
    // cycles of its own and takes x = 0.
    console_set_cpu_clock(1000000);
    console_reset();
    console_set_audio_rate(250000);
    bus_write(REG_SGC, 0x88);
    bus_write(REG_SGDA, 0xFF);
    sound_step(8);
    std::vector<int16_t> samples = drain();
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_EQ(samples[0], 12898);
    EXPECT_EQ(samples[1], -64); // (0.995 - 1) x 0.49609375 x 26,000, truncated toward zero
}

TEST_F(Sound, FullRingDropsNewSamples)
{
    console_reset();
    console_set_audio_rate(51200);
    bus_write(REG_SGC, 0x88);
    bus_write(REG_SGDA, 0xC0);
    for (int i = 0; i < 40000; i++)
        sound_step(96);
    std::vector<int16_t> samples = drain();
    EXPECT_EQ(samples.size(), 32767u);
    sound_step(96);
    samples = drain();
    EXPECT_EQ(samples.size(), 1u);
}

TEST_F(Sound, ClippedAtTheSixteenBitRange)
{
    console_reset();
    console_set_audio_rate(51200);
    console_state &s = console_record;
    s.sg0l_copy = 31;
    s.sg1l_copy = 31;
    auto loudest = [&](bool high) {
        s.dac_level = high ? 0xFF : 0x00;
        s.sg0_sample = high ? 15 : 0;
        s.sg1_sample = high ? 15 : 0;
    };
    // Settle at the bottom until the filter has forgotten, then step to the top:
    // a step of almost 2 is beyond the 16-bit range.
    loudest(false);
    for (int i = 0; i < 5000; i++)
        sound_step(96);
    drain();
    loudest(true);
    sound_step(96);
    sound_step(96);
    std::vector<int16_t> samples = drain();
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_EQ(samples[0], 32767);
    EXPECT_EQ(samples[1], 32767);
    for (int i = 0; i < 5000; i++)
        sound_step(96);
    drain();
    loudest(false);
    sound_step(96);
    samples = drain();
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_EQ(samples[0], -32768);
    // Within range the value is truncated toward zero.
    for (int i = 0; i < 5000; i++)
        sound_step(96);
    drain();
    s.dac_level = 0x00;
    s.sg0_sample = 8;
    s.sg1_sample = 8;
    s.sg0l_copy = 0;
    s.sg1l_copy = 0;
    sound_step(96);
    samples = drain();
    ASSERT_EQ(samples.size(), 1u);
    // From -1 to -0.5: +0.5 (13,000), less what is left of the settling.
    EXPECT_EQ(samples[0], 12999);
}

TEST_F(Sound, ResetClearsTheResamplerFilter)
{
    console_reset();
    console_set_audio_rate(51200);
    bus_write(REG_SGC, 0x88);
    bus_write(REG_SGDA, 0xFF);
    for (int i = 0; i < 10; i++)
        sound_step(96);
    ASSERT_EQ(drain().size(), 10u);
    // The filter's memory of the loud level must not leak past the reset.
    console_reset();
    for (int i = 0; i < 3; i++)
        sound_step(96);
    std::vector<int16_t> samples = drain();
    ASSERT_EQ(samples.size(), 3u);
    for (int16_t s : samples)
        EXPECT_EQ(s, 0);
}

TEST_F(Sound, AudioRingWrapsAround)
{
    auto run = [&](size_t start) {
        console_reset();
        console_audio.read = console_audio.write = start;
        console_set_audio_rate(51200);
        bus_write(REG_SGC, 0x88);
        bus_write(REG_SGDA, 0xE0);
        for (int i = 0; i < 20; i++)
            sound_step(96);
        return drain();
    };
    std::vector<int16_t> plain = run(0);
    std::vector<int16_t> wrapped = run(CONSOLE_AUDIO_RING_SIZE - 7);
    ASSERT_EQ(plain.size(), 20u);
    EXPECT_EQ(wrapped, plain);
    EXPECT_EQ(console_audio.read, 13u);
}

TEST_F(Sound, ResamplerFollowsTheClockLive)
{
    console_reset();
    console_set_audio_rate(50000);
    console_set_cpu_clock(1000000); // one sample every 20 cycles
    for (int i = 0; i < 100; i++)
        sound_step(10);
    EXPECT_EQ(drain().size(), 50u);
    console_set_cpu_clock(CONSOLE_DEFAULT_CPU_CLOCK);
    for (int i = 0; i < 100; i++)
        sound_step(10);
    // The phase left from before counts on: 1,000 cycles at 50 kHz of 4.9152 MHz.
    EXPECT_EQ(drain().size(), 10u);
}

TEST_F(Sound, MixOfAllSourcesInItsOrder)
{
    struct Case {
        uint8_t sgc, dac, l0, s0, l1, s1, l2;
        uint16_t period2;
        uint16_t lfsr;
        int noise_switch;
        int16_t sample; // the first sample: the step's mix whole through the filter, x 26,000
    };
    const Case cases[] = {
        {0x00, 0x90, 31, 15, 16, 3, 0, 0, 0x7FFF, 1, 6112}, // channels mix even when off
        {0x83, 0x00, 7, 0, 29, 12, 31, 0, 0x7FFF, 1, -10819}, // noise without a period is silent
        {0x84, 0x80, 0, 8, 0, 8, 20, 0x1000, 0x7FFF, 1, 2516},
        {0x84, 0x80, 0, 8, 0, 8, 20, 0x1000, 0x7FFE, 1, -2516},
        {0x87, 0xC3, 13, 4, 22, 11, 9, 0x1000, 0x2AAA, 1, 6553},
        {0x84, 0x80, 0, 8, 0, 8, 20, 0x1000, 0x7FFF, 0, 0}, // switched off
        {0x04, 0x80, 0, 8, 0, 8, 20, 0x1000, 0x7FFF, 1, 0}, // sound off
        {0xFF, 0x3A, 0x3F, 1, 0xE5, 14, 0xFF, 0x1000, 0x0001, 1, -7934}, // levels use bits 4-0
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "SGC " << std::hex << (int)c.sgc << " DAC " << (int)c.dac << " LFSR "
                                        << c.lfsr);
        console_reset();
        console_set_audio_rate(51200);
        console_set_noise_enabled(c.noise_switch);
        console_state &s = console_record;
        s.sgc_copy = c.sgc;
        s.dac_level = c.dac;
        s.sg0l_copy = c.l0;
        s.sg0_sample = c.s0;
        s.sg1l_copy = c.l1;
        s.sg1_sample = c.s1;
        s.sg2l_copy = c.l2;
        s.sg2_period = c.period2; // 8,192 cycles a shift: none within the sample
        s.noise_lfsr = c.lfsr;
        sound_step(96);
        std::vector<int16_t> samples = drain();
        ASSERT_EQ(samples.size(), 1u);
        EXPECT_EQ(samples[0], c.sample);
        EXPECT_EQ(s.noise_lfsr, c.lfsr);
    }
    console_set_noise_enabled(1);
}

TEST_F(Sound, DacFollowsSgdaOnlyInDacMode)
{
    struct {
        uint8_t sgc;
        bool taken;
    } cases[] = {
        {0x88, true},  {0xF8, true},  {0x98, true},  {0x08, false}, {0x80, false},
        {0x89, false}, {0x8A, false}, {0x8C, false}, {0x8F, false},
    };
    console_reset();
    uint32_t taken = 0;
    for (auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "SGC " << std::hex << (int)c.sgc);
        console_record.dac_level = 0x80;
        bus_write(REG_SGC, c.sgc);
        bus_write(REG_SGDA, 0x11);
        // The level joins the sound's queue; the record has it once the sound caught up.
        sound_flush();
        EXPECT_EQ(console_record.sgda_copy, 0x11);
        EXPECT_EQ(reg(REG_SGDA), 0x11);
        EXPECT_EQ(console_record.dac_level, c.taken ? 0x11 : 0x80);
        taken += c.taken;
        EXPECT_EQ(console_counters.pcm_samples, taken);
        bus_write(REG_SGDA, 0x00); // keeps sgda_copy honest for the next case
        sound_flush();
        taken += c.taken;
    }
}

TEST_F(Sound, ChannelOneRestartsOnItsOwnEnableBit)
{
    console_reset();
    console_state &s = console_record;
    for (int i = 0; i < 16; i++)
        bus_write(REG_SG1W + i, (uint8_t)(0x10 * (15 - i) + i));
    bus_write(REG_SG1TL, 1);
    bus_write(REG_SGC, 0x81); // channel 0 only
    s.sg1_cycles = s.sg1_step - 1;
    sound_step(1);
    EXPECT_EQ(s.sg1_step, 2u);
    EXPECT_EQ(s.sg1_index, 64); // not restarted
    EXPECT_EQ(s.sg1_sample, 8);
    bus_write(REG_SGC, 0x82);
    sound_step(1);
    EXPECT_EQ(s.sg1_index, 64);
    sound_step(1);
    EXPECT_EQ(s.sg1_index, 1);
    EXPECT_EQ(s.sg1_sample, 0); // sample 0: low nibble of byte 0
    sound_step(2);
    EXPECT_EQ(s.sg1_sample, 15); // sample 1: high nibble of byte 0
    sound_step(2);
    EXPECT_EQ(s.sg1_sample, 1); // sample 2: low nibble of byte 1
    // Sound off (bit 7 clear) does not restart either.
    bus_write(REG_SGC, 0x02);
    sound_step(2 * 29);
    EXPECT_EQ(s.sg1_index, 32);
    sound_step(4);
    EXPECT_EQ(s.sg1_index, 32);
}

TEST_F(Sound, QueuedStepsSoundAsTheSameStepsOneByOne)
{
    // Both channels passing and restarting and the noise shifting every few cycles,
    // under uneven steps (now and then a long halt): run through the frame runner's
    // queue, flushed at odd moments, and one step at a time, the samples and everything
    // the sound keeps must come out the same, at whole and fractional output rates.
    auto run = [this](double rate, bool queued) {
        console_reset();
        console_set_audio_rate(rate);
        for (int i = 0; i < 16; i++) {
            bus_write((uint16_t)(REG_SG0W + i), (uint8_t)(0x1E * i + 3));
            bus_write((uint16_t)(REG_SG1W + i), (uint8_t)(0x59 * i));
        }
        bus_write(REG_SG0TL, 3);
        bus_write(REG_SG1TL, 11);
        bus_write(REG_SG2TL, 5);
        bus_write(REG_SG0L, 0x1F);
        bus_write(REG_SG1L, 0x0D);
        bus_write(REG_SG2L, 0x17);
        bus_write(REG_SGC, 0x87);
        console_record.sg0_step = 40;
        console_record.sg1_step = 170;
        kept k;
        uint32_t seed = 7;
        for (int i = 0; i < 40000; i++) {
            seed = seed * 1664525u + 1013904223u;
            uint32_t n = (seed >> 24) % 3 == 0 ? 1 + (seed >> 12) % 24 : 2 + (seed >> 16) % 6;
            if ((seed >> 8) % 997 == 0)
                n = 300 + (seed >> 4) % 5000;
            if (queued) {
                sound_queue_step(n);
                if ((seed >> 10) % 389 == 0)
                    sound_flush();
            } else {
                sound_step(n);
            }
            if (i % 1000 == 999)
                gather(k);
        }
        finish(k);
        return k;
    };
    for (double rate : {48000.0, 51200.0, 44100.5, 250000.0, 1001.0}) {
        SCOPED_TRACE(testing::Message() << "rate " << rate);
        expect_same(run(rate, true), run(rate, false));
    }
}

TEST_F(Sound, DacLevelsQueuedAmongStepsSoundAsWrittenBetweenThem)
{
    // A DAC write in the middle of a batch joins the queue instead of running it first:
    // the samples and everything the sound keeps must come out as when every write
    // comes after the steps before it have sounded, at whole and fractional rates, with
    // the queue nearly full at some writes.
    // The queued run fills the queue to one short of full now and then; the other run
    // runs the same steps.
    std::vector<unsigned> fills;
    auto run = [this, &fills](double rate, bool queued, uint8_t level) {
        console_reset();
        console_set_audio_rate(rate);
        bus_write(REG_SG0L, level); // the wave terms still count in DAC mode
        bus_write(REG_SG1L, (uint8_t)(level / 3));
        bus_write(REG_SGC, 0x88);
        kept k;
        uint32_t seed = 11;
        for (int i = 0; i < 30000; i++) {
            seed = seed * 1664525u + 1013904223u;
            const uint32_t n = 2 + (seed >> 16) % 9;
            if (queued) {
                sound_queue_step(n);
                if (i % 4100 == 4095) {
                    fills.push_back(SOUND_QUEUE_SIZE - 1 - sound_queue.count);
                    for (unsigned f = 0; f < fills.back(); f++)
                        sound_queue_step(2);
                }
            } else {
                sound_step(n);
                if (i % 4100 == 4095)
                    for (unsigned f = 0; f < fills[i / 4100]; f++)
                        sound_step(2);
            }
            if ((seed >> 9) % 7 == 0) {
                const uint8_t level = (uint8_t)(seed >> 3);
                if (queued) {
                    sound_write(REG_SGDA, level);
                } else {
                    sound_flush();
                    console_record.sgda_copy = level;
                    console_record.dac_level = level;
                }
            }
            if (i % 1000 == 999)
                gather(k);
        }
        finish(k);
        return k;
    };
    // With both wave levels at 0 the mix is the DAC's term alone, and the quiet steps
    // are added at once.
    for (uint8_t level : {0x13, 0x00})
        for (double rate : {48000.0, 44100.5}) {
            SCOPED_TRACE(testing::Message() << "rate " << rate << " level " << (int)level);
            fills.clear();
            const kept queued = run(rate, true, level);
            expect_same(queued, run(rate, false, level));
        }
}

TEST_F(Sound, DacWritesInsideRunsSoundAsTheyDoStepByStep)
{
    // A program writing SGDA every few steps and its wave level now and then (which
    // runs the queued steps, levels noted among them): in frames the writes fall inside
    // the CPU's runs, among steps the sync point has not taken yet; step by step each
    // write starts a run of its own. Both must sound the same, at whole and fractional
    // rates, with the mix the DAC's alone and not.
    for (int level : {0, 9})
        for (double rate : {48000.0, 44100.5}) {
            SCOPED_TRACE(testing::Message() << "rate " << rate << " level " << level);
            auto start = [&] {
                sm85::Asm a = firmware();
                a.mov_R_i(REG_SGC, 0x88);
                a.mov_R_i(REG_SG0L, level);
                a.label("loop");
                a.add_R_i(0x91, 37);
                a.mov_R_R(REG_SGDA, 0x91);
                a.inc_R(0x90);
                a.mov_R_R(0x92, 0x90);
                a.and_R_i(0x92, 3);
                a.br(sm85::cc::nz, "loop");
                a.mov_R_R(REG_SGDA, 0x90); // the level written just before a sync
                a.mov_R_i(REG_SG0L, level);
                a.br("loop");
                load_spinning(a);
                console_set_audio_rate(rate);
                console_reset_stats();
            };
            start();
            kept frames;
            while (console_counters.cycles < 200000) {
                console_run_frame();
                gather(frames);
            }
            finish(frames);
            const uint64_t cycles = console_counters.cycles;
            const uint32_t writes = console_counters.pcm_samples;
            start();
            kept steps;
            while (console_counters.cycles < cycles) {
                step();
                if (console_counters.cycles % 4096 < 8)
                    gather(steps);
            }
            gather(steps);
            finish(steps);
            EXPECT_GT(writes, 5000u);
            EXPECT_EQ(console_counters.pcm_samples, writes);
            expect_same(frames, steps);
        }
}

TEST_F(Sound, UnreadAudioLeavesTheSameStateAndAnEmptyRing)
{
    // Both channels passing and restarting and the noise shifting, for a few frames,
    // once with the audio read and once without: the generators must end up the same.
    auto run = [this](int wanted) {
        console_init();
        console_set_audio_wanted(wanted);
        sm85::Asm a = firmware();
        a.mov_R_i(REG_SG0TL, 3);
        a.mov_R_i(REG_SG1TL, 7);
        a.mov_R_i(REG_SG2TL, 5);
        a.mov_R_i(REG_SGC, 0x87);
        load_spinning(a);
        for (int i = 0; i < 16; i++)
            bus_write((uint16_t)(REG_SG0W + i), (uint8_t)(0x1E * i));
        console_record.sg0_step = 100;
        console_record.sg1_step = 333;
        for (int f = 0; f < 3; f++)
            console_run_frame();
        sound_step(17);
        std::vector<uint8_t> image(savestate_size());
        EXPECT_EQ(savestate_write(image.data(), image.size()), 0);
        return std::make_pair(image, drain().size());
    };
    auto heard = run(1);
    auto unheard = run(0);
    EXPECT_GT(heard.second, 1000u);
    EXPECT_EQ(unheard.second, 0u);
    EXPECT_TRUE(heard.first == unheard.first);
    EXPECT_NE(console_record.sg0_index, 64);
    EXPECT_NE(console_record.noise_lfsr, 0x7FFF);
    console_set_audio_wanted(1);
}

} // namespace
