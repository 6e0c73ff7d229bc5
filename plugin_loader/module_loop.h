// A module of the agent as the dev host and the soak play it: takes from one
// bucket at a steady pace, as a module writing its records would.
#ifndef PLUGIN_LOADER_MODULE_LOOP_H
#define PLUGIN_LOADER_MODULE_LOOP_H

#include <atomic>

#include "plugin_loader.h"

// Takes `tokens` from `bucket` `rate` times a second until `stop` is set,
// handing each take's answer to `on_answer`. A module that falls behind
// does not burst to catch up. Returns at once when `rate` is not above 0.
void run_module_loop(const plugin_functions& plugin, int bucket, int tokens, double rate,
                     const std::atomic<bool>& stop, void (*on_answer)(int bucket, int answer));

#endif
