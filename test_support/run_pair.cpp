// run_pair FIRST [ARG...] --then SECOND [ARG...]
// Runs FIRST, then SECOND while FIRST's ended process still holds its id,
// both with this program's standard streams: for a check of what is left
// of a process that has ended, whose answer must not depend on whether the
// system has handed that id to another process meanwhile. Prints
// "run_pair: the second ended with status N" as its last line on standard
// output, and ends with FIRST's status (64 for a wrong command line).
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "child_process.h"

int main(int argc, char** argv) {
    const std::vector<std::string> words(argv + 1, argv + argc);
    const auto then = std::find(words.begin(), words.end(), "--then");
    if (then == words.begin() || then == words.end() || then + 1 == words.end()) return 64;
    held_child first;
    const int first_status = run_child_holding(words.front(), std::vector<std::string>(words.begin() + 1, then), &first);
    const int second_status = run_child(*(then + 1), std::vector<std::string>(then + 2, words.end()));
    release_child(&first);
    std::printf("run_pair: the second ended with status %d\n", second_status);
    return first_status;
}
