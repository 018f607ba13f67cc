// Command line of the headless runner: every option is an exact name, values are the
// next argument taken as they are, and the first argument that does not fit ends the
// program with status 2.
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "headless/headless.h"
#include "headless/hof_selftest.h"

namespace {

// atoi without its undefined behaviour on numbers that do not fit an int: the same
// result for every value that fits, the nearest int for the others.
int read_int(const char *text)
{
    long v = std::strtol(text, nullptr, 10);
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return static_cast<int>(v);
}

// --cpu-clock: megahertz below 1,000, hertz from there on, or the word "alt".
// The value is rounded and clamped as a double so that an absurd figure ("1e30")
// cannot overflow the conversion to the core's 32-bit clock.
void apply_cpu_clock(const char *value)
{
    if (std::strcmp(value, "alt") == 0) {
        console_set_cpu_clock(CONSOLE_ALT_CPU_CLOCK);
        return;
    }
    double v = std::atof(value);
    if (!(v > 0)) // also NaN
        return;
    double hz = (v < 1000.0 ? v * 1000000.0 : v) + 0.5;
    const double lowest = static_cast<double>(CONSOLE_MIN_CPU_CLOCK);
    const double highest = static_cast<double>(CONSOLE_MAX_CPU_CLOCK);
    if (hz < lowest)
        hz = lowest;
    if (hz > highest)
        hz = highest;
    console_set_cpu_clock(static_cast<uint32_t>(hz));
}

// --refresh: the core turns the rate into a 32-bit frame budget (clock / rate), so a
// rate near 0 would overflow it and an enormous one would leave a budget of 0 cycles.
// Between these bounds every clock the core accepts gives a budget of 1 to 2e9 cycles.
constexpr double MIN_REFRESH_HZ = 0.01;
constexpr double MAX_REFRESH_HZ = 1000000.0;

void apply_refresh(const char *value)
{
    double hz = std::atof(value);
    if (std::isnan(hz))
        hz = 0;
    if (hz > 0 && hz < MIN_REFRESH_HZ)
        hz = MIN_REFRESH_HZ;
    if (hz > MAX_REFRESH_HZ)
        hz = MAX_REFRESH_HZ;
    console_set_refresh_override(hz);
}

void set_defaults(headless_options *o)
{
    std::memset(o, 0, sizeof(*o));
    o->bios = "bios";
    o->frames = 600;
    o->reset = -1;
}

headless_parse_result unknown_option(const char *arg, int *exit_status)
{
    std::fprintf(stderr, "unknown option %s\n", arg);
    *exit_status = 2;
    return HEADLESS_PARSE_EXIT;
}

} // namespace

headless_parse_result headless_parse_args(int argc, char **argv, headless_options *o, int *exit_status)
{
    set_defaults(o);
    *exit_status = 0;
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        // Value of a one-value option; null when the option is the last argument.
        const char *value = i + 1 < argc ? argv[i + 1] : nullptr;

        // Flags.
        if (std::strcmp(arg, "--state-test") == 0) {
            o->state_test = 1;
            continue;
        }
        if (std::strcmp(arg, "--stats") == 0) {
            o->stats = 1;
            continue;
        }
        if (std::strcmp(arg, "--realtime") == 0) {
            o->realtime = 1;
            continue;
        }
        if (std::strcmp(arg, "--serial-raw") == 0) {
            o->serial_raw = 1;
            continue;
        }
        if (std::strcmp(arg, "--autostart") == 0) {
            o->autostart = 1;
            continue;
        }
        if (std::strcmp(arg, "--menu-scan") == 0) {
            o->menu_scan = 1;
            continue;
        }

        if (std::strcmp(arg, "--shots") == 0) {
            if (i + 2 >= argc)
                return unknown_option(arg, exit_status);
            o->shots_dir = argv[i + 1];
            o->shots_every = read_int(argv[i + 2]);
            i += 2;
            continue;
        }

        static const char *const value_options[] = {
            "--bios",      "--cart",       "--frames",  "--ppm",   "--wav",       "--modem",
            "--phonebook", "--nvram",      "--weblink", "--reset", "--hof-test",  "--serial-send",
            "--refresh",   "--timer-mode", "--memdump", "--tap",   "--cpu-clock", "--press",
        };
        bool takes_value = false;
        for (const char *name : value_options)
            if (std::strcmp(arg, name) == 0)
                takes_value = true;
        if (!takes_value || !value)
            return unknown_option(arg, exit_status);
        i++;

        if (std::strcmp(arg, "--bios") == 0)
            o->bios = value;
        else if (std::strcmp(arg, "--cart") == 0)
            o->cart = value;
        else if (std::strcmp(arg, "--frames") == 0)
            o->frames = read_int(value);
        else if (std::strcmp(arg, "--ppm") == 0)
            o->ppm = value;
        else if (std::strcmp(arg, "--wav") == 0)
            o->wav = value;
        else if (std::strcmp(arg, "--modem") == 0)
            o->modem = value;
        else if (std::strcmp(arg, "--phonebook") == 0)
            o->phonebook = value;
        else if (std::strcmp(arg, "--nvram") == 0)
            o->nvram = value;
        else if (std::strcmp(arg, "--weblink") == 0)
            o->weblink = value;
        else if (std::strcmp(arg, "--reset") == 0)
            o->reset = read_int(value);
        else if (std::strcmp(arg, "--memdump") == 0)
            o->memdump = value;
        else if (std::strcmp(arg, "--refresh") == 0)
            apply_refresh(value);
        else if (std::strcmp(arg, "--timer-mode") == 0)
            console_set_timer_mode(read_int(value));
        else if (std::strcmp(arg, "--cpu-clock") == 0)
            apply_cpu_clock(value);
        else if (std::strcmp(arg, "--hof-test") == 0) {
            // Runs at once: options after it are never looked at and the console is
            // never started.
            *exit_status = headless_hof_test(value);
            return HEADLESS_PARSE_EXIT;
        } else if (std::strcmp(arg, "--tap") == 0) {
            if (o->tap_count >= HEADLESS_MAX_TAPS)
                return unknown_option(arg, exit_status);
            tap_event t;
            if (std::sscanf(value, "%d:%d:%d:%d", &t.start, &t.x, &t.y, &t.duration) == 4)
                o->taps[o->tap_count++] = t;
        } else if (std::strcmp(arg, "--press") == 0) {
            if (o->press_count >= HEADLESS_MAX_PRESSES)
                return unknown_option(arg, exit_status);
            press_event p;
            if (std::sscanf(value, "%d:%x", &p.frame, &p.mask) == 2)
                o->presses[o->press_count++] = p;
        } else if (std::strcmp(arg, "--serial-send") == 0) {
            if (o->send_count >= HEADLESS_MAX_SENDS)
                return unknown_option(arg, exit_status);
            const char *colon = std::strchr(value, ':');
            if (colon) {
                // read_int stops at the colon, so the whole value can be read.
                o->sends[o->send_count].frame = read_int(value);
                o->sends[o->send_count].text = colon + 1;
                o->send_count++;
            }
        }
    }
    return HEADLESS_PARSE_RUN;
}
