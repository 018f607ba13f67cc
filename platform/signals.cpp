// POSIX signal settings.
#include "platform/signals.h"

#include <csignal>

void signals_ignore_file_size_limit(void)
{
    std::signal(SIGXFSZ, SIG_IGN);
}
