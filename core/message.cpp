/*
 * Hands printf-style arguments on to vsnprintf, which bounds the write.
 */
#include "core/message.h"

#include <cstdarg>
#include <cstdio>

void message_write(char *msg, size_t msg_size, const char *fmt, ...)
{
    // Size 0 has no room even for the NUL.
    if (!msg || msg_size == 0)
        return;
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(msg, msg_size, fmt, ap);
    va_end(ap);
}
