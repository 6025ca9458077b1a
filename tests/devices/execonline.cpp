// A stand-in player that turns into another program when told to: it waits for one line on its
// input, then runs the program its arguments name (a full path) in its own place (same process, another executable).
#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    int c;
    while ((c = std::getchar()) != EOF && c != '\n') {
    }
    ::execv(argv[1], argv + 1);
    return 127;
}
