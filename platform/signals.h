// Process-wide signal settings, made once at the start of each program.
#pragma once

// A write beyond the file-size limit (ulimit -f) fails with an error instead of ending the program, so that it
// takes the ordinary failed-write road (the message, the old file kept) and nothing else is lost.
void signals_ignore_file_size_limit(void);
