// Sound: two wavetable channels, a noise generator and a DAC, mixed after every CPU
// step and resampled to the output rate through a DC-blocking filter.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "core/console_internal.h"

// Sample i of a channel's 32 four-bit samples: low nibble first.
static inline uint8_t wave_sample(const uint8_t *wave, unsigned i)
{
    uint8_t b = wave[i >> 1];
    return (i & 1) ? (uint8_t)(b >> 4) : (uint8_t)(b & 0x0F);
}

// Returns true when a step boundary passed (the current sample may have changed).
static inline bool channel_step(uint32_t n, int k, uint32_t &cycles, uint32_t &step, uint16_t period, uint8_t &index,
                                uint8_t &sample, const uint8_t *wave)
{
    cycles += n;
    if (step == 0 || cycles < step)
        return false;
    if (period == 0) {
        // Without a period the step is never reloaded and the waveform never restarts.
        while (cycles >= step) {
            cycles -= step;
            if (index < 32)
                sample = wave_sample(wave, index++);
        }
        return true;
    }
    while (cycles >= step) {
        cycles -= step;
        if (index < 32) {
            sample = wave_sample(wave, index++);
        } else {
            // A new period only takes effect between passes.
            step = 2u * period;
            uint8_t sgc = console_record.sgc_copy;
            if ((sgc & 0x80) && (sgc & (1u << k))) {
                sample = wave_sample(wave, 0);
                index = 1;
            }
        }
    }
    return true;
}

// The mix depends on a handful of small values that rarely change between steps;
// it is recomputed only when they do, so the divisions stay out of most steps. The
// key holds the raw bytes the mix reads (the four register copies SGC, SG0L, SG1L
// and SG2L, both current samples, the DAC level and the noise bit, the noise period
// being set and the noise switch), loaded a few bytes at a time from the record; a
// change in a bit the mix ignores only costs a recomputation with the same result.
static uint64_t mix_key = ~0ull;
static double mix_value;

// The terms of the mix for every input, each computed once with the expression the mix
// would use, so a lookup gives the same double.
static const struct mix_term_tables {
    double dac[256];
    double wave[32][16];
    double noise[32];
    mix_term_tables()
    {
        for (int v = 0; v < 256; v++)
            dac[v] = (v - 128) * 0.0078125 * 0.5;
        for (int l = 0; l < 32; l++)
            for (int x = 0; x < 16; x++)
                wave[l][x] = l / 31.0 * ((x - 7.5) / 7.5) * 0.25;
        for (int l = 0; l < 32; l++)
            noise[l] = 0.15 * l / 31;
    }
} mix_terms;

static inline double wave_term(uint8_t level, uint8_t sample)
{
    // Samples are four bits; anything else (a record written from outside) is computed.
    if (sample < 16)
        return mix_terms.wave[level & 31][sample];
    return (level & 31) / 31.0 * ((sample - 7.5) / 7.5) * 0.25;
}

static inline double mix(const console_state &s)
{
    static_assert(offsetof(console_state, sg0l_copy) == offsetof(console_state, sgc_copy) + 1);
    static_assert(offsetof(console_state, sg1l_copy) == offsetof(console_state, sgc_copy) + 2);
    static_assert(offsetof(console_state, sg2l_copy) == offsetof(console_state, sgc_copy) + 3);
    static_assert(offsetof(console_state, sg1_sample) == offsetof(console_state, sg0_sample) + 1);
    static_assert(offsetof(console_state, dac_level) == offsetof(console_state, noise_lfsr) + 2);
    uint32_t copies, lfsr_dac;
    uint16_t samples;
    memcpy(&copies, &s.sgc_copy, 4);
    memcpy(&samples, &s.sg0_sample, 2);
    memcpy(&lfsr_dac, &s.noise_lfsr, 4);
    // Bits 51-55 stay 0, so no key equals the "nothing cached" value.
    uint64_t key = (uint64_t)copies | (uint64_t)samples << 32 | (uint64_t)(lfsr_dac & 1) << 48 |
                   (uint64_t)(s.sg2_period != 0) << 49 | (uint64_t)(console_outside.noise_enabled != 0) << 50 |
                   (uint64_t)(lfsr_dac & 0x00FF0000u) << 40;
    if (key == mix_key)
        return mix_value;
    bool noise = console_outside.noise_enabled && (s.sgc_copy & 0x84) == 0x84 && s.sg2_period != 0;
    // The order of the additions is fixed: the output is compared bit for bit.
    double d = mix_terms.dac[s.dac_level];
    double a = wave_term(s.sg0l_copy, s.sg0_sample);
    double m = d + a;
    double b = wave_term(s.sg1l_copy, s.sg1_sample);
    m = m + b;
    if (noise) {
        double amount = mix_terms.noise[s.sg2l_copy & 31];
        m = (s.noise_lfsr & 1) ? m + amount : m - amount;
    }
    mix_key = key;
    mix_value = m;
    return m;
}

