// One line of text into a caller's message buffer: how loaders report a failure.
#pragma once

#include <cstddef>

// Formats into msg, cut to msg_size (NUL included); does nothing without a buffer.
void message_write(char *msg, size_t msg_size, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
