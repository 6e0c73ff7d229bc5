// Crashes on purpose: under Wine a crash must end the program with a failing
// status, or a crashing test could pass.
#include <cstdio>

int main() {
    std::puts("about to crash");
    std::fflush(stdout);
    volatile int* nowhere = nullptr;
    *nowhere = 1;
    std::puts("survived the crash");
    return 0;
}