console_sound_queue sound_queue;

// A steps array entry with this bit set is no step but a new DAC level (its low byte)
// from there on: a batch puts one in place of the step that a DAC level noted in the
// queue comes before (sound_queue.dac_levels) while it runs up to it, and the step
// back after. Steps are far shorter, and the cycles to a batch's next event are far
// fewer, than 2^31, so the quiet steps stop at it like at an event.
static constexpr uint32_t DAC_LEVEL_ENTRY = 0x80000000u;

// The DAC levels noted among a batch's steps (see console_sound_queue), in order.
struct dac_levels_noted {
    const uint32_t *next, *end;
    // The position of the next one's step, at most the count of steps.
    inline unsigned next_at(unsigned count) const
    {
        const unsigned at = *next >> 8;
        return at < count ? at : count;
    }
};

// Advances the noise generator by n cycles; true when its register shifted.
static inline bool noise_run(console_state &s, uint32_t n)
{
    if (s.sg2_period == 0)
        return false;
    bool shifted = false;
    uint32_t noise_step = 2u * s.sg2_period;
    s.sg2_cycles += n;
    while (s.sg2_cycles >= noise_step) {
        s.sg2_cycles -= noise_step;
        uint16_t v = s.noise_lfsr;
        s.noise_lfsr = (uint16_t)(((((v >> 1) ^ v) & 1) << 14) | (v >> 1));
        shifted = true;
    }
    return shifted;
}

// Advances the generators by n cycles; true when the noise register shifted.
static inline bool generators_step(console_state &s, uint32_t n)
{
    bool changed = channel_step(n, 0, s.sg0_cycles, s.sg0_step, s.sg0_period, s.sg0_index, s.sg0_sample, s.wave0);
    changed |= channel_step(n, 1, s.sg1_cycles, s.sg1_step, s.sg1_period, s.sg1_index, s.sg1_sample, s.wave1);
    changed |= noise_run(s, n);
    return changed;
}

// Cycles the generators may run before one of them reaches a boundary (a channel's
// next sample or pass, a noise shift); until then advancing them only adds to their
// counts, whether in one go or step by step.
static inline uint32_t generators_quiet(const console_state &s)
{
    uint32_t q = 0xFFFFFFFFu;
    if (s.sg0_step != 0)
        q = s.sg0_cycles < s.sg0_step ? s.sg0_step - s.sg0_cycles : 0;
    if (s.sg1_step != 0) {
        uint32_t d = s.sg1_cycles < s.sg1_step ? s.sg1_step - s.sg1_cycles : 0;
        if (d < q)
            q = d;
    }
    if (s.sg2_period != 0) {
        uint32_t noise_step = 2u * s.sg2_period;
        uint32_t d = s.sg2_cycles < noise_step ? noise_step - s.sg2_cycles : 0;
        if (d < q)
            q = d;
    }
    return q;
}

