// Sound: the wavetable channels, noise, DAC, mix and resampler, bit for bit.
//
// At the default clock and an output rate of 51,200 Hz one sample is due every 96
// cycles exactly, which lets the tests line generator changes up with sample periods.
#include <cmath>

#include "console_fixture.h"

using namespace console_test;

namespace {

class Sound : public ConsoleTest {};

TEST_F(Sound, SilenceAfterResetIsZerosAtTheAudioRate) {
    sm85::Asm a = firmware();
    load_spinning(a);
    console_run_frame();
    std::vector<int16_t> samples = drain();
    EXPECT_EQ(samples.size(), (size_t)(console_counters.cycles * 48000 / 4915200));
    for (int16_t s : samples) ASSERT_EQ(s, 0);

    console_set_audio_rate(8000);
    console_run_frame();
    samples = drain();
    EXPECT_NEAR((double)samples.size(), console_record.cycles_per_frame / 614.4, 1.0);
}

TEST_F(Sound, DacStepThroughTheFilter) {
    console_set_audio_rate(51200);
    sm85::Asm a = firmware();
    a.mov_R_i(REG_SGC, 0x88);          // 6 cycles
    for (int i = 0; i < 15; i++) a.mov_R_i(0x90, 0);  // 90 cycles: the first sample is silence
    a.mov_R_i(REG_SGDA, 0xFF);         // from cycle 96 on, m = 0.49609375
    load_spinning(a);
    console_run_frame();
    std::vector<int16_t> samples = drain();
    ASSERT_GT(samples.size(), 10u);
    EXPECT_EQ(samples[0], 0);
    EXPECT_EQ(samples[1], 12898);
    EXPECT_EQ(samples[2], 12833);
    double y = 0.49609375;
    for (size_t i = 1; i < 10; i++) {
        EXPECT_EQ(samples[i], (int16_t)(y * 26000.0)) << i;
        y = 0.995 * y;
    }
    EXPECT_EQ(console_counters.pcm_samples, 1u);
}

TEST_F(Sound, ChannelStartsOneSecondAfterResetAndMixesAtItsLevel) {
    console_reset();
    console_set_audio_rate(51200);
    for (int i = 0; i < 16; i++) bus_write(REG_SG0W + i, 0xFF);  // every sample 15
    bus_write(REG_SG0L, 31);
    bus_write(REG_SG0TH, 0);
    bus_write(REG_SG0TL, 48);  // 96 cycles a sample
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
    double before = 1.0 * ((8 - 7.5) / 7.5) * 0.25;
    EXPECT_EQ(samples[0], (int16_t)(before * 26000.0));  // 433
    EXPECT_EQ(samples[51198], 0);
    double y = 0.25 - before;  // the step to sample 15 at full level
    EXPECT_EQ(samples[51199], (int16_t)(y * 26000.0));  // 6066
    EXPECT_EQ(samples[51199], 6066);
    EXPECT_EQ(samples[51200], (int16_t)(0.995 * y * 26000.0));
    EXPECT_EQ(console_record.sg0_step, 96u);
    EXPECT_EQ(console_record.sg0_sample, 15);
}

TEST_F(Sound, ChannelPassesRestartsAndStops) {
    console_reset();
    for (int i = 0; i < 16; i++) bus_write(REG_SG0W + i, (uint8_t)((2 * i + 1) << 4 | (2 * i) % 16));
    auto sample = [](int i) { return (uint8_t)(i % 16); };
    console_state& s = console_record;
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

TEST_F(Sound, ChannelWithoutPeriodKeepsItsOneSecondStep) {
    console_reset();
    console_state& s = console_record;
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
    EXPECT_EQ(s.sg1_index, 32);  // never restarts
    EXPECT_EQ(s.sg1_step, 4915200u);
}

TEST_F(Sound, NoiseShiftsAndIsHeardOnlyWhenEnabled) {
    console_reset();
    console_set_audio_rate(51200);
    console_state& s = console_record;
    bus_write(REG_SG2L, 31);
    bus_write(REG_SGC, 0x84);
    // Period 0: not counted, silent.
    sound_step(96);
    EXPECT_EQ(s.noise_lfsr, 0x7FFF);
    EXPECT_EQ(s.sg2_cycles, 0u);
    bus_write(REG_SG2TL, 1);  // a shift every 2 cycles
    sound_step(10);
    EXPECT_EQ(s.noise_lfsr, 0x03FF);
    sound_step(86);
    std::vector<int16_t> samples = drain();
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_EQ(samples[0], 0);
    uint16_t v = 0x7FFF;
    for (int i = 0; i < 48; i++) v = (uint16_t)(((((v >> 1) ^ v) & 1) << 14) | (v >> 1));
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

TEST_F(Sound, NoiseOutputFollowsTheShiftRegister) {
    // Period 48: one shift per 96-cycle sample, so each sample holds one LFSR state.
    console_reset();
    console_set_audio_rate(51200);
    bus_write(REG_SG2L, 31);
    bus_write(REG_SG2TL, 48);
    bus_write(REG_SGC, 0x84);
    for (int i = 0; i < 40; i++) sound_step(96);
    std::vector<int16_t> samples = drain();
    ASSERT_EQ(samples.size(), 40u);
    uint16_t v = 0x7FFF;
    double y = 0, x_prev = 0;
    int negative = 0;
    for (int i = 0; i < 40; i++) {
        v = (uint16_t)(((((v >> 1) ^ v) & 1) << 14) | (v >> 1));
        double x = (v & 1) ? 0.15 : -0.15;
        y = 0.995 * y + (x - x_prev);
        x_prev = x;
        negative += x < 0;
        EXPECT_EQ(samples[i], (int16_t)(y * 26000.0)) << i;
    }
    EXPECT_GT(negative, 5);  // the register's bit 0 did change
}

TEST_F(Sound, SecondSampleDueInOneStepIsZeroInput) {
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
    EXPECT_EQ(samples[1], -64);  // (0.995 - 1) x 0.49609375 x 26,000, truncated toward zero
}

TEST_F(Sound, FullRingDropsNewSamples) {
    console_reset();
    console_set_audio_rate(51200);
    bus_write(REG_SGC, 0x88);
    bus_write(REG_SGDA, 0xC0);
    for (int i = 0; i < 40000; i++) sound_step(96);
    std::vector<int16_t> samples = drain();
    EXPECT_EQ(samples.size(), 32767u);
    sound_step(96);
    samples = drain();
    EXPECT_EQ(samples.size(), 1u);
}

TEST_F(Sound, ClippedAtTheSixteenBitRange) {
    console_reset();
    console_set_audio_rate(51200);
    console_state& s = console_record;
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
    for (int i = 0; i < 5000; i++) sound_step(96);
    drain();
    loudest(true);
    sound_step(96);
    sound_step(96);
    std::vector<int16_t> samples = drain();
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_EQ(samples[0], 32767);
    EXPECT_EQ(samples[1], 32767);
    for (int i = 0; i < 5000; i++) sound_step(96);
    drain();
    loudest(false);
    sound_step(96);
    samples = drain();
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_EQ(samples[0], -32768);
    // Within range the value is truncated toward zero.
    for (int i = 0; i < 5000; i++) sound_step(96);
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

}  // namespace
