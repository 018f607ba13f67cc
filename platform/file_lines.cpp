// Reading lines with a cap, through the standard library alone.
#include "platform/file_read.h"

long file_read_line(std::FILE *f, char *line, size_t size, int *ended)
{
    size_t n = 0;
    bool too_long = false;
    int c;
    if (ended)
        *ended = 0;
    while ((c = std::getc(f)) != EOF) {
        if (c == '\n') {
            if (ended)
                *ended = 1;
            break;
        }
        if (n + 1 < size)
            line[n++] = static_cast<char>(c);
        else
            too_long = true; // read on to the line's end, keeping nothing more
    }
    if (size > 0)
        line[too_long ? 0 : n] = '\0';
    if (c == EOF && n == 0 && !too_long)
        return FILE_LINE_END;
    return too_long ? FILE_LINE_TOO_LONG : static_cast<long>(n);
}