// One output sample from the resampler's running sums: averaged, DC-blocked, scaled.
struct resampler {
    double sum, y_previous, x_previous;
    uint32_t counted;
    size_t write, read;
    inline void emit(console_audio_block &au)
    {
        output(au, sum, counted);
        sum = 0.0;
        counted = 0;
    }
    // The sample of the given running sums.
    inline void output(console_audio_block &au, double of_sum, uint32_t of_counted)
    {
        double x = of_counted > 0 ? of_sum / of_counted : 0.0;
        double y = 0.995 * y_previous + (x - x_previous);
        size_t next = (write + 1) % CONSOLE_AUDIO_RING_SIZE;
        if (next != read) {
            au.ring[write] = clamped(y * 26000.0);
            write = next;
        }
        y_previous = y;
        x_previous = x;
    }
    static inline int16_t clamped(double scaled)
    {
        if (scaled >= 32767.0)
            return 32767;
        if (scaled <= -32768.0)
            return -32768;
        return (int16_t)scaled;
    }
};

// The running sums of the samples due in a batch, turned into samples together later
// (the same arithmetic in the same order), which keeps the division and the filter
// off the path of the steps' additions.
struct due_outputs {
    enum { SIZE = 64 };
    double sum[SIZE];
    uint32_t counted[SIZE];
    unsigned count = 0;
    inline void output_all(resampler &r, console_audio_block &au)
    {
        for (unsigned i = 0; i < count; i++)
            r.output(au, sum[i], counted[i]);
        count = 0;
    }
    inline void add(resampler &r, console_audio_block &au)
    {
        sum[count] = r.sum;
        counted[count] = r.counted;
        r.sum = 0.0;
        r.counted = 0;
        if (__builtin_expect(++count == SIZE, 0))
            output_all(r, au);
    }
};

// Cycles a generator may run before its next boundary (a channel's next sample or
// pass, a noise shift): 0 when one is due already, NEVER when it has none.
static constexpr uint64_t NEVER = ~0ull;

static inline uint64_t channel_due(uint32_t cycles, uint32_t step)
{
    if (step == 0)
        return NEVER;
    return cycles < step ? step - cycles : 0;
}

static inline uint64_t noise_due(const console_state &s)
{
    if (s.sg2_period == 0)
        return NEVER;
    uint32_t noise_step = 2u * s.sg2_period;
    return s.sg2_cycles < noise_step ? noise_step - s.sg2_cycles : 0;
}

// What the mix reads that cannot change during a batch of steps (the registers and the
// noise switch change only through writes, which run the batch first), the DAC's term
// (which changes at the batch's level entries), and the terms that change with the
// generators, each taken as mix() takes it.
struct mix_parts {
    double dac;
    const double *row0, *row1; // the wave terms of each channel's level
    uint8_t level0, level1;
    bool noise;
    double amount[2]; // the noise term by the shift register's bit: x - a is x + (-a)
    double wave0, wave1;
    explicit mix_parts(const console_state &s)
        : dac(mix_terms.dac[s.dac_level])
        , row0(mix_terms.wave[s.sg0l_copy & 31])
        , row1(mix_terms.wave[s.sg1l_copy & 31])
        , level0(s.sg0l_copy)
        , level1(s.sg1l_copy)
        , noise(console_outside.noise_enabled && (s.sgc_copy & 0x84) == 0x84 && s.sg2_period != 0)
        , amount{-mix_terms.noise[s.sg2l_copy & 31], mix_terms.noise[s.sg2l_copy & 31]}
        , wave0(term0(s.sg0_sample))
        , wave1(term1(s.sg1_sample))
    { }
    // Whether the wave and noise terms are all zero (their levels are 0), so the mix is
    // the DAC's term.
    inline bool dac_alone() const { return (level0 & 31) == 0 && (level1 & 31) == 0 && (!noise || amount[1] == 0.0); }
    inline double term0(uint8_t sample) const { return sample < 16 ? row0[sample] : wave_term(level0, sample); }
    inline double term1(uint8_t sample) const { return sample < 16 ? row1[sample] : wave_term(level1, sample); }
    // The mix, with the additions in mix()'s order.
    inline double sum(uint16_t lfsr) const
    {
        double m = dac + wave0;
        m = m + wave1;
        if (noise)
            m = m + amount[lfsr & 1];
        return m;
    }
};

