// pondrel: the desktop program. SDL's main wrapper calls this with the command line as UTF-8 arguments.
#include <SDL.h>

#include "frontend/settings.h"
#include "frontend/startup.h"

int main(int argc, char *argv[])
{
    // "--help" and command-line errors end the program before anything starts.
    settings_early_command_line(argc, argv);
    const int status = desktop_startup(argc, argv);
    if (status >= 0)
        return status;
    return desktop_run();
}
