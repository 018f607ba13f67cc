// pondrel-headless: runs the emulated console for a fixed number of frames without a
// window, with scripted input, and writes pictures, sound, memory dumps and figures.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

#include "core/autostart.h"
#include "core/images.h"
#include "headless/headless.h"
#include "link/hof.h"
#include "platform/file_read.h"
#include "platform/file_replace.h"
#include "platform/signals.h"

namespace {

headless_options options;
int16_t samples[HEADLESS_SAMPLE_BUFFER];

// Where the stylus is during frame f: untouched unless a tap covers the frame, the
// tap given last on the command line winning.
void scripted_stylus(int f, int *x, int *y, int *touching)
{
    *x = 0;
    *y = 0;
    *touching = 0;
    for (int i = 0; i < options.tap_count; i++) {
        const tap_event &t = options.taps[i];
        // In 64 bits: start + duration may not fit an int.
        if (f >= t.start && static_cast<int64_t>(f) < static_cast<int64_t>(t.start) + t.duration) {
            *x = t.x;
            *y = t.y;
            *touching = 1;
        }
    }
}

// 1000 / rate milliseconds, truncated, through the standard library's sleep.
void sleep_one_frame(void)
{
    const double ms = 1000.0 / console_refresh_rate();
    if (ms >= 1.0)
        std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<long long>(ms < 1e9 ? ms : 1e9)));
}

// Reads the extended-RAM file before the run. A missing file is no error (the RAM stays blank and the file is
// made at the end); anything else that cannot be read (a folder, a FIFO, a device, no permission) refuses the
// run, which would otherwise start on blank memory and then overwrite the file.
bool load_nvram(void)
{
    file_error error;
    std::FILE *f = file_open_read(options.nvram, &error);
    if (!f && error.status == FILE_MISSING)
        return true;
    // A short file fills only the start; a longer one gives its first 8 KB.
    bool ok = f != nullptr;
    if (f) {
        std::fread(console_nvram(), 1, console_nvram_size(), f);
        ok = std::ferror(f) == 0;
        std::fclose(f);
    }
    if (!ok)
        std::fprintf(stderr, "cannot read %s\n", options.nvram);
    return ok;
}

// A Hall of Fame file that could not be written, on standard error.
void report_to_stderr(const char *text)
{
    std::fprintf(stderr, "%s\n", text);
}

// Replaces the extended-RAM file as a whole: a full disk or a failing write leaves the old file as it was.
void save_nvram(void)
{
    char message[HEADLESS_MESSAGE_SIZE];
    if (file_replace_all(options.nvram, console_nvram(), console_nvram_size(), message, sizeof message) != 0) {
        // "cannot write <path> (<reason>)"
        std::fprintf(stderr, "%s\n", message);
        output_mark_failed();
    }
}

// One frame's samples into the WAV file, as many as its 32-bit sizes can describe. False when the file is to
// be given up.
bool wav_append(FILE *wav, const int16_t *data, size_t count, uint32_t *total, bool *full)
{
    size_t fit = wav_samples_that_fit(*total, count);
    if (fit < count && !*full) {
        *full = true;
        output_failed(options.wav, "a WAV file holds at most 4 GB; the rest of the sound is left out");
    }
    if (fit > 0 && std::fwrite(data, sizeof data[0], fit, wav) != fit)
        return false;
    *total += static_cast<uint32_t>(fit);
    return std::ferror(wav) == 0;
}

void write_shot(int frame_number)
{
    char path[HEADLESS_PATH_SIZE];
    const int n = std::snprintf(path, HEADLESS_FIRMWARE_PATH_LIMIT, "%s/f%05d.ppm", options.shots_dir, frame_number);
    if (n < 0 || n >= HEADLESS_FIRMWARE_PATH_LIMIT) {
        // Never write to the cut-off name; it could be anybody's file.
        output_failed(path);
        return;
    }
    ppm_write_frame(path);
}

} // namespace