// Whether v is a whole number of 1/256ths below limit of them in size. A mix of the DAC
// alone (the wave levels at 0, no noise: DAC playback, or silence) is one.
static inline bool in_256ths(double v, double limit)
{
    const double t = v * 256.0;
    return t < limit && t > -limit && (double)(int64_t)t == t;
}

// With the mix m and the sum whole numbers of 1/256ths, small enough (m at most 128 of
// them, the sum below 2^40 of them when a batch begins, and a batch's steps far fewer
// than 2^43 cycles), every product m x n and every partial sum is a whole number of
// 1/256ths below 2^53 of them: a double holds each exactly, so every addition is exact,
// and the sum of the steps' products in any order is m times their cycles, added at
// once. The steps need not be added one by one.
static constexpr double EXACT_SUM_LIMIT = 1099511627776.0; // 2^40

static inline bool exact_sum(double sum)
{
    return sum == 0.0 || in_256ths(sum, EXACT_SUM_LIMIT);
}

// The steps given to run_steps are followed by this mark. Cycles are gathered in 32
// bits with budgets of at most BUDGET_MAX: a sum short of one plus the mark, or plus a
// DAC level entry, neither wraps nor stays short, so the quiet steps stop there
// without a test of their own.
static constexpr uint32_t STEPS_END = 0xC0000000u;
static constexpr uint32_t BUDGET_MAX = 0x40000000u;
static_assert((STEPS_END & DAC_LEVEL_ENTRY) && (uint64_t)STEPS_END + (BUDGET_MAX - 1) < (1ull << 32) &&
              (uint64_t)DAC_LEVEL_ENTRY + 0xFF + (BUDGET_MAX - 1) < (1ull << 32) && DAC_LEVEL_ENTRY >= BUDGET_MAX);

// The quiet scans below: the steps' cycles summed on past the stop
// and taken back, one addition and one test a step, four steps a pass; with Add, m x n
// added to the sum for each step short of the budget. Returns the step that reaches it.
template <bool Add>
static inline const uint32_t *quiet_scan(const uint32_t *p, uint32_t &gathered, uint32_t budget, double m,
                                         double &added)
{
    for (;; p += 4) {
        unsigned i = 0;
        while (i < 4 && (gathered += p[i]) < budget) {
            if (Add)
                added += m * p[i];
            i++;
        }
        if (i < 4)
            return p + i;
    }
}

// The cycles of the steps from step on while their sum stays short of the budget (at
// most BUDGET_MAX); step is left at the first step that reaches it.
static inline uint32_t quiet_cycles(const uint32_t *&step, uint32_t budget)
{
    const uint32_t *p = step;
    uint32_t gathered = 0;
    double none = 0.0;
    p = quiet_scan<false>(p, gathered, budget, 0.0, none);
    step = p;
    return gathered - *p;
}

// The same, adding m x n to the sum for each step one by one.
static inline uint32_t quiet_steps_added(const uint32_t *&step, uint32_t budget, double m, double &sum)
{
    const uint32_t *p = step;
    uint32_t gathered = 0;
    double added = sum;
    p = quiet_scan<true>(p, gathered, budget, m, added);
    sum = added;
    step = p;
    return gathered - *p;
}

