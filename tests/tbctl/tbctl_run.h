// The built tbctl run as a user runs it, for the tests that hold the
// program itself to what it prints and the status it ends with.
#ifndef TESTS_TBCTL_TBCTL_RUN_H
#define TESTS_TBCTL_TBCTL_RUN_H

#include <ostream>
#include <string>
#include <vector>

#include "child_process.h"
#include "text_match.h"

// One run: its arguments, exit status and both outputs, their lines ending
// in "\n" whatever the program's system.
struct tbctl_result {
    std::vector<std::string> args;
    int status = -1;
    std::string out;
    std::string err;
};

// A run shown whole, for the message of a check that fails.
std::ostream& operator<<(std::ostream& out, const tbctl_result& run);

// Runs TBCTL_PROGRAM with `args` (child_process.h).
tbctl_result run_tbctl(const std::vector<std::string>& args, const child_setup& setup = {});

// The lines of `text` that are JSON objects of tbctl's ("{"version":...).
std::vector<std::string> json_lines_of(const std::string& text);

#endif