int main(int argc, char **argv)
{
    // A file-size limit makes writes fail (and be reported) instead of ending the run.
    signals_ignore_file_size_limit();
    images_set_file_opener(file_open_regular);
    int status = 0;
    if (headless_parse_args(argc, argv, &options, &status) != HEADLESS_PARSE_RUN)
        return status;
    hof_set_report(report_to_stderr);

    char message[HEADLESS_MESSAGE_SIZE];
    message[0] = 0;

    console_init();
    if (bios_load_path(options.bios, message, HEADLESS_MESSAGE_SIZE) != 0) {
        std::fprintf(stderr, "%s\n", message);
        return 1;
    }
    uint32_t internal_crc = 0, external_crc = 0;
    if (!bios_crc_check(&internal_crc, &external_crc))
        std::fprintf(stderr, "note: BIOS CRCs %08x/%08x do not match known dumps\n", internal_crc, external_crc);
    if (options.cart && cart_load_file(0, options.cart, message, HEADLESS_MESSAGE_SIZE) != 0) {
        std::fprintf(stderr, "%s\n", message);
        console_unload_roms();
        return 1;
    }
    console_set_audio_rate(48000.0);
    if (options.nvram && !load_nvram()) {
        console_unload_roms();
        return 1;
    }
    console_reset();

    FILE *wav = options.wav ? output_open(options.wav) : nullptr;
    if (wav)
        wav_write_header(wav, 0);
    console_set_audio_wanted(wav != nullptr);
    uint32_t sample_total = 0;
    bool wav_full = false;

    console_reset_stats();
    headless_serial_setup(&options);
    console_set_serial_tx(headless_serial_callback(), nullptr);
    FILE *dump = options.memdump ? output_open(options.memdump) : nullptr;
    const std::clock_t host_start = std::clock();
    if (options.stats)
        stats_print_header();

    const bool shots = options.shots_dir && options.shots_every > 0;
    unsigned buttons = 0;
    int last_menu_state = -1;
    for (int f = 0; f < options.frames; f++) {
        for (int i = 0; i < options.press_count; i++)
            if (options.presses[i].frame == f)
                buttons = options.presses[i].mask;
        console_set_buttons(static_cast<int>(buttons));

        int x, y, touching;
        scripted_stylus(f, &x, &y, &touching);

        if (f == 0)
            autostart_arm(options.autostart);
        if (f == options.reset) {
            console_reset();
            autostart_arm(options.autostart);
            if (options.menu_scan)
                std::printf("reset f=%d\n", f);
        }
        if (autostart_step(console_frame_buffer(), &x, &y)) {
            touching = 1;
            if (options.menu_scan)
                std::printf("autostart tap f=%d\n", f);
        }
        if (options.menu_scan) {
            const int visible = autostart_menu_visible(console_frame_buffer());
            if (visible != last_menu_state) {
                std::printf("menu %s f=%d\n", visible ? "on" : "off", f);
                last_menu_state = visible;
            }
        }
        console_set_stylus(x, y, touching);

        current_frame = f;
        headless_serial_feed(&options, f);
        console_run_frame();
        headless_serial_tick(f);

        if (options.realtime)
            sleep_one_frame();
        if (dump) {
            memdump_write_record(dump);
            if (std::ferror(dump)) {
                output_close(dump, options.memdump);
                dump = nullptr;
            }
        }
        if (shots && (static_cast<int64_t>(f) + 1) % options.shots_every == 0)
            write_shot(f + 1);
        if (options.stats)
            stats_row_check();

        // Drained until empty: a frame can bring more samples than the buffer holds (a slow refresh rate).
        size_t got;
        while ((got = audio_read_samples(samples, HEADLESS_SAMPLE_BUFFER)) > 0)
            if (wav && !wav_append(wav, samples, got, &sample_total, &wav_full)) {
                output_close(wav, options.wav);
                wav = nullptr;
            }
    }

    if (wav) {
        if (std::fflush(wav) == 0 && std::fseek(wav, 0, SEEK_SET) == 0) {
            wav_write_header(wav, static_cast<int>(sample_total));
            output_close(wav, options.wav);
        } else {
            std::fclose(wav);
            output_failed(options.wav);
        }
    }
    if (dump)
        output_close(dump, options.memdump);
    if (options.nvram)
        save_nvram();
    if (std::getenv("PONDREL_MODEM_LOG"))
        std::fprintf(stderr, "[serial] URTC=%02X baud=%d\n", serial_control(), static_cast<int>(serial_baud_rate()));
    if (options.stats)
        stats_print_irq_lines();

    const std::clock_t host_end = std::clock();
    console_stats stats;
    console_get_stats(&stats);
    if (options.stats)
        stats_print_timer1_line(&stats);
    host_print_line(static_cast<double>(host_end - host_start) / CLOCKS_PER_SEC, &stats);

    if (options.ppm)
        ppm_write_frame(options.ppm);
    if (options.state_test && headless_state_test() != 0)
        return 1;
    std::printf("ran %d frames, CPU %.4f MHz, refresh %.3f Hz\n", options.frames, console_cpu_clock() / 1000000.0,
                console_refresh_rate());
    console_unload_roms();
    return output_any_failed() ? 1 : 0;
}