// Runs the given steps one after another, each exactly as a single sound step: the
// generators advance, the mix is taken, and the resampler adds m x n in the same order
// of operations. Only the bookkeeping differs. Each generator moves only in the step
// that reaches its next boundary (with the cycles gathered since: a generator run in
// one go or step by step ends the same), and the mix is taken again only then. With a
// whole output rate the resampler's phase is an integer, which holds exactly the values
// the double would, and the steps between two events (a generator boundary or an
// output sample) only add to the sum: their cycles go to the counts at once. rate_i is
// the whole output rate, per_rate its reciprocal. steps[count] is STEPS_END; the DAC
// levels noted among the steps take their place one at a time (the steps are left as
// they were). Made for the cases run_steps picks: EXACT when the batch begins with an
// exact mix and sum (see EXACT_SUM_LIMIT), SMALL when the clock is below BUDGET_MAX and
// the rate below 2^32 and not 0.
template <bool EXACT, bool SMALL>
static void run_steps_whole(uint32_t *steps, unsigned count, dac_levels_noted dac, const uint64_t rate_i,
                            const double per_rate)
{
    console_state &s = console_record;
    console_audio_block &au = console_audio;
    const uint64_t clock_hz = console_outside.cpu_clock_hz;
    resampler r = {au.sum, au.y_previous, au.x_previous, au.counted, au.write, au.read};
    mix_parts parts(s);
    double m = parts.sum(s.noise_lfsr);
    uint64_t phase = (uint64_t)(int64_t)au.phase;
    // Cycles from now until the phase reaches the clock (an output sample). Below 2^32
    // the reciprocal's quotient is off from the true one by less than 1 / rate, which
    // leaves its floor at most one short of the ceiling wanted; larger values divide.
    const auto small_cycles_to_emit = [&]() -> uint64_t {
        const uint64_t short_of = clock_hz - phase;
        uint64_t c = (uint64_t)(int64_t)((double)(int64_t)short_of * per_rate);
        return c + (c * rate_i < short_of);
    };
    auto cycles_to_emit = [&]() -> uint64_t {
        if (phase >= clock_hz)
            return 0;
        if (SMALL)
            return small_cycles_to_emit();
        if (rate_i == 0)
            return NEVER;
        if (clock_hz < (1ull << 32) && rate_i < (1ull << 32))
            return small_cycles_to_emit();
        return (clock_hz - phase + rate_i - 1) / rate_i;
    };
    uint64_t to_emit = cycles_to_emit();
    due_outputs due;
    // Cycles since the batch began (now), and for each generator the time it was last
    // brought up to and the time of its next boundary.
    uint64_t now = 0;
    uint64_t at0 = 0, at1 = 0, at2 = 0;
    uint64_t due0 = channel_due(s.sg0_cycles, s.sg0_step);
    uint64_t due1 = channel_due(s.sg1_cycles, s.sg1_step);
    uint64_t due2 = noise_due(s);
    // With an exact mix the generators' boundaries change no term of it (their levels
    // are 0): they are left to the batch's end, where the generators are brought up to
    // it in one go. A batch's steps are far fewer than 2^32 cycles (every frame end
    // runs one).
    uint64_t next_due = EXACT ? NEVER : std::min(due0, std::min(due1, due2));
    // A wavetable channel at its boundary: brought up to now, its term of the mix taken
    // again, its next boundary found.
    const auto channel_event = [&](int k, uint64_t &at, uint64_t &due) {
        const bool one = k == 1;
        uint32_t &cycles = one ? s.sg1_cycles : s.sg0_cycles;
        uint32_t &length = one ? s.sg1_step : s.sg0_step;
        uint8_t &sample = one ? s.sg1_sample : s.sg0_sample;
        channel_step((uint32_t)(now - at), k, cycles, length, one ? s.sg1_period : s.sg0_period,
                     one ? s.sg1_index : s.sg0_index, sample, one ? s.wave1 : s.wave0);
        at = now;
        if (one)
            parts.wave1 = parts.term1(sample);
        else
            parts.wave0 = parts.term0(sample);
        const uint64_t d = channel_due(cycles, length);
        due = d == NEVER ? NEVER : now + d;
    };
    const uint32_t *step = steps;
    // The next DAC level noted, in place of the step it comes before, and that step.
    uint32_t *held_at = nullptr;
    uint32_t held = 0;
    const auto hold_next_level = [&]() {
        if (dac.next == dac.end) {
            held_at = nullptr;
            return;
        }
        held_at = steps + dac.next_at(count);
        held = *held_at;
        *held_at = DAC_LEVEL_ENTRY | (*dac.next & 0xFF);
        dac.next++;
    };
    hold_next_level();
    // With an exact mix and sum the sum takes the quiet steps' products at once (see
    // EXACT_SUM_LIMIT); else one by one.
    constexpr bool exact = EXACT;
    for (;;) {
        // Steps that reach no event only add to the sum.
        const uint64_t to_due = EXACT ? NEVER : next_due - now;
        // With SMALL the cycles to the next sample are at most the clock's, below
        // BUDGET_MAX.
        const uint64_t budget_wide = std::min(to_emit, to_due);
        const uint32_t budget = SMALL ? (uint32_t)budget_wide : (uint32_t)std::min(budget_wide, (uint64_t)BUDGET_MAX);
        const uint32_t gathered = exact ? quiet_cycles(step, budget) : quiet_steps_added(step, budget, m, r.sum);
        const uint32_t n = *step;
        if (n & DAC_LEVEL_ENTRY) {
            // The end, or a new DAC level.
            if (exact && gathered != 0)
                r.sum += m * (double)gathered;
            r.counted += gathered;
            now += gathered;
            phase += gathered * rate_i;
            to_emit -= gathered;
            if (step != held_at)
                break; // the end
            *held_at = held;
            hold_next_level();
            s.dac_level = (uint8_t)n;
            parts.dac = mix_terms.dac[s.dac_level];
            m = parts.sum(s.noise_lfsr);
            continue;
        }
        // The step that reaches an event, in full, with the quiet steps before it
        // whose products are not added yet (an exact sum takes them in one product).
        step++;
        uint32_t unadded = exact ? gathered : 0;
        now += gathered + n;
        if (!EXACT && now >= next_due) {
            if (unadded != 0)
                r.sum += m * (double)unadded;
            unadded = 0;
            if (now >= due0)
                channel_event(0, at0, due0);
            if (now >= due1)
                channel_event(1, at1, due1);
            if (now >= due2) {
                noise_run(s, (uint32_t)(now - at2));
                at2 = now;
                uint64_t d = noise_due(s);
                due2 = d == NEVER ? NEVER : now + d;
            }
            next_due = std::min(due0, std::min(due1, due2));
            m = parts.sum(s.noise_lfsr);
        }
        r.sum += m * (double)(unadded + n);
        const uint32_t moved = gathered + n;
        r.counted += moved;
        phase += moved * rate_i;
        if (phase >= clock_hz) {
            do {
                // Turned out at once where each step adds its own product; else
                // gathered, which keeps the division and the filter off the path of
                // the quiet steps.
                if (EXACT)
                    due.add(r, au);
                else
                    r.emit(au);
                phase -= clock_hz;
            } while (phase >= clock_hz);
            // The phase is short of the clock now.
            to_emit = SMALL ? small_cycles_to_emit() : cycles_to_emit();
        } else {
            to_emit -= moved;
        }
    }
    // Cycles short of every boundary: only the counts move.
    if (now != at0)
        channel_step((uint32_t)(now - at0), 0, s.sg0_cycles, s.sg0_step, s.sg0_period, s.sg0_index, s.sg0_sample,
                     s.wave0);
    if (now != at1)
        channel_step((uint32_t)(now - at1), 1, s.sg1_cycles, s.sg1_step, s.sg1_period, s.sg1_index, s.sg1_sample,
                     s.wave1);
    if (now != at2)
        noise_run(s, (uint32_t)(now - at2));
    due.output_all(r, au);
    au.phase = (double)phase;
    au.sum = r.sum;
    au.y_previous = r.y_previous;
    au.x_previous = r.x_previous;
    au.counted = r.counted;
    au.write = r.write;
}

