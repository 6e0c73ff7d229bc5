// The dev host's command line: what it runs with, its help, and a wrong
// option or value told in one line.
#ifndef DEV_HOST_DEV_HOST_OPTIONS_H
#define DEV_HOST_DEV_HOST_OPTIONS_H

#include <string>

constexpr int DEV_HOST_BUCKETS = 2;
constexpr int DEV_HOST_EXIT_USAGE = 2;
// Modules per bucket. Each is a thread of its own: two buckets of 256 are
// well within what either system gives a process, and far more takers than
// it needs to show the plug-in's locks under contention; past that the
// figures would tell of the scheduler.
constexpr int DEV_HOST_MAX_MODULES = 256;
// Takes in one burst: a million back to back is already a second's worth of
// a busy module.
constexpr int DEV_HOST_MAX_BURST = 1000000;

struct dev_host_options {
    double rate[DEV_HOST_BUCKETS] = {40, 15000};  // takes per second, per module
    int tokens_per_take[DEV_HOST_BUCKETS] = {1, 1};
    int burst[DEV_HOST_BUCKETS] = {1, 1};  // takes a module makes back to back
    std::string record;  // the file to record the takes in, as a trace; empty for none
    int modules = 2;        // per bucket
    double duration_s = 0;  // 0: until Ctrl-C
    bool until_input_ends = false;
};

// What the command line asks for: a run with *options, or an end with
// `status` after printing `out` (the help) and `err` (what was wrong).
struct dev_host_command_line {
    bool run = false;
    int status = 0;
    std::string out;
    std::string err;
};

dev_host_command_line dev_host_parse_options(int argc, const char* const* argv, dev_host_options* options);

#endif
