// Output files and lines of a headless run: PPM pictures, the WAV file, the memory
// dump, the serial transmit log and the statistics.
#include <cstdio>

#include "headless/headless.h"
#include "platform/file_write.h"

// Set by the main loop before the frame's serial input is fed and the frame is run, so that
// serial_tx_log can label each byte with its frame.
int current_frame = 0;

// Set on the first failure and not cleared by anything here: the run carries on with its other
// outputs, and main turns the flag into exit status 1 at the end.
static int any_output_failed = 0;

void output_failed(const char *path, const char *why)
{
    if (why)
        std::fprintf(stderr, "cannot write %s (%s)\n", path, why);
    else
        std::fprintf(stderr, "cannot write %s\n", path);
    any_output_failed = 1;
}

void output_mark_failed(void)
{
    any_output_failed = 1;
}

int output_any_failed(void)
{
    return any_output_failed;
}

// A null result has already been reported and counted as a failure, so callers just skip that
// output.
FILE *output_open(const char *path)
{
    // Opening a FIFO that nobody reads fails at once instead of waiting for a reader, and a link at the name is
    // refused rather than written through.
    FILE *f = file_create_output(path, nullptr, 0);
    if (!f)
        output_failed(path);
    return f;
}

bool output_close(FILE *file, const char *path)
{
    // The error flag of a stream is sticky, so writers such as ppm_write_frame need not check each
    // write; a failure halfway through still shows here.
    bool ok = std::fflush(file) == 0 && std::ferror(file) == 0;
    // Runs even after a failed flush, since the file has to be closed either way, and closing can
    // itself report a late write error.
    if (std::fclose(file) != 0)
        ok = false;
    if (!ok)
        output_failed(path);
    return ok;
}

size_t wav_samples_that_fit(uint32_t total, size_t count)
{
    // Keeps the subtraction below from going under zero. With room for 100 samples and a count of
    // 800, the result is 100.
    if (total >= WAV_MAX_SAMPLES)
        return 0;
    const size_t room = WAV_MAX_SAMPLES - total;
    return count < room ? count : room;
}

namespace {

// Grey level of each shade in PPM pictures (shade 4 is the lightest).
const uint8_t shade_gray[5] = {0x00, 0x40, 0x80, 0xB8, 0xFF};

// Low byte first, as WAV requires, whatever the host's byte order: 0x1234 is written as 34 12.
void put_u16(FILE *f, uint32_t v)
{
    std::fputc(static_cast<int>(v & 0xFF), f);
    std::fputc(static_cast<int>((v >> 8) & 0xFF), f);
}

void put_u32(FILE *f, uint32_t v)
{
    put_u16(f, v & 0xFFFF);
    put_u16(f, v >> 16);
}

// Counters of the last printed statistics row and the emulated second of the next one.
struct stats_memory {
    uint64_t cycles;
    uint64_t halted_cycles;
    uint32_t frames;
    uint32_t page_flips;
    uint32_t dma_runs;
    uint32_t pcm_samples;
    uint32_t tim0_irqs;
    uint32_t tim1_irqs;
    double next_row_at;
};

stats_memory last = {0, 0, 0, 0, 0, 0, 0, 0, 1.0};

// Indexed by interrupt source number, so the order must match the numbering behind
// IRQ_SOURCE_COUNT.
const char *const irq_names[IRQ_SOURCE_COUNT] = {
    "ILL", "DMA", "TIM0", "EXT", "UART", "LCDC", "TIM1", "CK", "PIO", "WDT", "NMI",
};

} // namespace

void ppm_write_frame(const char *path)
{
    FILE *f = output_open(path);
    if (!f)
        return;
    std::fprintf(f, "P6\n%d %d\n255\n", static_cast<int>(CONSOLE_LCD_WIDTH), static_cast<int>(CONSOLE_LCD_HEIGHT));
    const uint8_t *shades = console_frame_buffer();
    for (uint32_t i = 0; i < CONSOLE_SHADE_BUFFER_SIZE; i++) {
        // Shades above 4 are clamped because the table has only five entries.
        const uint8_t level = shade_gray[shades[i] > 4 ? 4 : shades[i]];
        std::putc(level, f);
        std::putc(level, f);
        std::putc(level, f);
    }
    output_close(f, path);
}