// The same with an output rate that is not a whole number: the phase is a double.
static void run_steps_fraction(const uint32_t *steps, unsigned count, dac_levels_noted dac)
{
    console_state &s = console_record;
    console_audio_block &au = console_audio;
    const double clock = (double)console_outside.cpu_clock_hz;
    const double rate = console_outside.audio_rate;
    resampler r = {au.sum, au.y_previous, au.x_previous, au.counted, au.write, au.read};
    double m = mix(s);
    uint32_t lag = 0;
    uint32_t quiet = generators_quiet(s);
    double phase = au.phase;
    // The generators have not reached a boundary since the last mix, so the record
    // holds the samples the mix reads.
    const auto dac_levels_at = [&](unsigned i) {
        while (dac.next != dac.end && dac.next_at(count) == i) {
            s.dac_level = (uint8_t)*dac.next++;
            m = mix(s);
        }
    };
    for (unsigned i = 0; i < count; i++) {
        dac_levels_at(i);
        uint32_t n = steps[i];
        lag += n;
        if (lag >= quiet) {
            if (generators_step(s, lag))
                m = mix(s);
            lag = 0;
            quiet = generators_quiet(s);
        }
        r.sum += m * n;
        r.counted += n;
        phase += n * rate;
        while (phase >= clock) {
            r.emit(au);
            phase -= clock;
        }
    }
    dac_levels_at(count);
    au.phase = phase;
    // Cycles short of every boundary: only the counts move.
    if (lag != 0)
        generators_step(s, lag);
    au.sum = r.sum;
    au.y_previous = r.y_previous;
    au.x_previous = r.x_previous;
    au.counted = r.counted;
    au.write = r.write;
}

