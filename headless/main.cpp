#include <cstdio>

int main()
{
    std::fputs("pondrel-headless: not built yet\n", stderr);
    return 1;
}
