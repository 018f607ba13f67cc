// The main loop and its pacing.
#include "frontend/mainloop.h"

#include "link/modem.h"
#include "link/weblink.h"

int frames_run;
int quit_request;
int weblink_mode;

double timer_period(double frequency, double refresh_rate, double speed)
{
    return frequency / (refresh_rate * speed);
}

int timer_pacing_step(timer_pacing *pacing, double now, double period)
{
    if (now < pacing->deadline)
        return 0;
    pacing->deadline += period;
    if (now - pacing->deadline > timer_stall_periods * period)
        pacing->deadline = now;
    return 1;
}

int render_needed(int frame_ran, int vsync, int overlay_now, int overlay_before)
{
    return frame_ran || !vsync || overlay_now || overlay_before;
}

void serial_out_route(uint8_t byte, void *)
{
    if (weblink_mode)
        weblink_tx_byte(byte, nullptr);
    else
        modem_tx_byte(byte, nullptr);
}
