// pondrel-ini-example: writes pondrel.ini.example, every setting with its default, from the settings-key
// table. The build runs it and puts the file next to the program.
//   pondrel-ini-example PATH
#include <cstdio>

#include "frontend/settings.h"

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: pondrel-ini-example PATH\n");
        return 2;
    }
    std::FILE *out = std::fopen(argv[1], "w");
    if (!out) {
        std::fprintf(stderr, "pondrel-ini-example: cannot write %s\n", argv[1]);
        return 1;
    }
    const int written = settings_write_example(out);
    if (std::fclose(out) != 0 || written != 0) {
        std::fprintf(stderr, "pondrel-ini-example: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