// A double that holds a whole number in the range where a double counts whole numbers
// exactly (the phase and the rate stay far below it).
static inline bool whole_number(double v)
{
    return v >= 0.0 && v < 9007199254740992.0 && v == (double)(int64_t)v;
}

static void run_steps(uint32_t *steps, unsigned count, dac_levels_noted dac)
{
    // Whether the output rate is whole, and its reciprocal, kept for the last rate seen.
    static double rate_seen = -1.0;
    static bool rate_whole = false;
    static double per_rate = 0.0;
    const double rate = console_outside.audio_rate;
    if (rate != rate_seen) {
        rate_seen = rate;
        rate_whole = whole_number(rate);
        per_rate = rate_whole && rate != 0.0 ? 1.0 / rate : 0.0;
    }
    if (!rate_whole || !whole_number(console_audio.phase)) {
        run_steps_fraction(steps, count, dac);
        return;
    }
    const uint64_t rate_i = (uint64_t)(int64_t)rate;
    const bool small = console_outside.cpu_clock_hz < BUDGET_MAX && rate_i < (1ull << 32) && rate_i != 0;
    // Whether the mix is the DAC's term alone whatever the generators do (a whole number
    // of 1/256ths, at most 128 of them; only register writes change that, and they run
    // the batch first), and the sum exact so far.
    const bool exact = mix_parts(console_record).dac_alone() && exact_sum(console_audio.sum);
    if (!small)
        run_steps_whole<false, false>(steps, count, dac, rate_i, per_rate);
    else if (exact)
        run_steps_whole<true, true>(steps, count, dac, rate_i, per_rate);
    else
        run_steps_whole<false, true>(steps, count, dac, rate_i, per_rate);
}

void sound_flush(void)
{
    if (sound_queue.unheard_cycles != 0) {
        generators_step(console_record, sound_queue.unheard_cycles);
        sound_queue.unheard_cycles = 0;
    }
    console_sound_queue &q = sound_queue;
    const unsigned count = q.count;
    const dac_levels_noted dac = {q.dac_levels, q.dac_levels + q.dac_count};
    if (count == 0) {
        // Levels written before any step: the last one counts.
        if (q.dac_count != 0)
            console_record.dac_level = (uint8_t)dac.end[-1];
        q.dac_count = 0;
        return;
    }
    q.steps[count] = STEPS_END;
    // Emptied first: nothing below queues steps, but a flush must never run twice. A
    // CPU run logs into the same array, and its steps so far were taken into the queue
    // before (the sync point), so its log is emptied too.
    q.count = 0;
    q.dac_count = 0;
    cpu_log.count = 0;
    run_steps(q.steps, count, dac);
}

void sound_step(uint32_t n)
{
    sound_flush();
    if (sound_queue.audio_unwanted) {
        generators_step(console_record, n);
        return;
    }
    uint32_t step[2] = {n, STEPS_END};
    run_steps(step, 1, {nullptr, nullptr});
}

void console_set_audio_wanted(int wanted)
{
    sound_flush();
    sound_queue.audio_unwanted = wanted ? 0 : 1;
}

