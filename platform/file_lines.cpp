// Reading lines with a cap, through the standard library alone.
#include "platform/file_read.h"

#include <cstring>

namespace {

// Reads with fgets into a buffer cleared first, so that the line feed is found even past a NUL byte in the line:
// fgets writes one only as the last byte it stores. The position of the line feed, or -1 without one.
long read_piece(std::FILE *f, char *buffer, size_t size, bool *got)
{
    std::memset(buffer, 0, size);
    *got = std::fgets(buffer, static_cast<int>(size), f) != nullptr;
    const char *feed = *got ? static_cast<const char *>(std::memchr(buffer, '\n', size)) : nullptr;
    return feed ? feed - buffer : -1;
}

} // namespace

long file_read_line(std::FILE *f, char *line, size_t size, int *ended)
{
    if (ended)
        *ended = 0;
    if (size < 2 || size > 0x7FFFFFFF)
        return FILE_LINE_END;
    bool got;
    long feed = read_piece(f, line, size, &got);
    if (!got)
        return FILE_LINE_END;
    if (feed >= 0) {
        line[feed] = '\0';
        if (ended)
            *ended = 1;
        return feed;
    }
    const long length = static_cast<long>(std::strlen(line));
    // Either the stream ended without a line feed, or the line filled the buffer; a line exactly as long as the
    // buffer holds is followed by its line feed.
    const int next = std::getc(f);
    if (next == EOF)
        return length;
    if (next == '\n') {
        if (ended)
            *ended = 1;
        return length;
    }
    // Too long: the rest of it is read and dropped, a piece at a time.
    char rest[4096];
    do
        feed = read_piece(f, rest, sizeof rest, &got);
    while (got && feed < 0);
    line[0] = '\0';
    return FILE_LINE_TOO_LONG;
}
