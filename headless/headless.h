// The headless runner's own declarations, shared by its files.
#pragma once

#include <cstdint>
#include <cstdio>

#include "core/console.h"

enum {
    HEADLESS_MAX_TAPS = 1024,
    HEADLESS_MAX_PRESSES = 1024,
    HEADLESS_MAX_SENDS = 256,
    HEADLESS_PATH_SIZE = 1200,
    HEADLESS_FIRMWARE_PATH_LIMIT = 1024,
    HEADLESS_MESSAGE_SIZE = 512,
    HEADLESS_SAMPLE_BUFFER = 8192,
    HEADLESS_SERIAL_SEND_MAX = 512,
};

// The stylus touches (x, y) during every frame f with start <= f < start + duration.
struct tap_event {
    int start;
    int x;
    int y;
    int duration;
};

// From this frame on the console's buttons are the mask, until a later entry's frame.
struct press_event {
    int frame;
    unsigned mask;
};

// Hexadecimal byte pairs fed into the serial receive queue before the frame.
struct serial_send_event {
    int frame;
    const char *text;
};

// The run's options. Text values point into the argument vector.
struct headless_options {
    const char *bios;
    const char *cart;
    int frames;
    const char *ppm;
    const char *wav;
    int state_test;
    int stats;
    const char *modem;
    const char *phonebook;
    int realtime;
    int serial_raw;
    const char *nvram;
    const char *weblink;
    int autostart;
    int reset;
    int menu_scan;
    const char *memdump;
    const char *shots_dir;
    int shots_every;
    tap_event taps[HEADLESS_MAX_TAPS];
    int tap_count;
    press_event presses[HEADLESS_MAX_PRESSES];
    int press_count;
    serial_send_event sends[HEADLESS_MAX_SENDS];
    int send_count;
};

// What reading the command line decided.
enum headless_parse_result {
    HEADLESS_PARSE_RUN = 0, // options complete: start the run
    HEADLESS_PARSE_EXIT = 1, // the program ends now with *exit_status
};

// Reads the command line left to right into *o (which it fills with the defaults first).
// Clock, refresh and timer-mode options reach the core as they are met.
headless_parse_result headless_parse_args(int argc, char **argv, headless_options *o, int *exit_status);

// Index of the frame being run; the serial log reads it.
extern int current_frame;

// Outputs. Every output file is opened without waiting (a FIFO without a reader fails at once instead of
// holding the run), and every write and close is checked: a failure prints "cannot write <path>" once on
// standard error, the run goes on without that output, and the program ends with status 1.
FILE *output_open(const char *path);
// Checks the stream's writes and closes it; false (after the message) when anything failed.
bool output_close(FILE *file, const char *path);
// Reports a failed output: "cannot write <path>" (with the reason in brackets when one is given), and status 1
// at the end of the run.
void output_failed(const char *path, const char *why = nullptr);
// Status 1 at the end of the run, for a failure already reported.
void output_mark_failed(void);
// 1 once any requested output failed.
int output_any_failed(void);

void ppm_write_frame(const char *path);
void wav_write_header(FILE *file, int samples);
// The largest sample count a WAV file can describe: its sizes are 32-bit, and the RIFF size is 36 + 2 x samples.
constexpr uint32_t WAV_MAX_SAMPLES = (0xFFFFFFFFu - 36u) / 2u;
// How many of `count` further samples still fit behind `total` ones.
size_t wav_samples_that_fit(uint32_t total, size_t count);
void serial_tx_log(uint8_t byte, void *user);
void memdump_write_record(FILE *file);

// Statistics table and summary lines.
void stats_print_header(void);
void stats_row_check(void);
void stats_print_irq_lines(void);
void stats_print_timer1_line(const console_stats *s);
void host_print_line(double host_seconds, const console_stats *s);

// Serial side of a run: transmit callback, peer tick and scripted serial input.
// Start-up: the modem is initialised, then the peer and the transmit callback are chosen for the whole run.
void headless_serial_setup(const headless_options *o);
serial_tx_callback headless_serial_callback(void);
void headless_serial_feed(const headless_options *o, int frame);
void headless_serial_tick(int frame);

// Save-state determinism test: 0 when it passed, else the exit status (1).
int headless_state_test(void);