// The DAC takes a new level after the steps queued so far, and the steps a CPU run has
// logged into the same array and the sync point has not taken yet (while the run has
// logged cycles not taken, its count is the position; else the queue's, as the log's
// may be left from an earlier run): while the audio is heard the level is noted for
// the batch that runs those steps, else only the level is kept (nothing mixes it).
static void dac_level_change(uint8_t v)
{
    console_sound_queue &q = sound_queue;
    if (q.audio_unwanted) {
        console_record.dac_level = v;
        return;
    }
    const unsigned at = cpu_log_cycles() != 0 ? cpu_log.count : q.count;
    unsigned n = q.dac_count;
    if (n != 0) {
        const unsigned last_at = q.dac_levels[n - 1] >> 8;
        if (last_at == at) {
            // No step between: the newer level is the one that counts.
            q.dac_levels[n - 1] = at << 8 | v;
            return;
        }
        if (last_at > at)
            n = 0; // left from a queue emptied without running it
    }
    q.dac_levels[n] = at << 8 | v;
    q.dac_count = n + 1;
}

void sound_write_dac(uint16_t, uint8_t v)
{
    console_state &s = console_record;
    s.sgda_copy = v;
    s.register_page[REG_SGDA] = v;
    // The DAC follows SGDA only in DAC mode with the wavetable and noise channels off.
    if ((s.sgc_copy & 0x8F) == 0x88) {
        console_counters.pcm_samples++;
        dac_level_change(v);
    }
}

// The sound registers 0x40-0x4F and the wave RAM 0x60-0x7F. The caller has brought the
// sound up to the CPU's time first (for SGDA there is no need).
void sound_write(uint16_t a, uint8_t v)
{
    console_state &s = console_record;
    uint8_t *rp = s.register_page;
    if (a == REG_SGDA) {
        sound_write_dac(a, v);
        return;
    }
    switch (a) {
    case REG_SGC: s.sgc_copy = v; break;
    case REG_SG0L: s.sg0l_copy = v; break;
    case REG_SG1L: s.sg1l_copy = v; break;
    case REG_SG2L: s.sg2l_copy = v; break;
    case REG_SG0TH: s.sg0_period = (uint16_t)((s.sg0_period & 0x00FF) | v << 8); break;
    case REG_SG0TL: s.sg0_period = (uint16_t)((s.sg0_period & 0xFF00) | v); break;
    case REG_SG1TH: s.sg1_period = (uint16_t)((s.sg1_period & 0x00FF) | v << 8); break;
    case REG_SG1TL: s.sg1_period = (uint16_t)((s.sg1_period & 0xFF00) | v); break;
    case REG_SG2TH: s.sg2_period = (uint16_t)((s.sg2_period & 0x00FF) | v << 8); break;
    case REG_SG2TL: s.sg2_period = (uint16_t)((s.sg2_period & 0xFF00) | v); break;
    default:
        if (a >= REG_SG1W && a < REG_SG1W + 16) {
            s.wave1[a - REG_SG1W] = v;
        } else if (a >= REG_SG0W && a < REG_SG0W + 16) {
            s.wave0[a - REG_SG0W] = v;
        }
        break;
    }
    rp[a] = v;
}

// Generators as the reset leaves them (the record was cleared by the caller), an empty
// audio ring and a resampler at rest.
void sound_reset(void)
{
    console_state &s = console_record;
    // Both wavetable channels start stopped, with a first step of one emulated second.
    s.noise_lfsr = 0x7FFF;
    s.dac_level = 0x80;
    s.sg0_index = 64;
    s.sg1_index = 64;
    s.sg0_sample = 8;
    s.sg1_sample = 8;
    s.sg0_step = console_outside.cpu_clock_hz;
    s.sg1_step = console_outside.cpu_clock_hz;
    console_audio.write = 0;
    console_audio.read = 0;
    console_audio.phase = 0.0;
    console_audio.sum = 0.0;
    console_audio.counted = 0;
    console_audio.y_previous = 0.0;
    console_audio.x_previous = 0.0;
}