// Written twice: with 0 samples to reserve the 44 bytes, then over the same bytes once the total
// is known. Its length must therefore never depend on the count.
void wav_write_header(FILE *file, int samples)
{
    const uint32_t data_bytes = 2u * static_cast<uint32_t>(samples);
    std::fwrite("RIFF", 1, 4, file);
    // The RIFF size leaves out its own 8-byte start, hence 36 and not 44: 48000 samples give 96000
    // data bytes and a size of 96036.
    put_u32(file, 36u + data_bytes);
    std::fwrite("WAVEfmt ", 1, 8, file);
    put_u32(file, 16); // format chunk size
    put_u16(file, 1); // PCM
    put_u16(file, 1); // mono
    put_u32(file, 48000); // sample rate
    put_u32(file, 96000); // bytes per second
    put_u16(file, 2); // block align
    put_u16(file, 16); // bits per sample
    std::fwrite("data", 1, 4, file);
    put_u32(file, data_bytes);
}

void serial_tx_log(uint8_t byte, void *)
{
    std::fprintf(stderr, "TX f=%d %02X %c\n", current_frame, byte,
                 byte >= 0x20 && byte <= 0x7E ? static_cast<char>(byte) : '.');
}

// Registers first, then extended RAM, with no marker or frame number between records; a reader
// finds a frame by record size alone.
void memdump_write_record(FILE *file)
{
    std::fwrite(console_registers(), 1, CONSOLE_REGISTER_PAGE_SIZE, file);
    std::fwrite(console_nvram(), 1, console_nvram_size(), file);
}

void stats_print_header(void)
{
    std::printf("  t(s) frames/s  game-fps  cpu-busy%%  dma/s  pcm-samples/s  tim0/s  tim1/s  clk\n");
}

void stats_row_check(void)
{
    console_stats s;
    console_get_stats(&s);
    const double clock = console_cpu_clock();
    const double t = static_cast<double>(s.cycles) / clock;
    if (t < last.next_row_at)
        return;
    // Advances by a whole second rather than from t, so rows don't drift: after a row at 1.01 the
    // next is due at 2.0.
    last.next_row_at += 1.0;

    // Rates use the cycles really elapsed since the last row, not a nominal second. If 250 of 1000
    // cycles were halted, busy is 75%.
    const uint64_t cycles = s.cycles - last.cycles;
    const double dt = static_cast<double>(cycles) / clock;
    const double busy =
        cycles == 0
            ? 0.0
            : (1.0 - static_cast<double>(s.halted_cycles - last.halted_cycles) / static_cast<double>(cycles)) * 100.0;
    // The 32-bit counters wrap; their differences are taken modulo 2^32.
    std::printf("%6.1f %8.2f %9.2f %9.1f %6.1f %14.1f %7.1f %7.1f %4u\n", t,
                static_cast<uint32_t>(s.frames - last.frames) / dt,
                static_cast<uint32_t>(s.page_flips - last.page_flips) / dt, busy,
                static_cast<uint32_t>(s.dma_runs - last.dma_runs) / dt,
                static_cast<uint32_t>(s.pcm_samples - last.pcm_samples) / dt,
                static_cast<uint32_t>(s.tim0_irqs - last.tim0_irqs) / dt,
                static_cast<uint32_t>(s.tim1_irqs - last.tim1_irqs) / dt, s.clk_ticks);
    // Updated only when a row is printed, so the next differences cover the whole interval between
    // rows.
    last.cycles = s.cycles;
    last.halted_cycles = s.halted_cycles;
    last.frames = s.frames;
    last.page_flips = s.page_flips;
    last.dma_runs = s.dma_runs;
    last.pcm_samples = s.pcm_samples;
    last.tim0_irqs = s.tim0_irqs;
    last.tim1_irqs = s.tim1_irqs;
}

void stats_print_irq_lines(void)
{
    for (unsigned n = 0; n < IRQ_SOURCE_COUNT; n++)
        if (irq_taken_count[n] != 0 || irq_dropped_count[n] != 0)
            std::printf("irq %-5s taken %8u dropped %8u\n", irq_names[n], irq_taken_count[n], irq_dropped_count[n]);
}

void stats_print_timer1_line(const console_stats *s)
{
    const uint32_t taken = irq_taken_count[IRQ_TIM1];
    // 200 matches with 150 interrupts taken give 25.0% lost; no matches count as no loss, avoiding
    // a division by zero.
    const double lost =
        s->tim1_matches == 0 ? 0.0 : (1.0 - static_cast<double>(taken) / static_cast<double>(s->tim1_matches)) * 100.0;
    std::printf("timer1 matches %u, interrupts taken %u (%.1f%% lost)\n", s->tim1_matches, taken, lost);
}

void host_print_line(double host_seconds, const console_stats *s)
{
    const double emulated = static_cast<double>(s->cycles) / console_cpu_clock();
    // A run too short for the clock to measure prints 0x instead of dividing by zero.
    const double factor = host_seconds > 0 ? emulated / host_seconds : 0.0;
    std::printf("host: %.2f s CPU time for %.2f s emulated = %.0fx real time\n", host_seconds, emulated, factor);
}
