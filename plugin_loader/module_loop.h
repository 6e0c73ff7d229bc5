// A module of the agent as the dev host and the soak play it: takes from one
// bucket at a steady pace, as a module writing its records would; and the
// threads the modules run on.
#ifndef PLUGIN_LOADER_MODULE_LOOP_H
#define PLUGIN_LOADER_MODULE_LOOP_H

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "plugin_loader.h"

// Takes `tokens` from `bucket` `rate` times a second until `stop` is set,
// handing each take's answer to `on_answer`: in bursts of `burst` takes
// back to back, rate / burst bursts a second. A module that falls behind
// does not burst to catch up. Returns at once when `rate` is not above 0.
void run_module_loop(const plugin_functions& plugin, int bucket, int tokens, double rate,
                     const std::atomic<bool>& stop, void (*on_answer)(int bucket, int answer), int burst = 1);

// One module: its bucket, the tokens of each take, its takes a second and
// how many it makes at once.
struct module_plan {
    int bucket;
    int tokens;
    double rate;
    int burst = 1;
};

// Makes `*thread` run `body`. False, with the system's reason in *error, when
// the system will make no more threads.
using thread_maker = bool (*)(std::function<void()> body, std::thread* thread, std::string* error);
bool make_thread(std::function<void()> body, std::thread* thread, std::string* error);

// Starts one thread per plan, in order, each running run_module_loop until
// `stop` is set, and adds it to *threads. Stops at the first thread `make`
// cannot make, with its reason in *error; the threads made until then run
// on. Returns how many were made: all of `plans` unless one failed.
size_t start_modules(const plugin_functions& plugin, const std::vector<module_plan>& plans,
                     const std::atomic<bool>& stop, void (*on_answer)(int bucket, int answer),
                     std::vector<std::thread>* threads, std::string* error,
                     thread_maker make = make_thread);

#endif
